/*
 * Tests ProgramLauncher, which starts the command line stored in a planner row's ProgramN column
 * once during the first tick of hour N-1 of that row's date, so Program1 runs at midnight and
 * Program24 at 23:00. Each test builds a Desk: a calendar window on its own temporary file, a
 * settable clock and a process start that either records command lines or really starts them. Each
 * test writes rows through SetProgram and then drives the launcher with TickAt. The checks cover
 * repeats within an hour and across days, failed and unsplittable starts, empty fields, real
 * detached processes, and refusal when the file or its directory can be written or owned by
 * someone else.
 */
#include "reminders/program_launcher.h"

#include "calendar/calendar_window.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_process_start.h"
#include "log_capture.h"
#include "system/process_start.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds a moment in December 2026 from the day of the month, so day 14 gives the date key
// "20261214" that appears in launcher fields and log lines.
QDateTime At(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

// A calendar window on its own file with the launcher on its timer, a set
// clock and a process start that is recorded or real.
struct Desk : CalendarDesk {
    RecordingProcessStart recording;
    std::unique_ptr<ProgramLauncher> launcher;

    // The steps run in a fixed order: the file is prepared and restricted, the window is built,
    // and the launcher is created before StartUp. The tick lambda only reads launcher when a tick
    // arrives, so it must exist before any tick. A null processStart falls back to the recording
    // start.
    explicit Desk(const QDateTime& now, ProcessStart* processStart = nullptr) : CalendarDesk(now)
    {
        Prepare();
        // Command lines start only from a file nobody else may write, whatever
        // the umask that created it.
        ::chmod(QFile::encodeName(Path()).constData(), 0600);
        CalendarCommands commands;
        commands.launcherTick = [this] { launcher->Tick(); };
        Build(std::move(commands));
        launcher = std::make_unique<ProgramLauncher>(*window, clock, processStart ? *processStart : recording);
        StartUp(false);
    }

    // Opens a separate read-write connection, adds the date's row only when none exists so
    // repeated calls for one day reuse it, then sets column Program<slot>. A null QVariant stores
    // NULL, and an empty string stores an empty text.
    void SetProgram(int day, int slot, const QVariant& commandLine)
    {
        SqliteDb db(Path(), SqliteDb::Mode::ReadWrite);
        const QString key = DateText(QDate(2026, 12, day));
        SqliteStatement add(db, "INSERT INTO planner (\"Date\") SELECT ?1 WHERE NOT EXISTS "
                                "(SELECT 1 FROM planner WHERE \"Date\" = ?1)");
        add.Bind(1, key);
        add.Step();
        SqliteStatement set(db, "UPDATE planner SET " + QuoteIdentifier(QString("Program%1").arg(slot))
                                    + " = ?1 WHERE \"Date\" = ?2");
        set.Bind(1, commandLine);
        set.Bind(2, key);
        set.Step();
    }

    // The launcher timer is never off, so each tick is delivered.
    void TickAt(const QDateTime& moment)
    {
        clock.Set(moment);
        // Emits the timer's timeout directly, so the tick runs at the moment just set instead of
        // waiting for the real interval.
        QMetaObject::invokeMethod(&Named<QTimer>(*window, "LauncherTimer"), "timeout");
    }
};

QString ReadAll(const QString& path)
{
    QFile file(path);
    // Gives an empty string while the file is missing, so QTRY_COMPARE keeps polling until the
    // program writes it.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void SetMode(const QString& path, mode_t mode)
{
    // Stops the whole run on a failed chmod, so no test goes on with modes other than the ones it
    // asked for.
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        qFatal("chmod %s: %s", qPrintable(path), strerror(errno));
}

}  // namespace

class TestProgramLauncher : public QObject {
    Q_OBJECT
private slots:
    void startsOnceAtTheFirstTickOfItsHour_data();
    void startsOnceAtTheFirstTickOfItsHour();
    void consecutiveHoursEachStartOnce();
    void theSameHourStartsAgainOnTheNextDay();
    void aFailedStartIsNotRetriedWithinItsHour();
    void anEmptyFieldStartsNothing();
    void startsRealProgramsWithoutWaiting();
    void anUnsplittableLineIsReportedAndCountsAsAttempted();
    void startsOnlyFromAFileNobodyElseCanChange_data();
    void startsOnlyFromAFileNobodyElseCanChange();
    void everyStartLooksAtTheFileAgain();
};

// Slot N belongs to hour N-1, so 9:00 runs Program10; the rows cover both ends, midnight and
// 23:00.
void TestProgramLauncher::startsOnceAtTheFirstTickOfItsHour_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("hour");
    QTest::newRow("Program10 from 9:00 AM") << 10 << 9;
    QTest::newRow("Program13 from 12:00 PM") << 13 << 12;
    QTest::newRow("Program1 from 12:00 AM") << 1 << 0;
    QTest::newRow("Program24 from 11:00 PM") << 24 << 23;
}

