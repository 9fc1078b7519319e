#include "reminders/alarm_monitor.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_process_start.h"
#include "fakes/fake_prompts.h"
#include "log_capture.h"
#include "reminders/program_launcher.h"
#include "reminders/todays_hour.h"
#include "system/alarm_notifier.h"
#include "system/process_start.h"

#include "calendar/calendar_window.h"
#include "calendar/grid_pixels.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "help/help_window.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/planner_database.h"
#include "system/beep.h"
#include "system/clock.h"
#include "system/single_instance.h"
#include "widgets/file_dialog.h"
#include "widgets/picture_box.h"
#include "widgets/slider.h"
#include "widgets/tab_strip.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QStyleHints>
#include <QtTest>

#include <functional>
#include <memory>

using namespace grid_pixels;

namespace {

QDateTime At(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// The program as main() wires it: a calendar window on its own file, the
// real day editor and the alarm monitor on its timer, with a set clock.
struct Desk : CalendarDesk {
    FakeFileDialog fileDialog;
    FakeRetryPrompt retry;
    FakeConflictPrompt conflict;
    FakeNotice notice;
    FakeNotifier notifier;
    std::unique_ptr<AlarmMonitor> monitor;
    QPointer<DayEditor> editor;
    // Every day editor asked for, in order.
    QList<EditorRequest> requests;

    // Runs as each editor starts to load.
    std::function<void()> beforeLoad;
    // What the launcher's timer runs, once a test sets it.
    std::function<void()> launcherTick;
    // The help window the Help command opened last.
    QPointer<HelpWindow> help;
    // The editor cannot be loaded: its loading raises.
    bool loadFails = false;

    // Without withEditor nothing is wired to load a day editor.
    explicit Desk(const QDateTime& now, bool withEditor = true) : CalendarDesk(now)
    {
        CalendarCommands commands;
        if (withEditor)
            commands.loadEditor = [this](const EditorRequest& request) -> QWidget* {
                if (beforeLoad)
                    beforeLoad();
                if (loadFails)
                    throw DatabaseError("unable to open database file");
                requests << request;
                editor = DayEditor::Load(*window, request, fileDialog, {retry, conflict, notice});
                return editor;
            };
        commands.alarmTick = [this] { monitor->Tick(); };
        commands.launcherTick = [this] {
            if (launcherTick)
                launcherTick();
        };
        commands.showHelp = [this] { help = HelpWindow::Load(*window); };
        Build(std::move(commands));
        monitor = std::make_unique<AlarmMonitor>(*window, *window, clock, beeper, &notifier);
        StartUp();
    }

    ~Desk()
    {
        if (editor)
            editor->close();
        delete editor.data();
    }

    void SetField(const QDate& day, const QString& field, const QVariant& value)
    {
        SqliteDb db(Path(), SqliteDb::Mode::ReadWrite);
        SqliteStatement add(db, "INSERT INTO planner (\"Date\") SELECT ?1 WHERE NOT EXISTS "
                                "(SELECT 1 FROM planner WHERE \"Date\" = ?1)");
        add.Bind(1, DateText(day));
        add.Step();
        SqliteStatement set(db, "UPDATE planner SET " + QuoteIdentifier(field) + " = ?1 WHERE \"Date\" = ?2");
        set.Bind(1, value);
        set.Bind(2, DateText(day));
        set.Step();
    }

    QVariant Field(const QDate& day, const QString& field) const
    {
        SqliteDb db(Path(), SqliteDb::Mode::ReadWrite);
        SqliteStatement get(db, "SELECT " + QuoteIdentifier(field) + " FROM planner WHERE \"Date\" = ?1");
        get.Bind(1, DateText(day));
        return get.Step() ? get.Column(0) : QVariant();
    }

    // One tick of the alarm timer as it is delivered: none while it is off.
    void Tick()
    {
        if (Named<QTimer>(*window, "AlarmTimer").isActive())
            QMetaObject::invokeMethod(&Named<QTimer>(*window, "AlarmTimer"), "timeout");
    }

    void CloseEditor()
    {
        QVERIFY(editor);
        QTest::mouseClick(editor->DoneButton(), Qt::LeftButton);
        QTRY_VERIFY(window->isVisible());
    }
};

}  // namespace

class TestAlarmMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hourSlotOfTheTime_data();
    void hourSlotOfTheTime();
    void firesAtTheAlarmHour_data();
    void firesAtTheAlarmHour();
    void noAlarmDueChangesNothing_data();
    void noAlarmDueChangesNothing();
    void waitsForAnEditorOpenedByDoubleClick();
    void handOverEndsWithTheEditorsClosing_data();
    void handOverEndsWithTheEditorsClosing();
    void aSecondEditorSharesTheHandOver();
    void handOverWithoutAnEditorLeavesTheAlarmFree_data();
    void handOverWithoutAnEditorLeavesTheAlarmFree();
    void waitsForAModalDialog();
    void aFailedFiringKeepsWatching();
    void aFailedFiringLeavesTheMonthDrawn();
    void helpClosedFirstLeavesTheCalendarToTheEditor();
    void ticksLeaveTheCalendarsRecordAlone();
    void eachAlarmHourHasOneNotification_data();
    void eachAlarmHourHasOneNotification();
    void aLockedFileIsLookedAtAgainNextTick();
    void daylightSavingDays_data();
    void daylightSavingDays();
};

