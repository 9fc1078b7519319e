/*
 * Runs the built program as a real process and checks what it answers, with what exit status, and
 * that it never writes into its working directory. Most cases go through RunProgram, whose status,
 * out and err are compared whole; the usage text is fetched first with --help and then reused as
 * the expected text for -h and for what follows each error line. Qt's own options need a set
 * environment and a signal to end the started calendar, so that test drives a QProcess itself and
 * waits for the calendar's file and two sockets before sending SIGTERM.
 */
#include "fakes/program_run.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// The program run as a real process with arguments, in an empty directory and
// with no display of any kind: answering must need neither.
class TestCommandLine : public QObject {
    Q_OBJECT

private:
    // Whatever --help prints in the given directory, used as the expected text so no table row has
    // to spell out the usage.
    static QString Usage(const QString& directory)
    {
        return RunProgram({"--help"}, directory).out;
    }

private slots:
    void helpIsOneShortUsageText()
    {
        QTemporaryDir dir;
        const ProgramRun run = RunProgram({"--help"}, dir.path());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        // The first line names the program as it was started, QUORVALE_EXE, followed by
        // "[options]"; the whole output is printed on failure.
        QVERIFY2(run.out.startsWith(QStringLiteral("Usage: %1 [options]\n").arg(QUORVALE_EXE)), qPrintable(run.out));
        QVERIFY(run.out.contains("Quorvale v1.02"));
        QVERIFY(run.out.contains("-h, --help"));
        QVERIFY(run.out.contains("-v, --version"));
        QVERIFY(!run.out.contains("--help-all"));  // Qt's own options are taken, not listed
        QVERIFY(run.out.contains("--accept-deletions"));
        // Counts newline characters, so at most 13 lines of usage count as short.
        QVERIFY(run.out.count('\n') <= 13);
        // Asking for help must leave the fresh directory empty, hidden files included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void argumentsAreAnsweredWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");      // "usage": the --help text
        QTest::addColumn<QString>("errorLine");  // first line on standard error, usage after it

        // In the out column, "usage" stands for the text Usage returns and is swapped in by the
        // test; an empty errorLine means nothing at all on standard error.
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "Quorvale v1.02\n" << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << "Quorvale v1.02\n" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "usage" << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                        << "quorvale: Unknown option 'frobnicate'.";
        // -session with no value after it is refused as unknown, with status 2, instead of being
        // handed to Qt.
        QTest::newRow("Qt's option without its value") << QStringList{"-session"} << 2 << ""
                                                       << "quorvale: Unknown option 'session'.";
        QTest::newRow("value on a flag") << QStringList{"--version=2"} << 2 << ""
                                         << "quorvale: Unexpected value after '--version'.";
        QTest::newRow("file name") << QStringList{"config.dat"} << 2 << ""
                                   << "quorvale: Unexpected argument 'config.dat'.";
        QTest::newRow("option and file name") << QStringList{"--version", "x"} << 2 << ""
                                              << "quorvale: Unexpected argument 'x'.";
        QTest::newRow("empty argument") << QStringList{""} << 2 << ""
                                        << "quorvale: Unexpected argument ''.";
        // A lone "--" asks for nothing, so the program lists the actions it accepts.
        QTest::newRow("lone --") << QStringList{"--"} << 2 << ""
                                 << "quorvale: Expected --help, --version, --export-ics, --import-ics or --sync.";
    }

    void argumentsAreAnsweredWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, errorLine);
        QTemporaryDir dir;
        const QString usage = Usage(dir.path());
        QVERIFY(!usage.isEmpty());

        const ProgramRun run = RunProgram(arguments, dir.path());
        QCOMPARE(run.status, status);
        QCOMPARE(run.out, out == "usage" ? usage : out);
        // Standard error is the error line, one blank line, then the usage; for "--frobnicate"
        // that is "quorvale: Unknown option 'frobnicate'.\n\n" followed by the --help text.
        QCOMPARE(run.err, errorLine.isEmpty() ? QString() : errorLine + "\n\n" + usage);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void qtOptionsAreLeftToQt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("offscreen");  // QT_QPA_PLATFORM=offscreen in the environment
        QTest::addColumn<int>("status");      // -1: the calendar starts, and is ended by SIGTERM
        QTest::addColumn<QString>("out");

        // How a session manager restores the program at login.
        QTest::newRow("-session") << QStringList{"-session", "1234abcd"} << true << -1 << "";
        QTest::newRow("-style") << QStringList{"-style", "fusion"} << true << -1 << "";
        QTest::newRow("-style=") << QStringList{"-style=fusion"} << true << -1 << "";
        // With QT_QPA_PLATFORM=offscreen set, -display and its value are still taken without X
        // being present.
        QTest::newRow("-display, not on X") << QStringList{"-display", ":1"} << true << -1 << "";
        QTest::newRow("-platform, nothing in the environment") << QStringList{"-platform", "offscreen"} << false
                                                               << -1 << "";
        QTest::newRow("--platform") << QStringList{"--platform", "offscreen"} << false << -1 << "";
        // Once the Qt option and its value are taken, --version is answered as on its own.
        QTest::newRow("with --version") << QStringList{"-style", "fusion", "--version"} << true << 0
                                        << "Quorvale v1.02\n";
        QTest::newRow("with an unknown option") << QStringList{"-style", "fusion", "--frobnicate"} << true << 2
                                                << "";
    }
    // A QProcess is driven directly here because the environment must be set and a started
    // calendar has to be ended with a signal.
    void qtOptionsAreLeftToQt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, offscreen);
        QFETCH(int, status);
        QFETCH(QString, out);
        QTemporaryDir dir;
        // A fresh runtime directory given as XDG_RUNTIME_DIR, so the calendar's sockets can be
        // counted there and nowhere else.
        QTemporaryDir runtime;
        QProcess process;
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        if (offscreen)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QUORVALE_EXE, arguments);
        QVERIFY(process.waitForStarted());
        // Rows with a status of zero or more must exit by themselves within 60 s.
        if (status >= 0) {
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), status);
            if (status == 0)
                QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), out);
            else
                QVERIFY(process.readAllStandardError().startsWith("quorvale: Unknown option 'frobnicate'."));
            return;
        }
        // Started: the calendar made its file and took the guard's names.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() != QProcess::Running
                                     || (QFile::exists(QDir(dir.path()).filePath("config.dat"))
                                         && QDir(runtime.path()).entryList({"*.socket"}, QDir::System).size() == 2),
                                 30000);
        // Tells the two ways out of the wait apart: a calendar that exited early fails here.
        QCOMPARE(process.state(), QProcess::Running);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(30000));
        // SIGTERM has to end the calendar with a normal exit and status 0, not kill it by the
        // signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
