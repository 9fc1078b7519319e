/*
 * Carries out the account dialog's work by starting the helper program and waiting for its exit,
 * so every call here blocks for as long as the helper takes. AskHelper turns a keyring request
 * into an empty string or a reason. Discover passes the password on the helper's input and reads
 * back a single answer line. SaveAccount first makes sure a password will be there, then writes
 * the account in one transaction, and only then stores a typed password. RemoveAccountAndPassword
 * follows the same file-then-keyring order.
 */
#include "sync_windows/account_setup.h"

#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/planner_database.h"
#include "store/sync_state.h"
#include "sync/sync_order.h"
#include "sync/sync_pipe.h"
#include "sync_windows/sync_child.h"
#include "sync_windows/syncing_log.h"

namespace {

// The keyring and the server are the helper program's: this program links
// neither. A test waits for the server's deadlines; a keyring change for the
// keyring, which may ask for its own password first.
constexpr int kTestWaitMs = 10 * 60 * 1000;
// Five minutes, or 300000 ms, for a keyring request, against ten minutes (600000 ms) for a server
// test.
constexpr int kKeyringWaitMs = 5 * 60 * 1000;

// Whether start lets older notes travel than before, which the stored sync
// token knows nothing of.
bool Widens(const std::optional<QDate>& before, const std::optional<QDate>& after)
{
    // With no earlier start, every note already travelled, so no new start can add older ones.
    // With an earlier start D, a later or equal start narrows the range, while an earlier start or
    // none at all widens it.
    if (!before)
        return false;
    return !after || *after < *before;
}

// Empty when the helper did what arguments ask; otherwise why not.
QString AskHelper(const QStringList& arguments, const QByteArray& input = {})
{
    // There are three outcomes: the helper did not run, which gives its own reason; it exited with
    // 0, which gives an empty string; or it exited otherwise, which gives the helper's trimmed
    // output, or a fixed sentence when that output is blank.
    const HelperAnswer answer = RunHelperAndWait(arguments, input, kKeyringWaitMs);
    if (!answer.ran)
        return answer.problem;
    if (answer.exitCode == 0)
        return {};
    const QString problem = QString::fromUtf8(answer.output).trimmed();
    return problem.isEmpty() ? QStringLiteral("The keyring could not be used.") : problem;
}

}  // namespace

QString NoPasswordMessage(const QString& user, const QString& host)
{
    return QStringLiteral("Enter the password for %1 at %2: the keyring holds none.").arg(user, host);
}

bool KeyringHolds(const QString& user, const QString& host)
{
    // Any failure counts as "holds none", including a helper that could not be started.
    return AskHelper({QString::fromLatin1(kHelperHasPassword), user, host}).isEmpty();
}

SyncTestAnswer Discover(const QUrl& url, const QString& user, QString password)
{
    QStringList arguments{QString::fromLatin1(kHelperTest), url.toString()};
    // An empty user is left out, so the helper gets only the test word and the address.
    if (!user.isEmpty())
        arguments << user;
    QByteArray input = password.toUtf8();
    // The password copies are overwritten with zeros as soon as the helper has its input: the
    // QString right after encoding, and the bytes once the helper has returned.
    password.fill(u'\0');
    const HelperAnswer answer = RunHelperAndWait(arguments, input, kTestWaitMs);
    input.fill('\0');
    SyncTestAnswer outcome;
    if (!answer.ran) {
        outcome.problem = answer.problem;
    } else {
        // Anything but a test-answer line, whether empty output or some other kind, is reported as
        // an unexpected end.
        const SyncHelperLine line = ParseSyncHelperLine(answer.output.trimmed());
        if (line.kind == SyncHelperLine::Kind::TestAnswer)
            outcome = line.answer;
        else
            outcome.problem = UnexpectedEnd(QStringLiteral("the test gave no answer")).summary;
    }
    if (!outcome.found)
        qCInfo(lcSyncing).noquote() << "Sync account test failed:" << outcome.problem;
    return outcome;
}

