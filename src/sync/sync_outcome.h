#pragma once

#include "sync/dav_failure.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What a run of the calendar sync ended on, as the calendar's windows see
// it: they name no server and link no network, so this stays free of both.

// How one run of the calendar sync ended, and what a script's exit status
// says of it.
enum class SyncEnd {
    Synced,         // 0: both sides agree
    NoAccount,      // 1: the planner file has no sync account
    Failed,         // 2: the server could not be reached, refused the login, or answered nonsense
    Pending,        // 3: hours changed on both sides wait for the user
    NeedsPassword,  // 4: no keyring and no variable gives the password
    Stopped,        // 2: one side was suddenly empty; nothing was deleted
    Interrupted,    // 2: asked to stop; what was committed stays
    // 2: the server no longer holds most of the notes synced before (a
    // replaced calendar?); nothing was deleted until the user says so
    HeldDeletions,
    // 2: the server sent the request to another server; nothing went there
    OtherServer,
};

struct SyncCounts {
    int pulled = 0;   // hours written here from the server
    int pushed = 0;   // resources written to the server
    int deleted = 0;  // resources deleted there, and notes cleared here
    int pending = 0;  // hours waiting for the user after the run
    int skipped = 0;  // events that could not be read
    int notSent = 0;  // notes the server would not take this run
};

struct SyncOutcome {
    SyncEnd end = SyncEnd::Synced;
    SyncCounts counts;
    // One line: the counts, or why the run stopped.
    QString summary;
    // One line per event that could not be read, and why.
    QStringList skipped;
    // What the server did when the run failed on it, for a window that
    // tells a refused login from a server out of reach; none otherwise.
    std::optional<DavFailure::Kind> failure;
    int failureStatus = 0;
    // OtherServer: the address the request was sent to.
    QUrl otherServer;
};
