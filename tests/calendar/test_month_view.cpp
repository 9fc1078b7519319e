/*
 * Paints months into PictureBox widgets at the calendar window's design sizes and checks the
 * pixels. MonthFixture makes a new planner file in a temporary directory, binds a DataControl to
 * its "planner" table and hooks both pictures' render callbacks to paint from its MonthGrid. A
 * test adds rows with AddDay first and then calls Show, which passes the recordset to ReadMarks
 * and repaints. The grid_pixels helpers then find where each colour falls inside each of the 42
 * cells. The title and weekday tests instead compare whole images against a strip drawn by hand
 * with the same font and size.
 */
#include "calendar/grid_pixels.h"
#include "calendar/month_grid.h"
#include "calendar/month_view.h"
#include "db/data_control.h"
#include "store/day_key.h"
#include "store/planner_database.h"
#include "widgets/picture_box.h"
#include "widgets/twips.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using namespace grid_pixels;

// Shared by the fixture's strip and the hand-drawn expected strips, so an image comparison can
// match pixel for pixel.
QFont TitleFont()
{
    QFont font("Arial");
    font.setPointSizeF(9.75);
    font.setBold(true);
    return font;
}

// Both the real strip and the expected strips are made here, 495 twips high and cleared, so only
// what is drawn on them can differ.
void MakeTitleStrip(PictureBox& titleStrip, int width)
{
    titleStrip.SetFont(TitleFont());
    titleStrip.resize(width, TwipsToPixels(495));
    titleStrip.Cls();
}

// Day grid and title strip at their design sizes over a planner table in a
// fresh file.
struct MonthFixture {
    // Members are destroyed in reverse order, so the DataControl goes before the temporary
    // directory holding its file is removed.
    QTemporaryDir dir;
    DataControl data;
    PictureBox dayGrid;
    PictureBox titleStrip;
    MonthGrid grid;

    MonthFixture()
    {
        const QString path = DatabasePathIn(dir.path());
        // No test in this fixture can run without the file, so qFatal ends the whole run.
        if (!PreparePlannerDatabase(path, 6720, 5625).ok)
            qFatal("cannot create %s", qPrintable(path));
        data.SetDatabaseName(path);
        data.SetRecordSource("planner");
        data.Refresh();

        QFont gridFont("MS Sans Serif");
        gridFont.setPointSizeF(8.25);
        gridFont.setBold(true);
        dayGrid.SetFont(gridFont);
        dayGrid.SetBorderStyle(1);
        dayGrid.SetForeColor(Qt::black);
        dayGrid.SetBackColor(ColorFromBgr(kGridBackColor));
        dayGrid.resize(TwipsToPixels(5895), TwipsToPixels(3375));
        MakeTitleStrip(titleStrip, TwipsToPixels(5895));
        // Painted from the grid's state, as the calendar window has them.
        dayGrid.render = [this](PictureBox& days) { PaintDayGrid(days, grid); };
        titleStrip.render = [this](PictureBox& strip) { PaintTitleStrip(strip, grid); };
    }

    // Sets the view and selection and loads that month's marks. It then records the highlight as
    // already on the selected day before invalidating, so the repaint draws one inverted cell
    // whatever HighlightedDay held before.
    void Show(int year, int month, int selected)
    {
        grid.ViewYear = int16_t(year);
        grid.ViewMonth = int16_t(month);
        grid.SelectedDay = int16_t(selected);
        QVERIFY(ReadMarks(grid, data.Recordset()).complete);
        grid.HighlightedDay = grid.SelectedDay;
        dayGrid.Invalidate();
        titleStrip.Invalidate();
    }

    void AddDay(int year, int month, int day, const QString& text = QString())
    {
        Recordset& planner = data.Recordset();
        planner.AddNew();
        planner.Fields("Date").SetValue(DayKey(year, month, day));
        // a9 is written only for non-empty text, so a row can hold nothing but its day key;
        // dayWithARecordCarriesARedMark expects such a row to earn a mark too.
        if (!text.isEmpty())
            planner.Fields("a9").SetValue(text);
        planner.Update();
    }

    QRect Inside(int cell) const { return grid_pixels::Inside(dayGrid, cell); }
    QRect Ink(int cell, QRgb colour) const { return grid_pixels::Ink(dayGrid, cell, colour); }
    QList<int> InvertedCells() const { return grid_pixels::InvertedCells(dayGrid); }
};

}  // namespace

// Pixel tests of the painted month: which cells hold numbers, the single inverted highlight and
// its colours, the red record marks, and the title and weekday header.
class TestMonthView : public QObject {
    Q_OBJECT
private slots:
    void daysFillTheirCellsOnly_data();
    void daysFillTheirCellsOnly();
    void exactlyOneCellIsInvertedAfterAnyRedraw();
    void invertedCellSwapsEveryColour();
    void selectingAnotherDayRestoresTheOldCell();
    void dayWithARecordCarriesARedMark();
    void titleNamesMonthAndYear_data();
    void titleNamesMonthAndYear();
    void weekdayNamesShortenWhenWedDoesNotFit_data();
    void weekdayNamesShortenWhenWedDoesNotFit();
};