void TestProgramLauncher::startsOnceAtTheFirstTickOfItsHour()
{
    QFETCH(int, slot);
    QFETCH(int, hour);
    Desk desk(At(14, hour, 0));
    desk.SetProgram(14, slot, "backup --all");
    // The tick just before the hour belongs to another slot.
    if (hour > 0) {
        // 8:59:58 for slot 10 falls in slot 9's hour, and that slot is empty.
        desk.TickAt(At(14, hour - 1, 59, 58));
        QCOMPARE(desk.recording.started, QStringList());
    }
    desk.TickAt(At(14, hour, 0, 3));
    QCOMPARE(desk.recording.started, QStringList{"backup --all"});
    desk.TickAt(At(14, hour, 0, 8));
    desk.TickAt(At(14, hour, 30));
    desk.TickAt(At(14, hour, 59, 59));
    QCOMPARE(desk.recording.started, QStringList{"backup --all"});
    // The last attempted field is written as the date key, a space and the column name.
    QCOMPARE(desk.launcher->LastProgramField(), QString("20261214 Program%1").arg(slot));
}

void TestProgramLauncher::consecutiveHoursEachStartOnce()
{
    Desk desk(At(14, 9, 0));
    desk.SetProgram(14, 10, "first");
    desk.SetProgram(14, 11, "second");
    // The ticks at 9:00:02 and 9:40 start "first" once, 10:00:04 starts "second", and 11:00 finds
    // slot 12 empty.
    for (const QDateTime& moment : {At(14, 9, 0, 2), At(14, 9, 40), At(14, 10, 0, 4), At(14, 10, 20), At(14, 11, 0)})
        desk.TickAt(moment);
    QCOMPARE(desk.recording.started, (QStringList{"first", "second"}));
}

void TestProgramLauncher::theSameHourStartsAgainOnTheNextDay()
{
    Desk desk(At(14, 9, 30));
    desk.SetProgram(14, 10, "report");
    desk.SetProgram(15, 10, "report");
    // Starting at 9:30 still runs slot 10, because what counts is the first tick within the hour
    // and not the top of the hour.
    desk.TickAt(At(14, 9, 30));
    desk.TickAt(At(15, 9, 1));
    QCOMPARE(desk.recording.started, (QStringList{"report", "report"}));
    // Clocks set back into the same hour of the same day start nothing.
    desk.TickAt(At(15, 9, 59, 58));
    desk.TickAt(At(15, 9, 0, 1));
    QCOMPARE(desk.recording.started.size(), 2);
}

void TestProgramLauncher::aFailedStartIsNotRetriedWithinItsHour()
{
    Desk desk(At(14, 9, 0));
    desk.SetProgram(14, 10, "missing-tool --now");
    // The recording start refuses this line. It still lists it as started, and the launcher's
    // warning must name the command, the date key and the refusal.
    desk.recording.failing << "missing-tool --now";
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("missing-tool --now.*20261214.*refused by the test"));
    desk.TickAt(At(14, 9, 0, 1));
    desk.TickAt(At(14, 9, 0, 6));
    desk.TickAt(At(14, 9, 45));
    QCOMPARE(desk.recording.started, QStringList{"missing-tool --now"});
    QCOMPARE(desk.launcher->LastProgramField(), QString("20261214 Program10"));
}

void TestProgramLauncher::anEmptyFieldStartsNothing()
{
    Desk desk(At(14, 8, 0));
    desk.SetProgram(14, 9, "earlier");
    // An empty string and a NULL both start nothing and are not recorded as attempted, so the last
    // field stays Program9.
    desk.SetProgram(14, 10, "");
    desk.SetProgram(14, 11, QVariant());
    desk.TickAt(At(14, 8, 10));
    desk.TickAt(At(14, 9, 10));
    desk.TickAt(At(14, 10, 10));
    QCOMPARE(desk.recording.started, QStringList{"earlier"});
    QCOMPARE(desk.launcher->LastProgramField(), QString("20261214 Program9"));
}