void TestAlarmMonitor::hourSlotOfTheTime_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("slot");
    QTest::newRow("12:20 AM") << QTime(0, 20) << 1;
    QTest::newRow("9:05 AM") << QTime(9, 5) << 10;
    QTest::newRow("11:59:59 AM") << QTime(11, 59, 59) << 12;
    QTest::newRow("12:20 PM") << QTime(12, 20) << 13;
    QTest::newRow("1:00 PM") << QTime(13, 0) << 14;
    QTest::newRow("11:59 PM") << QTime(23, 59) << 24;
}

void TestAlarmMonitor::hourSlotOfTheTime()
{
    QFETCH(QTime, time);
    QFETCH(int, slot);
    const QDateTime moment(QDate(2026, 12, 14), time);
    QCOMPARE(CurrentHourSlot(moment), slot);
    // A locale whose day periods are not "AM" and "PM" changes nothing.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    const int underJapanese = CurrentHourSlot(moment);
    QLocale::setDefault(before);
    QCOMPARE(underJapanese, slot);
}

void TestAlarmMonitor::firesAtTheAlarmHour_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("minimised");
    QTest::newRow("12:20 PM, shown") << QTime(12, 20) << false;
    QTest::newRow("12:20 PM, minimised") << QTime(12, 20) << true;
    QTest::newRow("12:20 AM, shown") << QTime(0, 20) << false;
}

void TestAlarmMonitor::firesAtTheAlarmHour()
{
    QFETCH(QTime, time);
    QFETCH(bool, minimised);
    const QDate today(2026, 12, 14);
    const int slot = time.hour() + 1;
    // Started the evening before and left on another month since.
    Desk desk(At(2026, 12, 13, 22, 0));
    Named<Slider>(*desk.window, "YearSlider").SetValue(1996);
    Named<Slider>(*desk.window, "MonthSlider").SetValue(3);
    desk.SetField(today, QString::number(slot), true);
    desk.clock.Set(QDateTime(today, time));
    if (minimised) {
        desk.window->showMinimized();
        QTRY_VERIFY(desk.window->isMinimized());
    }

    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(!Named<QTimer>(*desk.window, "AlarmTimer").isActive());
    QVERIFY(!desk.window->isVisible());
    QVERIFY(!desk.window->isMinimized());
    QVERIFY(desk.editor);
    QVERIFY(desk.editor->isVisible());
    QCOMPARE(desk.editor->HourTabs()->SelectedIndex(), slot - 1);
    QCOMPARE(desk.editor->DateLabel()->text(), QString("December 14, 2026"));
    QCOMPARE(desk.requests.size(), 1);
    QCOMPARE(desk.requests[0].day, today);
    QCOMPARE(desk.requests[0].hour, std::optional<int>(slot - 1));
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(QDateTime(today, time)));
    QTRY_VERIFY(desk.editor->isActiveWindow());

    // The flag stays set, but the open editor hears no second alarm.
    for (int tick = 0; tick < 3; ++tick)
        desk.Tick();
    QCOMPARE(desk.beeper.count, 1);

    // Closed within the hour with the box still ticked: it rings again.
    desk.CloseEditor();
    QVERIFY(Named<QTimer>(*desk.window, "AlarmTimer").isActive());
    desk.Tick();
    QCOMPARE(desk.beeper.count, 2);
    QVERIFY(desk.editor);
    QVERIFY(desk.editor->AlarmCheck()->isChecked());

    // Cleared and stored: no more alarms in this hour.
    QTest::mouseClick(desk.editor->AlarmCheck(), Qt::LeftButton);
    desk.CloseEditor();
    QCOMPARE(desk.Field(today, QString::number(slot)).toInt(), 0);
    desk.Tick();
    desk.Tick();
    QCOMPARE(desk.beeper.count, 2);

    // Back on today's month with today highlighted.
    const MonthGrid& grid = desk.window->Grid();
    QCOMPARE(grid.ViewYear, int16_t(2026));
    QCOMPARE(grid.ViewMonth, int16_t(12));
    QCOMPARE(grid.SelectedDay, int16_t(14));
    QTRY_COMPARE(InvertedCells(desk.window->DayGrid()), QList<int>{grid.CellOfDay(14).cell});
    QCOMPARE(Named<Slider>(*desk.window, "MonthSlider").Value(), 12);
    QCOMPARE(Named<Slider>(*desk.window, "YearSlider").Value(), 2026);
}

