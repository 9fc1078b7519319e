/*
 * Checks what the calendar window exposes to screen readers: the day grid as a table with one cell
 * per day of the shown month, the spoken name of each day, which cells carry the selected and
 * focused states, and the sliders' names and values. Desk builds, shows and activates a calendar
 * that starts on March 10, 2027, with records on chosen days. Walk, WithRole and Grid find
 * interfaces by walking the accessible tree depth first, and Names and DaysWith read the cells'
 * names and states. Each test that needs a window builds its own Desk.
 */
#include "calendar/calendar_window.h"
#include "calendar/grid_accessible.h"
#include "db/data_control.h"
#include "fakes/calendar_desk.h"
#include "store/day_key.h"
#include "widgets/picture_box.h"
#include "widgets/slider.h"

#include <QAccessible>
#include <QKeySequence>
#include <QTest>

#include <functional>

namespace {

// A calendar started on March 10, 2027, with records on the given days of
// that month, shown and active.
struct Desk : CalendarDesk {
    explicit Desk(QList<int> recordDays = {}) : CalendarDesk(QDateTime(QDate(2027, 3, 10), QTime(10, 0)))
    {
        // Records are added after Prepare and before Start, so the grid's "has entries" marks for
        // those days are already there when the tests first read the cells.
        Prepare();
        // Each day gets its own DataControl and one new row with only Date set; a day listed twice
        // gets two rows.
        for (int day : recordDays) {
            DataControl data;
            data.SetDatabaseName(Path());
            data.SetRecordSource("planner");
            data.Refresh();
            data.Recordset().AddNew();
            data.Recordset().Fields("Date").SetValue(DayKey(2027, 3, day));
            data.Recordset().Update();
        }
        Start();
        // Key presses go to the window's handle, and the focused state of a cell depends on the
        // window being active, so the run stops here rather than letting later checks fail for an
        // unrelated reason.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("window not active");
    }
    void Press(const QKeySequence& keys) { QTest::keySequence(window->windowHandle(), keys); }
};

// Every interface under root, depth first, as a screen reader walks them.
QList<QAccessibleInterface*> Walk(QAccessibleInterface* root)
{
    QList<QAccessibleInterface*> found;
    // The lambda is held in a std::function so that it can call itself; null children are skipped,
    // and the order is depth first with the parent before its children.
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        found << node;
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface* child = node->child(i))
                visit(child);
        }
    };
    visit(root);
    return found;
}

// Results come in walk order, which the slider test relies on to see Month before Year.
QList<QAccessibleInterface*> WithRole(CalendarWindow& window, QAccessible::Role role)
{
    QList<QAccessibleInterface*> found;
    for (QAccessibleInterface* node : Walk(QAccessible::queryAccessibleInterface(&window))) {
        if (node->role() == role)
            found << node;
    }
    return found;
}

QAccessibleInterface* Grid(CalendarWindow& window)
{
    const QList<QAccessibleInterface*> tables = WithRole(window, QAccessible::Table);
    // Yields null unless there is exactly one table, so each test's QVERIFY(grid) also fails if a
    // second table appears.
    return tables.size() == 1 ? tables.first() : nullptr;
}

QStringList Names(QAccessibleInterface* parent)
{
    QStringList names;
    for (int i = 0; i < parent->childCount(); ++i)
        names << parent->child(i)->text(QAccessible::Name);
    return names;
}

// The days whose cells carry a state.
enum class Flag { Selected, Focused };
// Child index i stands for day i + 1, so child 9 is day 10.
QList<int> DaysWith(QAccessibleInterface* grid, Flag flag)
{
    QList<int> days;
    for (int i = 0; i < grid->childCount(); ++i) {
        const QAccessible::State state = grid->child(i)->state();
        if (flag == Flag::Selected ? state.selected : state.focused)
            days << i + 1;
    }
    return days;
}

}  // namespace

class TestGridAccessible : public QObject {
    Q_OBJECT
private slots:
    void spokenDayNames_data();
    void spokenDayNames();
    void gridIsATableOfTheMonthsDays();
    void daysOfOtherMonthsFollowTheGrid_data();
    void daysOfOtherMonthsFollowTheGrid();
    void selectedStateFollowsTheKeys();
    void slidersAreNamedWithTheirValueText();
};

void TestGridAccessible::spokenDayNames_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("entries");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QDate(2027, 3, 10) << false << "Wednesday, March 10, 2027";
    QTest::newRow("with entries") << QDate(2027, 3, 1) << true << "Monday, March 1, 2027, has entries";
    QTest::newRow("leap day") << QDate(1996, 2, 29) << false << "Thursday, February 29, 1996";
}

void TestGridAccessible::spokenDayNames()
{
    QFETCH(QDate, date);
    QFETCH(bool, entries);
    QFETCH(QString, name);
    QCOMPARE(SpokenDayName(date, entries), name);
}

