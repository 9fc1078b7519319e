// A change cut short in config.dat (its writer killed, or out of disk space)
// leaves a hot journal. Every entry of the program rolls it back as the
// calendar's start-up does; where the file or its folder may not be written,
// it says what to do instead of "attempt to write a readonly database".
#include "db/sqlite_db.h"
#include "fakes/program_run.h"
#include "store/day_key.h"
#include "store/hot_journal.h"
#include "store/planner_database.h"
#include "store/sync_state.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using hot_journal::HasJournal;
using hot_journal::kCutShortText;
using hot_journal::LeaveCutShortChange;

namespace {

constexpr uid_t kNobody = 65534;

const QList<std::pair<QDate, QString>> kNotes{
    {QDate(2026, 3, 2), QStringLiteral("Dentist")},
    {QDate(2026, 3, 3), QStringLiteral("Call Bob")},
    {QDate(2026, 3, 9), QStringLiteral("Zahnärztin")},
};

// A planner with three notes at 8:00, and a sync account on a loopback port
// where nobody listens, with no login.
void MakePlanner(const QString& path, quint16 closedPort)
{
    const OpenResult made = PreparePlannerDatabase(path, 6720, 5625);
    if (!made.ok)
        qFatal("%s", qPrintable(made.message));
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    for (const auto& [day, text] : kNotes) {
        SqliteStatement add(db, "INSERT INTO planner (\"Date\", \"a8\") VALUES (?1, ?2)");
        add.Bind(1, DateText(day));
        add.Bind(2, text);
        add.Step();
    }
    SyncAccount account;
    account.url = QStringLiteral("http://127.0.0.1:%1/cal/").arg(closedPort);
    account.collection = account.url;
    WriteSyncAccount(db, account);
}

// Every record's 8:00 note, in file order, read by a connection that may
// write (and so would roll back whatever is left: call it last).
QStringList Notes(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    SqliteStatement query(db, "SELECT \"a8\" FROM planner ORDER BY rowid");
    QStringList notes;
    while (query.Step())
        notes << query.Column(0).toString();
    return notes;
}

QStringList Expected()
{
    QStringList notes;
    for (const auto& note : kNotes)
        notes << note.second;
    return notes;
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program's lines on standard error that are no log lines.
QString Messages(const QString& err)
{
    QStringList messages;
    for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("quorvale.")))
            messages << line;
    }
    return messages.join(u'\n');
}

struct Entry {
    QStringList arguments;
    int status = 0;
};

// The command's arguments and the status it ends with when the file is fine
// (--sync reaches no server: 2).
Entry EntryNamed(const QString& entry, const QDir& dir)
{
    if (entry == "--sync")
        return {{"--sync"}, 2};
    if (entry == "--export-ics")
        return {{"--export-ics", dir.filePath("out.ics")}, 0};
    return {{"--import-ics", dir.filePath("in.ics")}, 0};
}

void WriteIcs(const QDir& dir)
{
    QFile ics(dir.filePath("in.ics"));
    if (!ics.open(QIODevice::WriteOnly))
        qFatal("cannot write in.ics");
    ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\nBEGIN:VEVENT\r\nUID:x@test\r\n"
              "DTSTAMP:20260101T000000Z\r\nDTSTART:20260310T150000\r\nDTEND:20260310T160000\r\n"
              "SUMMARY:Imported\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

}  // namespace