// Real starts pass through a counter. The script blocks until the release file exists, so a
// launcher that waited for its programs would hang at the 10:00 tick.
void TestProgramLauncher::startsRealProgramsWithoutWaiting()
{
    SystemProcessStart system;
    CountingProcessStart counting(system);
    Desk desk(At(14, 9, 0), &counting);
    const QString out = desk.dir.filePath("out.txt");
    const QString release = desk.dir.filePath("release");
    QVERIFY(QDir(desk.dir.path()).mkpath("with blanks"));
    const QString script = desk.dir.filePath("with blanks/my script");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Waits until the test lets it go, so a launcher that waited for it
        // would never come back.
        file.write(QString("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.05; done\n"
                           "for a in \"$@\"; do echo \"$a\" >> '%2'; done\n")
                       .arg(release, out)
                       .toUtf8());
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    desk.SetProgram(14, 10, QString("/bin/sh -c 'echo started > %1'").arg(out));
    // The quoted path with blanks stays one word, "two words" stays one argument, $HOME is not
    // expanded and single quotes are removed. The script echoes each argument on its own line to
    // show exactly how the line was split.
    desk.SetProgram(14, 11, QString("\"%1\" \"two words\" $HOME 'single quoted'").arg(script));

    desk.TickAt(At(14, 9, 0, 2));
    desk.TickAt(At(14, 9, 0, 7));
    // The program runs on its own, so the output is polled instead of being read once.
    QTRY_COMPARE(ReadAll(out), QString("started\n"));
    desk.TickAt(At(14, 10, 0, 1));
    desk.TickAt(At(14, 10, 0, 6));
    QCOMPARE(ReadAll(out), QString("started\n"));  // the script still waits

    QFile(release).open(QIODevice::WriteOnly);
    QTRY_COMPARE(ReadAll(out), QString("started\ntwo words\n$HOME\nsingle quoted\n"));
    // Each started once, so nothing more will write to the file.
    QCOMPARE(counting.started.size(), 2);
    // removeDuplicates returns how many entries it dropped, so zero means the two started lines
    // differ.
    QCOMPARE(counting.started.removeDuplicates(), qsizetype(0));
    // Neither program is a child of ours, so none is left to reap.
    errno = 0;
    // A running or exited child would make this return 0 or its pid; -1 with ECHILD means this
    // process has no children at all.
    QCOMPARE(waitpid(-1, nullptr, WNOHANG), pid_t(-1));
    QCOMPARE(errno, ECHILD);
}

void TestProgramLauncher::anUnsplittableLineIsReportedAndCountsAsAttempted()
{
    SystemProcessStart system;
    Desk desk(At(14, 9, 0), &system);
    // The unclosed quote makes the line unsplittable. It is logged once, and the 9:00:06 tick does
    // not try it again.
    desk.SetProgram(14, 10, "/bin/echo 'open");
    LogCapture log;
    desk.TickAt(At(14, 9, 0, 1));
    desk.TickAt(At(14, 9, 0, 6));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines[0].contains("20261214") && log.lines[0].contains("Program10")
                 && log.lines[0].endsWith("a single quote is not closed"),
             qPrintable(log.lines[0]));
    QCOMPARE(desk.launcher->LastProgramField(), QString("20261214 Program10"));
}

// A linkedDirMode of 0 means no link is made. The uid 65534 rows need root, and a sticky bit does
// not make a world-writable directory acceptable.
void TestProgramLauncher::startsOnlyFromAFileNobodyElseCanChange_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("dirMode");
    QTest::addColumn<bool>("fileToNobody");
    QTest::addColumn<bool>("dirToNobody");
    // config.dat becomes a link to a file of this mode in a directory of its own.
    QTest::addColumn<int>("linkedDirMode");
    // Empty when the command lines start; DIR and LINKED stand for the directories.
    QTest::addColumn<QString>("reason");
    QTest::newRow("file 600") << 0600 << 0700 << false << false << 0 << "";
    QTest::newRow("file 644") << 0644 << 0700 << false << false << 0 << "";
    QTest::newRow("file 664") << 0664 << 0700 << false << false << 0 << "config.dat is writable by its group";
    QTest::newRow("file 666") << 0666 << 0700 << false << false << 0 << "config.dat is writable by others";
    QTest::newRow("directory 755") << 0600 << 0755 << false << false << 0 << "";
    QTest::newRow("directory 775") << 0600 << 0775 << false << false << 0 << "its directory DIR is writable by its group";
    QTest::newRow("directory 777") << 0600 << 0777 << false << false << 0 << "its directory DIR is writable by others";
    QTest::newRow("sticky directory 1777") << 0600 << 01777 << false << false << 0
                                           << "its directory DIR is writable by others";
    QTest::newRow("file of another user") << 0644 << 0755 << true << false << 0 << "config.dat is owned by uid 65534";
    QTest::newRow("directory of another user") << 0600 << 0755 << false << true << 0
                                               << "its directory DIR is owned by uid 65534";
    QTest::newRow("link to a private file") << 0600 << 0755 << false << false << 0700 << "";
    QTest::newRow("link into a directory others can write")
        << 0600 << 0755 << false << false << 0777 << "its directory LINKED is writable by others";
}

