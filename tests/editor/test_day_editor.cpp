/*
 * Tests for the day editor. It is driven with real widgets and simulated mouse and key input,
 * against a planner file that init builds fresh in a temporary directory for each test. Fakes
 * stand in for the calendar host, the file dialog, the retry and conflict prompts and the notices.
 * They hand out scripted answers and record what the editor asked and left behind. Helpers read
 * and write the planner table through their own record sets, standing in for the month view and
 * for another program on the same file, and count rows with raw SQL. A test opens the editor
 * either through Open, as the calendar would, or through a real CalendarWindow built by
 * StartCalendar. It acts on the editor, waits for the QPointer to turn null, then checks stored
 * fields, prompts, log lines and what the host got back.
 */
#include "editor/day_editor.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_calendar_host.h"
#include "fakes/fake_prompts.h"
#include "log_capture.h"

#include "calendar/calendar_window.h"
#include "widgets/picture_box.h"

#include "db/data_control.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"
#include "system/fonts.h"
#include "system/termination_signals.h"
#include "widgets/tab_strip.h"
#include "widgets/twips.h"
#include "widgets/wait_cursor.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using Fields = QMap<QString, QVariant>;

// A calendar window on the test's file with its clock at the start of March
// 1996.
struct Calendar : CalendarDesk {
    explicit Calendar(const QDir& directory)
        : CalendarDesk(QDateTime(QDate(1996, 3, 1), QTime(10, 0)), directory) {}
};

// Tells whether a stored field holds an entry. A field whose name parses as a whole number is
// taken as an alarm flag and counts only when its value is nonzero. Any other field counts
// whenever its value is non-null and not empty. For example ("11", 0) is no entry and ("11", 1) is
// one, while ("p3", "") is none and ("p3", "x") is one.
bool IsEntry(const QString& field, const QVariant& value)
{
    // Null and empty values are never entries, whatever the field, so an alarm field left unset is
    // caught here before the number test.
    if (value.isNull() || value.toString().isEmpty())
        return false;
    bool alarm = false;
    // Only toInt's ok flag is used. It is set when the whole name is a number, such as "9" or
    // "16", and stays false for names like "a8" or "Program9".
    field.toInt(&alarm);
    return !alarm || value.toLongLong() != 0;
}

// Pixels of the day's cell in the month view that belong to its "X": red,
// or cyan where the highlight has inverted the cell.
int DayMarkPixels(CalendarWindow& window, int day)
{
    // The cell's row and column select the grid lines around it: PixelY(row - 1) and PixelY(row)
    // are read as the lines above and below, and PixelX likewise as those to the left and right.
    const GridCell cell = window.Grid().CellOfDay(day);
    PictureBox& dayGrid = window.DayGrid();
    const QImage& image = dayGrid.Image();
    int count = 0;
    // Only pixels strictly between the two lines are scanned, so the lines themselves never count.
    // With lines at y = 40 and y = 60, rows 41 to 59 are read.
    for (int y = dayGrid.PixelY(cell.row - 1) + 1; y < dayGrid.PixelY(cell.row); ++y) {
        for (int x = dayGrid.PixelX(cell.column - 1) + 1; x < dayGrid.PixelX(cell.column); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Both tests leave room for shades near pure red and its inverse, cyan. A pixel
            // outside both ranges adds nothing to the count.
            const bool red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
            const bool cyan = c.red() < 60 && c.green() > 200 && c.blue() > 200;
            count += red || cyan ? 1 : 0;
        }
    }
    // Callers compare only against zero or "more than zero", never an exact size, so the shape of
    // the mark does not matter.
    return count;
}

}  // namespace

// Runs under QTEST_MAIN with real widgets shown. Each test slot gets its own directory, planner
// file, host and freshly reset fakes from init.
class TestDayEditor : public QObject {
    Q_OBJECT

private:
    // Recreated in init and destroyed in cleanup, so the test's planner file and any side files
    // written beside it start from nothing each time.
    std::unique_ptr<QTemporaryDir> dir_;
    // Stands in for the calendar window. path names the planner file. visible, alarmTimerEnabled,
    // results and refreshes show what the editor does when it hands the calendar back. failRefresh
    // makes that refresh fail.
    std::unique_ptr<FakeCalendarHost> host_;
    // answer is what Browse returns, an empty optional meaning Cancel; filters records the filter
    // string the editor passed.
    FakeFileDialog dialog_;
    // answers queues the replies, true meaning Retry. texts and cursors record each question asked
    // and the cursor showing at that moment.
    FakeRetryPrompt prompt_;
    // answers queues true for Overwrite or false for Back to the Editor; texts holds each conflict
    // question as shown.
    FakeConflictPrompt conflict_;
    // Collects each notice's text, such as the reason a day could not be opened.
    FakeNotice notice_;
    // A QPointer turns null once the editor is deleted, which is how WaitClosed and the QTRY
    // checks learn that a close has finished; a plain pointer would be left dangling.
    QPointer<DayEditor> editor_;
    // What the editor opened last told when it closed.
    std::optional<EditorResult> result_;

    // What the calendar window does before it loads the editor.
    DayEditor* Open(const QDate& day, std::optional<int> hour = std::nullopt)
    {
        host_->visible = false;
        host_->alarmTimerEnabled = false;
        // Cleared so that a test reading result_ sees only what this editor reported, never the
        // result of one opened earlier.
        result_.reset();
        // Load returns null when the day cannot be opened, as failedOpeningGivesTheCalendarBack
        // expects. The request pairs the day with an optional hour.
        editor_ = DayEditor::Load(*host_, {day, hour}, dialog_, {prompt_, conflict_, notice_});
        if (editor_)
            connect(editor_, &DayEditor::Closed, this, [this](const EditorResult& result) { result_ = result; });
        return editor_;
    }

    DayEditor* OpenMarch14()
    {
        // The 14th is the day most tests seed, and they read it back under the key "19960314".
        return Open(QDate(1996, 3, 14));
    }

    // Starts the calendar on the test's file, handing days to the editor as
    // the program wires it.
    void StartCalendar(Calendar& calendar)
    {
        CalendarCommands commands;
        // Here the real CalendarWindow is the host, not the fake. Hiding, the alarm timer and the
        // refresh are the window's own, and editor_ still tracks each editor it opens, for example
        // on a double-click.
        commands.loadEditor = [this, &calendar](const EditorRequest& request) -> QWidget* {
            editor_ = DayEditor::Load(*calendar.window, request, dialog_, {prompt_, conflict_, notice_});
            return editor_;
        };
        // Used when the calendar's session ends. It relies on the widget handed back being the
        // DayEditor that loadEditor made.
        commands.closeEditorUnattended = [](QWidget* editor) { qobject_cast<DayEditor*>(editor)->CloseUnattended(); };
        // The commands are handed to the calendar before StartUp starts it on the test's file.
        calendar.Build(std::move(commands));
        calendar.StartUp();
    }

