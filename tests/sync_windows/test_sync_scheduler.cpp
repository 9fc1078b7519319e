#include "sync_windows/sync_scheduler.h"

#include "calendar/calendar_menus.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "store/day_store.h"
#include "store/sync_state.h"
#include "sync/dav_client.h"
#include "sync/sync_command.h"
#include "sync/sync_password.h"
#include "sync/sync_run.h"
#include "sync_windows/held_deletions_prompt.h"
#include "sync_windows/sync_progress.h"

#include "fakes/calendar_desk.h"
#include "fakes/fake_calendar_host.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_prompts.h"
#include "ical/planner_file.h"
#include "sync/canned_server.h"
#include "sync/dav_servers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include <csignal>

namespace {

const QDate kToday(2026, 12, 14);
const QDate kDay(2026, 12, 15);

void SetUpAccount(const QString& path, const QUrl& url, const QString& user, bool isCalendar = false,
                  int intervalMinutes = 0)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    PrepareSyncTables(db);
    SyncAccount account;
    account.url = url.toString();
    account.user = user;
    account.rangeStart = kToday.addYears(-1);
    // Without one, each test says when a run starts.
    account.intervalMinutes = intervalMinutes;
    if (isCalendar)
        account.collection = account.url;
    WriteSyncAccount(db, account);
}

void SetHour(const QString& path, const QDate& day, int slot, const QString& text)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    DayStore store(db);
    const DayRecord read = store.Read(day);
    DayRecord wanted = read;
    wanted.hours[size_t(slot - 1)].text = text;
    store.Write(read, wanted);
}

QString TextAt(const QString& path, const QDate& day, int slot)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    return DayStore(db).Read(day).hours[size_t(slot - 1)].text;
}

int Links(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    return int(ReadSyncItems(db).size());
}