void TestAlarmMonitor::noAlarmDueChangesNothing_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    const QString today = "20261214";
    QTest::newRow("another hour's flag only") << today << "14" << QVariant(true);
    QTest::newRow("the hour's flag cleared") << today << "13" << QVariant(false);
    QTest::newRow("a record without entries") << today << "a12" << QVariant();
    QTest::newRow("no record for today") << "20261213" << "13" << QVariant(true);
}

void TestAlarmMonitor::noAlarmDueChangesNothing()
{
    QFETCH(QString, day);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    Desk desk(At(2026, 12, 14, 12, 20));
    Named<Slider>(*desk.window, "MonthSlider").SetValue(3);
    desk.SetField(QDate::fromString(day, "yyyyMMdd"), field, value);
    const auto stamp = desk.window->Hand().CurrentDate;

    for (int tick = 0; tick < 3; ++tick)
        desk.Tick();
    QCOMPARE(desk.beeper.count, 0);
    QVERIFY(Named<QTimer>(*desk.window, "AlarmTimer").isActive());
    QVERIFY(desk.window->isVisible());
    QVERIFY(!desk.editor);
    QVERIFY(desk.requests.isEmpty());
    QCOMPARE(desk.window->Hand().CurrentDate, stamp);
    QCOMPARE(desk.window->Grid().ViewMonth, int16_t(3));
}

void TestAlarmMonitor::waitsForAnEditorOpenedByDoubleClick()
{
    const QDate today(2026, 12, 14);
    Desk desk(At(2026, 12, 14, 11, 50));
    desk.SetField(today, "13", true);
    desk.window->Grid().SelectedDay = 10;

    // While the double-click's editor is open the alarm hour begins. The
    // checks are made once the editor's closing has ended the hand-over.
    int beepsWhileOpen = -1;
    bool noOtherEditor = false;
    bool tabKept = false;
    QTimer::singleShot(0, this, [&] {
        QPointer<DayEditor> opened = desk.editor;
        if (!opened)
            return;
        const int tab = opened->HourTabs()->SelectedIndex();
        QTest::keyClicks(opened->NoteEdit(), "call the bank");
        const qsizetype asked = desk.requests.size();
        desk.clock.Set(At(2026, 12, 14, 12, 5));
        desk.Tick();
        desk.Tick();
        beepsWhileOpen = desk.beeper.count;
        noOtherEditor = desk.requests.size() == asked;
        tabKept = opened->HourTabs()->SelectedIndex() == tab;
        QTest::mouseClick(opened->DoneButton(), Qt::LeftButton);
    });
    desk.window->OpenDayEditor();
    QTRY_VERIFY(!desk.window->IsEditorOrDialogOpen());
    QVERIFY(desk.window->isVisible());
    QCOMPARE(beepsWhileOpen, 0);
    QVERIFY(noOtherEditor);
    QVERIFY(tabKept);
    QCOMPARE(desk.Field(QDate(2026, 12, 10), "a8").toString(), QString("call the bank"));
    QVERIFY(desk.Field(today, "a8").isNull());

    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(desk.editor);
    QCOMPARE(desk.editor->DateLabel()->text(), QString("December 14, 2026"));
    QCOMPARE(desk.editor->HourTabs()->SelectedIndex(), 12);
}

