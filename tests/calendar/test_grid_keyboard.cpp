/*
 * Checks what the day grid does with the keyboard: arrow, page, Home and End keys move the
 * selected day, even across months and years, and the month and year sliders, the highlight and
 * the drawn picture follow. It also checks that the grid has the focus at start and can be reached
 * by Tab, that a dotted focus mark shows only while the grid has the focus, that Return, Enter and
 * Space hand the selected day to the editor, and that a mouse click after keys picks the day under
 * the pointer. Each test builds its own Desk, and every key goes through the window's handle to
 * the widget that has the focus.
 */
#include "calendar/calendar_window.h"
#include "calendar/grid_pixels.h"
#include "db/data_control.h"
#include "fakes/calendar_desk.h"
#include "store/day_key.h"
#include "widgets/picture_box.h"
#include "widgets/slider.h"

#include <QKeySequence>
#include <QTest>

using namespace grid_pixels;

namespace {

// The present moment is 10:00 on the given day, so the calendar's clock starts on a fixed day.
QDateTime At(const QDate& day)
{
    return QDateTime(day, QTime(10, 0));
}

// A calendar started on `present`, with a record on `recorded` when given,
// shown and active, so that keys reach the widget with the focus as they do
// on a desktop.
struct Desk : CalendarDesk {
    // Prepare runs first and AddDay before Start, so any record is already stored when the window
    // is built and first draws its month.
    explicit Desk(const QDate& present, const QDate& recorded = {}, CalendarCommands commands = {})
        : CalendarDesk(At(present))
    {
        Prepare();
        if (recorded.isValid())
            AddDay(recorded);
        Start(true, std::move(commands));
        window->activateWindow();
        // Without an active window the keys would reach no widget, so the whole program stops here
        // instead of failing one case.
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("window not active");
    }

    // Opens the store at the desk's Path() and adds one row to "planner" whose Date field is the
    // DayKey of the day; no other field is set here.
    void AddDay(const QDate& day)
    {
        DataControl data;
        data.SetDatabaseName(Path());
        data.SetRecordSource("planner");
        data.Refresh();
        data.Recordset().AddNew();
        data.Recordset().Fields("Date").SetValue(DayKey(day.year(), day.month(), day.day()));
        data.Recordset().Update();
    }

    // Each key of the sequence is sent to the window's handle in turn, so it reaches whichever
    // widget has the focus, as a real key press would.
    void Press(const QKeySequence& keys) { QTest::keySequence(window->windowHandle(), keys); }

    // Built from the month being viewed and the selected day, so a move that changes the month
    // shows up here too.
    QDate Selected() const
    {
        const MonthGrid& grid = window->Grid();
        return QDate(grid.ViewYear, grid.ViewMonth, grid.SelectedDay);
    }

    // The middle of a day's cell, in the window's coordinates.
    QPoint DayPoint(int day) const
    {
        // Inside gives the cell's interior in image coordinates. The image sits centred in the
        // box, so half the width difference is added on both axes; for example, a box 397 wide
        // with an image 393 wide gives a border of 2.
        PictureBox& dayGrid = window->DayGrid();
        const QRect inside = Inside(dayGrid, window->Grid().CellOfDay(day).cell);
        const int border = (dayGrid.width() - dayGrid.Image().width()) / 2;
        return dayGrid.mapTo(window.get(), inside.center() + QPoint(border, border));
    }
};

}  // namespace

class TestGridKeyboard : public QObject {
    Q_OBJECT
private slots:
    void keysMoveTheSelectedDay_data();
    void keysMoveTheSelectedDay();
    void gridHasTheFocusAtShowAndByTab();
    void focusRectangleIsShownOnlyWhileFocused();
    void keyOpensTheEditorOnTheSelectedDay_data();
    void keyOpensTheEditorOnTheSelectedDay();
    void clickAfterKeysChoosesTheDayUnderThePointer();
};

