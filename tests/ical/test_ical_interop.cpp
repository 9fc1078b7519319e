/*
 * Exchanges hour notes with calcurse and khal, where they are installed, and checks what comes
 * back. Each test fills a planner in a temporary folder with MakePlanner and AddHour, then runs
 * the program (QUORVALE_EXE) with --export-ics. It hands the file to the outside tool through Run,
 * which returns standard output and sets an exit status. The calcurse test imports calcurse's own
 * export into an empty folder and compares the notes with the originals, then imports it again
 * into the first folder and expects the same rows. The khal test compares each listed event's
 * start, end, alarm mark, title and description.
 */
#include "ical/icalendar_export.h"
#include "fakes/program_run.h"
#include "planner_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

// Notes sent to real calendars of other makes. calcurse takes them and
// back: exported by this program, imported by calcurse, exported by calcurse
// (LF line ends, no UID, DURATION) and imported here again. khal reads our
// export and lists what it understood.
class TestIcalInterop : public QObject {
    Q_OBJECT

private:
    // Both programs in the same zone, so that each converts the other's times.
    static QProcessEnvironment Environment()
    {
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        env.insert("TZ", "Europe/Berlin");
        return env;
    }

    // *status stays -1 when the process cannot start, runs past 60 seconds or crashes; otherwise
    // it is the exit code. Standard error is printed only for a nonzero status, but standard
    // output is returned in every case, so callers check *status before using the bytes.
    static QByteArray Run(const QString& program, const QStringList& arguments, const QString& directory,
                          int* status, const QProcessEnvironment& env = Environment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(directory);
        // With the null device as input, a tool that reads its input gets end of file at once
        // instead of the test's own input.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        *status = -1;
        if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
            *status = process.exitCode();
        const QByteArray err = process.readAllStandardError();
        if (*status != 0)
            qWarning("%s: %s", qPrintable(program), err.constData());
        return process.readAllStandardOutput();
    }

private slots:
    void notesSurviveCalcurseBothWays()
    {
        const QString calcurse = QStandardPaths::findExecutable("calcurse");
        if (calcurse.isEmpty())
            QSKIP("calcurse is not installed (Debian package calcurse): no outside program to exchange with");
        QTemporaryDir dir;
        // The ours folder holds the planner that is exported, and again receives calcurse's
        // export. The data and conf folders are given to calcurse with -D and -C, so its files
        // stay in the temporary folder.
        QVERIFY(QDir(dir.path()).mkpath("ours") && QDir(dir.path()).mkpath("again") && QDir(dir.path()).mkpath("data")
                && QDir(dir.path()).mkpath("conf"));
        const QString planner = dir.filePath("ours/config.dat");
        MakePlanner(planner);
        // Slot n is the hour that begins at n-1 o'clock: slot 10 is 9:00 to 10:00, as the khal
        // expectations below show.
        AddHour(planner, QDate(2026, 3, 15), 10, QStringLiteral("Standup\r\nRoom 4"), true, QStringLiteral("backup"));
        AddHour(planner, QDate(2026, 3, 20), 1, QStringLiteral("Trip ünïcode"), false);
        // Slot 24 runs from 23:00 to midnight, and the semicolon and comma must be escaped in
        // iCalendar text.
        AddHour(planner, QDate(2026, 3, 21), 24, QStringLiteral("Late; with, marks"), false);
        // Across Berlin's change to summer time.
        AddHour(planner, QDate(2026, 3, 29), 14, QStringLiteral("After the change"), false);
        // Taken before any export, so the round trip is measured against what was written.
        const QStringList original = Shown(ReadPlannerNotes(planner));
        // Kept to show later that importing the notes back adds no row.
        const QStringList rows = PlannerRows(planner);

        int status = -1;
        // The program works on config.dat in its working directory, which is why each run starts
        // in the folder that holds the planner.
        Run(QUORVALE_EXE, {"--export-ics", dir.filePath("ours.ics")}, dir.filePath("ours"), &status);
        QCOMPARE(status, 0);
        const QStringList calcurseDirs{"-D", dir.filePath("data"), "-C", dir.filePath("conf"), "-q"};
        Run(calcurse, calcurseDirs + QStringList{"-i", dir.filePath("ours.ics")}, dir.path(), &status);
        QCOMPARE(status, 0);
        // -xical makes calcurse print its whole calendar as iCalendar on standard output, which
        // Run returns.
        const QByteArray theirs = Run(calcurse, calcurseDirs + QStringList{"-xical"}, dir.path(), &status);
        QCOMPARE(status, 0);
        // The exported text is the failure message, so a broken exchange shows what calcurse
        // wrote.
        QVERIFY2(theirs.contains("BEGIN:VEVENT") && theirs.contains("Standup"), theirs.constData());
        QFile file(dir.filePath("theirs.ics"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(theirs);
        file.close();

        // The folder is empty, so every note here must come from calcurse's file; the comparison
        // shows nothing was lost or changed across both conversions.
        Run(QUORVALE_EXE, {"--import-ics", file.fileName()}, dir.filePath("again"), &status);
        QCOMPARE(status, 0);
        QCOMPARE(Shown(ReadPlannerNotes(dir.filePath("again/config.dat"))), original);

        // Back into the file they came from, they are all there already.
        Run(QUORVALE_EXE, {"--import-ics", file.fileName()}, dir.filePath("ours"), &status);
        QCOMPARE(status, 0);
        // calcurse's file carries no UIDs, yet the notes already in the planner must not be added
        // a second time.
        QCOMPARE(PlannerRows(planner), rows);
    }

    // khal, given our export in a vdir of its own, shows each note at its
    // hour with its text and its alarm. Its configuration and database live
    // in the test's folder, never the user's.
    void khalShowsWhatWeExported()
    {
        const QString khal = QStandardPaths::findExecutable("khal");
        if (khal.isEmpty())
            QSKIP("khal is not installed (Debian package khal): no outside program to read our export");

        // One note to add, with the line khal is expected to print for it.
        struct Note {
            QDate day;
            int slot;
            QString text;
            bool alarm;
            QString shown;  // start|end|alarm|title|description as khal lists it
        };
        // Slot 10 on 15 March lists as 09:00 to 10:00, and slot 24 on the 21st as 23:00 to 00:00
        // on the 22nd. Text after the first line break goes to the description, with LF breaks,
        // and a one-line text has an empty description. An alarm shows as " (A)", and no alarm as
        // nothing.
        const std::vector<Note> notes{
            {QDate(2026, 3, 15), 10, QStringLiteral("Standup\r\nRoom 4"), true,
             QStringLiteral("2026-03-15 09:00|2026-03-15 10:00| (A)|Standup|Standup\nRoom 4")},
            {QDate(2026, 3, 20), 1, QStringLiteral("Trip ünïcode"), false,
             QStringLiteral("2026-03-20 00:00|2026-03-20 01:00||Trip ünïcode|")},
            {QDate(2026, 3, 21), 24, QStringLiteral("Late; with, marks: \"quoted\" C:\\path"), false,
             QStringLiteral("2026-03-21 23:00|2026-03-22 00:00||Late; with, marks: \"quoted\" C:\\path|")},
            {QDate(2026, 3, 22), 8, QStringLiteral("First line\r\n\r\nThird line\r\n"), true,
             QStringLiteral("2026-03-22 07:00|2026-03-22 08:00| (A)|First line|First line\n\nThird line")},
            // Berlin moves to summer time at 2:00 on 29 March 2026: the hour
            // before ends at 3:00.
            {QDate(2026, 3, 29), 2, QStringLiteral("Before the change"), false,
             QStringLiteral("2026-03-29 01:00|2026-03-29 03:00||Before the change|")},
            {QDate(2026, 3, 30), 15, QStringLiteral("After the change"), false,
             QStringLiteral("2026-03-30 14:00|2026-03-30 15:00||After the change|")},
            // and back at 3:00 on 25 October: the hour from 2:00 comes twice.
            {QDate(2026, 10, 25), 3, QStringLiteral("The doubled hour"), true,
             QStringLiteral("2026-10-25 02:00|2026-10-25 03:00| (A)|The doubled hour|")},
            // In 2027 the change is on 28 March. The hour from 2:00 never comes: it is written where it
            // would have begun, which the clock shows as 3:00.
            {QDate(2027, 3, 28), 3, QStringLiteral("The skipped hour"), false,
             QStringLiteral("2027-03-28 03:00|2027-03-28 04:00||The skipped hour|")},
        };

        QTemporaryDir dir;
        // vdir is the calendar folder khal is pointed at, config holds its configuration file, and
        // data holds its database.
        for (const char* folder : {"ours", "config", "data", "vdir"})
            QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString planner = dir.filePath("ours/config.dat");
        MakePlanner(planner);
        for (const Note& note : notes)
            AddHour(planner, note.day, note.slot, note.text, note.alarm);
        int status = -1;
        Run(QUORVALE_EXE, {"--export-ics", dir.filePath("ours.ics")}, dir.filePath("ours"), &status);
        QCOMPARE(status, 0);

        const QString config = dir.filePath("config/khal.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Names one calendar, ours, at vdir and puts khal's sqlite database under data. It also
        // fixes the zone and the date and time formats to those of the expected strings, and turns
        // off unicode symbols.
        file.write(QStringLiteral("[calendars]\n[[ours]]\npath = %1\ntype = calendar\n"
                                  "[sqlite]\npath = %2\n"
                                  "[locale]\nlocal_timezone = Europe/Berlin\ndefault_timezone = Europe/Berlin\n"
                                  "timeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                                  "datetimeformat = %Y-%m-%d %H:%M\nlongdatetimeformat = %Y-%m-%d %H:%M\n"
                                  "unicode_symbols = False\n")
                       .arg(dir.filePath("vdir"), dir.filePath("data/khal.db"))
                       .toUtf8());
        file.close();
        // The XDG folders point into the test folder, so khal reads no configuration of the user's
        // and writes nothing there. LC_ALL gives UTF-8 for the non-ASCII title.
        QProcessEnvironment env = Environment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir.filePath("data"));
        env.insert("LC_ALL", "C.UTF-8");

        // --batch imports without asking, and -a names the calendar set in the configuration.
        Run(khal, {"-c", config, "import", "--batch", "-a", "ours", dir.filePath("ours.ics")}, dir.path(), &status,
            env);
        QCOMPARE(status, 0);
        // Each event is printed once, as five fields joined by "|" and closed by "<<", with an
        // empty day header. The range covers every note from March 2026 to March 2027.
        const QByteArray listed = Run(khal,
                                      {"-c", config, "list", "--once", "--day-format", "", "--format",
                                       "{start}|{end}|{alarm-symbol}|{title}|{description}<<", "2026-03-01",
                                       "2027-03-31"},
                                      dir.path(), &status, env);
        QCOMPARE(status, 0);
        QStringList shown;
        // Records are split on "<<" plus newline rather than on lines, so line breaks inside a
        // description stay in one record. Blank pieces are dropped.
        for (const QString& record : QString::fromUtf8(listed).split(QStringLiteral("<<\n"), Qt::SkipEmptyParts)) {
            if (!record.trimmed().isEmpty())
                shown << record.trimmed();
        }
        QStringList expected;
        for (const Note& note : notes)
            expected << note.shown;
        // Both lists are sorted, so the order in which khal prints the events does not matter.
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
    }
};

QTEST_GUILESS_MAIN(TestIcalInterop)
#include "test_ical_interop.moc"