void TestAlarmMonitor::handOverEndsWithTheEditorsClosing_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("calendarShown");
    QTest::newRow("left alone") << QString() << false;
    // A second start of the program brings the open editor forward.
    QTest::newRow("second start") << "hand-over" << false;
    // Shown by anything else, the calendar comes up beside the editor.
    QTest::newRow("shown") << "show" << true;
    QTest::newRow("brought forward") << "bring forward" << true;
}

// OpenDayEditor returns with the editor open. The present is stamped and the
// month drawn once that editor has closed, not when the calendar is shown by
// anything else, and only once; the alarm waits until then.
void TestAlarmMonitor::handOverEndsWithTheEditorsClosing()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, calendarShown);
    const QDate today(2026, 12, 14);
    const QDateTime opened = At(2026, 12, 14, 11, 50);
    Desk desk(opened);
    desk.SetField(today, "13", true);
    desk.window->Grid().SelectedDay = 10;
    bool openWhileLoading = false;
    desk.beforeLoad = [&] { openWhileLoading = desk.window->IsEditorOrDialogOpen(); };

    desk.window->OpenDayEditor();
    QVERIFY(openWhileLoading);
    QVERIFY(desk.editor);
    QVERIFY(desk.editor->isVisible());
    QCOMPARE(desk.editor->DateLabel()->text(), QString("December 10, 2026"));
    QVERIFY(!desk.window->isVisible());
    QVERIFY(Named<QTimer>(*desk.window, "AlarmTimer").isActive());

    // The alarm hour begins while the editor is open.
    desk.clock.Set(At(2026, 12, 14, 12, 5));
    if (meanwhile == "hand-over")
        BringForward(desk.window.get(), {desk.window->OpenEditor()});
    else if (meanwhile == "show")
        desk.window->show();
    else if (meanwhile == "bring forward")
        BringForward(desk.window.get(), {});
    QCoreApplication::processEvents();
    QCOMPARE(desk.window->isVisible(), calendarShown);
    QVERIFY(desk.editor && desk.editor->isVisible());
    desk.Tick();
    QCOMPARE(desk.beeper.count, 0);
    QVERIFY(desk.window->IsEditorOrDialogOpen());
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(opened));

    QTest::keyClicks(desk.editor->NoteEdit(), "call the bank");
    const QDateTime closed = At(2026, 12, 14, 12, 7);
    desk.clock.Set(closed);
    desk.CloseEditor();
    QTRY_VERIFY(!desk.window->IsEditorOrDialogOpen());
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(closed));
    const MonthGrid& grid = desk.window->Grid();
    const int cell = grid.CellOfDay(10).cell;
    QCOMPARE(grid.HighlightedDay, int16_t(10));
    QCOMPARE(InvertedCells(desk.window->DayGrid()), QList<int>{cell});
    QVERIFY(!Ink(desk.window->DayGrid(), cell, kCyan).isEmpty());  // the new note's mark, inverted

    // Done once: the calendar shown again later stamps nothing.
    desk.clock.Set(At(2026, 12, 14, 12, 8));
    desk.window->show();
    QCoreApplication::processEvents();
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(closed));

    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(desk.editor);
    QCOMPARE(desk.editor->DateLabel()->text(), QString("December 14, 2026"));
}