void TestMonthView::daysFillTheirCellsOnly_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("firstCell");
    QTest::addColumn<int>("lastCell");
    QTest::newRow("Sunday first, 30 days") << 1996 << 9 << 1 << 30;
    QTest::newRow("Saturday first, 31 days") << 1997 << 3 << 7 << 37;
    QTest::newRow("leap February") << 1996 << 2 << 5 << 33;
    QTest::newRow("February of 2000") << 2000 << 2 << 3 << 31;
}

void TestMonthView::daysFillTheirCellsOnly()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, firstCell);
    QFETCH(int, lastCell);
    MonthFixture f;
    // Day 2 is selected, so its cell, firstCell + 1, is inverted and its number is looked for in
    // white. Every other day's number is black and must sit within 2 pixels across and 3 down of
    // its cell's centre.
    f.Show(year, month, 2);

    for (int cell = 1; cell <= 42; ++cell) {
        const QRect ink = f.Ink(cell, cell == firstCell + 1 ? kWhite : kBlack);
        if (cell < firstCell || cell > lastCell) {
            QVERIFY2(ink.isEmpty(), qPrintable(QString("cell %1 should be empty").arg(cell)));
            continue;
        }
        QVERIFY2(!ink.isEmpty(), qPrintable(QString("cell %1 should hold a day").arg(cell)));
        const QRect inside = f.Inside(cell);
        QVERIFY(std::abs(ink.center().x() - inside.center().x()) <= 2);
        QVERIFY(std::abs(ink.center().y() - inside.center().y()) <= 3);
    }
    // Day 1 is one digit, day 10 two: the number drawn is the day's.
    QVERIFY(f.Ink(firstCell + 9, kBlack).width() > f.Ink(firstCell, kBlack).width() + 3);
}

void TestMonthView::exactlyOneCellIsInvertedAfterAnyRedraw()
{
    MonthFixture f;
    f.Show(1996, 3, 14);
    QCOMPARE(f.InvertedCells(), QList<int>{f.grid.CellOfDay(14).cell});
    QCOMPARE(f.grid.HighlightedDay, int16_t(14));

    // A redraw with a highlight left over from before still draws one box.
    f.grid.SelectedDay = 20;
    // DrawHighlight moves the inverted box to day 20, leaving a March highlight behind when Show
    // switches to April.
    DrawHighlight(f.dayGrid, f.grid);
    f.Show(1996, 4, 3);
    QCOMPARE(f.InvertedCells(), QList<int>{f.grid.CellOfDay(3).cell});

    // A kept day past the month's end sits in an empty cell, still alone.
    f.Show(1996, 4, 31);
    QCOMPARE(f.InvertedCells(), QList<int>{f.grid.CellOfDay(31).cell});
    QCOMPARE(f.Ink(f.grid.CellOfDay(31).cell, kWhite), QRect());
}

void TestMonthView::invertedCellSwapsEveryColour()
{
    MonthFixture f;
    f.AddDay(1996, 3, 14);
    f.Show(1996, 3, 14);
    const int cell = f.grid.CellOfDay(14).cell;
    const QRect inside = f.Inside(cell);
    // In the inverted cell the black number turns white and the red mark cyan, and every pixel
    // inside is dark blue, white or cyan.
    QVERIFY(!f.Ink(cell, kWhite).isEmpty());        // the number
    QVERIFY(!f.Ink(cell, kCyan).isEmpty());         // the mark
    QCOMPARE(f.Ink(cell, kBlack), QRect());
    QCOMPARE(f.Ink(cell, kRed), QRect());
    const QImage image = f.dayGrid.Image();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = At(image, x, y);
            QVERIFY(pixel == kDarkBlue || pixel == kWhite || pixel == kCyan);
        }
    // The grid lines on every side of the cell turn white.
    QCOMPARE(At(image, inside.left() - 1, inside.center().y()), kWhite);
    QCOMPARE(At(image, inside.right() + 1, inside.center().y()), kWhite);
    QCOMPARE(At(image, inside.center().x(), inside.top() - 1), kWhite);
    QCOMPARE(At(image, inside.center().x(), inside.bottom() + 1), kWhite);
    // The neighbour's far grid line is untouched.
    QCOMPARE(At(image, f.Inside(cell + 1).right() + 1, inside.center().y()), kBlack);
}