// Each row gives the start day, which is also today, the keys to press, the day expected
// afterwards and how many beeps the fake desk should count.
void TestGridKeyboard::keysMoveTheSelectedDay_data()
{
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QDate>("expected");
    QTest::addColumn<int>("beeps");

    const QDate march10(2027, 3, 10);
    QTest::newRow("Right") << march10 << QKeySequence(Qt::Key_Right) << QDate(2027, 3, 11) << 0;
    QTest::newRow("Left") << march10 << QKeySequence(Qt::Key_Left) << QDate(2027, 3, 9) << 0;
    QTest::newRow("Up") << march10 << QKeySequence(Qt::Key_Up) << QDate(2027, 3, 3) << 0;
    QTest::newRow("Down") << march10 << QKeySequence(Qt::Key_Down) << QDate(2027, 3, 17) << 0;
    QTest::newRow("Right past the month's end") << QDate(2027, 3, 31) << QKeySequence(Qt::Key_Right) << QDate(2027, 4, 1) << 0;
    QTest::newRow("Left before the first") << QDate(2027, 3, 1) << QKeySequence(Qt::Key_Left) << QDate(2027, 2, 28) << 0;
    QTest::newRow("Down into the next month") << QDate(2027, 3, 28) << QKeySequence(Qt::Key_Down) << QDate(2027, 4, 4) << 0;
    QTest::newRow("Up into the last year") << QDate(2027, 1, 3) << QKeySequence(Qt::Key_Up) << QDate(2026, 12, 27) << 0;
    QTest::newRow("Right into the next year") << QDate(2026, 12, 31) << QKeySequence(Qt::Key_Right) << QDate(2027, 1, 1) << 0;
    QTest::newRow("Left into the last year") << QDate(2027, 1, 1) << QKeySequence(Qt::Key_Left) << QDate(2026, 12, 31) << 0;
    QTest::newRow("PgDown keeps the day") << march10 << QKeySequence(Qt::Key_PageDown) << QDate(2027, 4, 10) << 0;
    QTest::newRow("PgDown cuts the 31st to the 30th") << QDate(2027, 3, 31) << QKeySequence(Qt::Key_PageDown) << QDate(2027, 4, 30) << 0;
    QTest::newRow("PgDown into February") << QDate(2027, 1, 31) << QKeySequence(Qt::Key_PageDown) << QDate(2027, 2, 28) << 0;
    QTest::newRow("PgDown into a leap February") << QDate(2028, 1, 30) << QKeySequence(Qt::Key_PageDown) << QDate(2028, 2, 29) << 0;
    QTest::newRow("PgUp into the last year") << QDate(2027, 1, 15) << QKeySequence(Qt::Key_PageUp) << QDate(2026, 12, 15) << 0;
    QTest::newRow("PgDown into the next year") << QDate(2026, 12, 31) << QKeySequence(Qt::Key_PageDown) << QDate(2027, 1, 31) << 0;
    QTest::newRow("PgDown twice from the 31st") << QDate(2027, 3, 31) << QKeySequence(Qt::Key_PageDown, Qt::Key_PageDown) << QDate(2027, 5, 30) << 0;
    QTest::newRow("Home") << march10 << QKeySequence(Qt::Key_Home) << QDate(2027, 3, 1) << 0;
    QTest::newRow("End") << march10 << QKeySequence(Qt::Key_End) << QDate(2027, 3, 31) << 0;
    QTest::newRow("End of February") << QDate(2027, 2, 3) << QKeySequence(Qt::Key_End) << QDate(2027, 2, 28) << 0;
    // Two PgDowns and a Down move to 2027-05-17, and Ctrl+Home then brings the selection back to
    // the present day, March 10.
    QTest::newRow("Ctrl+Home back to today")
        << march10 << QKeySequence(QKeyCombination(Qt::Key_PageDown), QKeyCombination(Qt::Key_PageDown), QKeyCombination(Qt::Key_Down), Qt::CTRL | Qt::Key_Home) << march10 << 0;
    // The year slider begins at 1980: a day before it is out of reach.
    QTest::newRow("Left before the first year") << QDate(1980, 1, 1) << QKeySequence(Qt::Key_Left) << QDate(1980, 1, 1) << 1;
    // A letter and Escape neither move the selection nor beep.
    QTest::newRow("Keys without a move") << march10 << QKeySequence(Qt::Key_A, Qt::Key_Escape) << march10 << 0;
}

void TestGridKeyboard::keysMoveTheSelectedDay()
{
    QFETCH(QDate, start);
    QFETCH(QKeySequence, keys);
    QFETCH(QDate, expected);
    QFETCH(int, beeps);
    // A record in the month reached: its mark is drawn by the month's redraw.
    const QDate marked(expected.year(), expected.month(), expected.day() == 20 ? 21 : 20);
    Desk desk(start, marked);
    CalendarWindow& window = *desk.window;
    // The grid has the focus right away, with no click or Tab.
    QCOMPARE(QApplication::focusWidget(), &window.DayGrid());

    desk.Press(keys);
    QCOMPARE(desk.Selected(), expected);
    const MonthGrid& grid = window.Grid();
    // The highlighted day follows the selected day, not only the stored selection.
    QCOMPARE(grid.HighlightedDay, int16_t(expected.day()));
    QCOMPARE(Named<Slider>(window, "MonthSlider").Value(), expected.month());
    QCOMPARE(Named<Slider>(window, "YearSlider").Value(), expected.year());
    QCOMPARE(desk.beeper.count, beeps);

    // The picture is the one the month's own redraw gives.
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(expected.day()).cell});
    // Red ink in the record's cell shows that the month reached was redrawn with its records.
    QVERIFY(!Ink(window.DayGrid(), grid.CellOfDay(marked.day()).cell, kRed).isEmpty());
    const QImage drawn = window.DayGrid().Image();
    // A full redraw of the month gives the very same image, so the key move leaves nothing behind
    // from the old highlight.
    window.RedrawMonthView();
    QCOMPARE(window.DayGrid().Image(), drawn);
}

