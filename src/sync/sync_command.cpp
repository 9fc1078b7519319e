#include "sync/sync_command.h"

#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/planner_database.h"
#include "store/sync_state.h"
#include "sync/address_shown.h"
#include "sync/dav_client.h"
#include "sync/sync_log.h"
#include "sync/sync_password.h"
#include "system/single_instance.h"

#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

void Tell(std::FILE* stream, const QString& line)
{
    QString one = line;
    one.replace(u'\n', u' ');
    std::fputs((one + u'\n').toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

SyncOutcome Stopped(SyncEnd end, const QString& why)
{
    SyncOutcome outcome;
    outcome.end = end;
    outcome.summary = why;
    return outcome;
}

// The stored account of the file at path; nothing when the file or its
// account is missing. problem is set when the file cannot be read.
std::optional<SyncAccount> StoredAccount(const QString& path, QString* problem)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // A change cut short would make the read-only open below refuse.
    *problem = RollBackUnfinishedChange(path);
    if (!problem->isEmpty())
        return std::nullopt;
    try {
        SqliteDb db(path, SqliteDb::Mode::ReadOnly);
        return ReadSyncAccount(db);
    } catch (const DatabaseError& error) {
        *problem = QStringLiteral("The sync account cannot be read from %1: %2.")
                       .arg(path, QString::fromStdString(error.what()));
        return std::nullopt;
    }
}

// Empty when the account is set up; otherwise why not, in one line.
QString SetUpAccount(const QString& path, const SyncOrder& order, const QDate& today, float designWidth,
                     float designHeight)
{
    const WriteJudgement judged = JudgeBeforeWriting(path);
    if (!judged.ok)
        return judged.message;
    const OpenResult prepared = PreparePlannerDatabase(path, designWidth, designHeight);
    if (!prepared.ok)
        return prepared.message;
    try {
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        Transaction transaction(db);
        const std::optional<SyncAccount> before = ReadSyncAccount(db);
        SyncAccount account;
        if (before && before->url == order.url && before->user == order.user) {
            // The same calendar keeps its range, its interval and where it was found.
            account = *before;
        } else {
            account.url = order.url;
            account.user = order.user;
            account.rangeStart = today.addYears(-1);
        }
        WriteSyncAccount(db, account);
        // Set up again, even as it was, the calendar takes the notes as new:
        // the way back from a calendar replaced on the server.
        ForgetSyncLinks(db);
        transaction.Commit();
    } catch (const DatabaseError& error) {
        return QStringLiteral("The sync account cannot be written to %1: %2.")
            .arg(path, QString::fromStdString(error.what()));
    }
    return {};
}

// Asks the user at the terminal, without echo; empty when standard input
// is no terminal or nothing was typed.
QString AskPassword(const QString& user, const QString& host)
{
    if (!::isatty(STDIN_FILENO))
        return {};
    termios saved {};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return {};
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows: whatever is typed after it is
    // neither shown nor flushed away.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(QStringLiteral("Password for %1 at %2: ").arg(user, host).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
        line.push_back(char(c));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    QString password = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

void Print(const SyncOutcome& outcome)
{
    for (const QString& skipped : outcome.skipped)
        Tell(stderr, skipped);
    Tell(stdout, outcome.summary);
}

// The command that sets the account up with url: the user's name is never
// part of the address, and no password ever is.
QString SetUpCommand(const QUrl& url, const QString& user)
{
    QString command = QStringLiteral("quorvale --sync %1").arg(url.adjusted(QUrl::RemoveUserInfo).toString());
    if (!user.isEmpty())
        command += QStringLiteral(" --user %1").arg(user);
    return command;
}

// After a run that stopped for the user to choose, the commands that choose.
void TellTheWayOn(const SyncOutcome& outcome, const QUrl& server, const QString& user)
{
    if (outcome.end == SyncEnd::HeldDeletions) {
        Tell(stderr, QStringLiteral("To clear those notes here too: quorvale --sync --accept-deletions"));
        Tell(stderr, QStringLiteral("To send them to the calendar again: %1").arg(SetUpCommand(server, user)));
    } else if (outcome.end == SyncEnd::OtherServer && outcome.otherServer.isValid()) {
        Tell(stderr,
             QStringLiteral("To sync with that server instead: %1").arg(SetUpCommand(outcome.otherServer, user)));
    }
}

}  // namespace

SyncOutcome SyncPlannerFile(const QString& databasePath, const SyncOrder& order, const QDate& today,
                            float designWidth, float designHeight, const std::atomic<bool>* stop)
{
    if (!order.url.isEmpty()) {
        const QString problem = SetUpAccount(databasePath, order, today, designWidth, designHeight);
        if (!problem.isEmpty()) {
            qCWarning(lcSync).noquote() << problem;
            return Stopped(SyncEnd::Failed, problem);
        }
    }
    SyncRequest request;
    request.databasePath = databasePath;
    request.password = order.password;
    request.stop = stop;
    request.today = today;
    request.acceptDeletions = order.acceptDeletions;
    return RunSync(request);
}

QString ForgetSyncLinksOf(const QString& databasePath)
{
    const WriteJudgement judged = JudgeBeforeWriting(databasePath);
    if (!judged.ok)
        return judged.message;
    if (!QFileInfo::exists(databasePath))
        return {};
    try {
        SqliteDb db(databasePath, SqliteDb::Mode::ReadWrite);
        Transaction transaction(db);
        ForgetSyncLinks(db);
        transaction.Commit();
    } catch (const DatabaseError& error) {
        const QString problem = QStringLiteral("The sync links cannot be forgotten in %1: %2.")
                                    .arg(databasePath, QString::fromUtf8(error.what()));
        qCWarning(lcSync).noquote() << problem;
        return problem;
    }
    return {};
}

namespace {

// The order the arguments give, or the exit status of their refusal. Every
// refusal comes before the address is repeated anywhere.
std::optional<int> OrderOf(const QString& url, const QString& user, const std::optional<SyncAccount>& stored,
                           const QString& databasePath, SyncOrder* order, QUrl* server)
{
    if (url.isEmpty()) {
        if (!stored) {
            Tell(stderr, QStringLiteral("%1 has no calendar to sync with: set one up with --sync URL --user NAME.")
                             .arg(QFileInfo(databasePath).fileName()));
            return ExitStatusOf(SyncEnd::NoAccount);
        }
        *server = QUrl(stored->url);
        order->user = stored->user;
        return std::nullopt;
    }
    *server = QUrl(url, QUrl::StrictMode);
    if (!server->password().isEmpty()) {
        Tell(stderr, QStringLiteral("Leave the password out of the address: it comes from the keyring or from %1.")
                         .arg(QString::fromLatin1(kSyncPasswordVariable)));
        return 1;
    }
    const QString scheme = server->scheme().toLower();
    if (!server->isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || server->host().isEmpty()) {
        Tell(stderr, QStringLiteral("\"%1\" is no calendar address: give one that starts with https://.")
                         .arg(AddressShown(url)));
        return 1;
    }
    if (scheme == QLatin1String("http") && !IsLoopbackUrl(*server)) {
        Tell(stderr, QStringLiteral("The calendar server %1 must be reached over HTTPS: plain HTTP is only for "
                                    "a server on this computer.")
                         .arg(server->host()));
        return 1;
    }
    order->url = server->adjusted(QUrl::RemoveUserInfo).toString();
    order->user = !user.isEmpty()                ? user
                  : !server->userName().isEmpty() ? server->userName()
                  : stored                        ? stored->user
                                                  : QString();
    return std::nullopt;
}

// One writer of the links per file: a calendar open on it runs the sync.
SyncOutcome HandOverOrRun(const QString& databasePath, const SyncOrder& order, float designWidth,
                          float designHeight)
{
    const SingleInstance::CallResult call = SingleInstance::Call(databasePath, EncodeSyncOrder(order));
    switch (call.status) {
    case SingleInstance::CallResult::Status::Answered:
        if (const std::optional<SyncOutcome> answered = DecodeSyncOutcome(call.answer))
            return *answered;
        return Stopped(SyncEnd::Failed, QStringLiteral("The calendar running on this file answered nonsense."));
    case SingleInstance::CallResult::Status::Failed:
        return Stopped(SyncEnd::Failed, QStringLiteral("The sync did not run: %1.").arg(call.problem));
    case SingleInstance::CallResult::Status::NoneRunning:
        break;
    }
    return SyncPlannerFile(databasePath, order, QDate::currentDate(), designWidth, designHeight);
}

}  // namespace

int RunSyncCommand(const QString& url, const QString& user, bool acceptDeletions, const QString& databasePath,
                   float designWidth, float designHeight)
{
    QString problem;
    const std::optional<SyncAccount> stored = StoredAccount(databasePath, &problem);
    if (!problem.isEmpty()) {
        Tell(stderr, problem);
        return ExitStatusOf(SyncEnd::Failed);
    }
    SyncOrder order;
    QUrl server;
    if (const std::optional<int> refused = OrderOf(url, user, stored, databasePath, &order, &server))
        return *refused;
    order.acceptDeletions = acceptDeletions;

    bool typed = false;
    if (!order.user.isEmpty()) {
        const QString host = PasswordHostOf(server);
        const PasswordLookup found = FindSyncPassword(order.user, host);
        if (found.found) {
            order.password = found.password;
        } else {
            order.password = AskPassword(order.user, host);
            typed = !order.password.isEmpty();
            if (!typed) {
                Tell(stderr, found.problem);
                return ExitStatusOf(SyncEnd::NeedsPassword);
            }
        }
    }
    const SyncOutcome outcome = HandOverOrRun(databasePath, order, designWidth, designHeight);
    Print(outcome);
    TellTheWayOn(outcome, server, order.user);
    // A password typed at the terminal is kept once it has worked.
    if (typed && (outcome.end == SyncEnd::Synced || outcome.end == SyncEnd::Pending)) {
        const QString notStored = StoreSyncPassword(order.user, PasswordHostOf(server), order.password);
        if (!notStored.isEmpty())
            Tell(stderr, notStored);
    }
    return ExitStatusOf(outcome.end);
}
