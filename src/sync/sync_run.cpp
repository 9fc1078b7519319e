#include "sync/sync_run.h"

int ExitStatusOf(SyncEnd end)
{
    switch (end) {
    case SyncEnd::Synced:
        return 0;
    case SyncEnd::NoAccount:
        return 1;
    case SyncEnd::Pending:
        return 3;
    case SyncEnd::NeedsPassword:
        return 4;
    case SyncEnd::Failed:
    case SyncEnd::Stopped:
    case SyncEnd::Interrupted:
        break;
    }
    return 2;
}

QString SyncSummary(const SyncCounts& counts)
{
    QString line = QStringLiteral("Synced: %1 pulled, %2 pushed, %3 deleted, %4 pending.")
                       .arg(counts.pulled)
                       .arg(counts.pushed)
                       .arg(counts.deleted)
                       .arg(counts.pending);
    if (counts.skipped > 0)
        line.chop(1), line += QStringLiteral(", %1 skipped.").arg(counts.skipped);
    return line;
}

SyncOutcome RunSync(const SyncRequest&)
{
    SyncOutcome outcome;
    outcome.end = SyncEnd::NoAccount;
    outcome.summary = QStringLiteral("Not built yet.");
    return outcome;
}