// With the calendar shown beside an open editor, another day can be opened.
// The hand-over waits for the editor opened last and ends once.
void TestAlarmMonitor::aSecondEditorSharesTheHandOver()
{
    const QDateTime opened = At(2026, 12, 14, 11, 50);
    Desk desk(opened);
    desk.window->Grid().SelectedDay = 10;
    desk.window->OpenDayEditor();
    QPointer<DayEditor> first = desk.editor;
    const auto closeFirst = qScopeGuard([&] { delete first.data(); });
    QVERIFY(first);
    desk.window->show();
    QCoreApplication::processEvents();

    desk.window->Grid().SelectedDay = 11;
    desk.window->OpenDayEditor();
    QVERIFY(desk.editor);
    QVERIFY(desk.editor != first);
    QCOMPARE(desk.editor->DateLabel()->text(), QString("December 11, 2026"));
    QVERIFY(!desk.window->isVisible());

    // The first closes: the calendar comes back, the second is still open.
    desk.clock.Set(At(2026, 12, 14, 12, 1));
    QTest::keyClicks(first->NoteEdit(), "first");
    QTest::mouseClick(first->DoneButton(), Qt::LeftButton);
    QTRY_VERIFY(!first);
    QVERIFY(desk.window->isVisible());
    QVERIFY(desk.window->IsEditorOrDialogOpen());
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(opened));

    const QDateTime closed = At(2026, 12, 14, 12, 2);
    desk.clock.Set(closed);
    desk.CloseEditor();
    QTRY_VERIFY(!desk.window->IsEditorOrDialogOpen());
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(closed));
    QCOMPARE(InvertedCells(desk.window->DayGrid()), QList<int>{desk.window->Grid().CellOfDay(11).cell});
    QVERIFY(!Ink(desk.window->DayGrid(), desk.window->Grid().CellOfDay(10).cell, kRed).isEmpty());  // the first's note

    // Done once.
    desk.clock.Set(At(2026, 12, 14, 12, 3));
    desk.window->show();
    QCoreApplication::processEvents();
    QCOMPARE(desk.window->Hand().CurrentDate, std::optional<QDateTime>(closed));
}

void TestAlarmMonitor::handOverWithoutAnEditorLeavesTheAlarmFree_data()
{
    QTest::addColumn<bool>("throws");
    // Nothing wired to load the editor: the hand-over ends at once.
    QTest::newRow("no editor") << false;
    // The editor cannot be loaded: the failure passes on, with nothing drawn.
    QTest::newRow("editor fails to load") << true;
}

void TestAlarmMonitor::handOverWithoutAnEditorLeavesTheAlarmFree()
{
    QFETCH(bool, throws);
    const QDateTime handedOver = At(2026, 12, 14, 12, 20);
    Desk desk(At(2026, 12, 14, 11, 50), throws);
    desk.SetField(QDate(2026, 12, 14), "13", true);
    desk.clock.Set(handedOver);
    if (throws) {
        desk.loadFails = true;
        QVERIFY_THROWS_EXCEPTION(DatabaseError, desk.window->OpenDayEditor());
    } else {
        desk.window->OpenDayEditor();
    }
    QVERIFY(desk.window->isVisible());
    QVERIFY(!desk.window->IsEditorOrDialogOpen());
    QCOMPARE(desk.window->Hand().CurrentDate == handedOver, !throws);
    QCoreApplication::processEvents();
    QCOMPARE(desk.window->Hand().CurrentDate == handedOver, !throws);

    // The alarm is free to ring and open its editor, where one is wired.
    desk.loadFails = false;
    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    if (throws) {
        QVERIFY(desk.editor);
        QVERIFY(desk.editor->isVisible());
    } else {
        QVERIFY(!desk.editor);
        QVERIFY(desk.window->isVisible());
    }
}

void TestAlarmMonitor::waitsForAModalDialog()
{
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "13", true);
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QTRY_VERIFY(QApplication::activeModalWidget());
    desk.Tick();
    QCOMPARE(desk.beeper.count, 0);
    QVERIFY(desk.window->isVisible());

    dialog.close();
    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(desk.editor);
}