void TestGridKeyboard::gridHasTheFocusAtShowAndByTab()
{
    Desk desk(QDate(2027, 3, 10));
    CalendarWindow& window = *desk.window;
    QCOMPARE(QApplication::focusWidget(), &window.DayGrid());

    Named<Slider>(window, "YearSlider").setFocus();
    QVERIFY(!window.DayGrid().hasFocus());
    // Only assumes the grid can be reached within four Tabs, not the exact order of the Tab chain.
    for (int tabs = 0; tabs < 4 && !window.DayGrid().hasFocus(); ++tabs)
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QVERIFY(window.DayGrid().hasFocus());
    desk.Press(QKeySequence(Qt::Key_Right));
    QCOMPARE(desk.Selected(), QDate(2027, 3, 11));
}

void TestGridKeyboard::focusRectangleIsShownOnlyWhileFocused()
{
    Desk desk(QDate(2027, 3, 10));
    CalendarWindow& window = *desk.window;
    PictureBox& dayGrid = window.DayGrid();
    // The same centred border as in DayPoint, used to crop the grab to the image's own area.
    const int border = (dayGrid.width() - dayGrid.Image().width()) / 2;
    const auto shown = [&] {
        return dayGrid.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(border, border), dayGrid.Image().size()));
    };
    const QImage picture = dayGrid.Image().convertToFormat(QImage::Format_RGB32);

    // Focused: the dots differ from the picture inside the selected cell only.
    const QImage focused = shown();
    const QRect cell = Inside(dayGrid, window.Grid().CellOfDay(10).cell);
    // Grows to the bounding box of every pixel where the screen differs from the image.
    QRect changed;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (focused.pixel(x, y) != picture.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    QVERIFY(!changed.isEmpty());
    QVERIFY2(cell.contains(changed), qPrintable(QString("dots at %1,%2 %3x%4").arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())));

    // Without the focus the shown picture is the picture itself.
    Named<Slider>(window, "MonthSlider").setFocus();
    // Once the focus is gone the screen matches the image again, and the image itself never held
    // the dots.
    QCOMPARE(shown(), picture);
    QCOMPARE(dayGrid.Image().convertToFormat(QImage::Format_RGB32), picture);
}

void TestGridKeyboard::keyOpensTheEditorOnTheSelectedDay_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestGridKeyboard::keyOpensTheEditorOnTheSelectedDay()
{
    QFETCH(int, key);
    QDate handed;
    bool hiddenWhileOpen = false;
    CalendarWindow* calendar = nullptr;
    CalendarCommands commands;
    // Records the day it was given, notes whether the calendar was hidden at that moment, queues
    // showing it again on the event loop and returns no editor widget. The calendar pointer is set
    // after the Desk is built, before any key can call this.
    commands.loadEditor = [&](const EditorRequest& request) -> QWidget* {
        handed = request.day;
        hiddenWhileOpen = !calendar->IsCalendarVisible();
        QTimer::singleShot(0, calendar, [&] { calendar->SetCalendarVisible(true); });
        return nullptr;
    };
    Desk desk(QDate(2027, 3, 10), {}, std::move(commands));
    CalendarWindow& window = *desk.window;
    calendar = &window;

    // 2027-03-10 goes to 04-10 with PgDown, then to 04-11 with Right.
    desk.Press(QKeySequence(Qt::Key_PageDown, Qt::Key_Right));
    QTest::keyClick(window.windowHandle(), Qt::Key(key));
    QCOMPARE(handed, QDate(2027, 4, 11));
    QVERIFY(hiddenWhileOpen);
    // Waits for the queued call that shows the calendar again, after which no editor or dialog is
    // open.
    QTRY_VERIFY(!window.IsEditorOrDialogOpen());
    QCOMPARE(desk.Selected(), QDate(2027, 4, 11));
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{window.Grid().CellOfDay(11).cell});
}

void TestGridKeyboard::clickAfterKeysChoosesTheDayUnderThePointer()
{
    Desk desk(QDate(2027, 3, 10));
    CalendarWindow& window = *desk.window;
    // The pointer rests over day 5 while the keys move the selection 10 + 7 + 7 + 1 = 25, so a
    // pointer that is not moving does not pull the selection along.
    QTest::mouseMove(window.windowHandle(), desk.DayPoint(5));
    desk.Press(QKeySequence(Qt::Key_Down, Qt::Key_Down, Qt::Key_Right));
    QCOMPARE(desk.Selected(), QDate(2027, 3, 25));

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, desk.DayPoint(5));
    QCOMPARE(desk.Selected(), QDate(2027, 3, 5));
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{window.Grid().CellOfDay(5).cell});

    // After a month crossing too, the click reads the month now shown.
    desk.Press(QKeySequence(Qt::Key_PageDown));
    QTest::mouseMove(window.windowHandle(), desk.DayPoint(17));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, desk.DayPoint(17));
    QCOMPARE(desk.Selected(), QDate(2027, 4, 17));
    // No move in this test reaches past the allowed range, so nothing beeps.
    QCOMPARE(desk.beeper.count, 0);
}

QTEST_MAIN(TestGridKeyboard)
#include "test_grid_keyboard.moc"
