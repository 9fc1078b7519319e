#pragma once

#include "sync/sync_order.h"
#include "sync/sync_run.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

// The calendar sync as a command: `--sync URL [--user NAME]` and `--sync`,
// run by the command itself or, when a calendar runs on the file already,
// handed to that calendar, which runs it in its helper program.

// Sets up the account order names, if any, and syncs. A new account (a
// URL or user other than the stored one's) starts its range a year before
// today; the same URL and user keep the stored account's range, interval
// and calendar. Either way the notes are new to the calendar: its links and
// token are forgotten, and the run sends every note again. The
// planner file is judged and, when missing, made as the first start makes
// it (designWidth and designHeight are the calendar's size for its "reg"
// record) before anything is written to it. Blocks, as RunSync does.
SyncOutcome SyncPlannerFile(const QString& databasePath, const SyncOrder& order, const QDate& today,
                            float designWidth, float designHeight, const std::atomic<bool>* stop = nullptr);

// Forgets the links and token of the file's account (the account stays),
// so that the next run takes the calendar as new and sends every note to it
// again. Empty when done or when there is no account; otherwise why not.
QString ForgetSyncLinksOf(const QString& databasePath);

// The whole command for the planner file at databasePath: url empty for
// the stored account, user empty when not given (the URL's own user name
// stands in, else the stored account's, else none: no login);
// acceptDeletions makes the deletions a run would hold back. Finds the password (the
// variable, the keyring, or when standard input is a terminal, the user,
// asked without echo and the answer stored in the keyring once it worked),
// hands the run to a calendar running on the file or runs it here, writes
// the summary line to standard output and each skipped event and every
// failure to standard error, and returns the exit status.
int RunSyncCommand(const QString& url, const QString& user, bool acceptDeletions, const QString& databasePath,
                   float designWidth, float designHeight);