void TestAlarmMonitor::aFailedFiringKeepsWatching()
{
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "13", true);
    {
        // The start-up sequence can no longer open "reg".
        SqliteDb db(desk.Path(), SqliteDb::Mode::ReadWrite);
        db.Exec("DROP TABLE reg");
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("start-up sequence failed for 20261214: .*reg"));
    desk.Tick();
    desk.Tick();
    // One beep, then neither a window lost behind nothing nor a beep at
    // every tick of the hour.
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(desk.window->isVisible());
    QVERIFY(Named<QTimer>(*desk.window, "AlarmTimer").isActive());
    QVERIFY(!desk.editor);

    desk.SetField(QDate(2026, 12, 14), "14", true);
    desk.clock.Set(At(2026, 12, 14, 13, 0));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("start-up sequence failed for 20261214"));
    desk.Tick();
    QCOMPARE(desk.beeper.count, 2);
}

// A firing whose start-up sequence fails opens no editor: the calendar stays
// in front as it was, not with its month wiped out.
void TestAlarmMonitor::aFailedFiringLeavesTheMonthDrawn()
{
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "13", true);
    desk.window->RedrawMonthView();
    const QImage before = desk.window->DayGrid().Image();
    QCOMPARE(InvertedCells(desk.window->DayGrid()), QList<int>{desk.window->Grid().CellOfDay(14).cell});
    {
        SqliteDb db(desk.Path(), SqliteDb::Mode::ReadWrite);
        db.Exec("DROP TABLE reg");
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("start-up sequence failed for 20261214: .*reg"));
    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(!desk.editor);
    QVERIFY(desk.window->isVisible());
    QCOMPARE(desk.window->DayGrid().Image(), before);
}

// An alarm rings while the help window is open. The calendar stays hidden
// while the editor it opened is shown, whichever of the two closes first;
// shown beside that editor it would take a double-click and open a second one.
void TestAlarmMonitor::helpClosedFirstLeavesTheCalendarToTheEditor()
{
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "13", true);
    MenuCommand(*desk.window, "HelpMenu").trigger();
    const QPointer<HelpWindow> notes = desk.help;
    QVERIFY(notes);
    QVERIFY(!desk.window->isVisible());

    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QVERIFY(desk.editor);
    QVERIFY(desk.editor->isVisible());

    notes->close();
    QVERIFY(!desk.window->isVisible());
    desk.CloseEditor();
    QVERIFY(desk.window->isVisible());
}

void TestAlarmMonitor::eachAlarmHourHasOneNotification_data()
{
    // Steps: "tick"; "done" (DONE with the box as it is); "clear" (the box
    // cleared, then DONE); "hour" (the clock moves on to 1:05pm); "dialog"
    // and "undialog" (a modal dialog opened and closed).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("calls");
    const QString shown = "show: 12:00pm, December 14, 2026 | Lunch &lt;Ann&gt; &amp; Bob\nline 2\nline 3";
    QTest::newRow("the first firing shows") << QStringList{"tick"} << QStringList{shown};
    QTest::newRow("a repeat within the hour replaces it")
        << QStringList{"tick", "done", "tick"} << QStringList{shown, shown};
    QTest::newRow("the box cleared closes it") << QStringList{"tick", "clear", "tick"} << QStringList{shown, "close"};
    QTest::newRow("the next hour without an alarm closes it")
        << QStringList{"tick", "done", "hour", "tick", "tick"} << QStringList{shown, "close"};
    QTest::newRow("nothing while a dialog is open, until it fires")
        << QStringList{"dialog", "tick", "tick", "undialog", "tick"} << QStringList{shown};
}

void TestAlarmMonitor::eachAlarmHourHasOneNotification()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, calls);
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "13", true);
    desk.SetField(QDate(2026, 12, 14), "p12", "Lunch <Ann> & Bob\r\nline 2\r\nline 3\r\nline 4");
    QDialog dialog;
    dialog.setModal(true);
    for (const QString& step : steps) {
        if (step == "tick") {
            desk.Tick();
        } else if (step == "done") {
            desk.CloseEditor();
        } else if (step == "clear") {
            QVERIFY(desk.editor);
            QTest::mouseClick(desk.editor->AlarmCheck(), Qt::LeftButton, {}, QPoint(6, desk.editor->AlarmCheck()->height() / 2));
            QVERIFY(!desk.editor->AlarmCheck()->isChecked());
            desk.CloseEditor();
        } else if (step == "hour") {
            desk.clock.Set(At(2026, 12, 14, 13, 5));
        } else if (step == "dialog") {
            dialog.show();
            QTRY_VERIFY(QApplication::activeModalWidget());
        } else if (step == "undialog") {
            dialog.close();
        }
    }
    QCOMPARE(desk.notifier.calls, calls);
}

