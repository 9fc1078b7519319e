/*
 * Draws the month view on two PictureBoxes scaled to grid units. The title strip is 7 x 1 and the
 * day grid is 7 x 6, so column c spans c - 1 to c. PaintDayGrid places day d in cell d +
 * FirstWeekday - 1 and marks the days set in MarkedDays, which ReadMarks fills beforehand from the
 * database. Inverting a cell marks the highlighted day.
 */
#include "calendar/month_view.h"

#include "calendar/month_grid.h"
#include "db/recordset.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_store.h"
#include "widgets/picture_box.h"
#include "widgets/twips.h"

#include <QString>

#include <array>

namespace {

constexpr std::array<const char*, 7> kWeekdayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void DrawDayNumber(PictureBox& days, int cell, int day)
{
    const QString text = QString::number(day);
    const GridCell place = CellAt(cell);
    // column - 0.5 is the cell's centre, so the number is centred in its cell.
    days.SetCurrentX(place.column - 0.5 - days.TextWidth(text) / 2);
    days.SetCurrentY(place.row - 0.5 - days.TextHeight(text) / 2);
    days.Print(text);
}

void DrawDayMark(PictureBox& days, int cell)
{
    const GridCell place = CellAt(cell);
    // The mark sits near the cell's lower left corner: 0.8 left of its right line and 0.1 above
    // its bottom line.
    days.SetCurrentX(place.column - 0.8 - days.TextWidth(QString()) / 2);
    days.SetCurrentY(place.row - 0.1 - days.TextHeight(QString()) / 2);
    days.SetForeColor(ColorFromBgr(kDayMarkColor));
    days.Print("X");
    // The foreground colour is restored so the next day numbers are drawn in the grid's colour.
    days.SetForeColor(ColorFromBgr(kGridForeColor));
}

// The inside of a cell from grid line to grid line, in the grid's units.
QRectF CellBox(int cell)
{
    const GridCell place = CellAt(cell);
    return QRectF(QPointF(place.column - 1, place.row - 1), QPointF(place.column, place.row));
}

}  // namespace

void PaintTitleStrip(PictureBox& strip, const MonthGrid& grid)
{
    DrawWeekdayHeader(strip);
    const QString text = MonthName(grid.ViewMonth) + ", " + QString::number(grid.ViewYear);
    // 3.5 is the middle of the strip's 7 units, as scaled by DrawWeekdayHeader.
    strip.SetCurrentX(3.5 - strip.TextWidth(text) / 2);
    strip.SetCurrentY(0);
    strip.Print(text);
}

void DrawWeekdayHeader(PictureBox& strip)
{
    strip.Scale(0, 0, 7, 1);
    // When "Wed" is wider than one column, every name is cut to two letters.
    const bool shortNames = strip.TextWidth("Wed") > 1;
    for (int i = 0; i < 7; ++i) {
        QString name = kWeekdayNames[i];
        if (shortNames)
            name = name.left(2);
        strip.SetCurrentX(i + 0.5 - strip.TextWidth(name) / 2);
        // Names are aligned to the strip's bottom edge.
        strip.SetCurrentY(1 - strip.TextHeight(name));
        strip.Print(name);
    }
}

void PaintDayGrid(PictureBox& days, const MonthGrid& grid)
{
    DrawGrid(days);
    const int first = grid.FirstWeekday();
    for (int d = 1; d <= grid.DaysInMonth(); ++d) {
        const int cell = d + first - 1;
        DrawDayNumber(days, cell, d);
        if (grid.IsMarked(d))
            DrawDayMark(days, cell);
    }
    // HighlightedDay 0 clears the inverted area.
    days.SetInvertedArea(grid.HighlightedDay == 0 ? std::nullopt
                                                  : std::optional(CellBox(grid.HighlightedDay + first - 1)));
}

void DrawGrid(PictureBox& days)
{
    days.Scale(0, 0, 7, 6);
    for (int x = 1; x <= 6; ++x)
        days.Line(x, 0, x, 6);
    for (int y = 1; y <= 5; ++y)
        days.Line(0, y, 7, y);
}

MarksRead ReadMarks(MonthGrid& grid, Recordset& planner)
{
    // Cleared first, so a failed read leaves no marks of an earlier month.
    grid.MarkedDays = 0;
    try {
        grid.MarkedDays = DaysWithRecords(planner.Database(), grid.ViewYear, grid.ViewMonth, grid.DaysInMonth());
    } catch (const DatabaseError& error) {
        // A month without its marks beats a blank one; the caller draws
        // them once the file can be read.
        grid.MarkedDays = 0;
        // busy is set only for a DatabaseBusy error.
        return {false, dynamic_cast<const DatabaseBusy*>(&error) != nullptr, QString::fromUtf8(error.what())};
    }
    // A default MarksRead counts as complete.
    return {};
}

void DrawHighlight(PictureBox& days, MonthGrid& grid)
{
    grid.HighlightedDay = grid.SelectedDay;
    // Setting a new inverted area replaces the old one, so the previous cell reverts.
    days.SetInvertedArea(CellBox(grid.SelectedDay + grid.FirstWeekday() - 1));
}
