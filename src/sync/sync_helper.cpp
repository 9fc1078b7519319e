/*
 * Runs the helper program's sub-commands and writes each answer to standard output. RunSyncHelper
 * picks the command from the first argument. A run goes through Run: it catches SIGTERM, writes an
 * alive line every second, then hands over to either SyncPlannerFile (an order whose password
 * arrives on standard input) or RunOwn (the account from the database and the password from the
 * keyring). A test takes its password from standard input or the keyring and reports what
 * discovery found. stopAsked is shared by the signal handler and both kinds of run.
 */
#include "sync/sync_helper.h"

#include "db/sqlite_db.h"
#include "store/sync_state.h"
#include "sync/dav_client.h"
#include "sync/dav_discovery.h"
#include "sync/dav_failure.h"
#include "sync/sync_command.h"
#include "sync/sync_log.h"
#include "sync/sync_password.h"
#include "sync/sync_pipe.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

// Alive-line period in milliseconds, used by the event-loop timer in Run and by the AliveMeanwhile
// thread while the keyring blocks.
constexpr int kAliveEveryMs = 1000;

// Set by SIGTERM: the run ends between two requests, as Stop asks.
std::atomic<bool> stopAsked{false};
// The handler only stores to this flag, and a lock-free atomic is what makes that store valid
// inside a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

// Sets the flag and nothing else, so the run reaches its own end and Run still writes the outcome
// line.
void OnTerminate(int)
{
    stopAsked = true;
}