void TestAlarmMonitor::ticksLeaveTheCalendarsRecordAlone()
{
    // A command of the calendar (a print, say) that is between its search
    // and its reads while a dialog's loop runs the timers.
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "a8", "today");
    desk.SetField(QDate(2026, 12, 20), "a8", "the 20th");
    RecordingProcessStart starts;
    ProgramLauncher launcher(*desk.window, desk.clock, starts);
    desk.launcherTick = [&] { launcher.Tick(); };
    Recordset& records = desk.window->Planner().Recordset();
    records.MoveFirst();
    records.FindFirst(DayCriteria(DateText(QDate(2026, 12, 20))));
    QVERIFY(!records.NoMatch());

    Named<QTimer>(*desk.window, "AlarmTimer").setInterval(10);
    Named<QTimer>(*desk.window, "LauncherTimer").setInterval(10);
    int ticks = 0;
    const auto counter = connect(&Named<QTimer>(*desk.window, "LauncherTimer"), &QTimer::timeout, this, [&] { ++ticks; });
    QTRY_VERIFY(ticks >= 5);
    disconnect(counter);
    QCOMPARE(records.Fields("a8").Value().toString(), QString("the 20th"));
}

void TestAlarmMonitor::aLockedFileIsLookedAtAgainNextTick()
{
    Desk desk(At(2026, 12, 14, 12, 20));
    desk.SetField(QDate(2026, 12, 14), "13", true);
    LogCapture log;
    {
        // Another program holds the file for writing.
        SqliteDb other(desk.Path(), SqliteDb::Mode::ReadWrite);
        other.Exec("BEGIN EXCLUSIVE");
        for (int i = 0; i < 3; ++i)
            desk.Tick();
        QCOMPARE(desk.beeper.count, 0);
        // One line for the whole time it was locked.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines[0].contains("20261214") && log.lines[0].contains("locked"), qPrintable(log.lines[0]));
        other.Exec("ROLLBACK");
    }
    desk.Tick();
    QCOMPARE(desk.beeper.count, 1);
    QCOMPARE(log.lines.size(), 1);
}

void TestAlarmMonitor::daylightSavingDays_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("rings");
    // The hour from 2:00 does not exist: nothing of it runs.
    QTest::newRow("clocks go forward") << QDate(2027, 3, 28) << 0 << 0;
    // The hour from 2:00 comes twice: its command line starts once, and its
    // alarm, still ticked after the first, rings in both.
    QTest::newRow("clocks go back") << QDate(2027, 10, 31) << 1 << 2;
}

void TestAlarmMonitor::daylightSavingDays()
{
    QFETCH(QDate, day);
    QFETCH(int, starts);
    QFETCH(int, rings);
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    struct Back {
        QByteArray zone;
        ~Back() { zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone); }
    } back{zone};

    const QDateTime midnight(day, QTime(0, 0));
    Desk desk(midnight);
    desk.SetField(day, "3", true);
    desk.SetField(day, "Program3", "backup");
    RecordingProcessStart started;
    ProgramLauncher launcher(*desk.window, desk.clock, started);
    // Half past every hour that really passes from midnight to 5:00.
    int rang = 0;
    for (qint64 seconds = 1800; seconds < 6 * 3600; seconds += 3600) {
        desk.clock.Set(midnight.addSecs(seconds));
        launcher.Tick();
        const int before = desk.beeper.count;
        desk.Tick();
        if (desk.beeper.count > before) {
            ++rang;
            QCOMPARE(desk.clock.Now().time().hour(), 2);
            desk.CloseEditor();
        }
    }
    QCOMPARE(started.started.size(), starts);
    QCOMPARE(rang, rings);
}

void TestAlarmMonitor::initTestCase()
{
    // A click on an editor just shown is taken for the end of the
    // double-click that opened it; these tests click at once.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
}

QTEST_MAIN(TestAlarmMonitor)
#include "test_alarm_monitor.moc"
