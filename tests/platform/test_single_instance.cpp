// One running program per database file: the name it is known by, the
// hand-over between two claims, the window brought forward, and the same
// with the built program as real processes.
#include "platform/single_instance.h"
#include "platform/sqlite_db.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

// The built program, started in a directory and killed at the end.
class Program {
public:
    explicit Program(const QString& directory)
        : key_(SingleInstance::KeyFor(QDir(directory).filePath("config.dat")))
    {
        process_.setWorkingDirectory(directory);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QUORVALE_EXE, {});
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        // A killed program leaves its lock and socket; take them along,
        // unless another program on the same directory still holds them.
        QLockFile left(QDir(QDir::tempPath()).filePath(key_ + ".lock"));
        if (left.tryLock(0)) {
            QLocalServer::removeServer(key_);
            left.unlock();
        }
    }
    QProcess& process() { return process_; }

private:
    QString key_;
    QProcess process_;
};

// True once a program listens for the file in `directory`. The probe sends
// nothing, so the program is not asked to do anything.
bool Listening(const QString& directory)
{
    QLocalSocket probe;
    probe.connectToServer(SingleInstance::KeyFor(QDir(directory).filePath("config.dat")));
    return probe.waitForConnected(1000);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString MakeDir(const QString& name)
    {
        QDir(dir_.path()).mkpath(name);
        return QDir(dir_.path()).filePath(name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        MakeDir("a");
        MakeDir("b");
        QVERIFY(QFile::link(dir_.filePath("a"), dir_.filePath("link-to-a")));
    }

    void keyNamesTheFileNotTheSpelling_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("through a linked directory") << "a/config.dat" << "link-to-a/config.dat" << true;
        QTest::newRow("with a detour") << "a/config.dat" << "b/../a/./config.dat" << true;
        QTest::newRow("another directory") << "a/config.dat" << "b/config.dat" << false;
    }
    void keyNamesTheFileNotTheSpelling()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        const QString firstPath = dir_.filePath(first);
        const QString secondPath = dir_.filePath(second);
        const QString before = SingleInstance::KeyFor(firstPath);
        QCOMPARE(SingleInstance::KeyFor(secondPath) == before, same);

        // The file coming into being between two starts changes nothing.
        QFile file(firstPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(SingleInstance::KeyFor(firstPath), before);
        QCOMPARE(SingleInstance::KeyFor(secondPath) == before, same);
        QVERIFY(file.remove());
    }

    void secondClaimAsksTheFirstToShow()
    {
        const QString path = QDir(MakeDir("claims")).filePath("config.dat");
        auto first = std::make_unique<SingleInstance>(path);
        QVERIFY(first->LockFilePath().isEmpty());
        QCOMPARE(first->Claim(), SingleInstance::Role::First);
        QVERIFY(QFileInfo(first->LockFilePath()).isFile());
        QSignalSpy shown(first.get(), &SingleInstance::ShowRequested);

        SingleInstance second(path);
        QCOMPARE(second.Claim(), SingleInstance::Role::HandedOver);
        QCOMPARE(second.LockFilePath(), first->LockFilePath());
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);

        // Another file is another program's business.
        SingleInstance other(QDir(MakeDir("claims-other")).filePath("config.dat"));
        QCOMPARE(other.Claim(), SingleInstance::Role::First);

        // A probe that sends nothing asks for nothing.
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::KeyFor(path));
        QVERIFY(probe.waitForConnected(1000));
        probe.disconnectFromServer();
        QTest::qWait(100);
        QCOMPARE(shown.count(), 1);

        // Once the first has ended, the file is free again.
        first.reset();
        SingleInstance third(path);
        QCOMPARE(third.Claim(), SingleInstance::Role::First);
    }

    void lockWithoutAnAnswer()
    {
        // A live holder of the lock that never listens (hung, say): the
        // later start gives up with a log line rather than run beside it.
        const QString path = QDir(MakeDir("silent")).filePath("config.dat");
        QLockFile held(QDir(QDir::tempPath()).filePath(SingleInstance::KeyFor(path) + ".lock"));
        QVERIFY(held.tryLock(0));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not answer"));
        SingleInstance later(path);
        QCOMPARE(later.Claim(), SingleInstance::Role::Unreachable);
    }

    void noPlaceForTheLock()
    {
        // Without a usable temporary directory the calendar still starts.
        const QByteArray saved = qgetenv("TMPDIR");
        // A file where the directory should be fails even for root.
        QFile notADirectory(dir_.filePath("not-a-directory"));
        QVERIFY(notADirectory.open(QIODevice::WriteOnly));
        notADirectory.close();
        qputenv("TMPDIR", notADirectory.fileName().toLocal8Bit());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create the lock file"));
        SingleInstance instance(QDir(MakeDir("nowhere")).filePath("config.dat"));
        const SingleInstance::Role role = instance.Claim();
        qputenv("TMPDIR", saved);
        QCOMPARE(role, SingleInstance::Role::First);
    }

    void bringForwardPicksTheWindowInUse_data()
    {
        QTest::addColumn<bool>("editorOpen");
        QTest::newRow("calendar minimized") << false;
        QTest::newRow("editor open, calendar hidden for it") << true;
    }
    void bringForwardPicksTheWindowInUse()
    {
        QFETCH(bool, editorOpen);
        QWidget calendar;
        calendar.setObjectName("CalendarWindow");
        QWidget editor;
        editor.setObjectName("SetDate");
        QWidget elsewhere;  // stands for another program's window in front
        if (editorOpen) {
            editor.show();
        } else {
            calendar.show();
            QVERIFY(QTest::qWaitForWindowExposed(&calendar));
            calendar.showMinimized();
        }
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        BringForward(&calendar, {"SetDate"});
        QWidget* expected = editorOpen ? &editor : &calendar;
        QVERIFY(QTest::qWaitForWindowActive(expected));
        QVERIFY(!expected->isMinimized());
        // The calendar stays hidden while the editor is open: its showing
        // again is what ends the editor's hand-over.
        QCOMPARE(calendar.isVisible(), !editorOpen);
    }

    void modalDialogComesForward()
    {
        QWidget calendar;
        calendar.show();
        QDialog prompt(&calendar);
        prompt.setModal(true);
        prompt.show();
        QVERIFY(QTest::qWaitForWindowActive(&prompt));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        BringForward(&calendar, {"SetDate"});
        QVERIFY(QTest::qWaitForWindowActive(&prompt));
    }

    void secondProgramHandsOverAndFirstStays_data()
    {
        QTest::addColumn<QString>("secondDir");
        QTest::newRow("same directory") << "run";
        QTest::newRow("same directory through a link") << "link-to-run";
    }
    void secondProgramHandsOverAndFirstStays()
    {
        QFETCH(QString, secondDir);
        QTemporaryDir root;
        QDir(root.path()).mkpath("run");
        QVERIFY(QFile::link(root.filePath("run"), root.filePath("link-to-run")));

        Program first(root.filePath("run"));
        QVERIFY(first.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Listening(root.filePath("run")), 10000);

        Program second(root.filePath(secondDir));
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    void twoStartsAtOnceLeaveOne()
    {
        QTemporaryDir root;
        Program one(root.path());
        Program two(root.path());
        QVERIFY(one.process().waitForStarted());
        QVERIFY(two.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(one.process().state() == QProcess::NotRunning
                                     || two.process().state() == QProcess::NotRunning,
                                 10000);
        QProcess& ended = one.process().state() == QProcess::NotRunning ? one.process() : two.process();
        QProcess& staying = &ended == &one.process() ? two.process() : one.process();
        QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended.exitCode(), 0);
        QCOMPARE(staying.state(), QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(Listening(root.path()), 10000);
    }

    void anEndingSignalEndsAsExitDoes_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void anEndingSignalEndsAsExitDoes()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir root;
        const QString path = root.filePath("config.dat");
        {
            // A size the start-up raises to the minimum, so that a stored
            // size shows.
            SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
            db.Exec("CREATE TABLE reg (\"Width\" REAL, \"Height\" REAL)");
            db.Exec("INSERT INTO reg VALUES (1, 1)");
        }
        Program program(root.path());
        QVERIFY(program.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Listening(root.path()), 10000);
        const QString lockPath = QDir(QDir::tempPath()).filePath(SingleInstance::KeyFor(path) + ".lock");
        QVERIFY(QFile::exists(lockPath));

        ::kill(pid_t(program.process().processId()), signalNumber);
        QVERIFY(program.process().waitForFinished(10000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        // The guard's files went with it, and the window's size was stored.
        QVERIFY(!QFile::exists(lockPath));
        QVERIFY(!Listening(root.path()));
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        SqliteStatement reg(db, "SELECT \"Width\", \"Height\" FROM reg");
        QVERIFY(reg.Step());
        QVERIFY(reg.Column(0).toDouble() >= 3000);
        QVERIFY(reg.Column(1).toDouble() >= 4000);
    }

    // The lock is taken early in the start-up; a signal from then on ends
    // the program as Exit does, never by the signal's default.
    void anEndingSignalDuringStartUpEndsAsExitDoes()
    {
        QTemporaryDir root;
        const QString lockPath =
            QDir(QDir::tempPath()).filePath(SingleInstance::KeyFor(root.filePath("config.dat")) + ".lock");
        Program program(root.path());
        QVERIFY(program.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath), 10000);
        ::kill(pid_t(program.process().processId()), SIGTERM);
        QVERIFY(program.process().waitForFinished(10000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(!QFile::exists(lockPath));
    }

    void startAfterAKilledProgramRunsNormally()
    {
        QTemporaryDir root;
        Program killed(root.path());
        QVERIFY(killed.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Listening(root.path()) && QFile::exists(root.filePath("config.dat")), 10000);
        killed.process().kill();
        QVERIFY(killed.process().waitForFinished());
        QCOMPARE(killed.process().exitStatus(), QProcess::CrashExit);
        const QString lockPath = QDir(QDir::tempPath()).filePath(SingleInstance::KeyFor(root.filePath("config.dat")) + ".lock");
        QVERIFY(QFile::exists(lockPath));

        // The dead program's lock and socket must not stop the next start.
        Program next(root.path());
        QVERIFY(next.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Listening(root.path()), 10000);

        // It runs as the owner of the file: a further start hands over to it.
        Program further(root.path());
        QVERIFY(further.process().waitForFinished(10000));
        QCOMPARE(further.process().exitCode(), 0);
        QCOMPARE(next.process().state(), QProcess::Running);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