void TestProgramLauncher::startsOnlyFromAFileNobodyElseCanChange()
{
    QFETCH(int, fileMode);
    QFETCH(int, dirMode);
    QFETCH(bool, fileToNobody);
    QFETCH(bool, dirToNobody);
    QFETCH(int, linkedDirMode);
    QFETCH(QString, reason);
    // chown to another user fails without root, so those rows are skipped.
    if ((fileToNobody || dirToNobody) && geteuid() != 0)
        QSKIP("giving a file to another user (uid 65534) needs root");

    Desk desk(At(14, 9, 0));
    desk.SetProgram(14, 10, "backup");
    desk.SetProgram(14, 11, "report");
    QTemporaryDir linked;
    QString file = desk.Path();
    // Moves the database into its own directory and leaves a symbolic link at the old path, so the
    // directory of the link's target is checked as well as the directory of the link.
    if (linkedDirMode) {
        file = linked.filePath("calendar.db");
        QVERIFY(QFile::rename(desk.Path(), file));
        QVERIFY(QFile::link(file, desk.Path()));
        SetMode(linked.path(), linkedDirMode);
    }
    SetMode(file, fileMode);
    SetMode(desk.dir.path(), dirMode);
    if (fileToNobody)
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    if (dirToNobody)
        QCOMPARE(::chown(QFile::encodeName(desk.dir.path()).constData(), 65534, 65534), 0);

    LogCapture log;
    // These ticks reach Program10 at 9:00 and Program11 at 10:00; the 9:00:06 tick repeats the
    // first hour.
    desk.TickAt(At(14, 9, 0, 1));
    desk.TickAt(At(14, 9, 0, 6));
    desk.TickAt(At(14, 10, 0, 2));
    // Refused or started, each hour counts as attempted.
    QCOMPARE(desk.launcher->LastProgramField(), QString("20261214 Program11"));
    if (reason.isEmpty()) {
        QCOMPARE(desk.recording.started, (QStringList{"backup", "report"}));
        QCOMPARE(log.lines, QStringList());
    } else {
        // The placeholders become the real directory paths before the log line is compared.
        reason.replace("DIR", desk.dir.path()).replace("LINKED", linked.path());
        QCOMPARE(desk.recording.started, QStringList());
        // Once for the run, not at every hour.
        QCOMPARE(log.lines, QStringList{QString("quorvale.reminders: program launcher: no command line of \"%1\" "
                                                "is started: %2")
                                            .arg(desk.Path(), reason)});
    }
}

// The mode is checked again at each start: 0600 lets hour 10 run, 0666 refuses hour 11 with one
// log line, and 0600 again lets hour 12 run.
void TestProgramLauncher::everyStartLooksAtTheFileAgain()
{
    Desk desk(At(14, 9, 0));
    for (int slot : {10, 11, 12})
        desk.SetProgram(14, slot, QString("hour %1").arg(slot));
    SetMode(desk.Path(), 0600);
    desk.TickAt(At(14, 9, 0, 1));
    SetMode(desk.Path(), 0666);
    LogCapture log;
    desk.TickAt(At(14, 10, 0, 1));
    QCOMPARE(log.lines.size(), 1);
    SetMode(desk.Path(), 0600);
    desk.TickAt(At(14, 11, 0, 1));
    QCOMPARE(desk.recording.started, (QStringList{"hour 10", "hour 12"}));
}

// QTEST_MAIN runs each private slot, feeding every _data row in turn, and the moc include is
// needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestProgramLauncher)
#include "test_program_launcher.moc"