void TestMonthView::selectingAnotherDayRestoresTheOldCell()
{
    MonthFixture f;
    f.AddDay(1996, 3, 5);
    f.AddDay(1996, 3, 12);
    f.Show(1996, 3, 5);

    f.grid.SelectedDay = 12;
    // Moving the highlight from 5 to 12 must restore day 5's cell entirely, red mark included, so
    // the result equals a fresh fixture that showed 12 from the start.
    DrawHighlight(f.dayGrid, f.grid);
    const QImage moved = f.dayGrid.Image();
    QCOMPARE(f.grid.HighlightedDay, int16_t(12));

    MonthFixture fresh;
    fresh.AddDay(1996, 3, 5);
    fresh.AddDay(1996, 3, 12);
    fresh.Show(1996, 3, 12);
    QCOMPARE(moved, fresh.dayGrid.Image());

    // Selecting the highlighted day again leaves it highlighted.
    DrawHighlight(f.dayGrid, f.grid);
    QCOMPARE(f.dayGrid.Image(), moved);
}

void TestMonthView::dayWithARecordCarriesARedMark()
{
    MonthFixture f;
    f.AddDay(1996, 3, 10);                    // nothing but its key
    f.AddDay(1996, 3, 20, "Dentist");
    f.AddDay(1996, 4, 10, "another month");
    // Day 1 is selected and its mark would be cyan, so the loop starts at day 2. The April 10 row
    // must add no mark to March.
    f.Show(1996, 3, 1);

    for (int day = 2; day <= 31; ++day) {
        const int cell = f.grid.CellOfDay(day).cell;
        const QRect mark = f.Ink(cell, kRed);
        if (day != 10 && day != 20) {
            QVERIFY2(mark.isEmpty(), qPrintable(QString("day %1 has no record").arg(day)));
            continue;
        }
        QVERIFY2(!mark.isEmpty(), qPrintable(QString("day %1 has a record").arg(day)));
        // Lower left, beside the centred number.
        const QRect inside = f.Inside(cell);
        const QRect number = f.Ink(cell, kBlack);
        QVERIFY(mark.right() < number.left());
        QVERIFY(mark.center().y() > inside.center().y());
        QVERIFY(std::abs(mark.left() - (inside.left() + 0.2 * inside.width())) <= 3);
    }
}

void TestMonthView::titleNamesMonthAndYear_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("title");
    QTest::newRow("February") << 1997 << 2 << "February, 1997";
    QTest::newRow("December") << 2031 << 12 << "December, 2031";
    QTest::newRow("month 13") << 1997 << 13 << "???, 1997";
    QTest::newRow("month 0") << 1997 << 0 << "???, 1997";
}

void TestMonthView::titleNamesMonthAndYear()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(QString, title);
    MonthFixture f;
    f.Show(year, month, 1);

    PictureBox expected;
    MakeTitleStrip(expected, f.titleStrip.width());
    // The expected strip carries the weekday header too, and the title is drawn over it centred on
    // 3.5, the middle of a seven-unit width.
    DrawWeekdayHeader(expected);
    expected.SetCurrentX(3.5 - expected.TextWidth(title) / 2);
    expected.SetCurrentY(0);
    expected.Print(title);
    QCOMPARE(f.titleStrip.Image(), expected.Image());
}

void TestMonthView::weekdayNamesShortenWhenWedDoesNotFit_data()
{
    PictureBox probe;
    MakeTitleStrip(probe, 700);
    probe.Scale(0, 0, 700, 1);
    // Scaling 700 units over 700 pixels makes TextWidth a pixel count. Seven times the width of
    // Wed, rounded up, is the narrowest strip where every column fits three letters.
    const int wedFits = int(std::ceil(probe.TextWidth("Wed") * 7));

    QTest::addColumn<int>("width");
    QTest::addColumn<int>("letters");
    QTest::newRow("design width") << TwipsToPixels(5895) << 3;
    QTest::newRow("Wed just fits") << wedFits << 3;
    QTest::newRow("one pixel short") << wedFits - 1 << 2;
    QTest::newRow("minimum window") << TwipsToPixels(3000 - 850) << 2;
}

void TestMonthView::weekdayNamesShortenWhenWedDoesNotFit()
{
    QFETCH(int, width);
    QFETCH(int, letters);
    PictureBox titleStrip;
    MakeTitleStrip(titleStrip, width);
    DrawWeekdayHeader(titleStrip);

    PictureBox expected;
    MakeTitleStrip(expected, width);
    // Seven units across and one down: each name is centred on i + 0.5 in its column, and its
    // bottom rests on the strip's lower edge.
    expected.Scale(0, 0, 7, 1);
    const QStringList names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int i = 0; i < 7; ++i) {
        const QString name = names[i].left(letters);
        expected.SetCurrentX(i + 0.5 - expected.TextWidth(name) / 2);
        expected.SetCurrentY(1 - expected.TextHeight(name));
        expected.Print(name);
    }
    QCOMPARE(titleStrip.Image(), expected.Image());
}

QTEST_MAIN(TestMonthView)
#include "test_month_view.moc"
