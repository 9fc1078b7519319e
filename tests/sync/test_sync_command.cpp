// `quorvale --sync` run as a real process in a temporary directory, with no
// display: its usage, its exit statuses and messages, runs against a real
// Radicale on loopback, the hand-over to a calendar already running on the
// file, and the password found in a real keyring (gnome-keyring on a bus of
// the test's own) and never written to the planner's files.
#include "db/sqlite_db.h"
#include "fakes/program_run.h"
#include "store/planner_database.h"
#include "store/sync_state.h"
#include "sync/canned_server.h"
#include "sync/dav_client.h"
#include "sync/dav_servers.h"
#include "sync/keyring_session.h"
#include "sync/sync_command.h"
#include "sync/sync_password.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kNoBus = QStringLiteral("unix:path=/nonexistent/quorvale-bus");

// The environment the program runs in: no display, no password unless a
// test gives one, and a guard directory of the test's own, so that no
// calendar of the user's is ever reached.
QProcessEnvironment ProgramEnvironment(const QString& runtimeDir, const QMap<QString, QString>& extra = {})
{
    QProcessEnvironment env = EnvironmentWithoutDisplay();
    env.remove(QString::fromLatin1(kSyncPasswordVariable));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

ProgramRun Run(const QStringList& arguments, const QString& directory, const QProcessEnvironment& env)
{
    return RunProgram(arguments, directory, env);
}

QStringList Entries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The first line of the program's standard error that is not a log line.
QString FirstMessage(const QString& err)
{
    for (const QString& line : err.split(u'\n')) {
        if (!line.startsWith(QLatin1String("quorvale.")))
            return line;
    }
    return {};
}

// A note at 9:00 tomorrow, put in by the program's own import.
bool ImportNote(const QString& directory, const QString& uid, const QString& title, const QProcessEnvironment& env)
{
    const QString day = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyyMMdd"));
    QFile ics(QDir(directory).filePath(uid + QStringLiteral(".ics")));
    if (!ics.open(QIODevice::WriteOnly))
        return false;
    ics.write(QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\nBEGIN:VEVENT\r\n"
                             "UID:%1@test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%2T090000\r\nDTEND:%2T100000\r\n"
                             "SUMMARY:%3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                  .arg(uid, day, title)
                  .toUtf8());
    ics.close();
    return Run({QStringLiteral("--import-ics"), ics.fileName()}, directory, env).status == 0;
}

std::optional<SyncAccount> AccountIn(const QString& directory)
{
    SqliteDb db(DatabasePathIn(directory), SqliteDb::Mode::ReadOnly);
    return ReadSyncAccount(db);
}

// Notes at 9:00, 10:00, ... tomorrow, put in by the program's own import.
bool ImportNotes(const QString& directory, const QStringList& titles, const QProcessEnvironment& env)
{
    const QString day = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyyMMdd"));
    QFile ics(QDir(directory).filePath(QStringLiteral("notes.ics")));
    if (!ics.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\n";
    for (int i = 0; i < titles.size(); ++i)
        text += QStringLiteral("BEGIN:VEVENT\r\nUID:note-%1@test\r\nDTSTAMP:20260101T000000Z\r\n"
                               "DTSTART:%2T%3\r\nSUMMARY:%4\r\nEND:VEVENT\r\n")
                    .arg(i)
                    .arg(day, QTime(9 + i, 0).toString(QStringLiteral("HHmmss")), titles[i])
                    .toUtf8();
    ics.write(text + "END:VCALENDAR\r\n");
    ics.close();
    return Run({QStringLiteral("--import-ics"), ics.fileName()}, directory, env).status == 0;
}

std::vector<SyncItem> LinksIn(const QString& directory)
{
    SqliteDb db(DatabasePathIn(directory), SqliteDb::Mode::ReadOnly);
    return ReadSyncItems(db);
}

// The notes of tomorrow's record, all hours joined.
QString NotesIn(const QString& directory)
{
    SqliteDb db(DatabasePathIn(directory), SqliteDb::Mode::ReadOnly);
    SqliteStatement query(db, "SELECT * FROM planner");
    QStringList notes;
    while (query.Step()) {
        for (int column = 1; column < query.ColumnCount(); ++column)
            notes << query.Column(column).toString();
    }
    return notes.join(u' ');
}

// The lines of standard error that are no log lines.
QStringList MessagesOf(const QString& err)
{
    QStringList messages;
    for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("quorvale.")))
            messages << line;
    }
    return messages;
}

// The first field of what the encoder writes, whatever its number.
quint32 MagicOf(const QByteArray& bytes)
{
    QDataStream in(bytes);
    quint32 magic = 0;
    in >> magic;
    return magic;
}

// The network's and the keyring's libraries mapped into a process.
QStringList NetworkLibrariesOf(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no maps for %1)").arg(pid)};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype path = line.indexOf('/');
        if (path >= 0 && (line.contains("libQt6Network") || line.contains("libsecret")))
            found << QString::fromUtf8(line.mid(path));
    }
    found.removeDuplicates();
    return found;
}

