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

void DrawDayNumber(PictureBox& pic, int cell, int day)
{
    const QString text = QString::number(day);
    const GridCell place = CellAt(cell);
    pic.SetCurrentX(place.column - 0.5 - pic.TextWidth(text) / 2);
    pic.SetCurrentY(place.row - 0.5 - pic.TextHeight(text) / 2);
    pic.Print(text);
}

void DrawDayMark(PictureBox& pic, int cell)
{
    const GridCell place = CellAt(cell);
    pic.SetCurrentX(place.column - 0.8 - pic.TextWidth(QString()) / 2);
    pic.SetCurrentY(place.row - 0.1 - pic.TextHeight(QString()) / 2);
    pic.SetForeColor(ColorFromBgr(kDayMarkColor));
    pic.Print("X");
    pic.SetForeColor(ColorFromBgr(kGridForeColor));
}

// The inside of a cell from grid line to grid line, in the grid's units.
QRectF CellBox(int cell)
{
    const GridCell place = CellAt(cell);
    return QRectF(QPointF(place.column - 1, place.row - 1), QPointF(place.column, place.row));
}

}  // namespace

void PaintTitleStrip(PictureBox& pic2, const MonthGrid& grid)
{
    DrawWeekdayHeader(pic2);
    const QString text = MonthName(grid.ViewMonth) + ", " + QString::number(grid.ViewYear);
    pic2.SetCurrentX(3.5 - pic2.TextWidth(text) / 2);
    pic2.SetCurrentY(0);
    pic2.Print(text);
}

void DrawWeekdayHeader(PictureBox& pic2)
{
    pic2.Scale(0, 0, 7, 1);
    const bool shortNames = pic2.TextWidth("Wed") > 1;
    for (int i = 0; i < 7; ++i) {
        QString name = kWeekdayNames[i];
        if (shortNames)
            name = name.left(2);
        pic2.SetCurrentX(i + 0.5 - pic2.TextWidth(name) / 2);
        pic2.SetCurrentY(1 - pic2.TextHeight(name));
        pic2.Print(name);
    }
}

void PaintDayGrid(PictureBox& pic, const MonthGrid& grid)
{
    DrawGrid(pic);
    const int first = grid.FirstWeekday();
    for (int d = 1; d <= grid.DaysInMonth(); ++d) {
        const int cell = d + first - 1;
        DrawDayNumber(pic, cell, d);
        if (grid.IsMarked(d))
            DrawDayMark(pic, cell);
    }
    pic.SetInvertedArea(grid.HighlightedDay == 0 ? std::nullopt
                                                  : std::optional(CellBox(grid.HighlightedDay + first - 1)));
}

void DrawGrid(PictureBox& pic)
{
    pic.Scale(0, 0, 7, 6);
    for (int x = 1; x <= 6; ++x)
        pic.Line(x, 0, x, 6);
    for (int y = 1; y <= 5; ++y)
        pic.Line(0, y, 7, y);
}

MarksRead ReadMarks(MonthGrid& grid, Recordset& planner)
{
    grid.MarkedDays = 0;
    try {
        grid.MarkedDays = DaysWithRecords(planner.Database(), grid.ViewYear, grid.ViewMonth, grid.DaysInMonth());
    } catch (const RecordsetError& error) {
        // A month without its marks beats a blank one; the caller draws
        // them once the file can be read.
        grid.MarkedDays = 0;
        return {false, dynamic_cast<const DatabaseBusy*>(&error) != nullptr, QString::fromUtf8(error.what())};
    }
    return {};
}

void DrawHighlight(PictureBox& pic, MonthGrid& grid)
{
    grid.HighlightedDay = grid.SelectedDay;
    pic.SetInvertedArea(CellBox(grid.SelectedDay + grid.FirstWeekday() - 1));
}