// Flushed after every line, so the reading process gets each alive, progress or outcome line at
// once, not when the buffer fills.
void Write(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// What the calendar wrote to standard input before closing it: a password.
QString ReadStandardInput()
{
    std::string bytes;
    char buffer[256];
    // Reads until end of file: a read cut short by a signal (EINTR) is tried again, and any other
    // error ends the read with what arrived so far.
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // The raw bytes are zeroed before returning so the password does not stay in this string's
    // buffer.
    std::fill(bytes.begin(), bytes.end(), '\0');
    return text;
}

// Says the run is alive from a thread of its own while this one blocks
// outside any event loop: the keyring may wait for the user to unlock it.
class AliveMeanwhile {
public:
    // The thread starts in the constructor; thread_ is declared last, so mutex_, done_ and over_
    // are built before the thread touches them.
    AliveMeanwhile()
        : thread_([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate makes a notify that comes before the wait still end the loop, instead
            // of one more alive line being written after over_ is set.
            while (!done_.wait_for(lock, std::chrono::milliseconds(kAliveEveryMs), [this] { return over_; }))
                Write(AliveLine());
        })
    {
    }
    ~AliveMeanwhile()
    {
        {
            // over_ is set under the lock, then the thread is woken and joined, so no alive line
            // comes after the object is destroyed.
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

// An outcome with only its end and summary; counts and failure keep their defaults.
SyncOutcome Ended(SyncEnd end, const QString& summary)
{
    SyncOutcome outcome;
    outcome.end = end;
    outcome.summary = summary;
    return outcome;
}

SyncOutcome RunOwn(const SyncRunOptions& options)
{
    std::optional<SyncAccount> account;
    try {
        SqliteDb db(options.databasePath, SqliteDb::Mode::ReadOnly);
        // A database without sync tables counts as no account rather than as an error.
        if (HasSyncTables(db))
            account = ReadSyncAccount(db);
    } catch (const DatabaseError& error) {
        return Ended(SyncEnd::Failed,
                     QStringLiteral("The sync account cannot be read: %1.").arg(QString::fromUtf8(error.what())));
    }
    if (!account)
        return Ended(SyncEnd::NoAccount, QStringLiteral("There is no sync account for \"%1\".")
                                             .arg(QDir::toNativeSeparators(options.databasePath)));
    SyncRequest request;
    request.databasePath = options.databasePath;
    request.stop = &stopAsked;
    request.today = options.today;
    request.acceptDeletions = options.acceptDeletions;
    request.progress = [](int done, int total) { Write(ProgressLine(done, total)); };
    // A blank user means no login, so the keyring is not asked.
    if (!account->user.isEmpty()) {
        // The lambda limits AliveMeanwhile to the keyring lookup: its thread is joined when the
        // lambda returns, before RunSync's event loop lets the timer in Run tick again.
        const PasswordLookup found = [&] {
            AliveMeanwhile alive;
            return FindSyncPassword(account->user, PasswordHostOf(QUrl(account->url)));
        }();
        // Without a password the run ends as NeedsPassword, with the keyring's reason as its
        // summary.
        if (!found.found)
            return Ended(SyncEnd::NeedsPassword, found.problem);
        request.password = found.password;
    }
    return RunSync(request);
}

int Run(const SyncRunOptions& options)
{
    // The value-initialised struct leaves sa_flags at zero; once SIGTERM is caught it no longer
    // kills the process, so the run can finish and report.
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    // The run waits for the server in an event loop of this thread, where
    // this timer fires: a run whose thread never gets back to it is hung.
    QTimer alive;
    QObject::connect(&alive, &QTimer::timeout, [] { Write(AliveLine()); });
    alive.start(kAliveEveryMs);
    // One alive line at once, rather than only at the first tick a second later.
    Write(AliveLine());

    // Standard input is read only for a handed-over order, and the read blocks until the writer
    // closes it.
    const QString password = options.handedOver ? ReadStandardInput() : QString();
    // Forgetting links comes first: a non-empty answer is why it failed, and then no run is made.
    const QString notForgotten = options.forgetLinks ? ForgetSyncLinksOf(options.databasePath) : QString();
    SyncOutcome outcome;
    if (!notForgotten.isEmpty()) {
        outcome = Ended(SyncEnd::Failed, notForgotten);
    } else if (options.handedOver) {
        SyncOrder order;
        order.url = options.url;
        order.user = options.user;
        order.password = password;
        order.acceptDeletions = options.acceptDeletions;
        outcome = SyncPlannerFile(options.databasePath, order, options.today, options.designWidth,
                                  options.designHeight, &stopAsked);
    } else {
        outcome = RunOwn(options);
    }
    // The outcome travels on its own line; the exit status stays 0 even when the run failed, since
    // the line says so.
    Write(OutcomeLine(outcome));
    return 0;
}

SyncTestAnswer Test(const QUrl& url, const QString& user, QString password)
{
    SyncTestAnswer answer;
    // A user with no typed password falls back to the keyring; no user means no login at all.
    if (!user.isEmpty() && password.isEmpty()) {
        const PasswordLookup lookup = FindSyncPassword(user, PasswordHostOf(url));
        if (!lookup.found) {
            answer.problem =
                QStringLiteral("Enter the password for %1 at %2: the keyring holds none.").arg(user, PasswordHostOf(url));
            return answer;
        }
        password = lookup.password;
    }
    try {
        DavClient client(url, user, password);
        const DiscoveredCalendar calendar = DiscoverCalendar(client, url);
        answer.found = true;
        answer.collection = calendar.collection;
        answer.displayName = calendar.displayName;
        answer.created = calendar.created;
    } catch (const DavFailure& failure) {
        answer.problem = failure.message();
        // A server that redirects elsewhere hands back that address with its user info removed, so
        // no credentials go into the answer.
        if (failure.kind() == DavFailure::Kind::OtherServer)
            answer.otherServer = failure.target().adjusted(QUrl::RemoveUserInfo);
    } catch (const std::exception& failure) {
        // Any other exception becomes the test's problem text instead of ending the helper.
        answer.problem = QStringLiteral("The test failed: %1").arg(QString::fromUtf8(failure.what()));
    }
    return answer;
}

// Exit status 0, or 1 after a line that says why.
int Answered(const QString& problem)
{
    if (problem.isEmpty())
        return 0;
    QString line = problem;
    // Newlines become spaces, so the answer stays on one line.
    line.replace(u'\n', u' ');
    Write((line + u'\n').toUtf8());
    return 1;
}

int Usage()
{
    std::fputs("quorvale-sync is started by quorvale; at a terminal, use quorvale --sync.\n", stderr);
    return 1;
}

}  // namespace

int RunSyncHelper(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return Usage();
    const QString& command = arguments.first();
    if (command == QLatin1String(kHelperRun)) {
        const std::optional<SyncRunOptions> options = ParseSyncRunArguments(arguments);
        return options ? Run(*options) : Usage();
    }
    // A URL and an optional user: with only two arguments, arguments.value(2) gives an empty user.
    if (command == QLatin1String(kHelperTest) && (arguments.size() == 2 || arguments.size() == 3)) {
        const QString password = ReadStandardInput();
        Write(TestAnswerLine(Test(QUrl(arguments[1]), arguments.value(2), password)));
        return 0;
    }
    // Each password command takes exactly a user and a host.
    if (arguments.size() != 3)
        return Usage();
    const QString& user = arguments[1];
    const QString& host = arguments[2];
    if (command == QLatin1String(kHelperHasPassword)) {
        const PasswordLookup found = FindSyncPassword(user, host);
        // When nothing is found and no reason is given, the answer is still non-empty ("none"), so
        // the exit status is 1.
        return Answered(found.found ? QString() : found.problem.isEmpty() ? QStringLiteral("none") : found.problem);
    }
    if (command == QLatin1String(kHelperStorePassword))
        return Answered(StoreSyncPassword(user, host, ReadStandardInput()));
    if (command == QLatin1String(kHelperRemovePassword))
        return Answered(RemoveSyncPassword(user, host));
    return Usage();
}
