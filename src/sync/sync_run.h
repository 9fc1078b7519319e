#pragma once

#include "sync/sync_outcome.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// What a script's exit status says of how a run ended.
int ExitStatusOf(SyncEnd end);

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
