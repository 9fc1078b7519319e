#pragma once

#include "sync/sync_outcome.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// A run as `--sync` asks for it, and its outcome, as both travel between
// processes: the command, the running calendar and the helper program that
// does the run. No network here: the calendar links this and not the sync.

// One run as the command asks for it.
struct SyncOrder {
    // The calendar to set up before the run, as the user gave it less any
    // user name in it; empty: the account set up before.
    QString url;
    QString user;
    // Empty when no login is asked for (no user).
    QString password;
    // The user has seen the deletions a run held back and wants them made.
    bool acceptDeletions = false;
};

// The keyring's name for the server at url: its host, with ":port" when
// the URL gives one.
QString PasswordHostOf(const QUrl& url);

// Whether url names this computer (localhost, 127.0.0.0/8, ::1), where
// plain HTTP is allowed; the client judges every request the same way.
bool IsLoopbackAddress(const QUrl& url);

// The order and the outcome as they travel; nothing when the bytes are not one.
QByteArray EncodeSyncOrder(const SyncOrder& order);
std::optional<SyncOrder> DecodeSyncOrder(const QByteArray& bytes);
QByteArray EncodeSyncOutcome(const SyncOutcome& outcome);
std::optional<SyncOutcome> DecodeSyncOutcome(const QByteArray& bytes);