void TestGridAccessible::gridIsATableOfTheMonthsDays()
{
    // Day 4 falls inside the month and day 31 is its last cell, so both ends of the child list are
    // checked for the mark.
    Desk desk({4, 31});
    CalendarWindow& window = *desk.window;
    QAccessibleInterface* grid = Grid(window);
    QVERIFY(grid);
    QCOMPARE(grid->object(), &window.DayGrid());
    QCOMPARE(grid->text(QAccessible::Name), QString("March, 2027"));

    QCOMPARE(grid->childCount(), 31);
    const QStringList names = Names(grid);
    QCOMPARE(names.size(), 31);
    QCOMPARE(names[0], QString("Monday, March 1, 2027"));
    QCOMPARE(names[3], QString("Thursday, March 4, 2027, has entries"));
    QCOMPARE(names[9], QString("Wednesday, March 10, 2027"));
    QCOMPARE(names[30], QString("Wednesday, March 31, 2027, has entries"));
    for (int i = 0; i < grid->childCount(); ++i) {
        QAccessibleInterface* cell = grid->child(i);
        QCOMPARE(cell->role(), QAccessible::Cell);
        QCOMPARE(cell->parent(), grid);
        QCOMPARE(grid->indexOfChild(cell), i);
        QVERIFY(cell->isValid());
        QCOMPARE(names[i], SpokenDayName(QDate(2027, 3, i + 1), i + 1 == 4 || i + 1 == 31));
        // Each cell stands where its day is drawn, so a pointer there finds it.
        QVERIFY(window.DayGrid().rect().translated(window.DayGrid().mapToGlobal(QPoint())).contains(cell->rect()));
        QCOMPARE(grid->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
    }
    // One past the last day of March gives no cell.
    QCOMPARE(grid->child(31), nullptr);
    // The start date, March 10, is both selected and focused when the window opens.
    QCOMPARE(DaysWith(grid, Flag::Selected), QList<int>{10});
    QCOMPARE(DaysWith(grid, Flag::Focused), QList<int>{10});
    QCOMPARE(grid->focusChild(), grid->child(9));
}

void TestGridAccessible::daysOfOtherMonthsFollowTheGrid_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("first");
    QTest::newRow("April") << QKeySequence(Qt::Key_PageDown) << 30 << "Thursday, April 1, 2027";
    QTest::newRow("February") << QKeySequence(Qt::Key_PageUp) << 28 << "Monday, February 1, 2027";
    QTest::newRow("July") << QKeySequence(Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown)
                                   << 31 << "Thursday, July 1, 2027";
}

void TestGridAccessible::daysOfOtherMonthsFollowTheGrid()
{
    QFETCH(QKeySequence, keys);
    QFETCH(int, days);
    QFETCH(QString, first);
    Desk desk({4});
    CalendarWindow& window = *desk.window;
    QAccessibleInterface* grid = Grid(window);
    QVERIFY(grid);
    // The interface for day 31 is taken before the month changes. April and February are shorter,
    // so it becomes invalid there, while in July, which also has 31 days, it stays valid.
    QAccessibleInterface* day31 = grid->child(30);
    desk.Press(keys);
    QCOMPARE(grid->childCount(), days);
    QCOMPARE(grid->child(0)->text(QAccessible::Name), first);
    // The mark of March 4 stays in March.
    QVERIFY(!grid->child(3)->text(QAccessible::Name).contains("has entries"));
    QCOMPARE(day31->isValid(), days == 31);
    // Changing the month keeps the selected day number, 10.
    QCOMPARE(DaysWith(grid, Flag::Selected), QList<int>{10});
}

void TestGridAccessible::selectedStateFollowsTheKeys()
{
    Desk desk;
    CalendarWindow& window = *desk.window;
    QAccessibleInterface* grid = Grid(window);
    QVERIFY(grid);
    // Right moves the selection from day 10 to 11, and End then moves it to 31, the last day of
    // March.
    desk.Press(QKeySequence(Qt::Key_Right));
    QCOMPARE(DaysWith(grid, Flag::Selected), QList<int>{11});
    QCOMPARE(DaysWith(grid, Flag::Focused), QList<int>{11});
    desk.Press(QKeySequence(Qt::Key_End));
    QCOMPARE(DaysWith(grid, Flag::Selected), QList<int>{31});

    // Without the focus the day stays selected, but is no longer focused.
    Named<Slider>(window, "MonthSlider").setFocus();
    QCOMPARE(DaysWith(grid, Flag::Selected), QList<int>{31});
    QCOMPARE(DaysWith(grid, Flag::Focused), QList<int>{});
    QCOMPARE(grid->focusChild(), nullptr);
}

void TestGridAccessible::slidersAreNamedWithTheirValueText()
{
    Desk desk;
    CalendarWindow& window = *desk.window;
    QStringList sliders;
    for (QAccessibleInterface* slider : WithRole(window, QAccessible::Slider))
        sliders << slider->text(QAccessible::Name) + ": " + slider->text(QAccessible::Value);
    QCOMPARE(sliders, (QStringList{"Month: March", "Year: 2027"}));

    QAccessibleInterface* month = QAccessible::queryAccessibleInterface(&Named<Slider>(window, "MonthSlider"));
    QVERIFY(month->valueInterface());
    QCOMPARE(month->valueInterface()->currentValue().toInt(), 3);
    QCOMPARE(month->valueInterface()->maximumValue().toInt(), 12);
    // PageDown moves the grid to April, and the month slider's value text follows it.
    desk.Press(QKeySequence(Qt::Key_PageDown));
    QCOMPARE(month->text(QAccessible::Value), QString("April"));
}

QTEST_MAIN(TestGridAccessible)
#include "test_grid_accessible.moc"