// A port on loopback where nobody listens.
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Refuses every login 3 s after the request came, from a thread of its
// own, so that nothing of it runs on the window's thread.
class SlowServer {
public:
    SlowServer()
    {
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                server_ = new QTcpServer;
                server_->listen(QHostAddress::LocalHost, 0);
                port_ = server_->serverPort();
                QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
                    while (QTcpSocket* socket = server_->nextPendingConnection()) {
                        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                            if (!socket->property("heard").toBool() && socket->peek(1 << 16).contains("\r\n\r\n")) {
                                socket->setProperty("heard", true);
                                ++heard_;
                                QTimer::singleShot(3000, socket, [socket] {
                                    socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
                                                  "Connection: close\r\n\r\n");
                                    socket->disconnectFromHost();
                                });
                            }
                        });
                        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    }
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~SlowServer()
    {
        QMetaObject::invokeMethod(&context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    quint16 Port() const { return port_; }
    // Requests come so far.
    int Heard() const { return heard_; }

private:
    QThread thread_;
    QObject context_;
    QTcpServer* server_ = nullptr;
    std::atomic<quint16> port_{0};
    std::atomic<int> heard_{0};
};

// A calendar server on loopback that answers each request by its method:
// the reply for "PUT", say, or the one for "" when none is given for it.
class MethodServer : public QObject {
public:
    explicit MethodServer(QHash<QByteArray, QByteArray> replies) : replies_(std::move(replies))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    // The request lines, in the order they came.
    const QList<QByteArray>& Requests() const { return requests_; }

private:
    void Read(QTcpSocket* socket)
    {
        QByteArray& buffer = pending_[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
        requests_ << line;
        pending_.remove(socket);
        const QByteArray method = line.left(line.indexOf(' '));
        socket->write(replies_.value(method, replies_.value("")));
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QByteArray, QByteArray> replies_;
    QList<QByteArray> requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

QByteArray Reply(const QByteArray& status, const QByteArray& body = {}, const QByteArray& headers = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + headers
           + (body.isEmpty() ? QByteArray() : "Content-Type: application/xml; charset=utf-8\r\n") + "\r\n" + body;
}

// Answers the question about deletions held back from a list, "Decide
// later" when empty, and keeps what it was shown.
class FakeHeldDeletionsPrompt : public HeldDeletionsPrompt {
public:
    QList<Choice> answers;
    QStringList texts;
    Choice Ask(QWidget*, const QString& text) override
    {
        texts << text;
        return answers.isEmpty() ? Choice::DecideLater : answers.takeFirst();
    }
};

// A stand-in for the helper program: a shell script, made executable.
QString StandInHelper(const QTemporaryDir& dir, const QByteArray& script)
{
    const QString path = dir.filePath(QStringLiteral("quorvale-sync"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + script + "\n") < 0)
        return {};
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Whether a process of that id is still there (not yet reaped counts).
bool ProcessExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Calls watch for each event that reaches the object.
class EventWatch : public QObject {
public:
    explicit EventWatch(std::function<void(QEvent*)> watch) : watch_(std::move(watch)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        watch_(event);
        return false;
    }

private:
    std::function<void(QEvent*)> watch_;
};

}  // namespace

// The automatic calendar sync beside the calendar window and the day editor.
class TestSyncScheduler : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DavServer> radicale_;
    int calendars_ = 0;

    // A calendar of its own on Radicale, or empty when Radicale is missing.
    QUrl FreshCalendar()
    {
        if (!radicale_->Running())
            return {};
        const QUrl calendar = radicale_->Home().resolved(QUrl(QStringLiteral("auto-%1/").arg(++calendars_)));
        DavClient(radicale_->Url(), radicale_->User(), radicale_->Password())
            .MkCalendar(calendar, QStringLiteral("Auto %1").arg(calendars_));
        return calendar;
    }

    // The calendar window with its sync commands wired as the program wires them.
    struct Wired {
        explicit Wired(const QDateTime& now) : desk(now) { desk.Prepare(); }
        CalendarDesk desk;
        FakeNotifier notifier;
        FakeHeldDeletionsPrompt heldPrompt;
        std::unique_ptr<SyncScheduler> scheduler;
        QList<SyncOutcome> outcomes;

        void Start(bool hooks = false)
        {
            scheduler = std::make_unique<SyncScheduler>(desk.Path(), desk.clock, notifier,
                                                        CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
            CalendarCommands commands;
            commands.syncNow = [this] { scheduler->SyncNow(); };
            commands.syncNowText = [this] { return scheduler->MenuText(); };
            commands.dayEdited = [this](const EditorResult& result) { scheduler->DayEdited(result); };
            if (hooks) {
                commands.syncAccount = [] {};
                commands.syncConflicts = [] {};
            }
            desk.Start(true, std::move(commands));
            scheduler->SetWindow(desk.window.get());
            scheduler->SetHeldDeletionsPrompt(&heldPrompt);
            QObject::connect(scheduler.get(), &SyncScheduler::Finished, desk.window.get(),
                             [this](const SyncOutcome& outcome) {
                                 outcomes << outcome;
                                 ShowSyncStatus(*desk.window, scheduler->MenuText());
                             });
        }
        // Opens the Tools menu as a user would, and returns "Sync Now".
        QAction& OpenTools()
        {
            emit Named<QMenu>(*desk.window, "ToolsMenu").aboutToShow();
            return MenuCommand(*desk.window, "SyncNowMenu");
        }
        bool RunOnce()
        {
            const qsizetype before = outcomes.size();
            scheduler->SyncNow();
            return QTest::qWaitFor([&] { return outcomes.size() > before && !scheduler->IsRunning(); }, 60000);
        }
    };

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        qputenv(kSyncPasswordVariable, QStringLiteral("Pässwort 7").toUtf8());
        // No keyring to ask: a run without the variable finds no password.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvale-bus");
        radicale_ = std::make_unique<DavServer>(DavServer::Kind::Radicale);
    }
    void cleanupTestCase() { radicale_.reset(); }

    // The item is offered with an account only, and counts what waits for the user.
    void menuTextOfTheFile_data()
    {
        QTest::addColumn<bool>("account");
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<QString>("text");
        QTest::newRow("no account") << false << 0 << QString();
        QTest::newRow("never synced") << true << 0 << "Sync Now";
        QTest::newRow("one conflict") << true << 1 << "Sync Now (1 conflict)";
        QTest::newRow("two conflicts") << true << 2 << "Sync Now (2 conflicts)";
    }
    void menuTextOfTheFile()
    {
        QFETCH(bool, account);
        QFETCH(int, conflicts);
        QFETCH(QString, text);
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        if (account)
            SetUpAccount(wired.desk.Path(), QUrl("http://127.0.0.1:1/cal/"), "alice", true);
        {
            SqliteDb db(wired.desk.Path(), SqliteDb::Mode::ReadWrite);
            for (int i = 0; i < conflicts; ++i) {
                SyncItem item;
                item.href = QStringLiteral("/cal/%1.ics").arg(i);
                item.uid = QString::number(i);
                item.etag = "\"1\"";
                item.day = kDay;
                item.slot = 9 + i;
                item.baseText = "base";
                item.pending = true;
                item.thereText = "there";
                item.thereEtag = "\"2\"";
                WriteSyncItem(db, item);
            }
        }
        wired.Start();
        QAction& syncNow = wired.OpenTools();
        QCOMPARE(syncNow.isVisible(), !text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(syncNow.text(), text);
        QCOMPARE(syncNow.shortcut(), QKeySequence(Qt::Key_F5));
    }

    // The account's and the conflicts' items are there once their windows are wired.
    void hooksOfOtherWindows()
    {
        for (const bool hooks : {false, true}) {
            Wired wired(QDateTime(kToday, QTime(10, 42)));
            wired.Start(hooks);
            wired.OpenTools();
            QCOMPARE(MenuCommand(*wired.desk.window, "SyncAccountMenu").isVisible(), hooks);
            QCOMPARE(MenuCommand(*wired.desk.window, "SyncConflictsMenu").isVisible(), hooks);
            QCOMPARE(MenuCommand(*wired.desk.window, "SyncAccountMenu").text(), "Sync Account...");
            QCOMPARE(MenuCommand(*wired.desk.window, "SyncConflictsMenu").text(), "Sync Conflicts...");
        }
    }

    // A run that reached the server gives its time; one that did not counts
    // the days stored here since, and says it is offline.
    void menuTextAfterRuns()
    {
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        const QUrl calendar = FreshCalendar();
        if (calendar.isEmpty())
            QSKIP(qPrintable(radicale_->Missing()));
        SetUpAccount(wired.desk.Path(), calendar, radicale_->User(), true);
        SetHour(wired.desk.Path(), kDay, 10, "Dentist");
        wired.Start();
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Synced);
        // Told after the run, without the menu being opened.
        QCOMPARE(MenuCommand(*wired.desk.window, "SyncNowMenu").text(), "Sync Now (last 10:42)");

        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(ClosedPort())),
                     radicale_->User(), true);
        for (int day = 1; day <= 3; ++day)
            wired.desk.window->DayEdited({kToday.addDays(day), EditorResult::Outcome::Stored, true});
        // The same day twice is one waiting; an editor closed unchanged is none.
        wired.desk.window->DayEdited({kToday.addDays(1), EditorResult::Outcome::Stored, true});
        wired.desk.window->DayEdited({kToday.addDays(9), EditorResult::Outcome::Unchanged, false});
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Failed);
        QCOMPARE(MenuCommand(*wired.desk.window, "SyncNowMenu").text(), "Sync Now (3 waiting, offline)");
        QCOMPARE(wired.OpenTools().text(), "Sync Now (3 waiting, offline)");
    }

    // A failed run tells the desktop once per kind of failure, whatever the
    // number of runs, and never opens a dialog.
    void failureNotifiedOnce_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("manner");
        QTest::addColumn<QString>("title");
        QTest::newRow("login refused") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
                                       << int(CannedServer::Manner::Answer) << "Calendar sync: login refused";
        QTest::newRow("calendar gone") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                       << int(CannedServer::Manner::Answer) << "Calendar sync: calendar gone";
        QTest::newRow("server unreachable") << QByteArray() << int(CannedServer::Manner::HangUp)
                                            << "Calendar sync: server unreachable";
    }
    void failureNotifiedOnce()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, manner);
        QFETCH(QString, title);
        CannedServer server({reply}, CannedServer::Manner(manner));
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice",
                     true);
        SetHour(wired.desk.Path(), kDay, 10, "Dentist");
        wired.Start();
        QVERIFY(wired.RunOnce());
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.size(), 2);
        QCOMPARE(wired.notifier.calls.size(), 1);
        QVERIFY2(wired.notifier.calls.first().startsWith("show: " + title + " | "),
                 qPrintable(wired.notifier.calls.first()));
        QVERIFY(QApplication::topLevelWidgets().size() > 0);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(TextAt(wired.desk.Path(), kDay, 10) == "Dentist");
    }

    // A run that ends short of a full sync says so in the item, as an
    // offline one does: notes the server would not take, a calendar the
    // server sent elsewhere.
    void menuTextAfterRunsThatStopped_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("told");  // the notification's title; empty for none
        QTest::newRow("412 to every PUT") << "412" << "Sync Now (2 not sent)" << "Calendar sync failed";
        QTest::newRow("a redirect to another server") << "redirect" << "Sync Now (calendar moved)"
                                                      << "Calendar sync: calendar moved";
    }
    void menuTextAfterRunsThatStopped()
    {
        QFETCH(QString, server);
        QFETCH(QString, text);
        QFETCH(QString, told);
        // Nothing listens on the other server: were it asked, the run would fail otherwise.
        const quint16 elsewhere = ClosedPort();
        const QByteArray listing = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                   "<D:multistatus xmlns:D=\"DAV:\"><D:sync-token>http://127.0.0.1/sync/1"
                                   "</D:sync-token></D:multistatus>";
        QHash<QByteArray, QByteArray> replies;
        if (server == "412") {
            replies = {{"REPORT", Reply("207 Multi-Status", listing)},
                       {"PROPFIND", Reply("207 Multi-Status", listing)},
                       {"PUT", Reply("412 Precondition Failed")},
                       {"", Reply("404 Not Found")}};
        } else {
            replies = {{"", Reply("307 Temporary Redirect", {},
                                  "Location: http://127.0.0.1:" + QByteArray::number(elsewhere) + "/cal/\r\n")}};
        }
        MethodServer calendar(replies);
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(calendar.Port())), "alice",
                     true);
        SetHour(wired.desk.Path(), kDay, 10, "Dentist");
        SetHour(wired.desk.Path(), kDay, 11, "Call Bob");
        wired.Start();
        QVERIFY(wired.RunOnce());
        QVERIFY2(wired.outcomes.last().end != SyncEnd::Synced, qPrintable(wired.outcomes.last().summary));
        QCOMPARE(MenuCommand(*wired.desk.window, "SyncNowMenu").text(), text);
        QCOMPARE(wired.OpenTools().text(), text);
        QCOMPARE(wired.notifier.calls.size(), 1);
        QVERIFY2(wired.notifier.calls.first().startsWith("show: " + told + " | "),
                 qPrintable(wired.notifier.calls.first()));
        QVERIFY(wired.heldPrompt.texts.isEmpty());
        for (const QByteArray& request : calendar.Requests())
            QVERIFY2(request.contains(" /cal/"), request.constData());
        QCOMPARE(TextAt(wired.desk.Path(), kDay, 10), "Dentist");
    }

    // A run that held deletions back asks once what becomes of the notes,
    // with what it found, and not again while runs find the same; the
    // user's choice is carried out by the next run.
    void heldDeletionsAskedOnce_data()
    {
        QTest::addColumn<int>("choice");
        QTest::newRow("Decide later") << int(HeldDeletionsPrompt::Choice::DecideLater);
        QTest::newRow("Delete them here") << int(HeldDeletionsPrompt::Choice::DeleteHere);
        QTest::newRow("Send them again") << int(HeldDeletionsPrompt::Choice::SendAgain);
    }
    void heldDeletionsAskedOnce()
    {
        QFETCH(int, choice);
        const QUrl calendar = FreshCalendar();
        if (calendar.isEmpty())
            QSKIP(qPrintable(radicale_->Missing()));
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), calendar, radicale_->User(), true);
        const QStringList notes{"Dentist", "Call Bob", "Buy milk"};
        for (int i = 0; i < notes.size(); ++i)
            SetHour(wired.desk.Path(), kDay, 10 + i, notes[i]);
        wired.Start();
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().counts.pushed, 3);

        // The calendar is emptied on the server behind the desk's back.
        DavClient phone(radicale_->Url(), radicale_->User(), radicale_->Password());
        {
            SqliteDb db(wired.desk.Path(), SqliteDb::Mode::ReadOnly);
            for (const SyncItem& link : ReadSyncItems(db))
                phone.Delete(calendar.resolved(QUrl(link.href)), {});
        }
        wired.heldPrompt.answers = {HeldDeletionsPrompt::Choice(choice)};
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::HeldDeletions);
        QTRY_COMPARE(wired.heldPrompt.texts.size(), 1);
        QCOMPARE(wired.heldPrompt.texts.first(), wired.outcomes.last().summary);
        // Asked from the event loop, not by the run's end: nothing waits for the answer.
        QVERIFY(wired.notifier.calls.isEmpty());

        if (HeldDeletionsPrompt::Choice(choice) == HeldDeletionsPrompt::Choice::DecideLater) {
            QCOMPARE(MenuCommand(*wired.desk.window, "SyncNowMenu").text(), "Sync Now (deletions held)");
            // The automatic runs and a handed-over one find the same: not asked again.
            QVERIFY(wired.RunOnce());
            QCOMPARE(wired.outcomes.last().end, SyncEnd::HeldDeletions);
            SyncOrder order;
            order.password = radicale_->Password();
            std::optional<SyncOutcome> handed;
            wired.scheduler->RunOrder(order, [&](const SyncOutcome& outcome) { handed = outcome; });
            QTRY_VERIFY_WITH_TIMEOUT(handed.has_value(), 60000);
            QCOMPARE(handed->end, SyncEnd::HeldDeletions);
            QVERIFY(!wired.scheduler->IsAskingAboutDeletions());
            QCOMPARE(wired.heldPrompt.texts.size(), 1);
            for (int i = 0; i < notes.size(); ++i)
                QCOMPARE(TextAt(wired.desk.Path(), kDay, 10 + i), notes[i]);
            QCOMPARE(Links(wired.desk.Path()), 3);
            return;
        }
        // The choice starts a run of its own.
        QTRY_VERIFY_WITH_TIMEOUT(wired.outcomes.size() == 3 && !wired.scheduler->IsRunning(), 60000);
        const SyncOutcome& chosen = wired.outcomes.last();
        QVERIFY2(chosen.end == SyncEnd::Synced, qPrintable(chosen.summary));
        if (HeldDeletionsPrompt::Choice(choice) == HeldDeletionsPrompt::Choice::DeleteHere) {
            QCOMPARE(chosen.counts.deleted, 3);
            for (int i = 0; i < notes.size(); ++i)
                QCOMPARE(TextAt(wired.desk.Path(), kDay, 10 + i), QString());
            QCOMPARE(Links(wired.desk.Path()), 0);
        } else {
            QCOMPARE(chosen.counts.pushed, 3);
            for (int i = 0; i < notes.size(); ++i)
                QCOMPARE(TextAt(wired.desk.Path(), kDay, 10 + i), notes[i]);
            QCOMPARE(Links(wired.desk.Path()), 3);
        }
        QCOMPARE(MenuCommand(*wired.desk.window, "SyncNowMenu").text(), "Sync Now (last 10:42)");
        // The next runs go on as usual, and ask nothing.
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Synced);
        QCOMPARE(wired.outcomes.last().counts.deleted + wired.outcomes.last().counts.pushed, 0);
        QCOMPARE(wired.heldPrompt.texts.size(), 1);
    }

    // Without a password the run is skipped: nothing reaches the server, and
    // the desktop is told once.
    void noPasswordSkipsTheRun()
    {
        CannedServer server({QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")});
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice",
                     true);
        wired.Start();
        const QByteArray password = qgetenv(kSyncPasswordVariable);
        qunsetenv(kSyncPasswordVariable);
        const bool ran = wired.RunOnce() && wired.RunOnce();
        qputenv(kSyncPasswordVariable, password);
        QVERIFY(ran);
        QCOMPARE(wired.outcomes.last().end, SyncEnd::NeedsPassword);
        QVERIFY(server.Requests().isEmpty());
        QCOMPARE(wired.notifier.calls.size(), 1);
        QVERIFY2(wired.notifier.calls.first().startsWith("show: Calendar sync: no password | "),
                 qPrintable(wired.notifier.calls.first()));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Once a run succeeds, the same failure is told again.
    void failureNotifiedAgainAfterSuccess()
    {
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        const QUrl calendar = FreshCalendar();
        if (calendar.isEmpty())
            QSKIP(qPrintable(radicale_->Missing()));
        const QUrl closed(QStringLiteral("http://127.0.0.1:%1/cal/").arg(ClosedPort()));
        SetUpAccount(wired.desk.Path(), closed, radicale_->User(), true);
        wired.Start();
        QVERIFY(wired.RunOnce());
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.notifier.calls.size(), 1);
        SetUpAccount(wired.desk.Path(), calendar, radicale_->User(), true);
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Synced);
        SetUpAccount(wired.desk.Path(), closed, radicale_->User(), true);
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.notifier.calls.size(), 2);
        QVERIFY(wired.notifier.calls.last().startsWith("show: Calendar sync: server unreachable"));
    }

    // An editor that stored a change starts a run once the wait is over; runs
    // asked for while one is under way make one more, not one each.
    void runsAfterAnEditAndQueuedOnce()
    {
        SlowServer server;
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice",
                     true);
        SetHour(wired.desk.Path(), kDay, 10, "Dentist");
        wired.Start();
        wired.scheduler->SetAfterEditDelay(50);
        wired.desk.window->DayEdited({kDay, EditorResult::Outcome::Unchanged, false});
        wired.desk.window->DayEdited({kDay, EditorResult::Outcome::Stored, true});
        QTRY_VERIFY(wired.scheduler->IsRunning());
        wired.scheduler->SyncNow();
        wired.scheduler->SyncNow();
        wired.desk.window->DayEdited({kDay, EditorResult::Outcome::Stored, true});
        QTRY_VERIFY_WITH_TIMEOUT(wired.outcomes.size() == 2 && !wired.scheduler->IsRunning(), 20000);
        // Nothing more follows the queued run: none asked for, no wait armed.
        QVERIFY(!wired.scheduler->IsRunQueued());
        QVERIFY(!wired.scheduler->IsEditWaitArmed());
        QCOMPARE(wired.outcomes.size(), 2);
    }

    // The account's interval starts the runs after the first; none when off.
    void runsAtTheInterval_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::newRow("every minute") << 1;
        QTest::newRow("off") << 0;
    }
    void runsAtTheInterval()
    {
        QFETCH(int, minutes);
        CannedServer server({QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")});
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice",
                     true, minutes);
        wired.Start();
        wired.scheduler->SetMinuteLength(100);
        wired.scheduler->Start();
        if (minutes > 0) {
            QTRY_VERIFY(wired.outcomes.size() >= 3);
        } else {
            QTRY_VERIFY(wired.outcomes.size() == 1 && !wired.scheduler->IsRunning());
            // Nothing can start another: no interval, no wait, none asked for.
            QVERIFY(!wired.scheduler->IsIntervalArmed());
            QVERIFY(!wired.scheduler->IsEditWaitArmed());
            QVERIFY(!wired.scheduler->IsRunQueued());
        }
        // Failures of one kind are told once, however many runs.
        QCOMPARE(wired.notifier.calls.size(), 1);
    }

    // While the server holds its answer, every key typed in an open editor
    // is taken within 100 ms: the run never holds the window.
    void typingWhileTheServerHoldsItsAnswer()
    {
        SlowServer server;
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice",
                     true);
        SetHour(wired.desk.Path(), kDay, 10, "Dentist");
        wired.Start();

        FakeCalendarHost host;
        host.path = wired.desk.Path();
        FakeFileDialog dialog;
        FakeRetryPrompt retry;
        FakeConflictPrompt conflict;
        FakeNotice notice;
        QPointer<DayEditor> editor = DayEditor::Load(host, {kDay, 11}, dialog, {retry, conflict, notice});
        QVERIFY(editor);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QPlainTextEdit* note = editor->NoteEdit();

        QElapsedTimer clock;
        clock.start();
        std::deque<qint64> posted;
        qint64 worst = 0;
        int taken = 0;
        EventWatch watch([&](QEvent* event) {
            if (event->type() != QEvent::KeyPress || posted.empty())
                return;
            worst = std::max(worst, clock.elapsed() - posted.front());
            posted.pop_front();
            ++taken;
        });
        note->installEventFilter(&watch);
        QTimer typist;
        typist.setInterval(20);
        QObject::connect(&typist, &QTimer::timeout, note, [&] {
            posted.push_back(clock.elapsed());
            QCoreApplication::postEvent(note, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
            QCoreApplication::postEvent(note, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));
        });

        const qint64 started = clock.elapsed();
        wired.scheduler->SyncNow();
        typist.start();
        QTRY_VERIFY_WITH_TIMEOUT(!wired.outcomes.isEmpty(), 30000);
        const qint64 ran = clock.elapsed() - started;
        typist.stop();
        note->removeEventFilter(&watch);

        QCOMPARE(wired.outcomes.first().end, SyncEnd::Failed);
        // The run waited for the server: the keys were typed while it did.
        QVERIFY2(ran >= 2500, qPrintable(QString::number(ran)));
        QVERIFY2(taken > 50, qPrintable(QString::number(taken)));
        QVERIFY2(worst < 100, qPrintable(QStringLiteral("a key waited %1 ms").arg(worst)));
        QVERIFY(note->toPlainText().count('a') >= taken);
        editor->CloseUnattended();
    }

    // A helper that crashes or goes silent is a failed run, told as any
    // other; the calendar and an open editor go on, and what was typed is
    // stored by DONE.
    void helperThatCrashesOrHangs_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("SIGSEGV") << QByteArray("echo alive; kill -SEGV $$");
        QTest::newRow("hangs") << QByteArray("echo alive; exec sleep 60");
        QTest::newRow("exits without an outcome") << QByteArray("echo 'progress 1 2'; exit 0");
    }
    void helperThatCrashesOrHangs()
    {
        QFETCH(QByteArray, script);
        QTemporaryDir helperDir;
        const QString helper = StandInHelper(helperDir, script);
        QVERIFY(!helper.isEmpty());
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl("http://127.0.0.1:1/cal/"), "alice", true);
        wired.Start();
        wired.scheduler->SetHelperProgram(helper);
        wired.scheduler->SetWatchdog(std::chrono::milliseconds(400));

        FakeCalendarHost host;
        host.path = wired.desk.Path();
        FakeFileDialog dialog;
        FakeRetryPrompt retry;
        FakeConflictPrompt conflict;
        FakeNotice notice;
        // The editor counts hours from 0, the file's slots from 1: slot 11.
        QPointer<DayEditor> editor = DayEditor::Load(host, {kDay, 10}, dialog, {retry, conflict, notice});
        QVERIFY(editor);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QTest::keyClicks(editor->NoteEdit(), "Typed before");

        wired.scheduler->SyncNow();
        QTRY_VERIFY_WITH_TIMEOUT(!wired.outcomes.isEmpty() && !wired.scheduler->IsRunning(), 20000);
        const SyncOutcome& outcome = wired.outcomes.first();
        QCOMPARE(outcome.end, SyncEnd::Failed);
        QVERIFY2(outcome.summary.contains("sync stopped unexpectedly"), qPrintable(outcome.summary));
        QCOMPARE(wired.notifier.calls.size(), 1);
        QVERIFY2(wired.notifier.calls.first().startsWith("show: Calendar sync failed | "),
                 qPrintable(wired.notifier.calls.first()));
        QVERIFY(!wired.scheduler->ProgressWindow());

        QVERIFY(editor && editor->isVisible());
        QTest::keyClicks(editor->NoteEdit(), ", typed after");
        QCOMPARE(editor->NoteEdit()->toPlainText(), "Typed before, typed after");
        editor->DoneButton()->click();
        QTRY_VERIFY(!editor);
        QCOMPARE(TextAt(wired.desk.Path(), kDay, 11), "Typed before, typed after");
        // The calendar goes on: the next run starts, and ends the same way.
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Failed);
    }

    // Stop ends the helper within 200 ms: the real one, waiting for a
    // server, stops on SIGTERM; one that ignores SIGTERM is killed.
    void stopEndsTheHelperWithin200ms_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("the helper, waiting for the server") << QByteArray();
        QTest::newRow("a helper that ignores SIGTERM")
            << QByteArray("trap '' TERM; while :; do echo alive; sleep 0.05; done");
    }
    void stopEndsTheHelperWithin200ms()
    {
        QFETCH(QByteArray, script);
        SlowServer server;
        QTemporaryDir helperDir;
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice",
                     true);
        SetHour(wired.desk.Path(), kDay, 10, "Dentist");
        wired.Start();
        if (!script.isEmpty())
            wired.scheduler->SetHelperProgram(StandInHelper(helperDir, script));
        wired.scheduler->SyncNow();
        const qint64 pid = wired.scheduler->HelperProcessId();
        QVERIFY(pid > 0);
        if (script.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(server.Heard() > 0, 20000);
        else
            QTest::qWait(300);
        QVERIFY(ProcessExists(pid));

        QElapsedTimer stopping;
        stopping.start();
        wired.scheduler->Stop();
        QVERIFY(QTest::qWaitFor([&] { return !wired.outcomes.isEmpty() && !ProcessExists(pid); }, 2000));
        const qint64 took = stopping.elapsed();
        QVERIFY2(took <= 200, qPrintable(QStringLiteral("the helper ended after %1 ms").arg(took)));
        QCOMPARE(wired.outcomes.first().end, SyncEnd::Interrupted);
        QCOMPARE(TextAt(wired.desk.Path(), kDay, 10), "Dentist");
        QVERIFY(wired.notifier.calls.isEmpty());
    }

    // An hour typed in an open editor and not yet stored, changed by a run
    // meanwhile: DONE asks as for any other program's change, and the user
    // can keep both texts.
    void syncUnderAnOpenEditor()
    {
        const QUrl calendar = FreshCalendar();
        if (calendar.isEmpty())
            QSKIP(qPrintable(radicale_->Missing()));
        // The phone's side: another planner that sends its note first.
        QTemporaryDir phoneDir;
        const QString phone = phoneDir.filePath("phone.dat");
        MakePlanner(phone);
        SetUpAccount(phone, calendar, radicale_->User(), true);
        SetHour(phone, kDay, 10, "From the phone");
        SyncRequest send;
        send.databasePath = phone;
        send.password = radicale_->Password();
        send.today = kToday;
        QCOMPARE(RunSync(send).end, SyncEnd::Synced);

        Wired wired(QDateTime(kToday, QTime(10, 42)));
        SetUpAccount(wired.desk.Path(), calendar, radicale_->User(), true);
        wired.Start();
        FakeCalendarHost host;
        host.path = wired.desk.Path();
        FakeFileDialog dialog;
        FakeRetryPrompt retry;
        FakeConflictPrompt conflict;
        FakeNotice notice;
        QPointer<DayEditor> editor = DayEditor::Load(host, {kDay, 10 - 1}, dialog, {retry, conflict, notice});
        QVERIFY(editor);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        // The editor counts hours from 0, the file's slots from 1: slot 10.
        QTest::keyClicks(editor->NoteEdit(), "Typed here");

        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Synced);
        QCOMPARE(TextAt(wired.desk.Path(), kDay, 10), "From the phone");

        // "Back to the Editor": the editor stays, holding what was typed.
        // "DONE" as its keys press it; a click this soon after the opening
        // would be taken for the rest of the opening double-click.
        editor->DoneButton()->click();
        QCOMPARE(conflict.texts.size(), 1);
        QVERIFY2(conflict.texts.first().contains("From the phone"), qPrintable(conflict.texts.first()));
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->NoteEdit()->toPlainText(), "Typed here");
        QCOMPARE(TextAt(wired.desk.Path(), kDay, 10), "From the phone");

        // Both texts kept: the server's is added on a line of its own.
        editor->NoteEdit()->moveCursor(QTextCursor::End);
        QTest::keyClick(editor->NoteEdit(), Qt::Key_Return);
        QTest::keyClicks(editor->NoteEdit(), "From the phone");
        editor->DoneButton()->click();
        QTRY_VERIFY(!editor);
        QCOMPARE(conflict.texts.size(), 1);
        const QString kept = TextAt(wired.desk.Path(), kDay, 10);
        QVERIFY2(kept.contains("Typed here") && kept.contains("From the phone"), qPrintable(kept));

        // The next run sends both to the phone.
        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Synced);
        QCOMPARE(RunSync(send).end, SyncEnd::Synced);
        const QString there = TextAt(phone, kDay, 10);
        QVERIFY2(there.contains("Typed here") && there.contains("From the phone"), qPrintable(there));
    }

    // SIGTERM while the start-up's run waits for the server ends the program
    // as Exit does: the run stops, and the file is as it was.
    void endingSignalDuringASync()
    {
        SlowServer server;
        QTemporaryDir root;
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString path = root.filePath("config.dat");
        MakePlanner(path);
        SetUpAccount(path, QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port())), "alice", true);
        SetHour(path, kDay, 10, "Dentist");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(root.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QUORVALE_EXE, {});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.Heard() > 0, 20000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(TextAt(path, kDay, 10), "Dentist");
        QCOMPARE(Links(path), 0);
    }

    // A long first upload shows how far it is; "Stop" ends the run between
    // two notes, and the next run sends the rest.
    void progressAndStop()
    {
        const QUrl calendar = FreshCalendar();
        if (calendar.isEmpty())
            QSKIP(qPrintable(radicale_->Missing()));
        Wired wired(QDateTime(kToday, QTime(10, 42)));
        const int notes = 80;
        {
            SqliteDb db(wired.desk.Path(), SqliteDb::Mode::ReadWrite);
            DayStore store(db);
            for (int i = 0; i < notes; ++i) {
                const QDate day = kToday.addDays(i / 8);
                const DayRecord read = store.Read(day);
                DayRecord wanted = read;
                wanted.hours[size_t(8 + i % 8)].text = QStringLiteral("Note %1").arg(i);
                store.Write(read, wanted);
            }
        }
        SetUpAccount(wired.desk.Path(), calendar, radicale_->User(), true);
        wired.Start();
        wired.scheduler->SyncNow();
        QTRY_VERIFY_WITH_TIMEOUT(wired.scheduler->ProgressWindow(), 30000);
        SyncProgressWindow* progress = wired.scheduler->ProgressWindow();
        QVERIFY(progress->isVisible());
        QVERIFY(!progress->isModal());
        // Beside the calendar, not in a corner of the screen, and whole on it.
        QVERIFY2(progress->frameGeometry().top() >= wired.desk.window->frameGeometry().top(),
                 qPrintable(QStringLiteral("%1,%2").arg(progress->x()).arg(progress->y())));
        QVERIFY(progress->screen()->availableGeometry().contains(progress->frameGeometry()));
        QTRY_VERIFY(progress->TextLabel()->text().startsWith("Sending notes: "));
        QVERIFY2(progress->TextLabel()->text().contains(" of 80"), qPrintable(progress->TextLabel()->text()));
        QTest::mouseClick(progress->StopButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!wired.outcomes.isEmpty(), 30000);
        QCOMPARE(wired.outcomes.first().end, SyncEnd::Interrupted);
        QTRY_VERIFY(!wired.scheduler->ProgressWindow());
        const int sent = Links(wired.desk.Path());
        QVERIFY2(sent < notes, qPrintable(QString::number(sent)));
        QVERIFY(wired.notifier.calls.isEmpty());

        QVERIFY(wired.RunOnce());
        QCOMPARE(wired.outcomes.last().end, SyncEnd::Synced);
        // A note whose upload the stop cut off may have reached the server:
        // the next run finds it there and links it instead of sending it again.
        const int pushed = wired.outcomes.last().counts.pushed;
        QVERIFY2(pushed == notes - sent || pushed == notes - sent - 1, qPrintable(QString::number(pushed)));
        QCOMPARE(Links(wired.desk.Path()), notes);
    }

    void sendingText_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<QString>("text");
        QTest::newRow("no estimate yet") << 0 << 1000 << qint64(-1) << "Sending notes: 0 of 1,000";
        QTest::newRow("minutes") << 312 << 1000 << qint64(125) << "Sending notes: 312 of 1,000, about 2 minutes left";
        QTest::newRow("a minute") << 900 << 1000 << qint64(75) << "Sending notes: 900 of 1,000, about a minute left";
        QTest::newRow("seconds") << 990 << 1000 << qint64(20)
                                 << "Sending notes: 990 of 1,000, less than a minute left";
    }
    void sendingText()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(qint64, left);
        QFETCH(QString, text);
        QCOMPARE(SendingText(done, total, left < 0 ? std::nullopt : std::optional<qint64>(left)), text);
    }
};

QTEST_MAIN(TestSyncScheduler)
#include "test_sync_scheduler.moc"
