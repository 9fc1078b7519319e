#include "calendar/calendar_window.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "ical/icalendar_export.h"
#include "ical/note_uid.h"
#include "store/sync_state.h"
#include "sync/dav_client.h"
#include "sync/sync_run.h"
#include "system/fonts.h"

#include "fakes/calendar_desk.h"
#include "fakes/fake_prompts.h"
#include "sync/dav_servers.h"
#include "sync/slow_proxy.h"
#include "sync/sync_desk.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QDate kToday(2026, 12, 14);
// How long the server's every reply is held, and how long DONE may take.
constexpr auto kReplyDelay = 3000ms;
constexpr qint64 kDoneWithinMs = 200;
// How often the user stores an hour while the run goes on.
constexpr int kStoreEveryMs = 300;

// An event as a phone writes it: times in UTC, its own PRODID.
QByteArray PhoneEvent(const QString& uid, const QString& body)
{
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:%1\r\n"
                          "DTSTAMP:20261214T120000Z\r\n%2END:VEVENT\r\nEND:VCALENDAR\r\n")
        .arg(uid, body)
        .toUtf8();
}

// The desk's planned notes: one a day from today on, 8:00am to 3:00pm.
constexpr int kPlanned = 30;
int PlannedSlot(int day)
{
    return 9 + day % 8;
}

// The busy waits that SQLite began, on the window's thread and on others.
std::atomic<int> windowWaits{0};
std::atomic<int> otherWaits{0};
void CountWait()
{
    if (QThread::currentThread() == qApp->thread())
        ++windowWaits;
    else
        ++otherWaits;
}

// The program's warnings logged on the window's thread while it lives: a
// store or a refresh that failed without asking anything.
class WindowWarnings {
public:
    WindowWarnings()
    {
        current_ = this;
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~WindowWarnings()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    WindowWarnings(const WindowWarnings&) = delete;
    WindowWarnings& operator=(const WindowWarnings&) = delete;

    QStringList Lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (current_ && (type == QtWarningMsg || type == QtCriticalMsg) && context.category
            && QByteArray(context.category).startsWith("quorvale.") && QThread::currentThread() == qApp->thread()) {
            QMutexLocker lock(&current_->mutex_);
            current_->lines_ << QString::fromUtf8(context.category) + ": " + message;
        }
        if (previous_)
            previous_(type, context, message);
    }

    mutable QMutex mutex_;
    QStringList lines_;
    static inline WindowWarnings* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// One run of the sync on a thread of its own, with an event loop as the
// calendar's scheduler gives it. Leaving the scope stops the run and waits
// for it, so that a failed check never leaves it using what is gone.
class SyncThread {
public:
    explicit SyncThread(SyncRequest request) : request_(std::move(request))
    {
        request_.stop = &stop_;
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(&context_, [this] {
            QElapsedTimer took;
            took.start();
            outcome_ = RunSync(request_);
            tookMs_ = took.elapsed();
            running_ = false;
        });
    }
    ~SyncThread()
    {
        // Quitting the thread would end the request's own event loop too,
        // and the run would take that for a server out of reach: the stop
        // flag ends it within a tenth of a second instead.
        stop_ = true;
        QDeadlineTimer ends(30000);
        while (running_ && !ends.hasExpired())
            QThread::msleep(10);
        thread_.quit();
        thread_.wait();
    }
    SyncThread(const SyncThread&) = delete;
    SyncThread& operator=(const SyncThread&) = delete;

    bool Running() const { return running_; }
    // Once it has ended.
    const SyncOutcome& Outcome() const { return outcome_; }
    qint64 TookMs() const { return tookMs_; }

private:
    SyncRequest request_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{true};
    SyncOutcome outcome_;
    qint64 tookMs_ = 0;
    QThread thread_;
    QObject context_;
};

}  // namespace