// The helper program a calendar started: its child named quorvale-sync; 0
// when there is none.
qint64 HelperOf(qint64 pid)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (NAME) STATE PPID ...", where NAME may hold spaces and brackets.
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == "quorvale-sync" && rest.size() > 1 && rest[1].toLongLong() == pid)
            return child;
    }
    return 0;
}

QString Summary(int pulled, int pushed, int deleted, int pending)
{
    return QStringLiteral("Synced: %1 pulled, %2 pushed, %3 deleted, %4 pending.\n")
        .arg(pulled)
        .arg(pushed)
        .arg(deleted)
        .arg(pending);
}

}  // namespace

class TestSyncCommand : public QObject {
    Q_OBJECT

private:
    QTemporaryDir runtime_;
    std::unique_ptr<KeyringSession> keyring_;

    QProcessEnvironment Env(const QMap<QString, QString>& extra = {}) const
    {
        return ProgramEnvironment(runtime_.path(), extra);
    }
    QProcessEnvironment WithPassword(const DavServer& server) const
    {
        return Env({{QString::fromLatin1(kSyncPasswordVariable), server.Password()}});
    }
    QStringList SetUp(const DavServer& server) const
    {
        return {QStringLiteral("--sync"), server.Url().toString(), QStringLiteral("--user"), server.User()};
    }

#define REQUIRE_SERVER(server) \
    if (!(server).Running())   \
        QSKIP(qPrintable((server).Missing()))

private slots:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        qunsetenv(kSyncPasswordVariable);
        keyring_ = std::make_unique<KeyringSession>();
    }
    void cleanupTestCase() { keyring_.reset(); }

    void badUsageEndsWithOne_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");  // the first line on standard error

        QTest::newRow("two addresses") << QStringList{"--sync", "https://127.0.0.1:9/", "b"}
                                       << "quorvale: Unexpected argument 'b'.";
        QTest::newRow("--user alone") << QStringList{"--user", "bob"} << "quorvale: --user goes with --sync URL.";
        QTest::newRow("--user with no address") << QStringList{"--sync", "--user", "bob"}
                                                << "quorvale: --user goes with --sync URL.";
        QTest::newRow("empty user") << QStringList{"--sync", "https://127.0.0.1:9/", "--user", ""}
                                    << "quorvale: The user name is empty.";
        QTest::newRow("two users") << QStringList{"--sync", "https://127.0.0.1:9/", "--user", "a", "--user", "b"}
                                   << "quorvale: Give one user name to --user.";
        QTest::newRow("empty address") << QStringList{"--sync="} << "quorvale: The calendar's address is empty.";
        QTest::newRow("with an export") << QStringList{"--sync", "--export-ics", "x.ics"}
                                        << "quorvale: Give --sync alone, not with --export-ics or --import-ics.";
        QTest::newRow("unknown option beside it") << QStringList{"--sync", "--frobnicate"}
                                                  << "quorvale: Unknown option 'frobnicate'.";
        QTest::newRow("--accept-deletions alone") << QStringList{"--accept-deletions"}
                                                  << "quorvale: --accept-deletions goes with --sync.";
        QTest::newRow("--accept-deletions with an export")
            << QStringList{"--export-ics", "x.ics", "--accept-deletions"}
            << "quorvale: --accept-deletions goes with --sync.";
        QTest::newRow("--accept-deletions with an address")
            << QStringList{"--sync", "https://127.0.0.1:9/", "--accept-deletions"}
            << "quorvale: Give --accept-deletions with --sync alone: --sync URL sets the account up again and "
               "sends every note again.";
        // Every address here is refused before anything is sent; 0.0.0.0 is
        // no loopback address, yet would reach only this computer.
        QTest::newRow("not a calendar address")
            << QStringList{"--sync", "ftp://127.0.0.1:9/"}
            << "\"ftp://127.0.0.1:9/\" is no calendar address: give one that starts with https://.";
        QTest::newRow("plain HTTP to another computer")
            << QStringList{"--sync=http://0.0.0.0:9/", "--user", "bob"}
            << "The calendar server 0.0.0.0 must be reached over HTTPS: plain HTTP is only for a server on this "
               "computer.";
        QTest::newRow("password in the address")
            << QStringList{"--sync", "https://bob:secret@127.0.0.1:9/"}
            << "Leave the password out of the address: it comes from the keyring or from QUORVALE_SYNC_PASSWORD.";
        QTest::newRow("password in an address that is none")
            << QStringList{"--sync", "ftp://bob:secret@127.0.0.1:9/"}
            << "Leave the password out of the address: it comes from the keyring or from QUORVALE_SYNC_PASSWORD.";
        QTest::newRow("password in an address that cannot be read")
            << QStringList{"--sync", "https://probe:secret@exa%mple.invalid/"}
            << "\"https://exa%mple.invalid/\" is no calendar address: give one that starts with https://.";
    }
    void badUsageEndsWithOne()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const ProgramRun run = Run(arguments, dir.path(), Env());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err.section(u'\n', 0, 0), message);
        QVERIFY2(!run.err.contains(QLatin1String("secret")), qPrintable(run.err));
        QCOMPARE(Entries(dir.path()), QStringList());
    }

    void noAccountEndsWithOne_data()
    {
        QTest::addColumn<bool>("fileMade");  // config.dat exists, never synced
        QTest::newRow("no planner file") << false;
        QTest::newRow("a planner file never synced") << true;
    }
    void noAccountEndsWithOne()
    {
        QFETCH(bool, fileMade);
        QTemporaryDir dir;
        if (fileMade)
            QVERIFY(PreparePlannerDatabase(DatabasePathIn(dir.path()), 640, 480).ok);
        const QStringList before = Entries(dir.path());

        const ProgramRun run = Run({QStringLiteral("--sync")}, dir.path(), Env());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(FirstMessage(run.err),
                 QStringLiteral("config.dat has no calendar to sync with: set one up with --sync URL --user NAME."));
        QCOMPARE(Entries(dir.path()), before);
        if (fileMade) {
            SqliteDb db(DatabasePathIn(dir.path()), SqliteDb::Mode::ReadOnly);
            QVERIFY(!HasSyncTables(db));
        }
    }

    void noPasswordEndsWithFour_data()
    {
        QTest::addColumn<bool>("stored");      // the account was set up before; else given now
        QTest::addColumn<bool>("emptyValue");  // QUORVALE_SYNC_PASSWORD set, but empty
        QTest::newRow("new account") << false << false;
        QTest::newRow("stored account") << true << false;
        QTest::newRow("empty variable") << false << true;
    }
    void noPasswordEndsWithFour()
    {
        QFETCH(bool, stored);
        QFETCH(bool, emptyValue);
        QTemporaryDir dir;
        const QString url = QStringLiteral("http://127.0.0.1:9/");
        if (stored) {
            QVERIFY(PreparePlannerDatabase(DatabasePathIn(dir.path()), 640, 480).ok);
            SqliteDb db(DatabasePathIn(dir.path()), SqliteDb::Mode::ReadWrite);
            SyncAccount account;
            account.url = url;
            account.user = QStringLiteral("alice");
            WriteSyncAccount(db, account);
        }
        const QStringList before = Entries(dir.path());
        // No keyring can be reached: the bus is not there.
        QMap<QString, QString> extra{{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), kNoBus}};
        if (emptyValue)
            extra.insert(QString::fromLatin1(kSyncPasswordVariable), QString());
        const QStringList arguments = stored ? QStringList{"--sync"}
                                             : QStringList{"--sync", url, "--user", "alice"};

        const ProgramRun run = Run(arguments, dir.path(), Env(extra));
        QCOMPARE(run.status, 4);
        QCOMPARE(run.out, QString());
        const QString message = FirstMessage(run.err);
        QVERIFY2(message.startsWith(QLatin1String("No password for the calendar sync of alice at 127.0.0.1:9: the "
                                                  "keyring could not be asked")),
                 qPrintable(run.err));
        QVERIFY2(message.endsWith(QLatin1String("and QUORVALE_SYNC_PASSWORD is not set.")), qPrintable(run.err));
        // Nothing was set up that could not be used.
        QCOMPARE(Entries(dir.path()), before);
    }

    void syncsWithTheServer()
    {
        DavServer server(DavServer::Kind::Radicale);
        REQUIRE_SERVER(server);
        QTemporaryDir a;
        QTemporaryDir b;
        QVERIFY(ImportNote(a.path(), QStringLiteral("dentist"), QStringLiteral("Dentist"), Env()));

        ProgramRun run = Run(SetUp(server), a.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 1, 0, 0));
        // The second desk's file is made as the first start makes it.
        run = Run(SetUp(server), b.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(1, 0, 0, 0));
        const std::optional<SyncAccount> account = AccountIn(b.path());
        QVERIFY(account);
        QCOMPARE(account->url, server.Url().toString());
        QCOMPARE(account->user, server.User());
        QCOMPARE(account->rangeStart, std::optional<QDate>(QDate::currentDate().addYears(-1)));

        // The user may come with the address; it is kept apart from it.
        QTemporaryDir c;
        QUrl withUser = server.Url();
        withUser.setUserName(server.User());
        run = Run({QStringLiteral("--sync"), withUser.toString()}, c.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(1, 0, 0, 0));
        QCOMPARE(AccountIn(c.path())->user, server.User());
        QCOMPARE(AccountIn(c.path())->url, server.Url().toString());

        // The stored account, with nothing new on either side.
        run = Run({QStringLiteral("--sync")}, b.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 0, 0, 0));

        // The same hour changed on both desks: the second to sync keeps it pending.
        QVERIFY(ImportNote(a.path(), QStringLiteral("call"), QStringLiteral("Call Bob"), Env()));
        QCOMPARE(Run({QStringLiteral("--sync")}, a.path(), WithPassword(server)).out, Summary(0, 1, 0, 0));
        QVERIFY(ImportNote(b.path(), QStringLiteral("milk"), QStringLiteral("Buy milk"), Env()));
        run = Run({QStringLiteral("--sync")}, b.path(), WithPassword(server));
        QCOMPARE(run.status, 3);
        QCOMPARE(run.out, Summary(0, 0, 0, 1));

        // A refused login is a failure of its own, and says so on one line.
        run = Run({QStringLiteral("--sync")}, a.path(),
                  Env({{QString::fromLatin1(kSyncPasswordVariable), QStringLiteral("wrong")}}));
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out.count(u'\n'), 1);
        QVERIFY2(run.out.contains(QLatin1String("refused the user name or password")), qPrintable(run.out));
    }

    void aServerWithoutLoginNeedsNoPassword()
    {
        DavServer server(DavServer::Kind::Xandikos);
        REQUIRE_SERVER(server);
        QTemporaryDir dir;
        QVERIFY(ImportNote(dir.path(), QStringLiteral("dentist"), QStringLiteral("Dentist"), Env()));
        // Neither a keyring nor the variable: none is asked for.
        const QProcessEnvironment env = Env({{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), kNoBus}});
        ProgramRun run = Run({QStringLiteral("--sync"), server.Url().toString()}, dir.path(), env);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 1, 0, 0));
        QCOMPARE(AccountIn(dir.path())->user, QString());
        run = Run({QStringLiteral("--sync")}, dir.path(), env);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 0, 0, 0));
    }

    void skippedEventsAreListedOnStandardError()
    {
        DavServer server(DavServer::Kind::Radicale);
        REQUIRE_SERVER(server);
        QTemporaryDir dir;
        QCOMPARE(Run(SetUp(server), dir.path(), WithPassword(server)).status, 0);
        // A phone's event that starts after the year 3000.
        const QUrl calendar(AccountIn(dir.path())->collection);
        DavClient phone(server.Url(), server.User(), server.Password());
        phone.Put(calendar.resolved(QUrl(QStringLiteral("never@example.ics"))),
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:never@example\r\n"
                  "DTSTAMP:20261214T120000Z\r\nDTSTART:30010101T080000Z\r\n"
                  "SUMMARY:Never\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                  {});

        const ProgramRun run = Run({QStringLiteral("--sync")}, dir.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending, 1 skipped.\n"));
        QStringList messages;
        for (const QString& line : run.err.split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(QLatin1String("quorvale.")))
                messages << line;
        }
        QVERIFY2(messages.size() == 1, qPrintable(run.err));
        QVERIFY2(messages.front().contains(QLatin1String("Never")), qPrintable(run.err));
    }

    void unreachableServerEndsWithTwo()
    {
        // A port nothing listens on: the connection is refused at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
        probe.close();
        QTemporaryDir dir;
        const ProgramRun run = Run({QStringLiteral("--sync"), url, QStringLiteral("--user"), QStringLiteral("alice")},
                                   dir.path(), Env({{QString::fromLatin1(kSyncPasswordVariable), "x"}}));
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out.count(u'\n'), 1);
    }

    void handsOverToTheRunningCalendar()
    {
        DavServer server(DavServer::Kind::Radicale);
        REQUIRE_SERVER(server);
        QTemporaryDir dir;
        QVERIFY(ImportNote(dir.path(), QStringLiteral("dentist"), QStringLiteral("Dentist"), Env()));

        QProcess calendar;
        QProcessEnvironment calendarEnv = Env();
        calendarEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        calendar.setProcessEnvironment(calendarEnv);
        calendar.setWorkingDirectory(dir.path());
        calendar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        calendar.start(QUORVALE_EXE, {});
        QVERIFY(calendar.waitForStarted());
        const auto listening = [&] {
            return QDir(runtime_.path()).entryList({QStringLiteral("*.socket")}, QDir::System).size() == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(calendar.state() != QProcess::Running || listening(), 30000);
        QCOMPARE(calendar.state(), QProcess::Running);

        // While the calendar is held still, the command can only wait for
        // its answer: it never runs the sync beside it.
        ::kill(pid_t(calendar.processId()), SIGSTOP);
        QProcess command;
        command.setProcessEnvironment(WithPassword(server));
        command.setWorkingDirectory(dir.path());
        command.start(QUORVALE_EXE, SetUp(server));
        QVERIFY(command.waitForStarted());
        const bool endedAlone = command.waitForFinished(3000);
        ::kill(pid_t(calendar.processId()), SIGCONT);
        QVERIFY2(!endedAlone, "the command ended while the calendar on its file could not answer");

        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromLocal8Bit(command.readAllStandardOutput()), Summary(0, 1, 0, 0));
        QCOMPARE(command.exitCode(), 0);
        QCOMPARE(calendar.state(), QProcess::Running);
        const std::optional<SyncAccount> account = AccountIn(dir.path());
        QVERIFY(account);
        QCOMPARE(account->user, server.User());

        // The status of a run the calendar made is the command's too.
        const ProgramRun wrong = Run({QStringLiteral("--sync")}, dir.path(),
                                     Env({{QString::fromLatin1(kSyncPasswordVariable), QStringLiteral("wrong")}}));
        QCOMPARE(wrong.status, 2);
        QVERIFY2(wrong.out.contains(QLatin1String("refused the user name or password")), qPrintable(wrong.out));

        // The runs were the helper's: the calendar loaded neither the network nor the keyring.
        QCOMPARE(NetworkLibrariesOf(calendar.processId()), QStringList());

        calendar.terminate();
        QVERIFY(calendar.waitForFinished(30000));
        QCOMPARE(calendar.exitCode(), 0);
    }

    // The calendar process maps no library of the network or the keyring,
    // before any run and while a run waits for the server: the helper it
    // started does.
    void calendarLoadsNoNetworkOrKeyring()
    {
        QTemporaryDir dir;
        QVERIFY(ImportNote(dir.path(), QStringLiteral("dentist"), QStringLiteral("Dentist"), Env()));
        QProcess calendar;
        QProcessEnvironment calendarEnv = Env();
        calendarEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        calendar.setProcessEnvironment(calendarEnv);
        calendar.setWorkingDirectory(dir.path());
        calendar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        calendar.start(QUORVALE_EXE, {});
        QVERIFY(calendar.waitForStarted());
        const auto listening = [&] {
            return QDir(runtime_.path()).entryList({QStringLiteral("*.socket")}, QDir::System).size() == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(calendar.state() != QProcess::Running || listening(), 30000);
        QCOMPARE(calendar.state(), QProcess::Running);
        QCOMPARE(NetworkLibrariesOf(calendar.processId()), QStringList());

        // A server that takes the connection and never answers: the run waits.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QProcess command;
        command.setProcessEnvironment(Env());
        command.setWorkingDirectory(dir.path());
        command.start(QUORVALE_EXE, {QStringLiteral("--sync"),
                                     QStringLiteral("http://127.0.0.1:%1/cal/").arg(silent.serverPort())});
        QVERIFY(command.waitForStarted());
        qint64 helper = 0;
        QTRY_VERIFY_WITH_TIMEOUT((helper = HelperOf(calendar.processId())) > 0
                                     && !NetworkLibrariesOf(helper).isEmpty() && silent.hasPendingConnections(),
                                 30000);
        QCOMPARE(NetworkLibrariesOf(calendar.processId()), QStringList());

        calendar.terminate();
        QVERIFY(calendar.waitForFinished(30000));
        QCOMPARE(calendar.exitCode(), 0);
        QVERIFY(command.waitForFinished(30000));
    }

    // What travels between the command and the running calendar comes back
    // as it went.
    void handOverCarriesOrderAndOutcome_data()
    {
        QTest::addColumn<bool>("acceptDeletions");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("notSent");
        QTest::addColumn<int>("failure");  // -1: none
        QTest::addColumn<QUrl>("otherServer");
        QTest::newRow("synced") << false << int(SyncEnd::Synced) << 0 << -1 << QUrl();
        QTest::newRow("deletions accepted") << true << int(SyncEnd::Synced) << 0 << -1 << QUrl();
        QTest::newRow("deletions held") << false << int(SyncEnd::HeldDeletions) << 0 << -1 << QUrl();
        QTest::newRow("notes not sent") << false << int(SyncEnd::Failed) << 2 << -1 << QUrl();
        QTest::newRow("login refused") << false << int(SyncEnd::Failed) << 0 << int(DavFailure::Kind::Login)
                                       << QUrl();
        QTest::newRow("another server")
            << false << int(SyncEnd::OtherServer) << 0 << int(DavFailure::Kind::OtherServer)
            << QUrl(QStringLiteral("https://p42-caldav.example.invalid:8443/dav/"));
    }
    void handOverCarriesOrderAndOutcome()
    {
        QFETCH(bool, acceptDeletions);
        QFETCH(int, end);
        QFETCH(int, notSent);
        QFETCH(int, failure);
        QFETCH(QUrl, otherServer);
        SyncOrder order;
        order.url = QStringLiteral("https://127.0.0.1:9/dav/");
        order.user = QStringLiteral("alice");
        order.password = QStringLiteral("Pässwort 7");
        order.acceptDeletions = acceptDeletions;
        const std::optional<SyncOrder> orderBack = DecodeSyncOrder(EncodeSyncOrder(order));
        QVERIFY(orderBack);
        QCOMPARE(orderBack->url, order.url);
        QCOMPARE(orderBack->user, order.user);
        QCOMPARE(orderBack->password, order.password);
        QCOMPARE(orderBack->acceptDeletions, acceptDeletions);

        SyncOutcome outcome;
        outcome.end = SyncEnd(end);
        outcome.counts = {1, 2, 3, 4, 5, notSent};
        outcome.summary = QStringLiteral("What the run found.");
        outcome.skipped = {QStringLiteral("one"), QStringLiteral("two")};
        if (failure >= 0)
            outcome.failure = DavFailure::Kind(failure);
        outcome.failureStatus = failure >= 0 ? 401 : 0;
        outcome.otherServer = otherServer;
        const std::optional<SyncOutcome> back = DecodeSyncOutcome(EncodeSyncOutcome(outcome));
        QVERIFY(back);
        QCOMPARE(back->end, outcome.end);
        QCOMPARE(back->counts.pulled, 1);
        QCOMPARE(back->counts.skipped, 5);
        QCOMPARE(back->counts.notSent, notSent);
        QCOMPARE(back->summary, outcome.summary);
        QCOMPARE(back->skipped, outcome.skipped);
        QCOMPARE(back->failure, outcome.failure);
        QCOMPARE(back->failureStatus, outcome.failureStatus);
        QCOMPARE(back->otherServer, otherServer);
    }

    // Bytes that are no outcome of this build are refused whole, never
    // half read: another build's, or values no run can end with.
    void handOverRefusesWhatNoRunSends_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another build's first field") << "magic";
        QTest::newRow("an end past the last") << "end";
        QTest::newRow("a negative end") << "negative end";
        QTest::newRow("a negative count") << "count";
        QTest::newRow("a failure of no kind") << "failure";
        QTest::newRow("another server with another end") << "other server, synced";
        QTest::newRow("no address with another server's end") << "no other server";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("a byte too many") << "trailing";
    }
    void handOverRefusesWhatNoRunSends()
    {
        QFETCH(QString, change);
        const quint32 magic = MagicOf(EncodeSyncOutcome({}));
        qint32 end = qint32(SyncEnd::OtherServer);
        qint32 count = 0;
        qint32 failure = -1;
        QUrl other(QStringLiteral("https://127.0.0.1:9/"));
        if (change == "end")
            end = qint32(SyncEnd::OtherServer) + 1;
        else if (change == "negative end")
            end = -1;
        else if (change == "count")
            count = -1;
        else if (change == "failure")
            failure = qint32(DavFailure::Kind::OtherServer) + 1;
        else if (change == "other server, synced")
            end = qint32(SyncEnd::Synced);
        else if (change == "no other server")
            other = QUrl();
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << (change == "magic" ? magic - 2 : magic) << end;
        for (int i = 0; i < 6; ++i)
            out << (i == 5 ? count : qint32(0));
        out << QStringLiteral("summary") << QStringList() << failure << qint32(0) << other;
        if (change == "cut")
            bytes.chop(3);
        if (change == "trailing")
            bytes.append('\0');
        QVERIFY(!DecodeSyncOutcome(bytes));
        // The same bytes as written, unchanged, are read.
        if (change == "trailing")
            QVERIFY(DecodeSyncOutcome(bytes.chopped(1)));
    }

    // --sync URL sets the account up again even with the same address and
    // user: the calendar takes every note as new, so its links and token
    // go (the next run sends the notes again); the range, the interval and
    // the calendar found stay. A run of the stored account forgets nothing.
    void settingUpAgainForgetsTheLinks_data()
    {
        QTest::addColumn<QString>("url");  // empty: the stored account
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("forgotten");
        QTest::addColumn<bool>("sameAccount");
        QTest::newRow("the stored account") << "" << "" << false << true;
        QTest::newRow("the same address and user") << "stored" << "alice" << true << true;
        QTest::newRow("another user") << "stored" << "bob" << true << false;
    }
    void settingUpAgainForgetsTheLinks()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(bool, forgotten);
        QFETCH(bool, sameAccount);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString closed = QStringLiteral("http://127.0.0.1:%1/cal/").arg(probe.serverPort());
        probe.close();
        QTemporaryDir dir;
        const QString path = DatabasePathIn(dir.path());
        QVERIFY(PreparePlannerDatabase(path, 640, 480).ok);
        SyncAccount stored;
        stored.url = closed;
        stored.user = QStringLiteral("alice");
        stored.collection = closed;
        stored.rangeStart = QDate(2020, 1, 1);
        stored.intervalMinutes = 30;
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            WriteSyncAccount(db, stored);
            WriteSyncToken(db, QStringLiteral("token-1"));
            SyncItem item;
            item.href = QStringLiteral("/cal/a.ics");
            item.uid = QStringLiteral("a");
            item.etag = QStringLiteral("\"1\"");
            item.day = QDate::currentDate().addDays(1);
            item.slot = 10;
            item.baseText = QStringLiteral("Dentist");
            WriteSyncItem(db, item);
        }
        SyncOrder order;
        order.url = url == "stored" ? closed : url;
        order.user = user;
        const SyncOutcome outcome = SyncPlannerFile(path, order, QDate::currentDate(), 640, 480);
        // Nothing listens: the run itself changes nothing.
        QCOMPARE(outcome.end, SyncEnd::Failed);

        SqliteDb db(path, SqliteDb::Mode::ReadOnly);
        const std::optional<SyncAccount> account = ReadSyncAccount(db);
        QVERIFY(account);
        QCOMPARE(ReadSyncItems(db).empty(), forgotten);
        QCOMPARE(account->syncToken.isEmpty(), forgotten);
        QCOMPARE(account->url, closed);
        if (sameAccount) {
            QCOMPARE(account->user, stored.user);
            QCOMPARE(account->rangeStart, stored.rangeStart);
            QCOMPARE(account->intervalMinutes, stored.intervalMinutes);
            QCOMPARE(account->collection, stored.collection);
        } else {
            QCOMPARE(account->user, user);
            QCOMPARE(account->rangeStart, std::optional<QDate>(QDate::currentDate().addYears(-1)));
        }
    }

    // A calendar that lost the notes synced before (replaced on the server,
    // say): the run deletes nothing here, ends with 2 and says how to go on.
    // --accept-deletions clears them; setting the account up again sends
    // them again.
    void heldDeletionsWaitForTheUser_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("--accept-deletions") << "accept";
        QTest::newRow("set up again") << "set up again";
    }
    void heldDeletionsWaitForTheUser()
    {
        QFETCH(QString, choice);
        DavServer server(DavServer::Kind::Radicale);
        REQUIRE_SERVER(server);
        QTemporaryDir dir;
        const QStringList titles{"Dentist", "Call Bob", "Buy milk"};
        QVERIFY(ImportNotes(dir.path(), titles, Env()));
        ProgramRun run = Run(SetUp(server), dir.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 3, 0, 0));

        // The calendar is emptied on the server behind the desk's back.
        const QUrl calendar(AccountIn(dir.path())->collection);
        DavClient phone(server.Url(), server.User(), server.Password());
        for (const SyncItem& link : LinksIn(dir.path()))
            phone.Delete(calendar.resolved(QUrl(link.href)), {});

        run = Run({QStringLiteral("--sync")}, dir.path(), WithPassword(server));
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out.count(u'\n'), 1);
        QVERIFY2(run.out.contains(QLatin1String("Nothing was deleted")), qPrintable(run.out));
        const QStringList messages = MessagesOf(run.err);
        QVERIFY2(messages.contains(QStringLiteral("To clear those notes here too: quorvale --sync --accept-deletions")),
                 qPrintable(run.err));
        QVERIFY2(messages.contains(QStringLiteral("To send them to the calendar again: quorvale --sync %1 --user %2")
                                       .arg(server.Url().toString(), server.User())),
                 qPrintable(run.err));
        for (const QString& title : titles)
            QVERIFY2(NotesIn(dir.path()).contains(title), qPrintable(NotesIn(dir.path())));
        QCOMPARE(LinksIn(dir.path()).size(), size_t(3));
        // Asked again, the run holds them again.
        QCOMPARE(Run({QStringLiteral("--sync")}, dir.path(), WithPassword(server)).status, 2);

        if (choice == "accept") {
            run = Run({QStringLiteral("--sync"), QStringLiteral("--accept-deletions")}, dir.path(),
                      WithPassword(server));
            QCOMPARE(run.status, 0);
            QCOMPARE(run.out, Summary(0, 0, 3, 0));
            for (const QString& title : titles)
                QVERIFY2(!NotesIn(dir.path()).contains(title), qPrintable(NotesIn(dir.path())));
            QVERIFY(LinksIn(dir.path()).empty());
        } else {
            run = Run(SetUp(server), dir.path(), WithPassword(server));
            QCOMPARE(run.status, 0);
            QCOMPARE(run.out, Summary(0, 3, 0, 0));
            for (const QString& title : titles)
                QVERIFY2(NotesIn(dir.path()).contains(title), qPrintable(NotesIn(dir.path())));
            QCOMPARE(LinksIn(dir.path()).size(), size_t(3));
        }
        // Either way the next run has nothing left to decide.
        run = Run({QStringLiteral("--sync")}, dir.path(), WithPassword(server));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 0, 0, 0));
    }

    // A server that sends the run to another server is not followed: the
    // run ends with 2, names the address, and the command that goes there.
    void anotherServerIsNamedNotFollowed()
    {
        CannedServer elsewhere({QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")});
        const QUrl target(QStringLiteral("http://127.0.0.1:%1/dav/alice/").arg(elsewhere.Port()));
        CannedServer redirecting({"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.toEncoded()
                                  + "\r\nContent-Length: 0\r\n\r\n"});
        QTemporaryDir dir;
        // Started without waiting for it: the servers answer on this thread.
        QProcess command;
        command.setProcessEnvironment(Env({{QString::fromLatin1(kSyncPasswordVariable), "x"}}));
        command.setWorkingDirectory(dir.path());
        command.start(QUORVALE_EXE, {QStringLiteral("--sync"),
                                     QStringLiteral("http://127.0.0.1:%1/").arg(redirecting.Port()),
                                     QStringLiteral("--user"), QStringLiteral("alice")});
        QVERIFY(command.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(command.state() == QProcess::NotRunning, 60000);
        ProgramRun run;
        run.status = command.exitCode();
        run.out = QString::fromLocal8Bit(command.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(command.readAllStandardError());
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out.count(u'\n'), 1);
        QVERIFY2(run.out.contains(target.toString()), qPrintable(run.out));
        const QString way = QStringLiteral("To sync with that server instead: quorvale --sync %1 --user alice");
        QVERIFY2(MessagesOf(run.err).contains(way.arg(target.toString())), qPrintable(run.err));
        QVERIFY(!redirecting.Requests().isEmpty());
        QVERIFY(elsewhere.Requests().isEmpty());
    }

    void findsThePasswordInTheKeyringAndNeverWritesIt()
    {
        if (!keyring_->Running())
            QSKIP(qPrintable(keyring_->Missing()));
        DavServer server(DavServer::Kind::Radicale);
        REQUIRE_SERVER(server);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.Url().port());
        const QString problem = StoreSyncPassword(server.User(), host, server.Password());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QTemporaryDir dir;
        QVERIFY(ImportNote(dir.path(), QStringLiteral("dentist"), QStringLiteral("Dentist"), Env()));
        // The program reaches the keyring on the test's own bus; no variable.
        ProgramRun run = Run(SetUp(server), dir.path(), Env());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 1, 0, 0));
        run = Run({QStringLiteral("--sync")}, dir.path(), Env());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, Summary(0, 0, 0, 0));

        const QString password = server.Password();
        const QList<QByteArray> forms{password.toUtf8(), password.toLatin1(),
                                      QByteArray(reinterpret_cast<const char*>(password.utf16()),
                                                 password.size() * 2)};
        int read = 0;
        for (const QString& name : DatabaseFiles(DatabasePathIn(dir.path()))) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            ++read;
            for (const QByteArray& form : forms)
                QVERIFY2(!bytes.contains(form), qPrintable(name));
        }
        QVERIFY(read >= 1);
    }

    void asksAtATerminalAndKeepsWhatWorked()
    {
        if (!keyring_->Running())
            QSKIP(qPrintable(keyring_->Missing()));
        DavServer server(DavServer::Kind::Radicale);
        REQUIRE_SERVER(server);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.Url().port());
        QVERIFY(!FindSyncPassword(server.User(), host).found);

        // Standard input is a terminal of the test's own.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(terminal >= 0);
        const auto closeTerminal = qScopeGuard([terminal] { ::close(terminal); });
        QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        const int typed = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(typed >= 0);
        const auto closeTyped = qScopeGuard([typed] { ::close(typed); });

        QTemporaryDir dir;
        QProcess command;
        command.setProcessEnvironment(Env());
        command.setWorkingDirectory(dir.path());
        command.setChildProcessModifier([typed] { ::dup2(typed, STDIN_FILENO); });
        command.start(QUORVALE_EXE, SetUp(server));
        QVERIFY(command.waitForStarted());
        QString errors;
        const QString prompt = QStringLiteral("Password for %1 at %2: ").arg(server.User(), host);
        QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromLocal8Bit(command.readAllStandardError())).contains(prompt),
                                 30000);
        const QByteArray password = server.Password().toUtf8();
        QCOMPARE(::write(terminal, password.constData(), size_t(password.size())), ssize_t(password.size()));
        QCOMPARE(::write(terminal, "\n", 1), ssize_t(1));
        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(command.readAllStandardOutput()), Summary(0, 0, 0, 0));

        // Nothing typed was shown on the terminal.
        const int flags = ::fcntl(terminal, F_GETFL);
        ::fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
        char shown[256] = {};
        const ssize_t got = ::read(terminal, shown, sizeof shown);
        QVERIFY(!QByteArray(shown, int(std::max<ssize_t>(got, 0))).contains(password));

        // It worked, so the keyring keeps it, and a script needs no terminal.
        const PasswordLookup kept = FindSyncPassword(server.User(), host);
        QVERIFY2(kept.found, qPrintable(kept.problem));
        QCOMPARE(kept.password, server.Password());
        const ProgramRun again = Run({QStringLiteral("--sync")}, dir.path(), Env());
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out, Summary(0, 0, 0, 0));
    }
};

int main(int argc, char* argv[])
{
    RunUnderOwnSessionBus(argv);
    QCoreApplication app(argc, argv);
    TestSyncCommand test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sync_command.moc"