Saved SaveAccount(SaveOrder order)
{
    Saved saved;
    const QString host = PasswordHostOf(QUrl(order.url));
    // A password is required only when there is a user and nothing was typed; an account without a
    // user never asks the keyring.
    if (!order.user.isEmpty() && order.password.isEmpty() && !KeyringHolds(order.user, host)) {
        saved.problem = NoPasswordMessage(order.user, host);
        return saved;
    }
    const WriteJudgement judged = JudgeBeforeWriting(order.databasePath);
    if (!judged.ok) {
        saved.problem = judged.message;
        return saved;
    }
    try {
        SqliteDb db(order.databasePath, SqliteDb::Mode::ReadWrite);
        Transaction transaction(db);
        const std::optional<SyncAccount> stored = ReadSyncAccount(db);
        SyncAccount account;
        account.url = order.url;
        account.user = order.user;
        account.rangeStart = order.rangeStart;
        account.intervalMinutes = order.intervalMinutes;
        // Only the same address and user keep the stored calendar and token. A different address
        // or user takes the calendar the test found, which may be empty, and always starts without
        // a token.
        if (stored && stored->url == order.url && stored->user == order.user) {
            account.collection = stored->collection;
            // Older notes now travel too: the next run lists the calendar
            // afresh rather than asking only what changed since the token.
            if (!Widens(stored->rangeStart, order.rangeStart))
                account.syncToken = stored->syncToken;
        } else {
            account.collection = order.collection;
        }
        WriteSyncAccount(db, account);
        // Set up again, the calendar takes every note as new and is sent
        // them again: the way back from a calendar replaced on the server.
        if (order.setUpAgain)
            ForgetSyncLinks(db);
        // Commit is reached only when every read and write before it returned without throwing.
        transaction.Commit();
    } catch (const DatabaseError& error) {
        saved.problem = QStringLiteral("The sync account cannot be written to %1: %2. Nothing was saved.")
                            .arg(order.databasePath, QString::fromUtf8(error.what()));
        qCWarning(lcSyncing).noquote() << saved.problem;
        return saved;
    }
    // Set before the keyring step, so a failed password store still reports the account as
    // written, alongside a problem.
    saved.written = true;
    // An empty password means the keyring's one stays as it is; nothing is sent to the helper.
    if (!order.user.isEmpty() && !order.password.isEmpty()) {
        QByteArray input = order.password.toUtf8();
        order.password.fill(u'\0');
        const QString problem = AskHelper({QString::fromLatin1(kHelperStorePassword), order.user, host}, input);
        input.fill('\0');
        if (!problem.isEmpty()) {
            saved.problem = QStringLiteral("The sync account was saved, but not its password: %1").arg(problem);
            qCWarning(lcSyncing).noquote() << saved.problem;
        }
    }
    return saved;
}

Removal RemoveAccountAndPassword(const QString& databasePath)
{
    Removal removal;
    const WriteJudgement judged = JudgeBeforeWriting(databasePath);
    if (!judged.ok) {
        removal.problem = judged.message;
        return removal;
    }
    std::optional<SyncAccount> stored;
    try {
        SqliteDb db(databasePath, SqliteDb::Mode::ReadWrite);
        Transaction transaction(db);
        // Read in the same transaction as the removal, so the password removed below belongs to
        // the account that was actually in the file.
        stored = ReadSyncAccount(db);
        RemoveSyncAccount(db);
        transaction.Commit();
    } catch (const DatabaseError& error) {
        removal.problem = QStringLiteral("The sync account cannot be removed from %1: %2.")
                              .arg(databasePath, QString::fromUtf8(error.what()));
        qCWarning(lcSyncing).noquote() << removal.problem;
        return removal;
    }
    removal.accountGone = true;
    // Without a stored account or user there is no keyring entry to name, and only the file is
    // changed.
    if (stored && !stored->user.isEmpty()) {
        const QString problem =
            AskHelper({QString::fromLatin1(kHelperRemovePassword), stored->user, PasswordHostOf(QUrl(stored->url))});
        if (!problem.isEmpty())
            removal.problem = QStringLiteral("The sync account was removed, but not its password. %1").arg(problem);
    }
    return removal;
}
