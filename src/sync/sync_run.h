#pragma once

#include "sync/dav_failure.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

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
int ExitStatusOf(SyncEnd end);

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

// What a run reports as it goes, for a progress window: done of total
// notes sent on a first upload. Called on the run's own thread.
using SyncProgress = std::function<void(int done, int total)>;

struct SyncRequest {
    QString databasePath;
    QString password;
    // Set by another thread to stop the run between two requests.
    const std::atomic<bool>* stop = nullptr;
    SyncProgress progress;
    // Today, for the default range and the first upload's order.
    QDate today = QDate::currentDate();
    // The user has seen the held deletions and wants them made.
    bool acceptDeletions = false;
    // How long the server may stay silent, and may take over one reply;
    // the client's own when none.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> deadline;
};

// Syncs the planner file with its account's calendar: pushes what changed
// here, then pulls what changed there, comparing each hour three ways
// against what both sides last agreed on. Every hour is committed with its
// link on its own, so that a run cut short at any point loses nothing and
// the next one goes on. Blocks until done; needs an event dispatcher on its
// thread (any QThread has one) and no display.
SyncOutcome RunSync(const SyncRequest& request);

// "Synced: N pulled, N pushed, N deleted, N pending."
QString SyncSummary(const SyncCounts& counts);