class TestHotJournal : public QObject {
    Q_OBJECT

private slots:
    // The store's own roll-back: a cut-short change goes, the notes are as
    // they were, and a file without one is left alone.
    void rollsBackInProcess()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path, ClosedPort());
        QCOMPARE(RollBackUnfinishedChange(path), QString());
        QVERIFY(!HasJournal(path));

        QVERIFY(LeaveCutShortChange(path));
        // What the entries met before: a read-only open refuses.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, {
            SqliteDb reader(path, SqliteDb::Mode::ReadOnly);
            reader.Exec("SELECT count(*) FROM planner");
        });
        QCOMPARE(RollBackUnfinishedChange(path), QString());
        QVERIFY(!HasJournal(path));
        SqliteDb reader(path, SqliteDb::Mode::ReadOnly);
        SqliteStatement check(reader, "PRAGMA integrity_check");
        QVERIFY(check.Step());
        QCOMPARE(check.Column(0).toString(), QStringLiteral("ok"));
        QCOMPARE(Notes(path), Expected());
    }

    // Each entry, run as the program on a file a killed writer left: the
    // journal is rolled back and the entry does its work.
    void everyEntryRollsItBack_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("the calendar window") << "window";
        QTest::newRow("--sync") << "--sync";
        QTest::newRow("--export-ics") << "--export-ics";
        QTest::newRow("--import-ics") << "--import-ics";
    }
    void everyEntryRollsItBack()
    {
        QFETCH(QString, entry);
        QTemporaryDir dir;
        QTemporaryDir runtime;
        const QString path = DatabasePathIn(dir.path());
        MakePlanner(path, ClosedPort());
        WriteIcs(QDir(dir.path()));
        QVERIFY(LeaveCutShortChange(path));
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        env.insert("XDG_RUNTIME_DIR", runtime.path());

        if (entry == "window") {
            env.insert("QT_QPA_PLATFORM", "offscreen");
            QProcess calendar;
            calendar.setProcessEnvironment(env);
            calendar.setWorkingDirectory(dir.path());
            calendar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            calendar.start(QUORVALE_EXE, {});
            QVERIFY(calendar.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(calendar.state() != QProcess::Running
                                         || QDir(runtime.path()).entryList({"*.socket"}, QDir::System).size() == 2,
                                     30000);
            QCOMPARE(calendar.state(), QProcess::Running);
            ::kill(pid_t(calendar.processId()), SIGTERM);
            QVERIFY(calendar.waitForFinished(30000));
            QCOMPARE(calendar.exitCode(), 0);
        } else {
            const Entry command = EntryNamed(entry, QDir(dir.path()));
            const ProgramRun run = RunProgram(command.arguments, dir.path(), env);
            QVERIFY2(!run.err.contains("readonly"), qPrintable(run.err));
            QCOMPARE(run.status, command.status);
            if (entry == "--export-ics") {
                const QByteArray exported = Bytes(QDir(dir.path()).filePath("out.ics"));
                QVERIFY2(exported.contains("SUMMARY:Dentist"), exported.constData());
                QVERIFY(!exported.contains(kCutShortText));
            }
        }
        QVERIFY(!HasJournal(path));
        const QStringList notes = Notes(path);
        QVERIFY(!notes.contains(kCutShortText));
        QCOMPARE(notes.mid(0, kNotes.size()), Expected());
        // The import's day is the only one added.
        QCOMPARE(notes.size(), kNotes.size() + (entry == "--import-ics" ? 1 : 0));
    }

    // Where the file and its folder may not be written, nothing can roll the
    // change back: each command says so and what to do, and leaves the file
    // and its journal as they are. Run as another user when this is root,
    // whom no permission stops.
    void entriesSayWhatToDo_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("status");
        QTest::newRow("--sync") << "--sync" << 2;
        QTest::newRow("--export-ics") << "--export-ics" << 1;
        QTest::newRow("--import-ics") << "--import-ics" << 1;
    }
    void entriesSayWhatToDo()
    {
        QFETCH(QString, entry);
        QFETCH(int, status);
        QTemporaryDir dir;
        QTemporaryDir runtime;
        const QString path = DatabasePathIn(dir.path());
        MakePlanner(path, ClosedPort());
        WriteIcs(QDir(dir.path()));
        QVERIFY(LeaveCutShortChange(path));
        const QByteArray before = Bytes(path) + Bytes(hot_journal::JournalOf(path));

        const bool root = ::geteuid() == 0;
        const QByteArray dirName = QFile::encodeName(dir.path());
        const QByteArray runtimeName = QFile::encodeName(runtime.path());
        QStringList files{path, hot_journal::JournalOf(path), QDir(dir.path()).filePath("in.ics")};
        if (root) {
            // Readable by the other user, writable by nobody but root.
            QCOMPARE(::chmod(dirName.constData(), 0755), 0);
            for (const QString& file : files)
                QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
            QCOMPARE(::chown(runtimeName.constData(), kNobody, kNobody), 0);
        } else {
            for (const QString& file : files)
                QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);
            QCOMPARE(::chmod(dirName.constData(), 0555), 0);
        }
        auto restore = qScopeGuard([&] { ::chmod(dirName.constData(), 0700); });

        QProcess process;
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        if (root) {
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(99);
            });
        }
        process.start(QUORVALE_EXE, EntryNamed(entry, QDir(dir.path())).arguments);
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        const QString said = Messages(err) + out;
        QVERIFY2(said.contains(QStringLiteral("Quorvale cannot use the database file \"%1\": a change to it was cut "
                                              "short and must be rolled back first, which needs leave to write to "
                                              "the file and to its folder. Make both writable for you, then try "
                                              "again.")
                                   .arg(path)),
                 qPrintable(said));
        QVERIFY2(!said.contains("readonly"), qPrintable(said));
        QCOMPARE(Bytes(path) + Bytes(hot_journal::JournalOf(path)), before);
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath("out.ics")));

        // Once the user may write there, the next run rolls it back.
        restore.dismiss();
        QCOMPARE(::chmod(dirName.constData(), 0700), 0);
        for (const QString& file : files)
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        QCOMPARE(::chown(runtimeName.constData(), ::geteuid(), ::getegid()), 0);
        const ProgramRun again = RunProgram(EntryNamed(entry, QDir(dir.path())).arguments, dir.path(), env);
        QCOMPARE(again.status, EntryNamed(entry, QDir(dir.path())).status);
        QVERIFY(!HasJournal(path));
        QCOMPARE(Notes(path).mid(0, kNotes.size()), Expected());
    }
};

QTEST_GUILESS_MAIN(TestHotJournal)
#include "test_hot_journal.moc"
