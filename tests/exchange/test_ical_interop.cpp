/*
 * Sends four notes through calcurse and back, checking every step by its exit status, and is
 * skipped when calcurse cannot be found. The notes cover a CRLF in the text, an alarm with a
 * command line, non-ASCII letters, punctuation, hour 24, and a day after Berlin's change to summer
 * time. Imported into an empty directory they must give the same Shown rows; imported into the
 * planner they came from, its rows must stay unchanged.
 */
#include "exchange/icalendar_export.h"
#include "fakes/program_run.h"
#include "planner_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Notes sent through calcurse, a real calendar of another make, and back:
// exported by this program, imported by calcurse, exported by calcurse (LF
// line ends, no UID, DURATION) and imported here again.
class TestIcalInterop : public QObject {
    Q_OBJECT

private:
    // Set in initTestCase; empty means the test is skipped.
    QString calcurse_;

    // Both programs in the same zone, so that each converts the other's times.
    static QProcessEnvironment Environment()
    {
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        env.insert("TZ", "Europe/Berlin");
        return env;
    }

    // status stays -1 unless the process ends normally within 60 seconds; standard error is logged
    // on any other status, and standard output is returned, which is how calcurse's export is
    // captured.
    static QByteArray Run(const QString& program, const QStringList& arguments, const QString& directory,
                          int* status)
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.setWorkingDirectory(directory);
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
    void initTestCase()
    {
        calcurse_ = QStandardPaths::findExecutable("calcurse");
        if (calcurse_.isEmpty())
            QSKIP("calcurse is not installed (Debian package calcurse): no outside program to exchange with");
    }

    void notesSurviveCalcurseBothWays()
    {
        QTemporaryDir dir;
        // ours and again hold the two planner files; data and conf give calcurse directories of
        // its own inside the temporary one.
        QVERIFY(QDir(dir.path()).mkpath("ours") && QDir(dir.path()).mkpath("again") && QDir(dir.path()).mkpath("data")
                && QDir(dir.path()).mkpath("conf"));
        const QString planner = dir.filePath("ours/config.dat");
        MakePlanner(planner);
        AddHour(planner, QDate(2026, 3, 15), 10, QStringLiteral("Standup\r\nRoom 4"), true, QStringLiteral("backup"));
        AddHour(planner, QDate(2026, 3, 20), 1, QStringLiteral("Trip ünïcode"), false);
        // Hour 24, the last hour of the day.
        AddHour(planner, QDate(2026, 3, 21), 24, QStringLiteral("Late; with, marks"), false);
        // Across Berlin's change to summer time.
        AddHour(planner, QDate(2026, 3, 29), 14, QStringLiteral("After the change"), false);
        const QStringList original = Shown(ReadPlannerNotes(planner));
        const QStringList rows = PlannerRows(planner);

        int status = -1;
        Run(QUORVALE_EXE, {"--export-ics", dir.filePath("ours.ics")}, dir.filePath("ours"), &status);
        QCOMPARE(status, 0);
        // -D and -C point calcurse at the temporary data and configuration; -q runs it without its
        // interface.
        const QStringList calcurseDirs{"-D", dir.filePath("data"), "-C", dir.filePath("conf"), "-q"};
        Run(calcurse_, calcurseDirs + QStringList{"-i", dir.filePath("ours.ics")}, dir.path(), &status);
        QCOMPARE(status, 0);
        const QByteArray theirs = Run(calcurse_, calcurseDirs + QStringList{"-xical"}, dir.path(), &status);
        QCOMPARE(status, 0);
        QVERIFY2(theirs.contains("BEGIN:VEVENT") && theirs.contains("Standup"), theirs.constData());
        QFile file(dir.filePath("theirs.ics"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(theirs);
        file.close();

        // Into the empty "again" directory, so the planner file there is made by this import.
        Run(QUORVALE_EXE, {"--import-ics", file.fileName()}, dir.filePath("again"), &status);
        QCOMPARE(status, 0);
        QCOMPARE(Shown(ReadPlannerNotes(dir.filePath("again/config.dat"))), original);

        // Back into the file they came from, they are all there already.
        Run(QUORVALE_EXE, {"--import-ics", file.fileName()}, dir.filePath("ours"), &status);
        QCOMPARE(status, 0);
        // No row is added or changed, so the notes that came back are matched to those they came
        // from.
        QCOMPARE(PlannerRows(planner), rows);
    }
};

QTEST_GUILESS_MAIN(TestIcalInterop)
#include "test_ical_interop.moc"
