// One running program per database file: the name it is known by, the
// hand-over between two claims, the window brought forward, and the same
// with the built program as real processes.
#include "log_capture.h"
#include "system/single_instance.h"
#include "db/sqlite_db.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// User id that every test needing another user's entry or process gives ownership to, with chown
// or setuid; both calls need root, so those tests skip when not run as root.
constexpr uid_t kNobody = 65534;

// Where the guard of a process with this XDG_RUNTIME_DIR (none: empty)
// keeps its files.
QString GuardDir(const QString& runtimeDir)
{
    // With an empty runtime directory the guard's directory is derived from the effective user id,
    // so euid 1000 gives "/tmp/quorvale-1000"; otherwise the guard's files sit directly in the
    // runtime directory, with no subdirectory of their own.
    return runtimeDir.isEmpty() ? QStringLiteral("/tmp/quorvale-%1").arg(::geteuid()) : runtimeDir;
}

// The socket a program on the file in `directory` listens on, by the
// directory's name or, with byFile, by the file's own.
QString SocketOf(const QString& runtimeDir, const QString& directory, bool byFile = false)
{
    // Always names the file config.dat inside the directory, as the program does. With byFile the
    // file key is used, which the key test shows is empty while the file does not exist, so
    // callers wait for config.dat before probing the file-keyed socket.
    const QString path = QDir(directory).filePath("config.dat");
    const QString key = byFile ? SingleInstance::FileKeyFor(path) : SingleInstance::DirectoryKeyFor(path);
    // The socket's name is the key plus ".socket" in the guard directory, beside the lock of the
    // same key.
    return QDir(GuardDir(runtimeDir)).filePath(key + ".socket");
}

// The lock is named only by the directory key, never by the file key, so it can be found and
// planted before config.dat exists.
QString LockOf(const QString& runtimeDir, const QString& directory)
{
    const QString path = QDir(directory).filePath("config.dat");
    return QDir(GuardDir(runtimeDir)).filePath(SingleInstance::DirectoryKeyFor(path) + ".lock");
}

// True once something listens on the socket. The probe sends nothing, so
// the program is not asked to do anything.
bool Listening(const QString& socketPath)
{
    // Connects and nothing else; the connection closes when the probe is destroyed on return, so
    // the holder sees a connection that ends with no bytes.
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    // Waits at most one second per probe; the QTRY loops around it retry until their own longer
    // timeouts.
    return probe.waitForConnected(1000);
}

// The built program, started in a directory and ended at the end as a
// logout would end it, so that it takes its files along.
class Program {
public:
    // Settings for one started program; captureErrors keeps its standard error readable through
    // Errors(), otherwise that output goes straight to the test's own standard error.
    struct Options {
        QString runtimeDir;  // XDG_RUNTIME_DIR; empty: unset
        QString tmpDir;      // TMPDIR; empty: as the test's
        bool captureErrors = false;
    };
    Program(const QString& directory, const Options& options)
    {
        process_.setWorkingDirectory(directory);
        // Starts from this process's environment, which initTestCase has given runtime_ as
        // XDG_RUNTIME_DIR; removing the variable when runtimeDir is empty is what lets a program
        // run with none.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the program open its windows with no display present.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (options.runtimeDir.isEmpty())
            env.remove("XDG_RUNTIME_DIR");
        else
            env.insert("XDG_RUNTIME_DIR", options.runtimeDir);
        if (!options.tmpDir.isEmpty())
            env.insert("TMPDIR", options.tmpDir);
        process_.setProcessEnvironment(env);
        if (!options.captureErrors)
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starting returns at once; callers wait with waitForStarted or for its socket before
        // relying on it.
        process_.start(QUORVALE_EXE, {});
    }
    // QProcess sends SIGTERM on terminate, which the program is expected to handle by exiting and
    // removing its guard files; only if it has not ended within ten seconds is it killed outright.
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    QProcess& process() { return process_; }
    // What it has written to standard error so far (captureErrors only).
    QString Errors()
    {
        // readAllStandardError drains what has arrived so far, so the text is added to errors_;
        // repeated calls in a QTRY loop then still see everything written since the start.
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return errors_;
    }

private:
    QProcess process_;
    QString errors_;
};

// Holds a lock file as a running program does.
class HeldLock {
public:
    // Opens or creates the file with mode 0600 and takes an exclusive flock without waiting. flock
    // locks belong to the open file description, so a SingleInstance in this same process opening
    // the path again still finds the lock taken. O_CLOEXEC keeps the descriptor out of programs
    // started while it is held.
    explicit HeldLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // If the lock is already held elsewhere the descriptor is closed at once, leaving fd_ at
        // -1 so held() reports failure.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HeldLock()
    {
        // Closing the descriptor is what releases the lock; nothing else removes it, and the file
        // itself is left in place.
        if (fd_ >= 0)
            ::close(fd_);
    }
    // False both when the file could not be opened and when another holder had the lock.
    bool held() const { return fd_ >= 0; }

private:
    // Open descriptor carrying the lock, or -1.
    int fd_;
};

