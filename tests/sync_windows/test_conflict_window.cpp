/*
 * Tests for the conflict window, each run against a planner file that a Desk builds: most tests
 * plant pending hours directly with MakePending, and settledOnARealServer makes them with real
 * sync runs against a Radicale server. Each test makes a desk, opens SyncConflictWindow on
 * desk.Path(), usually shows it, acts with keys or clicks, and then checks the list rows, the
 * status label, the HourSettled signal and what the desk now stores. main gives the application
 * one offscreen screen at 192 dpi with high-DPI scaling off, and initTestCase checks that this
 * density arrived. The radicale_ server is created on first use, shared by every data row of that
 * test and released in cleanupTestCase.
 */
#include "sync_windows/conflict_window.h"

#include "db/sqlite_db.h"
#include "ical/icalendar_export.h"
#include "ical/note_uid.h"
#include "store/day_store.h"
#include "store/sync_conflict.h"
#include "store/sync_state.h"
#include "sync/dav_client.h"
#include "sync/sync_run.h"

#include "ical/planner_file.h"
#include "log_capture.h"
#include "offscreen_screen.h"
#include "sync/dav_servers.h"
#include "sync/sync_desk.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// The fixed date each Desk::Sync passes on, one day before kDay, so every sync run gets the same
// date.
const QDate kToday(2026, 12, 14);
const QDate kDay(2026, 12, 15);
const QString kHere = QStringLiteral("Lunch with Bo");
const QString kThere = QStringLiteral("Lunch at noon");
// The note expected after Keep both: this computer's text, a CRLF, then the server's, here "Lunch
// with Bo\r\nLunch at noon".
const QString kBoth = kHere + QStringLiteral("\r\n") + kThere;

// A desk whose pending hours can be made directly, as a sync run leaves them.
class Desk : public SyncDesk {
public:
    using SyncDesk::SyncDesk;

    // An hour changed differently here and on the server, as a sync run
    // leaves it: the note here, the server's copy waiting in its link.
    // An empty text on either side stands for a deleted note.
    void MakePending(const QDate& day, int slot, const QString& here, const QString& there, bool hereAlarm = false,
                     bool thereAlarm = false)
    {
        // The command "order-food" is stored with every planted hour so tests can check that
        // settling leaves the command alone.
        Set(day, slot, here, hereAlarm, QStringLiteral("order-food"));
        // The file is opened read-write and the sync tables are prepared here, because a desk that
        // never synced has none (see fileNeverSynced).
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        PrepareSyncTables(db);
        SyncItem item;
        // The uid comes from NoteUid(day, slot), the same value settledOnARealServer uses to name
        // the event on a server, so the link belongs to that hour.
        item.uid = QString::fromUtf8(NoteUid(day, slot));
        item.href = QStringLiteral("/alice/cal/") + item.uid + QStringLiteral(".ics");
        item.etag = QStringLiteral("\"1\"");
        item.day = day;
        item.slot = slot;
        // The last agreed text is "Lunch", which differs from both sides, so the hour counts as
        // changed both here and there.
        item.baseText = QStringLiteral("Lunch");
        item.pending = true;
        item.thereText = there;
        item.thereAlarm = thereAlarm;
        // A deleted server copy keeps no etag; otherwise the waiting copy's etag "2" is newer than
        // the linked "1".
        item.thereEtag = there.isEmpty() ? QString() : QStringLiteral("\"2\"");
        WriteSyncItem(db, item);
    }

    // Pins every run to kToday so results do not depend on when the test runs.
    SyncOutcome Sync(const QString& password) const { return SyncDesk::Sync(password, kToday); }
};

// Returns the hour, this computer's and the server's columns of a row, or an empty list for a
// missing row, so value(1) then gives an empty string instead of failing.
QStringList RowTexts(const QTreeWidget& list, int row)
{
    const QTreeWidgetItem* item = list.topLevelItem(row);
    if (!item)
        return {};
    return {item->text(0), item->text(1), item->text(2)};
}

// KeepBoth breaks out of the switch to the final return, so every path returns a button.
QPushButton* ButtonOf(const SyncConflictWindow& window, ConflictChoice choice)
{
    switch (choice) {
    case ConflictChoice::KeepHere:
        return window.KeepHereButton();
    case ConflictChoice::KeepThere:
        return window.KeepThereButton();
    case ConflictChoice::KeepBoth:
        break;
    }
    return window.KeepBothButton();
}

