#pragma once

#include <QString>

// The password of the sync account. It is kept in the Secret Service (the
// desktop's keyring), never in the planner's files and never in a log; for
// scripts, QUORVALE_SYNC_PASSWORD gives it for one run instead.

struct PasswordLookup {
    bool found = false;
    QString password;
    QString problem;  // when not found: why, in one line
};

// QUORVALE_SYNC_PASSWORD when it is set and not empty; otherwise the
// keyring's password for user at host (a host name, with ":port" when the
// URL gives one). Not found when neither gives one, or the keyring cannot
// be reached.
PasswordLookup FindSyncPassword(const QString& user, const QString& host);

// Stores password in the keyring's default collection, replacing any for
// the same user and host, labelled "Quorvale calendar sync for USER at
// HOST". Empty on success, otherwise why it failed.
QString StoreSyncPassword(const QString& user, const QString& host, const QString& password);

// Removes the keyring's password for user at host, if it holds one. Empty
// on success (none there counts), otherwise why it failed.
QString RemoveSyncPassword(const QString& user, const QString& host);

// The name of the variable that gives the password to a script's run.
inline constexpr char kSyncPasswordVariable[] = "QUORVALE_SYNC_PASSWORD";