// The day editor against the planner file while a sync of that file runs
// on another thread, its server slow to answer: the sync holds the file's
// write lock only while it writes, never while it waits for the server, so
// DONE stores at once and the user is never told the file is busy.
class TestEditorUnderSync : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DavServer> radicale_;

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        InstallFontSubstitutes();
        // A click on an editor just shown is taken for the end of the
        // double-click that opened it; these clicks come at once.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        radicale_ = std::make_unique<DavServer>(DavServer::Kind::Radicale);
    }

    void cleanupTestCase()
    {
        SqliteDb::SetWaitHook(nullptr);
    }

    void doneStoresAtOnceWhileASlowSyncRuns()
    {
        if (!radicale_->Running())
            QSKIP(qPrintable(radicale_->Missing()));
        const QString user = radicale_->User();
        const QString password = radicale_->Password();

        // The calendar, and a phone that writes to it straight, not through
        // the proxy. The desk's account names the proxy.
        DavClient phone(radicale_->Url(), user, password);
        const QUrl calendar = radicale_->Home().resolved(QUrl(QStringLiteral("desk/")));
        phone.MkCalendar(calendar, QStringLiteral("Desk"));
        SlowProxy proxy(quint16(radicale_->Url().port()));
        QUrl throughProxy = calendar;
        throughProxy.setPort(proxy.Port());
        const auto onServer = [&](const QDate& day, int slot) {
            return phone.Get(calendar.resolved(QUrl(QString::fromUtf8(NoteUid(day, slot)) + ".ics")));
        };

        // The calendar window's own file, synced once at full speed.
        SyncDesk sync(QStringLiteral("config"));
        sync.SetUp(throughProxy, user, kToday.addYears(-1), true);
        for (int day = 0; day < kPlanned; ++day)
            sync.Set(kToday.addDays(day), PlannedSlot(day), QStringLiteral("Planned %1").arg(day));
        const SyncOutcome first = sync.Sync(password, kToday);
        QCOMPARE(first.summary, QStringLiteral("Synced: 0 pulled, 30 pushed, 0 deleted, 0 pending."));

        // Work for the slow run. Two notes are edited here while a phone
        // rewrote their events without changing their text (a new ETag
        // only): the pull finds them inside its batch and sends the edits
        // once the batch is committed. The phone also deletes a note and
        // adds 40 events, and the desk gets a new note.
        for (int day : {0, 1}) {
            const QDate date = kToday.addDays(day);
            sync.Set(date, PlannedSlot(day), QStringLiteral("Planned %1, moved to the afternoon").arg(day));
            const DavResource there = onServer(date, PlannedSlot(day));
            QByteArray touched = there.data;
            touched.replace("END:VEVENT", "CATEGORIES:Phone\r\nEND:VEVENT");
            QCOMPARE(int(phone.Put(calendar.resolved(QUrl(QString::fromUtf8(NoteUid(date, PlannedSlot(day))) + ".ics")),
                                   touched, there.etag)
                             .outcome),
                     int(PutResult::Outcome::Written));
        }
        const QDate deletedDay = kToday.addDays(5);
        QCOMPARE(int(phone.Delete(calendar.resolved(QUrl(QString::fromUtf8(NoteUid(deletedDay, PlannedSlot(5))) + ".ics")),
                                  onServer(deletedDay, PlannedSlot(5)).etag)),
                 int(DeleteOutcome::Deleted));
        const QDate firstPhoneDay = kToday.addDays(40);
        for (int i = 0; i < 40; ++i) {
            const QString uid = QStringLiteral("phone-%1").arg(i);
            // 12:00 UTC is 1:00pm here.
            const QString body = QStringLiteral("DTSTART:%1T120000Z\r\nDURATION:PT1H\r\nSUMMARY:Phone event %2\r\n")
                                     .arg(firstPhoneDay.addDays(i).toString(QStringLiteral("yyyyMMdd")))
                                     .arg(i);
            QCOMPARE(int(phone.Put(calendar.resolved(QUrl(uid + ".ics")), PhoneEvent(uid, body), {}).outcome),
                     int(PutResult::Outcome::Written));
        }
        const QDate newNoteDay = kToday.addDays(3);
        sync.Set(newNoteDay, 20, QStringLiteral("Call the garage back"));
        {
            // As a first run cut short leaves it: the links, and no token
            // yet, so that the run lists the whole calendar with its data
            // and applies it in a batch.
            SqliteDb db(sync.Path(), SqliteDb::Mode::ReadWrite);
            WriteSyncToken(db, QStringLiteral(""));
        }

        // The calendar window on the same file, opening the real editor.
        CalendarDesk desk(QDateTime(kToday, QTime(10, 0)), QFileInfo(sync.Path()).dir());
        QCOMPARE(desk.Path(), sync.Path());
        FakeFileDialog dialog;
        FakeRetryPrompt busy;
        FakeConflictPrompt conflict;
        FakeNotice notice;
        QPointer<DayEditor> editor;
        std::optional<EditorResult> result;
        CalendarCommands commands;
        commands.loadEditor = [&](const EditorRequest& request) -> QWidget* {
            editor = DayEditor::Load(*desk.window, request, dialog, {busy, conflict, notice});
            if (editor)
                QObject::connect(editor, &DayEditor::Closed, editor, [&](const EditorResult& closed) { result = closed; });
            return editor;
        };
        desk.Start(true, std::move(commands));
        // An editor left open by a failed check goes before the window.
        struct EditorGone {
            QPointer<DayEditor>& editor;
            ~EditorGone() { delete editor.data(); }
        } editorGone{editor};

        WindowWarnings warnings;
        SqliteDb::SetWaitHook(&CountWait);
        windowWaits = 0;
        otherWaits = 0;
        proxy.SetDelay(kReplyDelay);
        SyncRequest request;
        request.databasePath = sync.Path();
        request.password = password;
        request.today = kToday;
        SyncThread run(request);

        // The user stores an hour now and then for as long as the run goes
        // on, each on another day and hour. The days lie before the sync's
        // range, so that the run's work stays as planned; the file's lock
        // is one for every day.
        struct Store {
            QDate day;
            int hour;
            QString text;
            qint64 openMs;
            qint64 doneMs;
        };
        std::vector<Store> stores;
        QElapsedTimer runFor;
        runFor.start();
        while (run.Running()) {
            QVERIFY2(runFor.elapsed() < 100000, "the sync is still running after 100 s");
            const int n = int(stores.size());
            Store store{QDate(2025, 6, 2).addDays(n), n % 24, QStringLiteral("Typed while syncing %1").arg(n), 0, 0};
            QElapsedTimer took;
            took.start();
            result.reset();
            desk.window->OpenEditorAt(store.day, store.hour);
            store.openMs = took.elapsed();
            QVERIFY2(editor, qPrintable(notice.texts.join('\n')));
            QCOMPARE(editor->DayKeyText(), store.day.toString(QStringLiteral("yyyyMMdd")));
            QTest::keyClicks(editor->NoteEdit(), store.text);
            took.restart();
            QTest::mouseClick(editor->DoneButton(), Qt::LeftButton);
            store.doneMs = took.elapsed();
            QVERIFY2(result, qPrintable(QStringLiteral("store %1: the editor stayed open; asked: %2")
                                            .arg(n)
                                            .arg(busy.texts.join('\n'))));
            QCOMPARE(int(result->outcome), int(EditorResult::Outcome::Stored));
            stores.push_back(store);
            QTRY_VERIFY(!editor);
            QTest::qWait(kStoreEveryMs);
        }
        SqliteDb::SetWaitHook(nullptr);

        const auto longest = [&](qint64 Store::*field) {
            return std::max_element(stores.begin(), stores.end(),
                                    [field](const Store& a, const Store& b) { return a.*field < b.*field; });
        };
        QStringList waits;
        for (const Store& store : stores)
            waits << QString::number(store.doneMs);
        qInfo().noquote() << QStringLiteral("DONE stored %1 times during a sync of %2 ms; the longest took %3 ms "
                                            "(opening: %4 ms); SQLite waited for a lock %5 times on the window's "
                                            "thread, %6 times on the sync's; DONE in ms: %7")
                                 .arg(stores.size())
                                 .arg(run.TookMs())
                                 .arg(stores.empty() ? -1 : longest(&Store::doneMs)->doneMs)
                                 .arg(stores.empty() ? -1 : longest(&Store::openMs)->openMs)
                                 .arg(windowWaits.load())
                                 .arg(otherWaits.load())
                                 .arg(waits.join(' '));

        // The run was slow, and went on for 20 stores and more.
        QVERIFY2(proxy.HeldPieces() > 0, "nothing went through the proxy");
        QVERIFY2(stores.size() >= 20, qPrintable(QStringLiteral("only %1 stores while the sync ran").arg(stores.size())));
        for (const Store& store : stores)
            QVERIFY2(store.doneMs < kDoneWithinMs,
                     qPrintable(QStringLiteral("DONE on %1 %2:00 took %3 ms")
                                    .arg(store.day.toString(Qt::ISODate))
                                    .arg(store.hour)
                                    .arg(store.doneMs)));
        // Never told the file was busy, nor asked anything else.
        QCOMPARE(busy.texts, QStringList());
        QCOMPARE(conflict.texts, QStringList());
        QCOMPARE(notice.texts, QStringList());
        QCOMPARE(warnings.Lines(), QStringList());

        // The run ended as it would have without the user.
        QCOMPARE(int(run.Outcome().end), int(SyncEnd::Synced));
        QCOMPARE(run.Outcome().summary, QStringLiteral("Synced: 40 pulled, 3 pushed, 1 deleted, 0 pending."));

        // Every hour typed is in the file, and the run's work is done on
        // both sides.
        for (const Store& store : stores)
            QCOMPARE(sync.At(store.day, store.hour + 1).text, store.text);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(sync.At(firstPhoneDay.addDays(i), 14).text, QStringLiteral("Phone event %1").arg(i));
        QCOMPARE(sync.At(deletedDay, PlannedSlot(5)).text, QString());
        for (int day : {0, 1}) {
            const QByteArray there = onServer(kToday.addDays(day), PlannedSlot(day)).data;
            QVERIFY2(there.contains("moved to the afternoon"), there.constData());
        }
        QVERIFY(onServer(newNoteDay, 20).data.contains("Call the garage back"));
        QCOMPARE(phone.CalendarQuery(calendar, QDateTime(), QDateTime(), false).size(), kPlanned - 1 + 40 + 1);
    }
};

QTEST_MAIN(TestEditorUnderSync)
#include "test_editor_under_sync.moc"
