#pragma once

#include "sync/sync_pipe.h"

#include <QDate>
#include <QString>
#include <QUrl>

#include <optional>

// The account dialog's work, each step run beside the window: testing an
// address, saving the account and its password, removing both. The server
// and the keyring are the helper program's; this program links neither.

QString NoPasswordMessage(const QString& user, const QString& host);

// Whether the keyring holds a password for user at host.
bool KeyringHolds(const QString& user, const QString& host);

// Looks for the calendar at url as user, through the helper.
SyncTestAnswer Discover(const QUrl& url, const QString& user, QString password);

struct SaveOrder {
    QString databasePath;
    QString url;
    QString user;
    QString password;
    std::optional<QDate> rangeStart;
    int intervalMinutes = 0;
    // The calendar a test found for this very address and user, if any.
    QString collection;
    // The address was entered again: the calendar takes the notes as new.
    bool setUpAgain = false;
};

struct Saved {
    bool written = false;  // the account is in the file
    QString problem;       // empty when the password is where it belongs too
};

// The account goes to the file before its password goes to the keyring: a
// refused write leaves the keyring's password as it was, and the message
// can say that nothing was written.
Saved SaveAccount(SaveOrder order);

struct Removal {
    bool accountGone = false;
    QString problem;  // empty when the account and its password are gone
};

// Removes the account from the file, then its password from the keyring.
Removal RemoveAccountAndPassword(const QString& databasePath);