// A failed QVERIFY returns only from this helper, but the test is still recorded as failed.
void ShowAndWait(SyncConflictWindow& window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

}  // namespace

// The "Sync Conflicts" window on a real planner file: what it lists, what
// each choice writes, and that Escape changes nothing.
class TestConflictWindow : public QObject {
    Q_OBJECT

private:
    // Made on first use by settledOnARealServer and kept for its later rows; reset in
    // cleanupTestCase.
    std::unique_ptr<DavServer> radicale_;
    // Raised once per row so each row gets its own calendar, "conflicts-1/", "conflicts-2/" and so
    // on.
    int calendars_ = 0;

private slots:
    void initTestCase()
    {
        // The phone's event below is 11:00 UTC: noon here.
        qputenv("TZ", "Europe/Berlin");
        // Confirms that the 192 dpi screen main set up is the one the application sees.
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 192.0);
    }

    void cleanupTestCase() { radicale_.reset(); }

    // Slot n is shown as the hour that starts at n - 1: slot 13 is 12:00pm, slot 9 is 8:00am and
    // slot 24 is 11:00pm. A CRLF in a note shows as a line break, an alarm adds an "(alarm)" line,
    // and an empty side reads "(deleted)".
    void listsEachPendingHour()
    {
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, QStringLiteral("Lunch with Bo\r\nbring the map"), kThere);
        // Deleted here, with an alarm on the server's copy.
        desk.MakePending(kDay.addDays(1), 9, QString(), QStringLiteral("Dentist"), false, true);
        // The last slot of the day, deleted on the server, with an alarm here.
        desk.MakePending(kDay.addDays(2), 24, QStringLiteral("Late call"), QString(), true);
        SyncConflictWindow window(desk.Path());
        ShowAndWait(window);

        QTreeWidget* list = window.PendingList();
        QCOMPARE(list->objectName(), QStringLiteral("PendingHours"));
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(RowTexts(*list, 0), (QStringList{QStringLiteral("Tuesday, December 15, 2026  12:00pm"),
                                                  QStringLiteral("Lunch with Bo\nbring the map"), kThere}));
        QCOMPARE(RowTexts(*list, 1), (QStringList{QStringLiteral("Wednesday, December 16, 2026  8:00am"),
                                                  QStringLiteral("(deleted)"), QStringLiteral("Dentist\n(alarm)")}));
        QCOMPARE(RowTexts(*list, 2), (QStringList{QStringLiteral("Thursday, December 17, 2026  11:00pm"),
                                                  QStringLiteral("Late call\n(alarm)"), QStringLiteral("(deleted)")}));
        const QTreeWidgetItem* header = list->headerItem();
        QCOMPARE(header->text(1), QStringLiteral("This computer's"));
        QCOMPARE(header->text(2), QStringLiteral("The server's"));
        // While any hour waits, the status label stays empty.
        QVERIFY(window.Status()->text().isEmpty());
        // A note of two lines shows both: its row is two lines high.
        QVERIFY(list->visualItemRect(list->topLevelItem(0)).height() >= 2 * list->fontMetrics().lineSpacing());
    }

    void keyboardAndScreenReader()
    {
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, kHere, kThere);
        SyncConflictWindow window(desk.Path());
        ShowAndWait(window);
        // Focus is only checked once the window is active, since a widget takes keyboard focus
        // only in the active window.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QCOMPARE(window.PendingList()->accessibleName(), QStringLiteral("Pending hours"));
        // The buttons in the expected Tab order, each with the object name, text and accessible
        // name it must carry; the accessible name equals the visible text.
        const struct {
            QPushButton* button;
            const char* name;
            const char* text;
        } buttons[] = {
            {window.KeepHereButton(), "KeepHere", "Keep this computer's"},
            {window.KeepThereButton(), "KeepThere", "Keep the server's"},
            {window.KeepBothButton(), "KeepBoth", "Keep both"},
        };
        for (const auto& expected : buttons) {
            QCOMPARE(expected.button->objectName(), QString::fromLatin1(expected.name));
            QCOMPARE(expected.button->text(), QString::fromLatin1(expected.text));
            QCOMPARE(expected.button->accessibleName(), QString::fromLatin1(expected.text));
            QVERIFY(expected.button->isEnabled());
        }
        // Keep both is the only default button, which is why Return on the list keeps both (see
        // keysOnTheList).
        QVERIFY(window.KeepBothButton()->isDefault());
        QVERIFY(!window.KeepHereButton()->isDefault());
        QVERIFY(!window.KeepThereButton()->isDefault());

        // The list first, its first hour current; then the buttons in the order read.
        QTRY_COMPARE(QApplication::focusWidget(), window.PendingList());
        QCOMPARE(window.PendingList()->currentItem(), window.PendingList()->topLevelItem(0));
        for (const auto& expected : buttons) {
            // Each Tab is sent to whatever holds focus now, so the order is checked one step at a
            // time from the list onwards.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), expected.button);
        }
    }

    // On a screen of twice the usual density every text is whole: each
    // control gets at least the room its text asks for, and the window
    // fits on the screen.
    void wholeAt192Dpi()
    {
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, kHere, kThere);
        SyncConflictWindow window(desk.Path());
        ShowAndWait(window);
        // The whole frame, title bar included, must fit in the screen's available area.
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(window.frameGeometry()));
        for (QPushButton* button : {window.KeepHereButton(), window.KeepThereButton(), window.KeepBothButton()}) {
            // The button's text is the failure message, so a failure names the button that was
            // cut.
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
            QVERIFY2(button->height() >= button->sizeHint().height(), qPrintable(button->text()));
            QVERIFY(window.rect().contains(button->geometry()));
        }
        QTreeWidget* list = window.PendingList();
        const QString hour = list->topLevelItem(0)->text(0);
        // The first column must be wide enough for the whole date and time, for example "Tuesday,
        // December 15, 2026  12:00pm".
        QVERIFY(list->columnWidth(0) >= list->fontMetrics().horizontalAdvance(hour));
        QVERIFY(list->visualItemRect(list->topLevelItem(0)).height() >= list->fontMetrics().height());
    }

    // Each row gives a key, whether the window is still shown afterwards, how many hours were
    // settled, and the note stored afterwards.
    void keysOnTheList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shownAfter");
        QTest::addColumn<int>("settledCount");
        QTest::addColumn<QString>("noteAfter");
        // Escape hides the window, settles nothing and leaves this computer's note in place.
        QTest::newRow("Escape decides later") << int(Qt::Key_Escape) << false << 0 << kHere;
        // Return presses the default Keep both button; the window stays open.
        QTest::newRow("Return keeps both") << int(Qt::Key_Return) << true << 1 << kBoth;
    }
    void keysOnTheList()
    {
        QFETCH(int, key);
        QFETCH(bool, shownAfter);
        QFETCH(int, settledCount);
        QFETCH(QString, noteAfter);
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, kHere, kThere);
        SyncConflictWindow window(desk.Path());
        QSignalSpy settled(&window, &SyncConflictWindow::HourSettled);
        ShowAndWait(window);
        QTest::keyClick(window.PendingList(), Qt::Key(key));
        QTRY_COMPARE(window.isVisible(), shownAfter);
        QTRY_COMPARE(settled.count(), settledCount);
        QCOMPARE(desk.At(kDay, 13).text, noteAfter);
        const std::vector<PendingHour> pending = desk.Pending();
        // Works out to one pending hour after Escape and none after Return.
        QCOMPARE(pending.size(), size_t(1 - settledCount));
        // After Escape the server's copy still waits in the link, unchanged.
        if (!pending.empty())
            QCOMPARE(pending[0].thereText, kThere);
    }

    void eachButtonSettlesTheCurrentHour_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("noteAfter");
        QTest::newRow("this computer's") << int(ConflictChoice::KeepHere) << kHere;
        QTest::newRow("the server's") << int(ConflictChoice::KeepThere) << kThere;
        QTest::newRow("both") << int(ConflictChoice::KeepBoth) << kBoth;
    }

    // The second of three hours settled: it alone leaves the list and
    // changes in the file, and the next hour becomes the current one.
    void eachButtonSettlesTheCurrentHour()
    {
        QFETCH(int, choice);
        QFETCH(QString, noteAfter);
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 10, QStringLiteral("Early"), QStringLiteral("Earlier"));
        desk.MakePending(kDay, 13, kHere, kThere);
        desk.MakePending(kDay, 16, QStringLiteral("Tea"), QStringLiteral("Coffee"));
        SyncConflictWindow window(desk.Path());
        QSignalSpy settled(&window, &SyncConflictWindow::HourSettled);
        ShowAndWait(window);
        QTreeWidget* list = window.PendingList();
        // The middle hour, slot 13, is made current before the click, so the test shows that the
        // buttons act on the current row and not on the first one.
        list->setCurrentItem(list->topLevelItem(1));

        QTest::mouseClick(ButtonOf(window, ConflictChoice(choice)), Qt::LeftButton);
        QTRY_COMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(settled.count(), 1);
        QCOMPARE(settled.at(0).at(0).toDate(), kDay);
        QCOMPARE(settled.at(0).at(1).toInt(), 13);
        // The rows left are slots 10 and 16, shown as 9:00am and 3:00pm.
        QCOMPARE(RowTexts(*list, 0).at(0), QStringLiteral("Tuesday, December 15, 2026  9:00am"));
        QCOMPARE(RowTexts(*list, 1).at(0), QStringLiteral("Tuesday, December 15, 2026  3:00pm"));
        // The current row moves to the hour that followed the settled one, now at row 1.
        QCOMPARE(list->currentItem(), list->topLevelItem(1));

        const HourEntry hour = desk.At(kDay, 13);
        QCOMPARE(hour.text, noteAfter);
        // Only the note changes; the command planted by MakePending survives every choice.
        QCOMPARE(hour.command, QStringLiteral("order-food"));
        QCOMPARE(desk.At(kDay, 10).text, QStringLiteral("Early"));
        QCOMPARE(desk.At(kDay, 16).text, QStringLiteral("Tea"));
        QCOMPARE(desk.Pending().size(), size_t(2));
    }

    void lastHourSettledLeavesNothingToChoose()
    {
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, kHere, kThere);
        SyncConflictWindow window(desk.Path());
        ShowAndWait(window);
        QTest::mouseClick(window.KeepThereButton(), Qt::LeftButton);
        QTRY_COMPARE(window.PendingList()->topLevelItemCount(), 0);
        QCOMPARE(window.Status()->text(), QStringLiteral("No hour waits for a decision."));
        // With nothing left, all three buttons are disabled so no choice can act on an empty list.
        QVERIFY(!window.KeepHereButton()->isEnabled());
        QVERIFY(!window.KeepThereButton()->isEnabled());
        QVERIFY(!window.KeepBothButton()->isEnabled());
        QCOMPARE(desk.At(kDay, 13).text, kThere);
    }

    // A write the file refuses: the hour stays in the list and in the
    // file as it was, the window says so, and one log line says why.
    void refusedWriteKeepsTheHourWaiting()
    {
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, kHere, kThere);
        SyncConflictWindow window(desk.Path());
        QSignalSpy settled(&window, &SyncConflictWindow::HourSettled);
        ShowAndWait(window);
        {
            SqliteDb db(desk.Path(), SqliteDb::Mode::ReadWrite);
            // The trigger aborts every UPDATE on the planner table, so the settling write fails.
            // It is created after the window has already read the file, and the block closes this
            // connection before the click.
            db.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON planner BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        // Captures only the log lines written from here on, so the count covers the click alone.
        LogCapture log;
        QTest::mouseClick(window.KeepBothButton(), Qt::LeftButton);
        QTRY_COMPARE(window.Status()->text(), QStringLiteral("The hour could not be settled; it still waits."));
        QCOMPARE(settled.count(), 0);
        QCOMPARE(window.PendingList()->topLevelItemCount(), 1);
        // The button stays enabled so the same choice can be tried again.
        QVERIFY(window.KeepBothButton()->isEnabled());
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.at(0).contains(QStringLiteral("settling a sync conflict")), qPrintable(log.lines.at(0)));
        QCOMPARE(desk.At(kDay, 13).text, kHere);
        QCOMPARE(desk.Pending().size(), size_t(1));
    }

    // The note here edited after the window read it: the click writes
    // nothing, the hour is shown again with the new note, and the next
    // click settles what is now shown.
    void noteChangedSinceShownIsShownAgain()
    {
        Desk desk(QStringLiteral("desk"));
        desk.MakePending(kDay, 13, kHere, kThere);
        SyncConflictWindow window(desk.Path());
        QSignalSpy settled(&window, &SyncConflictWindow::HourSettled);
        ShowAndWait(window);
        const QString edited = QStringLiteral("Lunch with Bo and Al");
        // The note is edited behind the window's back, after it has listed the hour.
        desk.Set(kDay, 13, edited);

        QTest::mouseClick(window.KeepThereButton(), Qt::LeftButton);
        // The row is read again, and column 1 now shows the edited note rather than kHere.
        QTRY_COMPARE(RowTexts(*window.PendingList(), 0).value(1), edited);
        QCOMPARE(window.Status()->text(),
                 QStringLiteral("The hour changed since it was shown; look at it again before choosing."));
        QCOMPARE(settled.count(), 0);
        QCOMPARE(desk.At(kDay, 13).text, edited);
        QCOMPARE(desk.Pending().size(), size_t(1));

        QTest::mouseClick(window.KeepBothButton(), Qt::LeftButton);
        QTRY_COMPARE(settled.count(), 1);
        // Keep both now joins the edited note, not the one first shown, with the server's text.
        QCOMPARE(desk.At(kDay, 13).text, edited + QStringLiteral("\r\n") + kThere);
        QCOMPARE(window.Status()->text(), QStringLiteral("No hour waits for a decision."));
    }

    // A file that never synced has no conflicts, and no sync tables are made.
    void fileNeverSynced()
    {
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 13, kHere);
        // The window is built without being shown, and only a plain Set has touched the file.
        SyncConflictWindow window(desk.Path());
        QCOMPARE(window.PendingList()->topLevelItemCount(), 0);
        QCOMPARE(window.Status()->text(), QStringLiteral("No hour waits for a decision."));
        SqliteDb db(desk.Path(), SqliteDb::Mode::ReadOnly);
        // Opening the file read-only and finding no sync tables shows the window did not create
        // them.
        QVERIFY(!HasSyncTables(db));
    }

    // Three choices times four deletion cases make twelve rows.
    void settledOnARealServer_data()
    {
        QTest::addColumn<bool>("deletedHere");
        QTest::addColumn<bool>("deletedThere");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("noteAfter");  // here and on the server; "" for none
        // Expected notes per choice for the cases edited/edited, deleted here/edited there and
        // edited here/deleted there. Keep this computer's with a deletion here gives no note, Keep
        // the server's with a deletion there gives none, and Keep both keeps whichever side still
        // has text. Deleted on both sides always ends with no note.
        const struct {
            const char* name;
            ConflictChoice choice;
            QString editedEdited, deletedEdited, editedDeleted;
        } choices[] = {
            {"this computer's", ConflictChoice::KeepHere, kHere, QString(), kHere},
            {"the server's", ConflictChoice::KeepThere, kThere, kThere, QString()},
            {"both", ConflictChoice::KeepBoth, kBoth, kThere, kHere},
        };
        for (const auto& choice : choices) {
            QTest::addRow("edited/edited, %s", choice.name) << false << false << int(choice.choice)
                                                            << choice.editedEdited;
            QTest::addRow("deleted/edited, %s", choice.name) << true << false << int(choice.choice)
                                                             << choice.deletedEdited;
            QTest::addRow("edited/deleted, %s", choice.name) << false << true << int(choice.choice)
                                                             << choice.editedDeleted;
            QTest::addRow("deleted/deleted, %s", choice.name) << true << true << int(choice.choice) << QString();
        }
    }

    // A real pending hour from a real server, deleted on either side while
    // it waits, settled by a click: after the next sync the note is the
    // same here, on the server and on a second desk, and the command line
    // stays.
    void settledOnARealServer()
    {
        QFETCH(bool, deletedHere);
        QFETCH(bool, deletedThere);
        QFETCH(int, choice);
        QFETCH(QString, noteAfter);
        if (!radicale_)
            radicale_ = std::make_unique<DavServer>(DavServer::Kind::Radicale);
        // Without a runnable server the row is skipped, and the reason comes from Missing().
        if (!radicale_->Running())
            QSKIP(qPrintable(radicale_->Missing()));
        DavClient client(radicale_->Url(), radicale_->User(), radicale_->Password());
        // A fresh calendar per row, so no row sees events left by another.
        const QUrl calendar = radicale_->Home().resolved(QUrl(QStringLiteral("conflicts-%1/").arg(++calendars_)));
        client.MkCalendar(calendar, QStringLiteral("Conflicts %1").arg(calendars_));
        const QString password = radicale_->Password();
        const QString uid = QString::fromUtf8(NoteUid(kDay, 13));
        // The event lives at uid.ics in the calendar, the name the desk's sync uses for slot 13 of
        // kDay.
        const QUrl url = calendar.resolved(QUrl(uid + ".ics"));

        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 13, QStringLiteral("Lunch"), false, QStringLiteral("order-food"));
        desk.SetUp(calendar, radicale_->User());
        // The first sync pushes "Lunch" and links the hour to the server, so later edits on both
        // sides conflict.
        QCOMPARE(int(desk.Sync(password).end), int(SyncEnd::Synced));
        // Changed here after the link was made; the phone's edit below changes the same hour on
        // the server.
        desk.Set(kDay, 13, kHere);
        // The phone's edit: 11:00 UTC is noon in Berlin.
        client.Put(url,
                   QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:%1\r\n"
                                  "DTSTAMP:20261214T120000Z\r\nDTSTART:20261215T110000Z\r\nDURATION:PT1H\r\n"
                                  "SUMMARY:%2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                       .arg(uid, kThere)
                       .toUtf8(),
                   client.Get(url).etag);
        // The second sync sees both sides changed since "Lunch" and leaves exactly one hour
        // pending.
        QCOMPARE(desk.Sync(password).counts.pending, 1);
        if (deletedHere)
            desk.Set(kDay, 13, QString());
        // The server's copy is deleted using its current etag.
        if (deletedThere)
            client.Delete(url, client.Get(url).etag);
        // After the deletions, a third sync still ends with the hour pending rather than settling
        // it itself.
        QCOMPARE(int(desk.Sync(password).end), int(SyncEnd::Pending));

        SyncConflictWindow window(desk.Path());
        QSignalSpy settled(&window, &SyncConflictWindow::HourSettled);
        ShowAndWait(window);
        QCOMPARE(window.PendingList()->topLevelItemCount(), 1);
        QCOMPARE(RowTexts(*window.PendingList(), 0),
                 (QStringList{QStringLiteral("Tuesday, December 15, 2026  12:00pm"),
                              deletedHere ? QStringLiteral("(deleted)") : kHere,
                              deletedThere ? QStringLiteral("(deleted)") : kThere}));
        QTest::mouseClick(ButtonOf(window, ConflictChoice(choice)), Qt::LeftButton);
        QTRY_COMPARE(settled.count(), 1);
        QCOMPARE(window.PendingList()->topLevelItemCount(), 0);

        // The sync after the click must push or delete whatever the choice left, and end as
        // Synced.
        const SyncOutcome sent = desk.Sync(password);
        QVERIFY2(sent.end == SyncEnd::Synced, qPrintable(sent.summary));
        QCOMPARE(desk.At(kDay, 13).text, noteAfter);
        QCOMPARE(desk.At(kDay, 13).command, QStringLiteral("order-food"));
        const QList<DavResource> onServer = client.CalendarQuery(calendar, QDateTime(), QDateTime(), true);
        // The calendar must then hold no event when the note is empty, and exactly one otherwise.
        QCOMPARE(onServer.size(), noteAfter.isEmpty() ? 0 : 1);
        if (!noteAfter.isEmpty()) {
            // Folded or not, each kept line is in the server's copy.
            const QString data = QString::fromUtf8(onServer.at(0).data).remove(QStringLiteral("\r\n "));
            for (const QString& line : noteAfter.split(QStringLiteral("\r\n")))
                QVERIFY2(data.contains(line), qPrintable(data));
        }
        // A second desk reads the same note, and nothing waits any more.
        Desk second(QStringLiteral("second"));
        second.SetUp(calendar, radicale_->User());
        QCOMPARE(int(second.Sync(password).end), int(SyncEnd::Synced));
        QCOMPARE(second.At(kDay, 13).text, noteAfter);
        // One more sync on the first desk moves nothing, which shows the settled hour was fully
        // sent.
        QCOMPARE(desk.Sync(password).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        QVERIFY(desk.Pending().empty());
    }
};

int main(int argc, char** argv)
{
    // The directory lives until main returns, so the screen configuration written into it lasts
    // for the whole run.
    QTemporaryDir configDir;
    // One offscreen screen of 2560 by 1600 pixels at 192 dpi; if it cannot be set up, the run ends
    // with 2 before any application exists.
    if (!UseOneOffscreenScreen(configDir.path(), 2560, 1600, 192))
        return 2;
    // Unscaled, so that the density reaches the window as font sizes in
    // pixels rather than as a device pixel ratio.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // The environment is set before this line because QApplication reads the platform and scaling
    // settings when it is constructed.
    QApplication app(argc, argv);
    TestConflictWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_conflict_window.moc"
