/*
 * Runs one sync of a planner file from start to end and turns whatever stops it into a
 * SyncOutcome. RunSync first judges whether the file may be written, then opens it, and RunOpened
 * reads the account, builds a DavClient with the request's stop flag and time limits, finds the
 * collection and hands all of it to SyncEngine. Halts, server failures and database errors thrown
 * anywhere below are caught in RunSync, and each becomes an outcome with its own end and summary.
 * ExitStatusOf and SyncSummary give a script's status and the one-line report.
 */
#include "sync/sync_run.h"

#include "db/sqlite_db.h"
#include "store/planner_database.h"
#include "store/sync_state.h"
#include "sync/calendar_member.h"
#include "sync/dav_client.h"
#include "sync/dav_discovery.h"
#include "sync/dav_failure.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

#include <QDir>

// Every end without a number of its own shares 2, so a script tells those apart only by the
// summary.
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
    case SyncEnd::HeldDeletions:
    case SyncEnd::OtherServer:
        break;
    }
    return 2;
}

// Counts 3, 1, 0, 2 with nothing skipped or unsent give "Synced: 3 pulled, 1 pushed, 0 deleted, 2
// pending."; skipped and not sent are added only when above zero.
QString SyncSummary(const SyncCounts& counts)
{
    QString line = QStringLiteral("Synced: %1 pulled, %2 pushed, %3 deleted, %4 pending")
                       .arg(counts.pulled)
                       .arg(counts.pushed)
                       .arg(counts.deleted)
                       .arg(counts.pending);
    if (counts.skipped > 0)
        line += QStringLiteral(", %1 skipped").arg(counts.skipped);
    if (counts.notSent > 0)
        line += QStringLiteral(", %1 not sent").arg(counts.notSent);
    return line + '.';
}

namespace {

SyncOutcome Ended(SyncEnd end, const QString& summary)
{
    SyncOutcome outcome;
    outcome.end = end;
    outcome.summary = summary;
    return outcome;
}

// The calendar collection of the account, found and remembered on the
// first run.
QUrl CollectionOf(SqliteDb& db, DavClient& client, SyncAccount account)
{
    // A stored collection is reused only when it is valid and shares the account URL's origin;
    // otherwise it is discovered again and written back, so the next run can skip discovery.
    // account is a copy, so changing it here leaves the caller's untouched.
    const QUrl stored(account.collection);
    if (!account.collection.isEmpty() && stored.isValid() && SameOrigin(stored, QUrl(account.url)))
        return stored;
    if (!account.collection.isEmpty())
        qCWarning(lcSync).noquote() << "sync: the stored calendar" << stored.toDisplayString(QUrl::RemoveUserInfo)
                                    << "is not on the account's server; it is looked for again";
    const DiscoveredCalendar found = DiscoverCalendar(client, QUrl(account.url));
    account.collection = found.collection.toString();
    WriteSyncAccount(db, account);
    qCDebug(lcSync) << "sync: the calendar is" << found.collection.toDisplayString() << (found.created ? "(made now)" : "");
    return found.collection;
}

SyncOutcome RunOpened(SqliteDb& db, const SyncRequest& request)
{
    // The tables are checked first, so a file that never had sync set up ends as NoAccount rather
    // than failing on a missing table.
    const std::optional<SyncAccount> account = HasSyncTables(db) ? ReadSyncAccount(db) : std::nullopt;
    if (!account)
        return Ended(SyncEnd::NoAccount,
                     QStringLiteral("There is no sync account for \"%1\"; set one up with --sync URL --user NAME.")
                         .arg(QDir::toNativeSeparators(request.databasePath)));
    DavClient client(QUrl(account->url), account->user, request.password);
    // The stop flag and limits are set before CollectionOf, so discovery's requests can be stopped
    // and timed out too.
    client.SetStop(request.stop);
    if (request.timeout)
        client.SetTimeout(*request.timeout);
    if (request.deadline)
        client.SetDeadline(*request.deadline);
    const QUrl collection = CollectionOf(db, client, *account);
    SyncEngine engine(db, client, collection, request);
    SyncOutcome outcome;
    outcome.counts = engine.Run();
    outcome.skipped = engine.Skipped();
    // A note the server would not take is a failure to say, not a success.
    outcome.end = outcome.counts.notSent > 0   ? SyncEnd::Failed
                  : outcome.counts.pending > 0 ? SyncEnd::Pending
                                               : SyncEnd::Synced;
    outcome.summary = SyncSummary(outcome.counts);
    qCDebug(lcSync).noquote() << "sync:" << outcome.summary << client.RequestsSent() << "requests";
    return outcome;
}

}  // namespace

SyncOutcome RunSync(const SyncRequest& request)
{
    const QString shown = QDir::toNativeSeparators(request.databasePath);
    // Judged before opening, so a file that may not be written fails with the judgement's message
    // and is never opened read-write.
    const WriteJudgement judged = JudgeBeforeWriting(request.databasePath);
    if (!judged.ok)
        return Ended(SyncEnd::Failed, judged.message);
    try {
        SqliteDb db(request.databasePath, SqliteDb::Mode::ReadWrite);
        return RunOpened(db, request);
    } catch (const SyncHalt& halt) {
        qCWarning(lcSync).noquote() << "sync:" << halt.message;
        return Ended(halt.end, halt.message);
    } catch (const DavFailure& failure) {
        if (failure.kind() == DavFailure::Kind::Stopped)
            return Ended(SyncEnd::Interrupted, QStringLiteral("The sync was stopped; the next run goes on from here."));
        if (failure.kind() == DavFailure::Kind::OtherServer) {
            qCWarning(lcSync).noquote() << "sync:" << failure.message();
            SyncOutcome outcome = Ended(SyncEnd::OtherServer, failure.message());
            outcome.failure = failure.kind();
            outcome.otherServer = failure.target();
            return outcome;
        }
        qCWarning(lcSync).noquote() << "sync:" << failure.message();
        SyncOutcome outcome = Ended(SyncEnd::Failed, failure.message());
        outcome.failure = failure.kind();
        outcome.failureStatus = failure.status();
        return outcome;
    } catch (const DatabaseError& error) {
        // The file is named with the platform's own separators, as in the NoAccount message.
        const QString message = QStringLiteral("Cannot sync \"%1\": %2.").arg(shown, QString::fromUtf8(error.what()));
        qCWarning(lcSync).noquote() << "sync:" << message;
        return Ended(SyncEnd::Failed, message);
    }
}