// Creates or truncates the file; an empty array leaves an empty file. True only when every byte
// was written.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Looks only at lines logged under the quorvale.instance category, matched by their prefix, and
// finds text anywhere after it.
bool LogHas(const LogCapture& log, const QString& text)
{
    for (const QString& line : log.lines) {
        if (line.startsWith("quorvale.instance: ") && line.contains(text))
            return true;
    }
    return false;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, each *_data slot supplying rows to
// the slot of the same name without the suffix; dir_ and runtime_ live for the whole run.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    // Holds a, b, link-to-a and every directory MakeDir creates; each test uses directory names of
    // its own so earlier tests' guard files do not meet it.
    QTemporaryDir dir_;
    // The guard's directory for the whole test, private as a session's is.
    QTemporaryDir runtime_;

    // mkpath succeeds when the directory already exists, so the path is returned either way.
    QString MakeDir(const QString& name)
    {
        QDir(dir_.path()).mkpath(name);
        return QDir(dir_.path()).filePath(name);
    }
    // Runs a program whose guard lives in runtime_, with TMPDIR inherited and standard error
    // forwarded.
    Program::Options InRuntime() const { return {runtime_.path(), {}, false}; }

private slots:
    void initTestCase()
    {
        // Each check here must pass before any test runs; a failure stops the whole run.
        QVERIFY(dir_.isValid());
        QVERIFY(runtime_.isValid());
        // Masking out the owner bits leaves only group and other permissions, which must be none,
        // since the guard refuses a directory open to other users.
        QCOMPARE(QFileInfo(runtime_.path()).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner
                                                               | QFile::ExeOwner | QFile::ReadUser
                                                               | QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        // From here on every SingleInstance made in this process, and every Program started
        // without its own runtime directory option, keeps its guard in runtime_.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        MakeDir("a");
        MakeDir("b");
        // A symbolic link to a, used to reach the same directory by another spelling.
        QVERIFY(QFile::link(dir_.filePath("a"), dir_.filePath("link-to-a")));
    }

    void keyNamesTheFileNotTheSpelling_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("hardLink");  // second is made a hard link of first
        QTest::addColumn<bool>("sameDirectory");
        QTest::addColumn<bool>("sameFile");
        // Rows compare directory key and file key of two spellings; sameFile is only meaningful
        // once the file exists.
        QTest::newRow("through a linked directory") << "a/config.dat" << "link-to-a/config.dat" << false << true << true;
        QTest::newRow("with a detour") << "a/config.dat" << "b/../a/./config.dat" << false << true << true;
        QTest::newRow("another directory") << "a/config.dat" << "b/config.dat" << false << false << false;
        // Different directories but one file through a hard link: the directory keys differ while
        // the file keys must match.
        QTest::newRow("hard link in another directory") << "a/config.dat" << "b/config.dat" << true << false << true;
    }
    void keyNamesTheFileNotTheSpelling()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, hardLink);
        QFETCH(bool, sameDirectory);
        QFETCH(bool, sameFile);
        const QString firstPath = dir_.filePath(first);
        const QString secondPath = dir_.filePath(second);
        // Taken before config.dat exists, to compare with the key once it does.
        const QString before = SingleInstance::DirectoryKeyFor(firstPath);
        QCOMPARE(SingleInstance::DirectoryKeyFor(secondPath) == before, sameDirectory);
        // No file yet, so no file key; this is why later tests wait for config.dat before probing
        // a file-keyed socket.
        QCOMPARE(SingleInstance::FileKeyFor(firstPath), QString());

        // The file coming into being between two starts leaves the
        // directory's name as it was and gives the file its own.
        QVERIFY(WriteFile(firstPath, {}));
        if (hardLink)
            QCOMPARE(::link(QFile::encodeName(firstPath).constData(), QFile::encodeName(secondPath).constData()), 0);
        // Creating the file must not change the directory key, or a program started before the
        // file existed could not be found by one started after.
        QCOMPARE(SingleInstance::DirectoryKeyFor(firstPath), before);
        QCOMPARE(SingleInstance::DirectoryKeyFor(secondPath) == before, sameDirectory);
        QVERIFY(!SingleInstance::FileKeyFor(firstPath).isEmpty());
        QCOMPARE(SingleInstance::FileKeyFor(secondPath) == SingleInstance::FileKeyFor(firstPath), sameFile);
        // The second path goes first so that both spellings are gone before the next row, which
        // creates the file afresh.
        QFile::remove(secondPath);
        QFile::remove(firstPath);
    }

    void secondClaimAsksTheFirstToShow()
    {
        const QString path = QDir(MakeDir("claims")).filePath("config.dat");
        auto first = std::make_unique<SingleInstance>(path);
        // No guard files exist before Claim.
        QVERIFY(first->OwnFiles().isEmpty());
        QCOMPARE(first->Claim(), SingleInstance::Role::First);
        // The first entry of OwnFiles must be a regular file inside runtime_, the guard directory
        // set in initTestCase.
        QVERIFY(QFileInfo(first->OwnFiles().value(0)).isFile());
        QVERIFY(first->OwnFiles().value(0).startsWith(runtime_.path() + '/'));
        // The spy is made after the first claim, so it counts only requests from later starts.
        QSignalSpy shown(first.get(), &SingleInstance::ShowRequested);

        SingleInstance second(path);
        // The second claim finds the first and hands over, taking no files of its own.
        QCOMPARE(second.Claim(), SingleInstance::Role::HandedOver);
        QVERIFY(second.OwnFiles().isEmpty());
        // Waiting runs the event loop, which is when the first's server reads the second's request
        // and emits the signal.
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);

        // Another file is another program's business.
        SingleInstance other(QDir(MakeDir("claims-other")).filePath("config.dat"));
        QCOMPARE(other.Claim(), SingleInstance::Role::First);

        // A probe that sends nothing asks for nothing. Its connection is
        // held open while it waits, and let go once the probe has gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qsizetype held = first->children().size();
        QLocalSocket probe;
        probe.connectToServer(SocketOf(runtime_.path(), dir_.filePath("claims")));
        QVERIFY(probe.waitForConnected(1000));
        // Expected: the probe's connection appears as one more child of the first while the probe
        // stays connected.
        QTRY_COMPARE(first->children().size(), held + 1);
        probe.disconnectFromServer();
        QTRY_COMPARE(first->children().size(), held);
        // Still one signal: a connection that ends without sending asks for nothing.
        QCOMPARE(shown.count(), 1);

        // Once the first has ended, the file is free again and its files
        // are gone.
        const QStringList firstFiles = first->OwnFiles();
        first.reset();
        for (const QString& file : firstFiles)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        SingleInstance third(path);
        // With the first destroyed and its files removed, a new claim on the same path becomes
        // First again.
        QCOMPARE(third.Claim(), SingleInstance::Role::First);
    }

    void fileMadeAfterTheClaimIsClaimedToo()
    {
        // The first start makes the file; a later start through a hard link
        // in another directory knows it only by the file's own name.
        const QString path = QDir(MakeDir("made")).filePath("config.dat");
        SingleInstance first(path);
        QCOMPARE(first.Claim(), SingleInstance::Role::First);
        // The file is only made after Claim, so at Claim time it had no file key; ClaimFile is
        // what adds one.
        QVERIFY(WriteFile(path, "x"));
        first.ClaimFile();
        // After ClaimFile the first is expected to own four entries in the guard directory.
        QCOMPARE(first.OwnFiles().size(), 4);
        QSignalSpy shown(&first, &SingleInstance::ShowRequested);

        const QString linked = QDir(MakeDir("made-elsewhere")).filePath("config.dat");
        // The hard link sits in another directory, so its directory key differs and the second can
        // reach the first only through the file key.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(linked).constData()), 0);
        SingleInstance second(linked);
        QCOMPARE(second.Claim(), SingleInstance::Role::HandedOver);
        QVERIFY(shown.wait(5000));
    }

    void lockWithoutAnAnswer()
    {
        // A live holder of the lock that never listens (hung, say): the
        // later start gives up with a log line rather than run beside it.
        const QString path = QDir(MakeDir("silent")).filePath("config.dat");
        // The lock is held by a descriptor of this process with no socket behind it.
        HeldLock held(LockOf(runtime_.path(), dir_.filePath("silent")));
        QVERIFY(held.held());
        LogCapture log;
        SingleInstance later(path);
        // A held lock with nothing answering yields Unreachable, not First, so two programs never
        // run side by side on one file.
        QCOMPARE(later.Claim(), SingleInstance::Role::Unreachable);
        QVERIFY2(LogHas(log, "does not answer"), qPrintable(log.lines.join('\n')));
    }

    void callIsAnsweredByTheHolder_data()
    {
        QTest::addColumn<QString>("holder");  // what holds the file
        // Compared as int throughout.
        QTest::addColumn<int>("status");      // SingleInstance::CallResult::Status
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("problem");

        using Status = SingleInstance::CallResult::Status;
        // No lock and no program: the call reports that none is running.
        QTest::newRow("nobody") << "nobody" << int(Status::NoneRunning) << QByteArray() << "";
        QTest::newRow("a program that answers") << "answers" << int(Status::Answered)
                                                << QByteArray("answer to question") << "";
        // The holder claims but sets no call handler, so the request gets no answer and the
        // connection ends.
        QTest::newRow("a program with no one to answer")
            << "no handler" << int(Status::Failed) << QByteArray()
            << "the calendar running on this file ended without answering";
        // The handler destroys the holder on the next event loop turn without replying.
        QTest::newRow("a program that ends while at work")
            << "ends" << int(Status::Failed) << QByteArray()
            << "the calendar running on this file ended without answering";
        // The handler is the answering one, but the test never runs events while the asker waits,
        // so the call times out.
        QTest::newRow("a program too busy to take it")
            << "busy" << int(Status::Failed) << QByteArray()
            << "the calendar running on this file does not answer";
        // The lock is held but no socket exists.
        QTest::newRow("a lock held by one that never listens")
            << "silent lock" << int(Status::Failed) << QByteArray()
            << "the calendar running on this file does not answer";
    }
    void callIsAnsweredByTheHolder()
    {
        QFETCH(QString, holder);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, problem);
        // The data tag gives each row its own directory, so no row's lock or socket is left in
        // another's way.
        const QString directory = MakeDir(QStringLiteral("call-%1").arg(QTest::currentDataTag()));
        const QString path = QDir(directory).filePath("config.dat");
        std::unique_ptr<SingleInstance> running;
        std::unique_ptr<HeldLock> lock;
        if (holder == "silent lock") {
            lock = std::make_unique<HeldLock>(LockOf(runtime_.path(), directory));
            QVERIFY(lock->held());
        } else if (holder != "nobody") {
            // Every holder but "nobody" and "silent lock" is a real claim that owns the file.
            running = std::make_unique<SingleInstance>(path);
            QCOMPARE(running->Claim(), SingleInstance::Role::First);
        }
        if (holder == "answers" || holder == "busy") {
            // The reply is copied into the timer so it can be called after the handler has
            // returned.
            running->SetCallHandler([](const QByteArray& question, SingleInstance::Reply reply) {
                // Answered later, as work on another thread would be.
                QTimer::singleShot(10, [question, reply] { reply("answer to " + question); });
            });
        } else if (holder == "ends") {
            // The handler captures the test's pointer by reference; resetting it destroys the
            // holder while the call is still waiting, with the reply never called.
            running->SetCallHandler([&running](const QByteArray&, SingleInstance::Reply) {
                QTimer::singleShot(0, [&running] { running.reset(); });
            });
        }

        // The asker blocks; this thread's events serve the holder meanwhile.
        std::atomic<bool> done{false};
        // Written by the asker thread and read only after join, which orders the write before the
        // reads.
        SingleInstance::CallResult result;
        std::thread asker([&] {
            // Call blocks this thread for up to 300 milliseconds at a time; the test's own thread
            // must keep running events meanwhile for the holder to see the request.
            result = SingleInstance::Call(path, "question", QStringLiteral("/tmp"), std::chrono::milliseconds(300));
            done = true;
        });
        // A busy holder never gets to its events while the asker waits.
        if (holder != "busy")
            QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        asker.join();
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.answer, answer);
        QCOMPARE(result.problem, problem);
    }

    void unusableDirectoryStartsUnguarded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file") << "file" << "is not a directory";
        QTest::newRow("a link to a private directory") << "link" << "is not a directory";
        QTest::newRow("open to others") << "0777" << "is open to other users";
        QTest::newRow("open to the group") << "0750" << "is open to other users";
        QTest::newRow("another user's") << "nobody" << "belongs to another user";
        QTest::newRow("a relative path") << "relative" << "is not an absolute path";
    }
    // Each row puts something unusable at XDG_RUNTIME_DIR; the claim must still succeed as First,
    // with no guard files and one log line giving the reason.
    void unusableDirectoryStartsUnguarded()
    {
        // Anyone who could write into the directory could stand in for the
        // running program; the calendar starts, only without the guard.
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // A separate temporary root, so none of these entries touch runtime_.
        QTemporaryDir root;
        QString runtime = root.filePath("runtime");
        if (kind == "file") {
            QVERIFY(WriteFile(runtime, {}));
        } else if (kind == "link") {
            QVERIFY(QDir(root.path()).mkdir("private"));
            // A link to a directory that is itself private is still refused for being a link.
            QVERIFY(QFile::link(root.filePath("private"), runtime));
        } else if (kind == "relative") {
            // A path with no leading slash, which the guard refuses however it resolves.
            runtime = "runtime";
        } else {
            QVERIFY(QDir(root.path()).mkdir("runtime"));
            // The "nobody" row gets 0700, so only its owner is wrong after the chown.
            const mode_t mode = kind == "0750" ? 0750 : kind == "0777" ? 0777 : 0700;
            QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode), 0);
            if (kind == "nobody" && ::chown(QFile::encodeName(runtime).constData(), kNobody, kNobody) != 0)
                QSKIP("Needs root to give a directory to another user (chown to nobody).");
        }
        // The variable is restored right after Claim, before any comparison, because a failing
        // comparison returns from the test and would leave later tests with this runtime
        // directory.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        LogCapture log;
        SingleInstance instance(QDir(MakeDir("nowhere")).filePath("config.dat"));
        const SingleInstance::Role role = instance.Claim();
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(role, SingleInstance::Role::First);
        QVERIFY(instance.OwnFiles().isEmpty());
        // Exactly one line: the reason and the notice of running unguarded come together.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(LogHas(log, reason) && LogHas(log, "starting without the one-program guard"),
                 qPrintable(log.lines.join('\n')));
        // isDir follows links, so for the link row this checks that the private directory it
        // points to was left empty as well.
        if (QFileInfo(runtime).isDir())
            QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    }

    // Without XDG_RUNTIME_DIR the guard lives in the shared temporary
    // directory, where another user may make its name first; it goes to a
    // private directory in the user's cache then, and runs unguarded only
    // when that cannot be used either.
    void fallbackWithoutARuntimeDirectory_data()
    {
        QTest::addColumn<QString>("shared");     // what stands at quorvale-<uid> in the shared directory
        QTest::addColumn<QString>("cacheHome");  // "xdg": XDG_CACHE_HOME set; "home": only HOME
        QTest::addColumn<QString>("cache");      // what stands at quorvale in the cache
        QTest::addColumn<QString>("where");      // "shared", "cache" or "" (unguarded)
        QTest::addColumn<QString>("logged");     // the one log line's words; "": none
        QTest::newRow("shared directory free") << "" << "xdg" << "" << "shared" << "";
        QTest::newRow("shared directory made by this user before") << "0700" << "xdg" << "" << "shared" << "";
        QTest::newRow("shared directory another user's") << "nobody" << "xdg" << "" << "cache"
                                                         << "belongs to another user; keeping the one-program guard in";
        QTest::newRow("shared directory open to others") << "0777" << "xdg" << "" << "cache"
                                                         << "is open to other users; keeping the one-program guard in";
        QTest::newRow("a file at the shared name") << "file" << "xdg" << "" << "cache" << "is not a directory";
        QTest::newRow("cache under HOME, .cache missing") << "0777" << "home" << "" << "cache"
                                                          << "keeping the one-program guard in";
        QTest::newRow("cache directory made by this user before") << "0777" << "xdg" << "0700" << "cache"
                                                                  << "keeping the one-program guard in";
        QTest::newRow("both taken") << "nobody" << "xdg" << "nobody" << ""
                                    << "belongs to another user, and the directory";
        QTest::newRow("both open to others") << "0777" << "xdg" << "0777" << ""
                                             << "starting without the one-program guard";
        QTest::newRow("a file in the cache's place") << "0777" << "xdg" << "file" << ""
                                                     << "is not a directory; starting without the one-program guard";
    }
    void fallbackWithoutARuntimeDirectory()
    {
        QFETCH(QString, shared);
        QFETCH(QString, cacheHome);
        QFETCH(QString, cache);
        QFETCH(QString, where);
        QFETCH(QString, logged);
        QTemporaryDir root;
        // tmp plays the shared temporary directory, handed to SingleInstance through SetSharedTemp
        // below.
        QVERIFY(QDir(root.path()).mkpath("tmp"));
        QVERIFY(QDir(root.path()).mkpath("home"));
        // The shared directory is open to all, as /tmp is.
        QCOMPARE(::chmod(QFile::encodeName(root.filePath("tmp")).constData(), 01777), 0);
        // The name the guard looks for in the shared directory, derived from the effective user
        // id.
        const QString sharedDir = root.filePath(QStringLiteral("tmp/quorvale-%1").arg(::geteuid()));
        // With "home" the cache is expected under HOME/.cache, which no row creates beforehand.
        const QString cacheParent = cacheHome == "xdg" ? root.filePath("xdg-cache") : root.filePath("home/.cache");
        const QString cacheDir = QDir(cacheParent).filePath("quorvale");
        // Puts what a row names at a path: nothing for "", a file for "file", otherwise a
        // directory with mode 0777 or 0700, and for "nobody" a 0700 directory given to that user.
        const auto place = [](const QString& kind, const QString& path) -> bool {
            if (kind.isEmpty())
                return true;
            if (kind == "file")
                return QDir().mkpath(QFileInfo(path).path()) && WriteFile(path, "taken");
            if (!QDir().mkpath(path))
                return false;
            const QByteArray name = QFile::encodeName(path);
            if (kind == "nobody")
                return ::chmod(name.constData(), 0700) == 0 && ::chown(name.constData(), kNobody, kNobody) == 0;
            return ::chmod(name.constData(), kind == "0777" ? 0777 : 0700) == 0;
        };
        // Setting up another user's directory needs root, so such rows skip; any other failure
        // here is a broken setup.
        if (!place(shared, sharedDir) || !place(cache, cacheDir)) {
            if (shared == "nobody" || cache == "nobody")
                QSKIP("Needs root to give a directory to another user (chown to nobody).");
            QFAIL("cannot set the directories up");
        }

        // set is kept apart from value because an unset variable is not the same as one set to an
        // empty string.
        struct Saved {
            const char* name;
            QByteArray value;
            bool set;
        };
        QList<Saved> saved;
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"})
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        // Runs on every exit from the test, including failed checks and the early return for
        // unguarded rows, so later tests see the environment as it was.
        const auto restore = qScopeGuard([&] {
            for (const Saved& variable : saved) {
                if (variable.set)
                    qputenv(variable.name, variable.value);
                else
                    qunsetenv(variable.name);
            }
        });
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("HOME", QFile::encodeName(root.filePath("home")));
        if (cacheHome == "xdg")
            qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheParent));
        else
            qunsetenv("XDG_CACHE_HOME");

        const QString path = QDir(MakeDir("fallback")).filePath("config.dat");
        LogCapture log;
        SingleInstance first(path);
        // Points the guard at root/tmp instead of the system's shared directory, so the row
        // decides what stands there.
        first.SetSharedTemp(root.filePath("tmp"));
        QCOMPARE(first.Claim(), SingleInstance::Role::First);
        // Rows with an empty logged text expect silence; every other row, one line.
        QCOMPARE(log.lines.size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QVERIFY2(LogHas(log, logged), qPrintable(log.lines.join('\n')));
        if (where.isEmpty()) {
            QVERIFY(first.OwnFiles().isEmpty());
            return;
        }
        const QString guard = where == "shared" ? sharedDir : cacheDir;
        QVERIFY2(first.OwnFiles().value(0).startsWith(guard + '/'), qPrintable(first.OwnFiles().join(' ')));
        QFileInfo made(guard);
        // The guard directory must be a real directory, not a link to one, owned by this user and
        // closed to everyone else.
        QVERIFY(made.isDir() && !made.isSymLink());
        QCOMPARE(made.ownerId(), uint(::geteuid()));
        QCOMPARE(made.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                        | QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        if (where == "cache")
            QVERIFY2(log.lines.value(0).contains(cacheDir), qPrintable(log.lines.value(0)));
        // A later start in the same state finds the first there.
        QSignalSpy shown(&first, &SingleInstance::ShowRequested);
        SingleInstance second(path);
        // The second start is given the same shared directory, so it must reach the same guard the
        // first chose.
        second.SetSharedTemp(root.filePath("tmp"));
        QCOMPARE(second.Claim(), SingleInstance::Role::HandedOver);
        QVERIFY(shown.wait(5000));
    }

    void foreignEntryAtOurName_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("lock of a program that died") << "dead" << true;
        QTest::newRow("lock file of any text") << "text" << true;
        QTest::newRow("lock file of another user") << "nobody" << true;
        QTest::newRow("link at the lock's name") << "link" << true;
        QTest::newRow("empty directory at the lock's name") << "directory" << true;
        QTest::newRow("socket of another program at the socket's name") << "socket" << true;
        QTest::newRow("full directory at the lock's name") << "full" << false;
    }
    void foreignEntryAtOurName()
    {
        // Whatever sits at our names with no live program of ours holding
        // it never keeps the calendar from starting: taken over, or, where
        // it cannot be, run without the guard and say so.
        QFETCH(QString, entry);
        QFETCH(bool, guarded);
        QTemporaryDir root;
        const QString path = root.filePath("config.dat");
        const QString lock = LockOf(runtime_.path(), root.path());
        const QString socket = SocketOf(runtime_.path(), root.path());
        // A file outside the guard directory; the link row points the lock's name at it, and its
        // content is checked afterwards to show nothing was written through the link.
        const QString elsewhere = root.filePath("elsewhere");
        QVERIFY(WriteFile(elsewhere, "not to be touched"));
        // Declared outside the branches so it lives to the end; only the socket row makes it
        // listen.
        QLocalServer planted;
        if (entry == "dead") {
            QVERIFY(WriteFile(lock, "999999\n"));
        } else if (entry == "text") {
            QVERIFY(WriteFile(lock, "anything at all"));
        } else if (entry == "nobody") {
            QVERIFY(WriteFile(lock, "1\n"));
            if (::chown(QFile::encodeName(lock).constData(), kNobody, kNobody) != 0)
                QSKIP("Needs root to give a file to another user (chown to nobody).");
        } else if (entry == "link") {
            QVERIFY(QFile::link(elsewhere, lock));
        } else if (entry == "directory") {
            QVERIFY(QDir().mkdir(lock));
        } else if (entry == "full") {
            QVERIFY(QDir().mkdir(lock));
            // A directory with content cannot be taken over, so this row expects an unguarded
            // start.
            QVERIFY(WriteFile(QDir(lock).filePath("inside"), {}));
        } else if (entry == "socket") {
            QVERIFY(planted.listen(socket));
        }

        LogCapture log;
        auto first = std::make_unique<SingleInstance>(path);
        QCOMPARE(first->Claim(), SingleInstance::Role::First);
        QCOMPARE(first->OwnFiles().isEmpty(), !guarded);
        if (!guarded) {
            QVERIFY2(LogHas(log, "starting without the one-program guard"), qPrintable(log.lines.join('\n')));
            // The lock's name lies in runtime_, which outlives this test, so the planted directory
            // is removed here.
            QDir(lock).removeRecursively();
            return;
        }
        // Taken over: a later start finds this program, not the entry.
        QSignalSpy shown(first.get(), &SingleInstance::ShowRequested);
        SingleInstance second(path);
        QCOMPARE(second.Claim(), SingleInstance::Role::HandedOver);
        QVERIFY(shown.wait(5000));
        // The second's request must reach this program, not the server planted at the socket's
        // name.
        QCOMPARE(planted.hasPendingConnections(), false);
        // After a takeover the lock's name holds a regular file again, whatever was planted there
        // before.
        QVERIFY(QFileInfo(lock).isFile() && !QFileInfo(lock).isSymLink());
        QFile untouched(elsewhere);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("not to be touched"));
        // Destroying the first removes both the lock and the socket it took over.
        first.reset();
        QVERIFY(!QFileInfo::exists(lock));
        QVERIFY(!QFileInfo::exists(socket));
    }

    void handOverOnlyToTheSameUser()
    {
        // A live holder of the lock whose socket answers as another user:
        // nothing is sent to it, and the calendar starts unguarded.
        if (::geteuid() != 0)
            QSKIP("Needs root to serve a socket as another user (setuid to nobody).");
        QTemporaryDir root;
        // A held lock, so the claim looks for a live holder at the socket.
        HeldLock held(LockOf(runtime_.path(), root.path()));
        QVERIFY(held.held());
        const QByteArray socketPath = QFile::encodeName(SocketOf(runtime_.path(), root.path()));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // address was zero-initialised, so the copied path stays terminated.
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        // Bound here, before fork, so the child inherits the bound socket and only has to listen.
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The child reports on this pipe: "L" once listening, then one byte for what the
        // connection did: "F" for failure, "E" for ended with nothing received, "D" for data
        // received.
        int report[2];
        QCOMPARE(::pipe(report), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The listener's owner is whoever called listen().
            ::alarm(20);
            char got = 'F';
            if (::setuid(kNobody) == 0 && ::listen(listener, 4) == 0 && ::write(report[1], "L", 1) == 1) {
                const int connection = ::accept(listener, nullptr, nullptr);
                char byte;
                // A read of zero bytes means the peer closed without sending anything.
                got = connection < 0 ? 'F' : ::read(connection, &byte, 1) == 0 ? 'E' : 'D';
            }
            (void)!::write(report[1], &got, 1);
            ::_exit(0);
        }
        ::close(listener);
        ::close(report[1]);
        char ready = 0;
        // Claim only once the child listens, or the claim would find no one at the socket.
        QCOMPARE(::read(report[0], &ready, 1), ssize_t(1));
        QCOMPARE(ready, 'L');

        LogCapture log;
        SingleInstance instance(root.filePath("config.dat"));
        QCOMPARE(instance.Claim(), SingleInstance::Role::First);
        QVERIFY(instance.OwnFiles().isEmpty());
        // The log must name the user id that served the socket.
        QVERIFY2(LogHas(log, "is served by user 65534"), qPrintable(log.lines.join('\n')));
        char got = 0;
        QCOMPARE(::read(report[0], &got, 1), ssize_t(1));
        ::close(report[0]);
        ::waitpid(child, nullptr, 0);
        // Read after the claim, so the byte reports how the claim's own connection ended.
        QCOMPARE(got, 'E');  // connected, and the connection ended with nothing sent
    }

    void requestsFromAnotherUserAreIgnored()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to connect as another user (setuid to nobody).");
        QTemporaryDir root;
        SingleInstance instance(root.filePath("config.dat"));
        QCOMPARE(instance.Claim(), SingleInstance::Role::First);
        QSignalSpy shown(&instance, &SingleInstance::ShowRequested);
        const QString socketPath = SocketOf(runtime_.path(), root.path());
        // The private directory keeps other users from the socket at all;
        // opened here so that the program's own check is what stops them.
        QCOMPARE(::chmod(QFile::encodeName(runtime_.path()).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(socketPath).constData(), 0777), 0);
        const QByteArray name = QFile::encodeName(socketPath);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

        LogCapture log;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            int status = 1;
            // The socket is made before setuid; connect and write then happen as the other user.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::setuid(kNobody) == 0 && fd >= 0
                && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && ::write(fd, "show\n", 5) == 5)
                status = 0;
            ::_exit(status);
        }
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Restored right after the child ends and before any check, because a failed check would
        // return with the directory left open.
        QCOMPARE(::chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);  // its request did reach the socket

        // A request of our own comes after it; by the time it is heard, the
        // stranger's was turned away.
        QLocalSocket own;
        own.connectToServer(socketPath);
        QVERIFY(own.waitForConnected(1000));
        own.write("show\n");
        QVERIFY(own.waitForBytesWritten(1000));
        QVERIFY(shown.wait(5000));
        // One signal only: the stranger's request produced none.
        QCOMPARE(shown.count(), 1);
        QVERIFY2(LogHas(log, "ignored a connection from user 65534"), qPrintable(log.lines.join('\n')));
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
        // The two windows are given the object names the program's own windows carry.
        QWidget calendar;
        calendar.setObjectName("CalendarWindow");
        QWidget editor;
        editor.setObjectName("DayEditor");
        QWidget elsewhere;  // stands for another program's window in front
        // With the editor open only the editor is shown and the calendar stays hidden; otherwise
        // the calendar is shown and then minimized.
        if (editorOpen) {
            editor.show();
        } else {
            calendar.show();
            // Minimizing waits until the window is exposed, so it acts on a window already on
            // screen.
            QVERIFY(QTest::qWaitForWindowExposed(&calendar));
            calendar.showMinimized();
        }
        // Another window is made active first, so activation afterwards can only come from
        // BringForward.
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        // The calendar is passed with the list of windows that may be in use in its place.
        BringForward(&calendar, {&editor});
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
        // A modal dialog owned by the calendar, which must be the one activated rather than the
        // calendar behind it.
        QDialog prompt(&calendar);
        prompt.setModal(true);
        prompt.show();
        QVERIFY(QTest::qWaitForWindowActive(&prompt));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

        // No other windows are listed, so the dialog is reached through the calendar alone.
        BringForward(&calendar, {});
        QVERIFY(QTest::qWaitForWindowActive(&prompt));
    }

    void secondProgramHandsOverAndFirstStays_data()
    {
        QTest::addColumn<QString>("secondDir");
        QTest::addColumn<bool>("hardLink");     // secondDir holds a hard link of the first's file
        QTest::addColumn<bool>("otherTmp");     // the second has a TMPDIR of its own
        QTest::addColumn<bool>("runtimeDir");   // both have XDG_RUNTIME_DIR
        QTest::newRow("same directory") << "run" << false << false << true;
        QTest::newRow("same directory through a link") << "link-to-run" << false << false << true;
        QTest::newRow("hard link in another directory") << "other" << true << false << true;
        QTest::newRow("another TMPDIR") << "run" << false << true << true;
        QTest::newRow("another TMPDIR, no runtime directory") << "run" << false << true << false;
        QTest::newRow("hard link, no runtime directory") << "other" << true << false << false;
    }
    void secondProgramHandsOverAndFirstStays()
    {
        QFETCH(QString, secondDir);
        QFETCH(bool, hardLink);
        QFETCH(bool, otherTmp);
        QFETCH(bool, runtimeDir);
        QTemporaryDir root;
        QDir(root.path()).mkpath("run");
        QDir(root.path()).mkpath("other");
        QDir(root.path()).mkpath("tmp");
        QVERIFY(QFile::link(root.filePath("run"), root.filePath("link-to-run")));
        // An empty string means neither program gets XDG_RUNTIME_DIR, and SocketOf then looks
        // under /tmp/quorvale-<uid>.
        const QString runtime = runtimeDir ? runtime_.path() : QString();

        Program first(root.filePath("run"), {runtime, {}, false});
        QVERIFY(first.process().waitForStarted());
        // The first counts as ready once its directory-keyed socket answers.
        QTRY_VERIFY_WITH_TIMEOUT(Listening(SocketOf(runtime, root.filePath("run"))), 10000);
        // For a hard link in another directory only the file-keyed socket can be found, so that
        // must be listening before the link is made.
        if (hardLink) {
            // Once start-up has made the file, it is known by its own name.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root.filePath("run/config.dat"))
                                         && Listening(SocketOf(runtime, root.filePath("run"), true)),
                                     10000);
            QCOMPARE(::link(QFile::encodeName(root.filePath("run/config.dat")).constData(),
                            QFile::encodeName(root.filePath("other/config.dat")).constData()),
                     0);
        }

        // With otherTmp the second's TMPDIR differs from the first's; these rows still expect a
        // hand-over, so TMPDIR must not change where the guard is looked for.
        Program second(root.filePath(secondDir), {runtime, otherTmp ? root.filePath("tmp") : QString(), false});
        // A second that handed over ends by itself; one that failed to find the first would keep
        // running and time out here.
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    void twoStartsAtOnceLeaveOne()
    {
        QTemporaryDir root;
        // Both are started before either is waited on, so their claims race.
        Program one(root.path(), InRuntime());
        Program two(root.path(), InRuntime());
        QVERIFY(one.process().waitForStarted());
        QVERIFY(two.process().waitForStarted());
        // One of the two must end by itself once the other holds the file.
        QTRY_VERIFY_WITH_TIMEOUT(one.process().state() == QProcess::NotRunning
                                     || two.process().state() == QProcess::NotRunning,
                                 10000);
        // Whichever has ended is taken as the one that handed over; the other must still run.
        QProcess& ended = one.process().state() == QProcess::NotRunning ? one.process() : two.process();
        QProcess& staying = &ended == &one.process() ? two.process() : one.process();
        QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended.exitCode(), 0);
        QCOMPARE(staying.state(), QProcess::Running);
        // The one staying must hold the guard, shown by its directory-keyed socket answering.
        QTRY_VERIFY_WITH_TIMEOUT(Listening(SocketOf(runtime_.path(), root.path())), 10000);
    }

    void plantedLockAndSocketDoNotStopTheStart()
    {
        // A lock file nobody holds and a stranger listening at the socket's
        // name: the program takes both names over and runs guarded.
        QTemporaryDir root;
        // A lock file no process holds, with content that is not the program's.
        QVERIFY(WriteFile(LockOf(runtime_.path(), root.path()), "not a lock of ours"));
        QLocalServer planted;
        // A server of this test already listening at the program's socket name.
        QVERIFY(planted.listen(SocketOf(runtime_.path(), root.path())));

        Program first(root.path(), InRuntime());
        QVERIFY(first.process().waitForStarted());
        // Existence of the file plus a listening file-keyed socket shows the program got through
        // its claim.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root.filePath("config.dat"))
                                     && Listening(SocketOf(runtime_.path(), root.path(), true)),
                                 10000);
        Program second(root.path(), InRuntime());
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(first.process().state(), QProcess::Running);
        // Lets any connection that reached the planted server be queued before it is checked.
        QCoreApplication::processEvents();
        QVERIFY(!planted.hasPendingConnections());
    }

    void refusedDirectoryRunsUnguarded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("open to others") << "0777" << "is open to other users";
        QTest::newRow("another user's") << "nobody" << "belongs to another user";
    }
    void refusedDirectoryRunsUnguarded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir root;
        // A runtime directory of this test's own, so changing its mode or owner leaves runtime_ as
        // it was.
        QTemporaryDir runtime;
        const QByteArray name = QFile::encodeName(runtime.path());
        if (kind == "0777")
            QCOMPARE(::chmod(name.constData(), 0777), 0);
        else if (::chown(name.constData(), kNobody, kNobody) != 0)
            QSKIP("Needs root to give a directory to another user (chown to nobody).");

        // Two programs on one file, each saying why it runs unguarded.
        Program first(root.path(), {runtime.path(), {}, true});
        // Errors accumulates, so each poll sees everything the program has written so far.
        QTRY_VERIFY_WITH_TIMEOUT(first.Errors().contains(reason), 10000);
        Program second(root.path(), {runtime.path(), {}, true});
        QTRY_VERIFY_WITH_TIMEOUT(second.Errors().contains(reason), 10000);
        QVERIFY(second.Errors().contains("starting without the one-program guard"));
        // Both unguarded programs keep running side by side on one file.
        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(second.process().state(), QProcess::Running);
        // Neither program may have left anything in the refused directory.
        QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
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
            // One row with width and height 1, values the start-up is expected to raise.
            db.Exec("CREATE TABLE reg (\"Width\" REAL, \"Height\" REAL)");
            db.Exec("INSERT INTO reg VALUES (1, 1)");
        }
        // A guard directory of its own, to see everything go.
        QTemporaryDir runtime;
        Program program(root.path(), {runtime.path(), {}, false});
        QVERIFY(program.process().waitForStarted());
        // The database file exists already, so the file-keyed socket can be probed from the start.
        QTRY_VERIFY_WITH_TIMEOUT(Listening(SocketOf(runtime.path(), root.path(), true)), 10000);
        const QString lockPath = LockOf(runtime.path(), root.path());
        QVERIFY(QFile::exists(lockPath));

        ::kill(pid_t(program.process().processId()), signalNumber);
        QVERIFY(program.process().waitForFinished(10000));
        // NormalExit with code 0 means the program caught the signal and returned from its own
        // exit path; death by the signal would be reported as CrashExit.
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        // The guard's files went with it, and the window's size was stored.
        QVERIFY(!QFile::exists(lockPath));
        // After exit nothing answers at the socket's name.
        QVERIFY(!Listening(SocketOf(runtime.path(), root.path())));
        QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        SqliteStatement reg(db, "SELECT \"Width\", \"Height\" FROM reg");
        QVERIFY(reg.Step());
        // The read values must be at least these bounds, far above the 1 written, so the size was
        // stored by the exiting program.
        QVERIFY(reg.Column(0).toDouble() >= 3000);
        QVERIFY(reg.Column(1).toDouble() >= 4000);
    }

    // The lock is taken early in the start-up; a signal from then on ends
    // the program as Exit does, never by the signal's default.
    void anEndingSignalDuringStartUpEndsAsExitDoes()
    {
        QTemporaryDir root;
        const QString lockPath = LockOf(runtime_.path(), root.path());
        Program program(root.path(), InRuntime());
        QVERIFY(program.process().waitForStarted());
        // The lock's appearance is the earliest outward sign the program has taken the guard; the
        // signal is sent then, while start-up may still be under way.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath), 10000);
        ::kill(pid_t(program.process().processId()), SIGTERM);
        QVERIFY(program.process().waitForFinished(10000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        // The lock must be gone even when the signal came before start-up finished.
        QVERIFY(!QFile::exists(lockPath));
    }

    void startAfterAKilledProgramRunsNormally()
    {
        QTemporaryDir root;
        Program killed(root.path(), InRuntime());
        QVERIFY(killed.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root.filePath("config.dat"))
                                     && Listening(SocketOf(runtime_.path(), root.path(), true)),
                                 10000);
        // kill sends SIGKILL, which cannot be caught, so the program removes nothing.
        killed.process().kill();
        QVERIFY(killed.process().waitForFinished());
        QCOMPARE(killed.process().exitStatus(), QProcess::CrashExit);
        const QString lockPath = LockOf(runtime_.path(), root.path());
        // The lock file is left behind by the killed program.
        QVERIFY(QFile::exists(lockPath));

        // The dead program's lock and socket must not stop the next start.
        Program next(root.path(), InRuntime());
        QVERIFY(next.process().waitForStarted());
        // The next start must get through its claim despite the dead program's lock and socket.
        QTRY_VERIFY_WITH_TIMEOUT(Listening(SocketOf(runtime_.path(), root.path())), 10000);

        // It runs as the owner of the file: a further start hands over to it.
        Program further(root.path(), InRuntime());
        // Ending with code 0 shows it handed over to the next rather than running beside it.
        QVERIFY(further.process().waitForFinished(10000));
        QCOMPARE(further.process().exitCode(), 0);
        QCOMPARE(next.process().state(), QProcess::Running);
    }
};

// Makes the test's main function, which runs the private slots in declaration order.
QTEST_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
