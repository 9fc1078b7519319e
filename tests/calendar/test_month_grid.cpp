// The month layout, the hit test, the date state and the hand-off values.
#include "calendar/month_grid.h"
#include "fakes/fake_clock.h"
#include "window_contracts/hand_off.h"

#include <QtTest>

// Checks MonthGrid's logic without painting: the cell layout of a month, the day found at a
// position in cell units, how a date is taken from a HandOff or the clock, and how the sliders
// move the selected day.
class MonthGridTest : public QObject {
    Q_OBJECT

    static MonthGrid Month(int year, int month)
    {
        // Only the viewed year and month are set, so the layout and hit-test rows depend on the
        // month alone.
        MonthGrid grid;
        grid.ViewYear = int16_t(year);
        grid.ViewMonth = int16_t(month);
        return grid;
    }

private slots:
    void layout_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("firstWeekday");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("lastCell");
        // Weekdays count from 1 for Sunday, and a month fills consecutive cells from its first
        // weekday, so lastCell is firstWeekday + days - 1. For March 1997 that is 7 + 31 - 1 = 37.
        QTest::newRow("starts on Sunday") << 1996 << 9 << 1 << 30 << 30;
        QTest::newRow("31 days from Saturday") << 1996 << 6 << 7 << 30 << 36;
        QTest::newRow("31 days from Saturday, cell 37") << 1997 << 3 << 7 << 31 << 37;
        QTest::newRow("leap February") << 1996 << 2 << 5 << 29 << 33;
        // 2000 is divisible by 400, so its February has 29 days although it is a century year.
        QTest::newRow("February 2000") << 2000 << 2 << 3 << 29 << 31;
        QTest::newRow("plain February") << 1997 << 2 << 7 << 28 << 34;
        QTest::newRow("December") << 1996 << 12 << 1 << 31 << 31;
    }
    void layout()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, firstWeekday);
        QFETCH(int, days);
        QFETCH(int, lastCell);
        const MonthGrid grid = Month(year, month);
        QCOMPARE(grid.FirstWeekday(), firstWeekday);
        QCOMPARE(grid.DaysInMonth(), days);
        QCOMPARE(grid.CellOfDay(1).cell, firstWeekday);
        QCOMPARE(grid.CellOfDay(days).cell, lastCell);
    }

    // Cells run 1 to 42 row by row, seven to a row. Cell 37 is in row (37 - 1) / 7 + 1 = 6 and
    // column (37 - 1) % 7 + 1 = 2.
    void cellNumbering()
    {
        const GridCell first = CellAt(1);
        QCOMPARE(first.column, 1);
        QCOMPARE(first.row, 1);
        const GridCell c37 = CellAt(37);
        QCOMPARE(c37.column, 2);
        QCOMPARE(c37.row, 6);
        const GridCell last = CellAt(42);
        QCOMPARE(last.column, 7);
        QCOMPARE(last.row, 6);
    }

    void hitTest_data()
    {
        // March 1997 begins on a Saturday (cell 7) and ends in cell 37.
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<int>("day");  // 0: a miss
        // One unit is one column or row, so the cell is floor(y) * 7 + floor(x) + 1; (0, 0) is
        // cell 1, which March 1997 leaves empty.
        QTest::newRow("default (0, 0) is an empty cell") << 0.f << 0.f << 0;
        QTest::newRow("day 1 in the top right") << 6.5f << 0.5f << 1;
        QTest::newRow("day 2 starts row 2") << 0.0f << 1.0f << 2;
        // (1.99, 5.5) is cell 37, day 31, while x = 2.0 moves to cell 38, past the month.
        QTest::newRow("last day") << 1.99f << 5.5f << 31;
        QTest::newRow("after the last day") << 2.0f << 5.5f << 0;
        // x = 7 or y = 6 lies outside the grid, and -0.1 must miss rather than round toward zero
        // into column 0.
        QTest::newRow("right edge") << 7.0f << 0.5f << 0;
        QTest::newRow("bottom edge") << 0.5f << 6.0f << 0;
        QTest::newRow("negative") << -0.1f << 1.5f << 0;
    }
    void hitTest()
    {
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(int, day);
        const std::optional<int> hit = Month(1997, 3).DayAtPosition(x, y);
        QCOMPARE(hit.value_or(0), day);
    }

    void takeDateFillsAnUnsetCurrentDate()
    {
        ManualClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 30)));
        HandOff handOff;
        MonthGrid grid;
        grid.TakeDateFromCurrentDate(handOff, clock);
        QCOMPARE(handOff.CurrentDate->date(), QDate(2026, 12, 13));
        QCOMPARE(grid.ViewYear, int16_t(2026));
        QCOMPARE(grid.ViewMonth, int16_t(12));
        QCOMPARE(grid.SelectedDay, int16_t(13));

        // A set CurrentDate wins over the present.
        clock.Set(QDateTime(QDate(2027, 1, 2), QTime(0, 1)));
        grid.TakeDateFromCurrentDate(handOff, clock);
        QCOMPARE(grid.SelectedDay, int16_t(13));
    }

    void sliders_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("fromMonth");
        QTest::addColumn<int>("fromDay");
        QTest::addColumn<int>("toMonth");
        QTest::addColumn<int>("day");
        // A month change keeps the day only with KeepDayFlag set, clamped to the new month's
        // length; 1996 is a leap year, so February gives 29.
        QTest::newRow("flag clear selects day 1") << false << 5 << 20 << 6 << 1;
        QTest::newRow("flag set keeps the day") << true << 5 << 20 << 6 << 20;
        QTest::newRow("kept day 31 into a 30-day month") << true << 5 << 31 << 6 << 30;
        QTest::newRow("kept day 31 into February") << true << 1 << 31 << 2 << 29;
    }
    void sliders()
    {
        QFETCH(bool, keep);
        QFETCH(int, fromMonth);
        QFETCH(int, fromDay);
        QFETCH(int, toMonth);
        QFETCH(int, day);
        MonthGrid grid = Month(1996, fromMonth);
        grid.SelectedDay = int16_t(fromDay);
        grid.KeepDayFlag = keep;
        grid.ApplySliderValue(SliderKind::Month, toMonth);
        QCOMPARE(grid.ViewMonth, int16_t(toMonth));
        QCOMPARE(grid.ViewYear, int16_t(1996));
        QCOMPARE(int(grid.SelectedDay), day);
    }

    void yearSliderKeepsMonth()
    {
        MonthGrid grid = Month(1996, 2);
        grid.SelectedDay = 29;
        grid.KeepDayFlag = true;
        // The year changes but February stays, and 29 February 1996 clamps to 28 in 1997.
        grid.ApplySliderValue(SliderKind::Year, 1997);
        QCOMPARE(grid.ViewYear, int16_t(1997));
        QCOMPARE(grid.ViewMonth, int16_t(2));
        QCOMPARE(grid.SelectedDay, int16_t(28));
    }

    void handOffDefaults()
    {
        HandOff handOff;
        QVERIFY(handOff.CurrentDateUnset());
        QVERIFY(handOff.DatabasePath.isEmpty());
        // An invalid QDateTime counts as unset, the same as a CurrentDate never assigned.
        handOff.CurrentDate = QDateTime();
        QVERIFY(handOff.CurrentDateUnset());
    }
};

QTEST_MAIN(MonthGridTest)
#include "test_month_grid.moc"