    void ChooseTab(int index)
    {
        TabStrip* strip = editor_->HourTabs();
        // Clicks the centre of the tab's own rectangle, then requires the selection to have moved.
        // A conflict prompt can refuse the switch, so aTabChoiceAsksTooAndCanStay clicks by hand
        // instead of calling this.
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->TabRect(index).center());
        QCOMPARE(strip->SelectedIndex(), index);
    }

    void Press(QPushButton* button)
    {
        // A left click at the button's centre. With the double-click interval at zero it is never
        // taken as part of a double-click.
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void WaitClosed()
    {
        // Polls with events running until the QPointer is null, so a deferred delete of the editor
        // can take place.
        QTRY_VERIFY(editor_.isNull());
    }

    void TickAlarm()
    {
        QCheckBox* box = editor_->AlarmCheck();
        // Clicks 6 pixels in from the left edge, halfway down, instead of at the widget's centre.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    void SeedDay(const QString& key, const Fields& fields)
    {
        // A record set of its own over the planner table, so the seeded row is written without the
        // editor being involved.
        DataControl data;
        data.SetDatabaseName(host_->path);
        data.SetRecordSource("planner");
        data.Refresh();
        Recordset& records = data.Recordset();
        // AddNew starts one new row. Date takes the key string, such as "19960314", and each named
        // field takes its value.
        records.AddNew();
        records.Fields("Date").SetValue(key);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            records.Fields(it.key()).SetValue(it.value());
        // Update is the step that writes the row. Without it nothing reaches the file.
        records.Update();
    }

    // The day's record as the month view finds it, or nothing.
    std::optional<Fields> StoredDay(const QString& key)
    {
        DataControl data;
        data.SetDatabaseName(host_->path);
        data.SetRecordSource("planner");
        data.Refresh();
        Recordset& records = data.Recordset();
        // Starts from the first record so FindFirst searches the whole set. DayCriteria builds the
        // match on the day key.
        records.MoveFirst();
        records.FindFirst(DayCriteria(key));
        // With no match the caller gets nullopt, not an empty map, so a missing day and a day with
        // no entries stay distinguishable.
        if (records.NoMatch())
            return std::nullopt;
        Fields fields;
        // Copies every field, Date included, so two reads can be compared whole, as
        // entriesAreStoredAndMarked does.
        for (const QString& name : records.FieldNames())
            fields[name] = records.FieldValue(name);
        return fields;
    }

    // Another program, on its own record set over the same file.
    void ChangeElsewhere(const QString& key, const Fields& fields)
    {
        // A DataControl unrelated to the one inside the editor. The editor learns of this change
        // only when it reads the file again.
        DataControl other;
        other.SetDatabaseName(host_->path);
        other.SetRecordSource("planner");
        other.Refresh();
        Recordset& records = other.Recordset();
        records.MoveFirst();
        records.FindFirst(DayCriteria(key));
        // If the day is missing, QVERIFY fails the test and returns from this helper, so callers
        // must seed the day first.
        QVERIFY(!records.NoMatch());
        // An empty map means the other program deletes the day's whole record.
        if (fields.isEmpty()) {
            records.Delete();
            return;
        }
        // Edit then Update changes only the named fields and leaves the rest of the row as it was.
        records.Edit();
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            records.Fields(it.key()).SetValue(it.value());
        records.Update();
    }

    void ReplaceText(const QString& text)
    {
        // Ctrl+A selects the whole note, so the typed text replaces it instead of being added to
        // it.
        QTest::keyClick(editor_->NoteEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor_->NoteEdit(), text);
    }

    int RecordCount()
    {
        // Counts every row of the planner table with SQL, whatever day it holds. A new day opened
        // in the editor already adds one, as newDayLeftEmptyLeavesNoRecord shows.
        SqliteDb db(host_->path, SqliteDb::Mode::ReadWrite);
        SqliteStatement count(db, "SELECT count(*) FROM planner");
        count.Step();
        return int(count.ColumnInt64(0));
    }

    // Every field but "Date" is empty except the ones named.
    void VerifyOnlyEntries(const Fields& stored, const Fields& expected)
    {
        // Date is skipped. Each named field must match as a string, so an expected 1 matches an
        // alarm stored as 1, and a note's "\r\n" must be stored as such. Every other field must
        // fail IsEntry.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (it.key() == "Date")
                continue;
            if (expected.contains(it.key()))
                QCOMPARE(it.value().toString(), expected[it.key()].toString());
            else
                QVERIFY2(!IsEntry(it.key(), it.value()), qPrintable(it.key() + " = " + it.value().toString()));
        }
    }

    QList<int> MarkedTabs()
    {
        QList<int> marked;
        // 24 tabs, one per entry of kHourSlots. A tab counts as marked when it carries a picture.
        for (int i = 0; i < 24; ++i)
            if (editor_->HourTabs()->HasTabPicture(i))
                marked << i;
        return marked;
    }

    void VerifyCalendarGivenBack()
    {
        // Open turned both off. Every way of closing, including failed stores and failed openings,
        // must turn them back on.
        QVERIFY(host_->visible);
        QVERIFY(host_->alarmTimerEnabled);
        // The calendar heard what the editor tells once closed.
        QCOMPARE(host_->results.size(), 1);
        QVERIFY(result_);
        // The host heard the same day, outcome and changed flag as the Closed signal carried, and
        // heard it exactly once.
        QCOMPARE(host_->results.first().day, result_->day);
        QCOMPARE(host_->results.first().outcome, result_->outcome);
        QCOMPARE(host_->results.first().changed, result_->changed);
        // Exactly one refresh attempt. A refresh that failed still counts, which
        // closingRunsEveryStep relies on.
        QCOMPARE(host_->refreshes, 1);
    }

private slots:
    void initTestCase()
    {
        // Installed once for the whole run, before any editor is made.
        InstallFontSubstitutes();
        // A click on an editor just shown is taken for the end of the
        // double-click that opened it; these tests click at once.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    }

    void init()
    {
        // Every test gets a new directory; the old one and all its files went away in cleanup.
        dir_ = std::make_unique<QTemporaryDir>();
        host_ = std::make_unique<FakeCalendarHost>();
        host_->path = DatabasePathIn(dir_->path());
        // The file must be reported ready, or the test stops here instead of running against a
        // file that may not exist.
        QVERIFY(PreparePlannerDatabase(host_->path, 7000, 6000).ok);
        // Assigning default-made fakes drops any answers still queued and any texts recorded by
        // the previous test.
        dialog_ = FakeFileDialog();
        prompt_ = FakeRetryPrompt();
        conflict_ = FakeConflictPrompt();
        notice_ = FakeNotice();
    }

    void cleanup()
    {
        // Deleting through data() does nothing when the editor has already closed and nulled the
        // pointer. It runs before host_ and the directory go, so no open editor outlives the host
        // it was loaded with or its file.
        delete editor_.data();
        host_.reset();
        dir_.reset();
    }

    void windowFollowsTheDesign()
    {
        QVERIFY(OpenMarch14());
        QCOMPARE(editor_->windowTitle(), QString("Quorvale v1.02"));
        // The size is given in twips and converted. Setting the minimum and maximum to the same
        // size is what fixes the window against resizing.
        const QSize client(TwipsToPixels(7320), TwipsToPixels(4635));
        QCOMPARE(editor_->size(), client);
        QCOMPARE(editor_->minimumSize(), client);
        QCOMPARE(editor_->maximumSize(), client);
        // Neither the minimise nor the maximise button is offered.
        QVERIFY(!(editor_->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(editor_->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(editor_->isVisible());

        // Centred on the screen: as much room on either side, an odd pixel
        // left over going to the left and the top.
        const QRect screen = editor_->screen()->geometry();
        const QRect frame = editor_->frameGeometry();
        // Left margin minus right margin. A screen running from 0 to 1919 with a frame from 660 to
        // 1260 leaves 660 pixels on the left and 659 on the right, so leftOver is 1 and passes; 2
        // or -1 would fail.
        const int leftOver = (frame.left() - screen.left()) - (screen.right() - frame.right());
        const int aboveOver = (frame.top() - screen.top()) - (screen.bottom() - frame.bottom());
        QVERIFY2(leftOver == 0 || leftOver == 1, qPrintable(QString::number(leftOver)));
        QVERIFY2(aboveOver == 0 || aboveOver == 1, qPrintable(QString::number(aboveOver)));

        TabStrip* strip = editor_->HourTabs();
        // 24 hour tabs in rows of 6 makes four rows, each tab captioned from kHourSlots in the
        // same order.
        QCOMPARE(strip->Tabs(), 24);
        QCOMPARE(strip->TabsPerRow(), 6);
        for (int i = 0; i < 24; ++i)
            QCOMPARE(strip->TabCaption(i), QString(kHourSlots[i].caption));
        // Every control is whole inside the window and clear of the others:
        // the hours above the note, the note above the command line, the
        // command line above the day's row.
        const QList<QWidget*> controls{strip, editor_->NoteEdit(), editor_->CommandLineEdit(),
                                       editor_->BrowseButton(), editor_->DateLabel(), editor_->AlarmCheck(),
                                       editor_->DeleteButton(), editor_->DoneButton()};
        // Each control must lie wholly inside the client rectangle and intersect no other. Every
        // pair is checked both ways, and a control is never compared with itself.
        for (QWidget* control : controls) {
            QVERIFY2(editor_->rect().contains(control->geometry()), qPrintable(control->objectName()));
            for (QWidget* other : controls)
                QVERIFY2(control == other || !control->geometry().intersects(other->geometry()),
                         qPrintable(control->objectName() + " overlaps " + other->objectName()));
        }
        // A strict less-than: a control whose bottom touches the next one's top already fails.
        QVERIFY(strip->geometry().bottom() < editor_->NoteEdit()->geometry().top());
        QVERIFY(editor_->NoteEdit()->geometry().bottom() < editor_->CommandLineEdit()->geometry().top());
        const QList<QWidget*> dayRow{editor_->DateLabel(), editor_->AlarmCheck(), editor_->DoneButton()};
        for (QWidget* control : dayRow)
            QVERIFY(editor_->CommandLineEdit()->geometry().bottom() < control->geometry().top());
        QVERIFY(editor_->DeleteButton()->geometry().right() < editor_->DoneButton()->geometry().left());
        QCOMPARE(editor_->NoteEdit()->palette().color(QPalette::Base), QColor(255, 255, 192));
        // The blanks after the dots are part of the Browse caption and must match exactly.
        QCOMPARE(editor_->BrowseButton()->text(), QString("...    "));
        QCOMPARE(editor_->DoneButton()->text(), QString("DONE"));
        QCOMPARE(editor_->DeleteButton()->text(), QString("DEL"));
        QCOMPARE(editor_->AlarmCheck()->text(), QString("Alarm"));
        QCOMPARE(editor_->AlarmCheck()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // The date label is 15.75 points and bold.
        QCOMPARE(editor_->DateLabel()->font().pointSizeF(), 15.75);
        QVERIFY(editor_->DateLabel()->font().bold());
    }

    void openingTakesTheRequest_data()
    {
        QTest::addColumn<QDate>("day");
        // -1 in this column means no hour; the test turns it into an empty optional.
        QTest::addColumn<int>("hour");  // -1 for none
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("tab");
        // The key is the day written as year, month and day digits. The tab is the requested hour,
        // with 0 for 12:00am.
        QTest::newRow("3:00pm") << QDate(1996, 3, 14) << 15 << "March 14, 1996" << "19960314" << 15;
        QTest::newRow("12:00am") << QDate(1996, 3, 14) << 0 << "March 14, 1996" << "19960314" << 0;
        // No hour, or hour 24, which lies past the last tab index 23, leaves the editor on tab 8.
        QTest::newRow("no hour") << QDate(2000, 2, 29) << -1 << "February 29, 2000" << "20000229" << 8;
        QTest::newRow("an hour past the day") << QDate(1996, 3, 14) << 24 << "March 14, 1996" << "19960314" << 8;
        // Days outside the calendar's year slider still open normally.
        QTest::newRow("before the year slider") << QDate(1975, 6, 15) << 9 << "June 15, 1975" << "19750615" << 9;
        QTest::newRow("after the year slider") << QDate(2045, 6, 15) << -1 << "June 15, 2045" << "20450615" << 8;
    }

    void openingTakesTheRequest()
    {
        QFETCH(QDate, day);
        QFETCH(int, hour);
        QFETCH(QString, caption);
        QFETCH(QString, key);
        QFETCH(int, tab);

        QVERIFY(Open(day, hour < 0 ? std::nullopt : std::optional<int>(hour)));
        QCOMPARE(editor_->DateLabel()->text(), caption);
        QCOMPARE(editor_->DayKeyText(), key);
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), tab);
        QVERIFY(!editor_->DayChanged());
        // Freshly opened, nothing has changed, and the day had no record.
        QVERIFY(editor_->NewRecord());
        // Yet the day has a record already: opening a new day writes one, and closing it unchanged
        // removes it again.
        QVERIFY(StoredDay(key));
        QVERIFY(!host_->visible);
    }

    void opensOnTheHourItEdits_data()
    {
        QTest::addColumn<Fields>("entries");
        QTest::addColumn<int>("hour");  // -1 for none
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("commandLine");
        // Only the alarm field "16" is set. An alarm alone does not choose the opening hour, so
        // the editor stays on tab 8.
        QTest::newRow("no entry: 8:00am") << Fields{{"16", 1}} << -1 << 8 << "" << "";
        // With "p2" and "Program20" seeded, the editor opens on tab 14, showing "lunch" and an
        // empty command line.
        QTest::newRow("first hour with a note") << Fields{{"p2", "lunch"}, {"Program20", "backup"}} << -1 << 14
                                                << "lunch" << "";
        // A command line alone also chooses the hour. The editor opens on tab 3 showing "sync" and
        // an empty note, even though "p9" holds a note.
        QTest::newRow("first hour with a command line") << Fields{{"Program4", "sync"}, {"p9", "call"}} << -1 << 3
                                                        << "" << "sync";
        // A requested hour wins over an earlier entered one. Hour 15 opens tab 15 on "meeting"
        // although "a8" holds text.
        QTest::newRow("the alarm's hour") << Fields{{"a8", "early"}, {"p3", "meeting"}} << 15 << 15 << "meeting"
                                          << "";
    }

    void opensOnTheHourItEdits()
    {
        QFETCH(Fields, entries);
        QFETCH(int, hour);
        QFETCH(int, tab);
        QFETCH(QString, text);
        QFETCH(QString, commandLine);
        SeedDay("19960314", entries);

        QVERIFY(Open(QDate(1996, 3, 14), hour < 0 ? std::nullopt : std::optional<int>(hour)));
        QVERIFY(!editor_->NewRecord());
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), tab);
        QCOMPARE(editor_->NoteEdit()->toPlainText(), text);
        QCOMPARE(editor_->CommandLineEdit()->text(), commandLine);
        // The box must be checked exactly when the opened tab's alarm field was seeded as 1.
        QCOMPARE(editor_->AlarmCheck()->isChecked(), entries.value(kHourSlots[tab].alarmField).toInt() == 1);
    }

    void newDayLeftEmptyLeavesNoRecord_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("DONE") << "done";
        QTest::newRow("title bar") << "close";
        QTest::newRow("tab chosen, then DONE") << "tab";
        QTest::newRow("alarm ticked and cleared") << "alarm";
        QTest::newRow("Tab pressed in the note box") << "tab key";
    }

    void newDayLeftEmptyLeavesNoRecord()
    {
        QFETCH(QString, how);
        QVERIFY(OpenMarch14());
        QVERIFY(editor_->NewRecord());
        // The new day's record already exists while the editor is open.
        QCOMPARE(RecordCount(), 1);

        if (how == "tab") {
            // Choosing another tab before DONE must not count as a change.
            ChooseTab(3);
        } else if (how == "tab key") {
            // Tab, then Shift+Tab, in the note box must neither put a tab into the note nor count
            // as an edit.
            QTest::keyClick(editor_->NoteEdit(), Qt::Key_Tab);
            QTest::keyClick(editor_->NoteEdit(), Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(!editor_->DayChanged());
        } else if (how == "alarm") {
            // Ticked on tab 8, the alarm survives a trip to tab 3 and back, and is then cleared.
            // The day ends empty but counts as changed.
            TickAlarm();
            ChooseTab(3);
            ChooseTab(8);
            QVERIFY(editor_->AlarmCheck()->isChecked());
            TickAlarm();
        }
        // "close" goes through QWidget::close, as the title bar does, rather than DONE. Both
        // routes must end the same way.
        if (how == "close")
            editor_->close();
        else
            Press(editor_->DoneButton());
        WaitClosed();

        // The record made when the day was opened is gone.
        QCOMPARE(RecordCount(), 0);
        QVERIFY(result_);
        QCOMPARE(result_->outcome, EditorResult::Outcome::Unchanged);
        // A click on the alarm flag is an entry, even one taken back.
        QCOMPARE(result_->changed, how == "alarm");
        VerifyCalendarGivenBack();
    }

    void entriesAreStoredAndMarked()
    {
        QVERIFY(OpenMarch14());
        // A new day opens on tab 8.
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), 8);
        QTest::keyClicks(editor_->NoteEdit(), "first line");
        // Typing alone marks the day changed, before any tab switch.
        QVERIFY(editor_->DayChanged());
        QTest::keyClick(editor_->NoteEdit(), Qt::Key_Return);
        QTest::keyClicks(editor_->NoteEdit(), "second line");

        ChooseTab(10);
        QCOMPARE(editor_->NoteEdit()->toPlainText(), QString());
        // Tab 8 is marked once it is left. The Return typed into the note is stored as "\r\n" and
        // shown as "\n" when reopened.
        QCOMPARE(MarkedTabs(), QList<int>{8});
        TickAlarm();

        ChooseTab(15);
        // An alarm alone adds no marker: leaving tab 10 with only its alarm ticked keeps the list
        // at {8}.
        QCOMPARE(MarkedTabs(), QList<int>{8});
        QTest::keyClicks(editor_->CommandLineEdit(), "backup --all");
        ChooseTab(3);
        // Leaving tab 15 marks it, for its command line.
        QCOMPARE(MarkedTabs(), (QList<int>{8, 15}));
        Press(editor_->DoneButton());
        WaitClosed();
        VerifyCalendarGivenBack();

        // The month view finds the day, so it carries its mark.
        const std::optional<Fields> stored = StoredDay("19960314");
        QVERIFY(stored);
        QCOMPARE(RecordCount(), 1);
        // The note of tab 8 goes to "a8", the alarm of tab 10 to "11", and the command line of tab
        // 15 to "Program16". Every other field must be empty.
        VerifyOnlyEntries(*stored, {{"a8", "first line\r\nsecond line"}, {"11", 1}, {"Program16", "backup --all"}});

        QVERIFY(OpenMarch14());
        QVERIFY(!editor_->NewRecord());
        QCOMPARE(MarkedTabs(), (QList<int>{8, 15}));
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), 8);
        // Reopened, the editor lands on tab 8, the first entered hour, and shows the stored line
        // break as "\n".
        QCOMPARE(editor_->NoteEdit()->toPlainText(), QString("first line\nsecond line"));
        ChooseTab(10);
        QVERIFY(editor_->AlarmCheck()->isChecked());
        Press(editor_->DoneButton());
        WaitClosed();
        // Closing without a change leaves every field as it was, Date included.
        QCOMPARE(StoredDay("19960314"), stored);
    }

    void typingKeepsTheRestOfTheNote_data()
    {
        QTest::addColumn<QString>("note");
        // Each row holds a note with characters that an edit could mangle: a no-break space, a
        // line separator, a tab, CJK, right-to-left text and a character outside the basic plane.
        QTest::newRow("no-break space") << QString::fromUtf8("10\u00A0am");
        QTest::newRow("line separator") << QString::fromUtf8("first\u2028second");
        QTest::newRow("tab") << QString("to do:\tcall");
        QTest::newRow("CJK") << QString::fromUtf8("\u4F1A\u8B70");
        QTest::newRow("right to left") << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD");
        QTest::newRow("emoji") << QString::fromUtf8("cake \U0001F382");
        QTest::newRow("all, over lines") << QString::fromUtf8(
            "10\u00A0am\r\nfirst\u2028second\r\n\tcall \u4F1A\u8B70 \u05E9\u05DC\u05D5\u05DD \U0001F382");
    }

    // A note written by another program or pasted keeps every character when
    // only one key is typed at its end.
    void typingKeepsTheRestOfTheNote()
    {
        QFETCH(QString, note);
        SeedDay("19960314", {{"a8", note}});
        QVERIFY(OpenMarch14());
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), 8);
        // The cursor goes to the end, so the single key press appends to the note.
        editor_->NoteEdit()->moveCursor(QTextCursor::End);
        QTest::keyClick(editor_->NoteEdit(), '!');
        Press(editor_->DoneButton());
        WaitClosed();
        // The stored text must be the seeded text plus '!'. No character, line break or surrogate
        // pair may change on the way in or out.
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), note + '!');
    }

    void emptiedHourKeepsItsMarkerUntilClosed()
    {
        SeedDay("19960314", {{"p1", "gone soon"}});
        QVERIFY(OpenMarch14());
        // "p1" opens the editor on tab 13.
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), 13);
        QTest::keyClick(editor_->NoteEdit(), Qt::Key_A, Qt::ControlModifier);
        // Select all, then Delete, empties the note.
        QTest::keyClick(editor_->NoteEdit(), Qt::Key_Delete);
        ChooseTab(0);
        // The emptied tab keeps its marker while the editor stays open.
        QCOMPARE(MarkedTabs(), QList<int>{13});
        Press(editor_->DoneButton());
        WaitClosed();

        // The record stays, with no entries left in it.
        QVERIFY(StoredDay("19960314"));
        QVERIFY(OpenMarch14());
        // Reopened, no tab is marked.
        QCOMPARE(MarkedTabs(), QList<int>{});
    }

    void singleEntryKeepsTheDay_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        // Each row names the field where the one entry on tab 8 must land: "Program9" for a
        // command line, "9" for the alarm.
        QTest::newRow("new day, command line typed") << false << "type" << "Program9" << QVariant("backup");
        QTest::newRow("new day, alarm ticked") << false << "alarm" << "9" << QVariant(1);
        // A browsed path containing a blank is stored in double quotes.
        QTest::newRow("new day, command line browsed") << false << "browse" << "Program9"
                                                       << QVariant("\"/opt/my tools/run\"");
        QTest::newRow("existing day, command line typed") << true << "type" << "Program9" << QVariant("backup");
        QTest::newRow("existing day, alarm ticked") << true << "alarm" << "9" << QVariant(1);
    }

    void singleEntryKeepsTheDay()
    {
        QFETCH(bool, existing);
        QFETCH(QString, entry);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        Fields seeded;
        if (existing) {
            seeded = {{"p11", "late"}};
            SeedDay("19960314", seeded);
        }

        QVERIFY(OpenMarch14());
        ChooseTab(8);
        if (entry == "type") {
            QTest::keyClicks(editor_->CommandLineEdit(), "backup");
        } else if (entry == "alarm") {
            TickAlarm();
        } else {
            // The fake dialog returns this path when Browse is pressed.
            dialog_.answer = "/opt/my tools/run";
            Press(editor_->BrowseButton());
        }
        Press(editor_->DoneButton());
        WaitClosed();
        QVERIFY(result_);
        // A single entry is enough for the day to be stored.
        QCOMPARE(result_->outcome, EditorResult::Outcome::Stored);
        QCOMPARE(result_->day, QDate(1996, 3, 14));

        const std::optional<Fields> stored = StoredDay("19960314");
        QVERIFY(stored);
        // Expected: whatever was seeded, plus the single entry.
        seeded[field] = value;
        VerifyOnlyEntries(*stored, seeded);
    }

    void delRemovesTheWholeDay_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("existing day") << true;
        QTest::newRow("new day") << false;
    }

    void delRemovesTheWholeDay()
    {
        QFETCH(bool, existing);
        // The 13th is seeded as a neighbour that DEL must leave alone.
        SeedDay("19960313", {{"a9", "the day before"}});
        if (existing)
            SeedDay("19960314", {{"a12", "midnight"}, {"p11", "late"}, {"Program5", "sync"}, {"7", 1}});

        QVERIFY(OpenMarch14());
        // Text typed just before DEL is thrown away with the day.
        QTest::keyClicks(editor_->NoteEdit(), "more");
        Press(editor_->DeleteButton());
        WaitClosed();

        QVERIFY(!StoredDay("19960314"));
        QVERIFY(StoredDay("19960313"));
        // Only the 13th's row is left.
        QCOMPARE(RecordCount(), 1);
        QVERIFY(result_);
        QCOMPARE(result_->outcome, EditorResult::Outcome::Deleted);
        // DEL counts as a change, even on a day that was new.
        QVERIFY(result_->changed);
        VerifyCalendarGivenBack();
    }

    void browse_data()
    {
        QTest::addColumn<std::optional<QString>>("chosen");
        QTest::addColumn<QString>("commandLine");
        // Cancel, an empty optional, leaves the typed text as it was.
        QTest::newRow("cancelled") << std::optional<QString>() << "keep me";
        QTest::newRow("plain path") << std::optional<QString>("/usr/bin/tool") << "/usr/bin/tool";
        // A path with a blank is put in double quotes; a plain path is not.
        QTest::newRow("path with a blank") << std::optional<QString>("/home/me/My Files/a.txt")
                                           << "\"/home/me/My Files/a.txt\"";
    }

    void browse()
    {
        QFETCH(std::optional<QString>, chosen);
        QFETCH(QString, commandLine);
        QVERIFY(OpenMarch14());
        QTest::keyClicks(editor_->CommandLineEdit(), "keep me");
        dialog_.answer = chosen;
        Press(editor_->BrowseButton());
        // The filter string is passed exactly as written, separators included.
        QCOMPARE(dialog_.filters, QStringList{"All Files (*.*)|*.*|"});
        QCOMPARE(editor_->CommandLineEdit()->text(), commandLine);
    }

    void closingRunsEveryStep()
    {
        // The host's refresh will fail while the editor closes. The test checks that this one
        // failed step neither stops the store nor keeps the calendar hidden.
        host_->failRefresh = true;
        QVERIFY(OpenMarch14());
        QTest::keyClicks(editor_->NoteEdit(), "kept");
        LogCapture log;
        Press(editor_->DoneButton());
        WaitClosed();
        VerifyCalendarGivenBack();
        // The note was stored despite the failed refresh.
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("kept"));
        // Exactly one line, naming the step, the day key and the failure.
        QCOMPARE(log.lines, QStringList{"quorvale.store: closing: refresh the calendar's records abandoned for day "
                                        "19960314: refresh failed"});
    }

    void abandonedStoreLeavesALine()
    {
        SeedDay("19960314", {{"a8", "old"}});
        QVERIFY(OpenMarch14());
        QTest::keyClicks(editor_->NoteEdit(), "new");
        // The table goes away behind the editor's back: SQLite refuses the store.
        {
            SqliteDb db(host_->path, SqliteDb::Mode::ReadWrite);
            // Dropping the table while the editor holds the day makes its store fail with a SQLite
            // error.
            db.Exec("DROP TABLE planner");
        }
        LogCapture log;
        Press(editor_->DoneButton());  // the prompt's answer is Discard
        WaitClosed();
        // One retry question was asked.
        QCOMPARE(prompt_.texts.size(), 1);
        QCOMPARE(log.lines.size(), 1);
        // The line starts with the step and the day key and ends with SQLite's own message.
        QVERIFY2(log.lines[0].startsWith("quorvale.store: closing: store the day abandoned for day 19960314: "),
                 qPrintable(log.lines[0]));
        QVERIFY2(log.lines[0].endsWith("no such table: planner"), qPrintable(log.lines[0]));
        VerifyCalendarGivenBack();
    }

    void fullDiskAsksBeforeEntriesAreLost_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("Retry after room was made") << true;
        QTest::newRow("Discard") << false;
    }

    void fullDiskAsksBeforeEntriesAreLost()
    {
        QFETCH(bool, retry);
        SeedDay("19960314", {{"a8", "old"}});
        QVERIFY(OpenMarch14());
        // The cursor goes to the end, so " and new" turns the note into "old and new".
        editor_->NoteEdit()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor_->NoteEdit(), " and new");
        // Longer than a page, so the store needs a page the file may not add.
        const QString note = "old and new " + QString(6000, 'x');
        // note.mid(11) drops the first 11 characters, "old and new", leaving a blank and the 6000
        // x's. The note box then holds exactly note.
        editor_->NoteEdit()->insertPlainText(note.mid(11));
        // A page limit of 1, set on the editor's own connection, makes the store fail with
        // "database or disk is full".
        editor_->Planner().Database().Exec("PRAGMA max_page_count = 1");

        // One answer, for the one question this DONE should raise.
        prompt_.answers = {retry};
        Press(editor_->DoneButton());
        QCOMPARE(prompt_.texts.size(), 1);
        QVERIFY2(prompt_.texts[0].contains("March 14, 1996"), qPrintable(prompt_.texts[0]));
        QVERIFY2(prompt_.texts[0].contains("database or disk is full"), qPrintable(prompt_.texts[0]));
        // Nothing of the failed store reached the file.
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("old"));
        if (!retry) {
            // Discard: the closing goes on and gives the calendar back.
            WaitClosed();
            QVERIFY(host_->visible);
            QVERIFY(host_->alarmTimerEnabled);
            return;
        }
        // Retry: the editor stays open with what was typed, the calendar hidden.
        QVERIFY(!editor_.isNull());
        QCOMPARE(editor_->NoteEdit()->toPlainText(), note);
        QVERIFY(!host_->visible);

        // Raising the limit lets the second DONE store the note.
        editor_->Planner().Database().Exec("PRAGMA max_page_count = 1000000");
        Press(editor_->DoneButton());
        WaitClosed();
        // The second DONE asks nothing new.
        QCOMPARE(prompt_.texts.size(), 1);
        QVERIFY(host_->visible);
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), note);
    }

    void anotherProgramsChangeIsNotOverwrittenSilently_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("Overwrite") << true;
        QTest::newRow("Back to the Editor") << false;
    }

    void anotherProgramsChangeIsNotOverwrittenSilently()
    {
        QFETCH(bool, overwrite);
        SeedDay("19960314", {{"a8", "old"}});
        QVERIFY(OpenMarch14());
        ReplaceText("mine");
        // The other program's text holds a CRLF line break.
        ChangeElsewhere("19960314", {{"a8", "theirs\r\nsecond line"}});

        conflict_.answers = {overwrite};
        Press(editor_->DoneButton());
        // Exactly one conflict question is asked, and no retry question.
        QCOMPARE(conflict_.texts.size(), 1);
        const QString question = conflict_.texts[0];
        // The question names the hour and the date and shows the other text with "\r\n" turned
        // into "\n".
        QVERIFY2(question.contains("8:00am") && question.contains("March 14, 1996"), qPrintable(question));
        QVERIFY2(question.contains("theirs\nsecond line"), qPrintable(question));
        QVERIFY(prompt_.texts.isEmpty());

        if (!overwrite) {
            // Back in the editor, with the text as typed and the file as the
            // other program left it.
            QVERIFY(!editor_.isNull());
            QCOMPARE(editor_->NoteEdit()->toPlainText(), QString("mine"));
            QVERIFY(!host_->visible);
            // Going back to the editor stores nothing.
            QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("theirs\r\nsecond line"));
            // The other program's text has been shown: "DONE" now stores over it.
            Press(editor_->DoneButton());
            // No second question is asked.
            QCOMPARE(conflict_.texts.size(), 1);
        }
        WaitClosed();
        // Either way, "mine" ends up in the file.
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("mine"));
        QVERIFY(host_->visible);
    }

    void aTabChoiceAsksTooAndCanStay()
    {
        SeedDay("19960314", {{"a8", "old"}});
        QVERIFY(OpenMarch14());
        ReplaceText("mine");
        ChangeElsewhere("19960314", {{"a8", "theirs"}});
        TabStrip* strip = editor_->HourTabs();
        // Clicked by hand rather than through ChooseTab. With no answer queued, the conflict
        // prompt's reply keeps the editor on tab 8, which would fail ChooseTab's own check.
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->TabRect(10).center());
        QCOMPARE(conflict_.texts.size(), 1);
        QCOMPARE(strip->SelectedIndex(), 8);
        QCOMPARE(editor_->NoteEdit()->toPlainText(), QString("mine"));
        // Once the other program's text has been shown, choosing the tab again asks nothing and
        // stores "mine".
        ChooseTab(10);
        QCOMPARE(conflict_.texts.size(), 1);
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("mine"));
    }

    void changesOfDifferentFieldsAreBothKept()
    {
        SeedDay("19960314", {{"a8", "old"}, {"p3", "meeting"}});
        QVERIFY(OpenMarch14());
        ReplaceText("mine");
        TickAlarm();
        // The other program changes "p3" and "Program9", while the editor changed "a8" and the
        // alarm "9".
        ChangeElsewhere("19960314", {{"p3", "moved"}, {"Program9", "theirs"}});
        Press(editor_->DoneButton());
        WaitClosed();
        // No question is asked, because the two sides changed different fields.
        QVERIFY(conflict_.texts.isEmpty());
        VerifyOnlyEntries(StoredDay("19960314").value_or(Fields{}),
                          {{"a8", "mine"}, {"9", 1}, {"p3", "moved"}, {"Program9", "theirs"}});
    }

    void dayDeletedElsewhereIsStoredAgain_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("existing day deleted by DEL") << true;
        QTest::newRow("new day closed empty elsewhere") << false;
    }

    void dayDeletedElsewhereIsStoredAgain()
    {
        QFETCH(bool, existing);
        Fields held;
        if (existing) {
            held = {{"a8", "old"}, {"p3", "meeting"}};
            SeedDay("19960314", held);
        }
        QVERIFY(OpenMarch14());
        ReplaceText("kept");
        // The other program deletes the day while the editor holds it.
        ChangeElsewhere("19960314", {});
        QVERIFY(!StoredDay("19960314"));

        Press(editor_->DoneButton());
        WaitClosed();
        // A day deleted elsewhere is written back without a question.
        QVERIFY(prompt_.texts.isEmpty());
        QVERIFY(conflict_.texts.isEmpty());
        QCOMPARE(RecordCount(), 1);
        // Expected: the editor's copy of the day with the new note. For an existing day, "meeting"
        // in "p3" comes back from that copy.
        held["a8"] = "kept";
        VerifyOnlyEntries(StoredDay("19960314").value_or(Fields{}), held);
        VerifyCalendarGivenBack();
    }

    void nothingToLoseAsksNothing()
    {
        // "DEL" makes the closing's store fail; that is no loss.
        QVERIFY(OpenMarch14());
        QTest::keyClicks(editor_->NoteEdit(), "gone");
        LogCapture log;
        // After DEL there is no retry question and no log line, and the typed text goes with the
        // day.
        Press(editor_->DeleteButton());
        WaitClosed();
        QVERIFY(prompt_.texts.isEmpty());
        QCOMPARE(log.lines, QStringList{});
        QVERIFY(!StoredDay("19960314"));
    }

    void failedOpeningGivesTheCalendarBack_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no file") << "file";
        QTest::newRow("no Date field") << "field";
    }

    void failedOpeningGivesTheCalendarBack()
    {
        QFETCH(QString, fault);
        if (fault == "file") {
            // A directory that does not exist, so the file cannot be opened.
            host_->path = dir_->filePath("missing/config.dat");
        } else {
            SqliteDb db(host_->path, SqliteDb::Mode::ReadWrite);
            // Renaming the Date column leaves a table in which the editor cannot look days up.
            db.Exec("ALTER TABLE planner RENAME COLUMN Date TO Datum");
        }
        // Load returns null.
        QVERIFY(!OpenMarch14());
        QTRY_VERIFY(editor_.isNull());
        QVERIFY(host_->visible);
        QVERIFY(host_->alarmTimerEnabled);
        // Nothing was typed, so there is nothing to ask about; the user is
        // told why no editor came.
        QVERIFY(prompt_.texts.isEmpty());
        QCOMPARE(notice_.texts.size(), 1);
        QVERIFY2(notice_.texts[0].startsWith("The day March 14, 1996 could not be opened: "), qPrintable(notice_.texts[0]));
        // The notice carries SQLite's message for the missing file, or one naming the Date field.
        QVERIFY2(notice_.texts[0].contains(fault == "file" ? "unable to open database file" : "Date"),
                 qPrintable(notice_.texts[0]));
    }

    void dayDeletedAndAddedAgainElsewhereTakesTheNote_data()
    {
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<bool>("asks");
        QTest::newRow("their new record leaves the hour empty") << QString() << false;
        QTest::newRow("their new record has its own text there") << QString("their 8am") << true;
    }

    void dayDeletedAndAddedAgainElsewhereTakesTheNote()
    {
        QFETCH(QString, theirs);
        QFETCH(bool, asks);
        SeedDay("19960314", {{"a8", "orig14"}});
        // A later day, so that the day added again gets a record of its own.
        SeedDay("19960315", {{"a8", "orig15"}});
        QVERIFY(OpenMarch14());
        editor_->NoteEdit()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor_->NoteEdit(), " typed");
        // Another program deletes the day and adds it again.
        ChangeElsewhere("19960314", {});
        // Their new record holds "other" in "a9" and, in the second row, their own text in "a8"
        // too.
        Fields added{{"a9", "other"}};
        if (!theirs.isEmpty())
            added["a8"] = theirs;
        SeedDay("19960314", added);

        // If asked, the answer is Overwrite.
        conflict_.answers = {true};
        Press(editor_->DoneButton());
        WaitClosed();
        // A question comes only when their new record has text of its own in the hour being
        // stored.
        QVERIFY2(conflict_.texts.size() == (asks ? 1 : 0), qPrintable(conflict_.texts.join("|")));
        if (asks)
            QVERIFY2(conflict_.texts[0].contains("their 8am"), qPrintable(conflict_.texts[0]));
        // One record for the day, holding both programs' notes.
        QCOMPARE(RecordCount(), 2);
        // Two rows, the 14th and the 15th. The typed note is stored on their new record next to
        // "other".
        VerifyOnlyEntries(StoredDay("19960314").value_or(Fields{}), {{"a8", "orig14 typed"}, {"a9", "other"}});
    }

    void aThirdClickDoesNotReachTheEditor()
    {
        // The editor opens centred over the calendar; a triple-click's third
        // press lands where "DEL" now is.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(400);
        // Back restores the zero interval as it leaves scope, even when a QVERIFY returns from
        // this test early.
        struct Back {
            ~Back() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(0); }
        } back;
        SeedDay("19960314", {{"a8", "keep me"}});
        Calendar desk(dir_->path());
        StartCalendar(desk);
        CalendarWindow& window = *desk.window;

        const GridCell cell = window.Grid().CellOfDay(14);
        PictureBox& dayGrid = window.DayGrid();
        // The middle of the 14th's cell, mapped into the calendar window's coordinates.
        const QPoint at = dayGrid.mapTo(&window, QPoint((dayGrid.PixelX(cell.column - 1) + dayGrid.PixelX(cell.column)) / 2,
                                                    (dayGrid.PixelY(cell.row - 1) + dayGrid.PixelY(cell.row)) / 2));
        QWindow* calendar = window.windowHandle();
        bool delPressedEarly = false;
        bool delPressedLater = false;
        // The double-click's release, then a third click while the editor
        // that the double-click opened is up.
        QTimer::singleShot(0, this, [&] { QTest::mouseRelease(calendar, Qt::LeftButton, {}, at); });
        // 150 ms later, inside the 400 ms interval, a click on DEL must not reach the editor,
        // which stays visible.
        QTimer::singleShot(150, this, [&] {
            QVERIFY(editor_);
            QPushButton* del = editor_->DeleteButton();
            const QPoint on = del->mapTo(editor_, del->rect().center());
            QTest::mousePress(editor_->windowHandle(), Qt::LeftButton, {}, on);
            QTest::mouseRelease(editor_->windowHandle(), Qt::LeftButton, {}, on);
            delPressedEarly = true;
            QVERIFY(editor_);
            QVERIFY(editor_->isVisible());
            // Once the double-click interval is over, a click is a click.
            QTimer::singleShot(400, this, [&, on] {
                QVERIFY(editor_);
                QTest::mousePress(editor_->windowHandle(), Qt::LeftButton, {}, on);
                QTest::mouseRelease(editor_->windowHandle(), Qt::LeftButton, {}, on);
                delPressedLater = true;
            });
        });
        // A click, then a double-click, on the 14th. The double-click opens the editor, while the
        // posted release and the timed clicks run as events are processed.
        QTest::mousePress(calendar, Qt::LeftButton, {}, at);
        QTest::mouseRelease(calendar, Qt::LeftButton, {}, at);
        QTest::mouseDClick(calendar, Qt::LeftButton, {}, at);
        // QTRY_VERIFY keeps events running, so both timers fire while it polls.
        QTRY_VERIFY(delPressedLater);
        QVERIFY(delPressedEarly);
        WaitClosed();
        // The later click was "DEL" for the 14th.
        QVERIFY(!StoredDay("19960314"));
    }

    void aLockedFileShowsTheWaitThenTheUsualQuestion()
    {
        InstallWaitCursor();
        SeedDay("19960314", {{"a8", "old"}});
        QVERIFY(OpenMarch14());
        ReplaceText("new");
        {
            // Another program holds the file for longer than the wait.
            SqliteDb other(host_->path, SqliteDb::Mode::ReadWrite);
            // An exclusive transaction holds the file locked for longer than the editor waits.
            other.Exec("BEGIN EXCLUSIVE");
            // Retry is queued, so the editor stays open.
            prompt_.answers = {true};
            Press(editor_->DoneButton());
            QCOMPARE(prompt_.texts.size(), 1);
            QVERIFY2(prompt_.texts[0].contains("database is locked"), qPrintable(prompt_.texts[0]));
            // The wait cursor was showing when the question came up.
            QCOMPARE(prompt_.cursors, QList<int>{int(Qt::WaitCursor)});
            QVERIFY(!editor_.isNull());
            // The lock is released before the second DONE.
            other.Exec("ROLLBACK");
        }
        // The busy cursor goes as soon as the window's events run again.
        QTRY_VERIFY(!QGuiApplication::overrideCursor());
        Press(editor_->DoneButton());
        WaitClosed();
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("new"));
    }

    void anEndingSessionStoresOrKeepsTheNote_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("nothing in the way") << QString();
        QTest::newRow("another program changed the hour") << QString("conflict");
        QTest::newRow("the disk is full") << QString("full");
    }

    void anEndingSessionStoresOrKeepsTheNote()
    {
        QFETCH(QString, obstacle);
        SeedDay("19960314", {{"a8", "old"}});
        QVERIFY(OpenMarch14());
        ReplaceText("typed before the logout");
        if (obstacle == "conflict")
            ChangeElsewhere("19960314", {{"a8", "theirs"}});
        if (obstacle == "full") {
            // The same full-file setup as in fullDiskAsksBeforeEntriesAreLost.
            editor_->NoteEdit()->insertPlainText(QString(6000, 'x'));
            editor_->Planner().Database().Exec("PRAGMA max_page_count = 1");
        }
        // Taken before closing, so the side file can be matched against it.
        const QString typed = editor_->NoteEdit()->toPlainText();
        LogCapture log;
        // Closes with nobody there to answer and reports true.
        QVERIFY(editor_->CloseUnattended());
        WaitClosed();
        // Nobody is there to answer a question.
        QVERIFY(prompt_.texts.isEmpty());
        QVERIFY(conflict_.texts.isEmpty());
        VerifyCalendarGivenBack();

        // Side files are written beside config.dat and found by their name pattern.
        const QStringList kept = QDir(dir_->path()).entryList({"config.dat.unsaved-*.txt"}, QDir::Files);
        // With nothing in the way, the note is stored and neither a side file nor a log line
        // appears.
        if (obstacle.isEmpty()) {
            QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), typed);
            QVERIFY(kept.isEmpty());
            QCOMPARE(log.lines, QStringList{});
            return;
        }
        // With an obstacle, the file keeps the other program's text or the old one, and the typed
        // note goes to exactly one side file.
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(),
                 QString(obstacle == "conflict" ? "theirs" : "old"));
        QCOMPARE(kept.size(), 1);
        // Named by the calendar's clock, as every time the program keeps.
        QCOMPARE(kept[0], QStringLiteral("config.dat.unsaved-20261214-235958.txt"));
        QFile file(dir_->filePath(kept[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The side file, read as UTF-8, names the day and the hour and holds the typed text.
        QVERIFY2(text.contains("March 14, 1996") && text.contains("8:00am"), qPrintable(text));
        QVERIFY2(text.contains(typed), qPrintable(text.left(200)));
        QCOMPARE(log.lines.size(), 1);
        // A single log line names the side file.
        QVERIFY2(log.lines[0].contains(kept[0]), qPrintable(log.lines[0]));
    }

    void aTerminationSignalEndsTheRunAsExitDoes()
    {
        Calendar calendar(dir_->path());
        StartCalendar(calendar);
        CalendarWindow& window = *calendar.window;
        // An unusual width, so finding it in the reg table proves the ending run wrote it.
        window.SetWidth(7777);
        TerminationSignals terminations;
        // The test goes on only if the handler for termination signals is in place.
        QVERIFY(terminations.IsInstalled());
        int received = 0;
        connect(&terminations, &TerminationSignals::Received, this, [&](int number) {
            QCOMPARE(number, SIGTERM);
            ++received;
            // Ends the session as the program's exit path does, which closes the open editor
            // unattended.
            window.EndSession();
        });
        // The 14th is selected, so OpenDayEditor opens that day.
        window.Grid().SelectedDay = 14;
        // Runs once the editor is up. It types into the note, then raises SIGTERM in this process.
        QTimer::singleShot(0, this, [&] {
            QVERIFY(editor_);
            QTest::keyClicks(editor_->NoteEdit(), "half a thought");
            ::raise(SIGTERM);
        });
        window.OpenDayEditor();
        QTRY_COMPARE(received, 1);
        QTRY_VERIFY(editor_.isNull());
        // The half-typed note was stored when the session ended.
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("half a thought"));
        SqliteDb db(host_->path, SqliteDb::Mode::ReadWrite);
        SqliteStatement reg(db, "SELECT \"Width\" FROM reg");
        QVERIFY(reg.Step());
        // The width set earlier was written to the reg table when the run ended.
        QCOMPARE(reg.Column(0).toDouble(), 7777.0);
    }

    void calendarWindowHandsOverAndMarksTheDay()
    {
        Calendar calendar(dir_->path());
        StartCalendar(calendar);
        CalendarWindow& window = *calendar.window;
        window.Grid().SelectedDay = 14;
        // Redrawn first, so the test sees that the 14th has no mark before the edit.
        window.RedrawMonthView();
        QCOMPARE(DayMarkPixels(window, 14), 0);

        // The editor's events run once OpenDayEditor has returned; its
        // closing ends the hand-over.
        QTimer::singleShot(0, this, [&] {
            QVERIFY(editor_);
            QVERIFY(!window.isVisible());
            QCOMPARE(editor_->DateLabel()->text(), QString("March 14, 1996"));
            QTest::keyClicks(editor_->NoteEdit(), "dentist");
            Press(editor_->DoneButton());
        });
        window.OpenDayEditor();
        // The hand-over is over once no editor or dialog is open.
        QTRY_VERIFY(!window.IsEditorOrDialogOpen());
        QVERIFY(window.isVisible());
        // The calendar's alarm timer runs again.
        QVERIFY(Named<QTimer>(window, "AlarmTimer").isActive());
        // The stored day now carries its mark; the 15th has none.
        QVERIFY(DayMarkPixels(window, 14) > 0);
        QCOMPARE(DayMarkPixels(window, 15), 0);
        QCOMPARE(StoredDay("19960314").value_or(Fields{}).value("a8").toString(), QString("dentist"));

        // This time DEL is pressed, which must remove the mark.
        QTimer::singleShot(0, this, [&] { Press(editor_->DeleteButton()); });
        window.OpenDayEditor();
        QTRY_VERIFY(!window.IsEditorOrDialogOpen());
        QVERIFY(window.isVisible());
        QCOMPARE(DayMarkPixels(window, 14), 0);
        QVERIFY(!StoredDay("19960314"));
        // Waits until the editor is deleted, before cleanup runs.
        WaitClosed();
    }

    void keysChooseHoursAndCloseAsDone_data()
    {
        QTest::addColumn<int>("doneKey");
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return);
        // Ctrl with either Return or the keypad's Enter.
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Enter);
    }

    void keysChooseHoursAndCloseAsDone()
    {
        QFETCH(int, doneKey);
        QVERIFY(OpenMarch14());
        editor_->activateWindow();
        // Key clicks sent to the window reach the editor only once it is active.
        QVERIFY(QTest::qWaitForWindowActive(editor_));
        TabStrip* strip = editor_->HourTabs();
        const int start = strip->SelectedIndex();
        // The note box's accessible name carries the caption of the chosen hour.
        QCOMPARE(editor_->NoteEdit()->accessibleName(), QString("Note, ") + kHourSlots[start].caption);
        ReplaceText("Dentist");

        // The next hour is a tab choice: the hour left is stored.
        QTest::keyClick(editor_->windowHandle(), Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(strip->SelectedIndex(), start + 1);
        QCOMPARE(editor_->NoteEdit()->toPlainText(), QString());
        QCOMPARE(editor_->NoteEdit()->accessibleName(), QString("Note, ") + kHourSlots[start + 1].caption);
        const std::optional<Fields> stored = StoredDay("19960314");
        QVERIFY(stored);
        QCOMPARE(stored->value(kHourSlots[start].textField).toString(), QString("Dentist"));
        QCOMPARE(MarkedTabs(), QList<int>{start});

        // Ctrl+PageUp goes back and shows the stored note again.
        QTest::keyClick(editor_->windowHandle(), Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(strip->SelectedIndex(), start);
        QCOMPARE(editor_->NoteEdit()->toPlainText(), QString("Dentist"));

        // Escape is not a third way to close.
        QTest::keyClick(editor_->windowHandle(), Qt::Key_Escape);
        // Escape does not close the editor.
        QVERIFY(editor_->isVisible());

        QTest::keyClick(editor_->windowHandle(), Qt::Key(doneKey), Qt::ControlModifier);
        WaitClosed();
        VerifyCalendarGivenBack();
        // Ctrl+Return or Ctrl+Enter closes the editor with the note kept.
        QCOMPARE(StoredDay("19960314")->value(kHourSlots[start].textField).toString(), QString("Dentist"));
    }

    void controlsAreNamedForScreenReaders()
    {
        QVERIFY(OpenMarch14());
        const auto name = [](QObject* object) {
            return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
        };
        QCOMPARE(name(editor_->CommandLineEdit()), QString("Program Command Line"));
        QCOMPARE(name(editor_->AlarmCheck()), QString("Alarm"));
        QCOMPARE(name(editor_->NoteEdit()), QString("Note, ") + kHourSlots[editor_->HourTabs()->SelectedIndex()].caption);

        QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(editor_->HourTabs());
        // The strip is exposed as a page-tab list with 24 page-tab children, each with the strip
        // as its parent.
        QCOMPARE(strip->role(), QAccessible::PageTabList);
        QCOMPARE(strip->childCount(), 24);
        QStringList tabs, selected;
        for (int i = 0; i < strip->childCount(); ++i) {
            QAccessibleInterface* tab = strip->child(i);
            QCOMPARE(tab->role(), QAccessible::PageTab);
            QCOMPARE(tab->parent(), strip);
            tabs << tab->text(QAccessible::Name);
            if (tab->state().selected)
                selected << tab->text(QAccessible::Name);
        }
        QStringList captions;
        for (const HourSlot& slot : kHourSlots)
            captions << slot.caption;
        QCOMPARE(tabs, captions);
        // Exactly one tab reads as selected, the one the strip has chosen.
        QCOMPARE(selected, QStringList{captions[editor_->HourTabs()->SelectedIndex()]});
    }
};

// QTEST_MAIN builds a full application, which real windows and widgets need.
QTEST_MAIN(TestDayEditor)
#include "test_day_editor.moc"
