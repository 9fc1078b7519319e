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

}  // namespace

MarksRead RedrawMonthView(PictureBox& pic, PictureBox& pic2, MonthGrid& grid, Recordset& planner)
{
    pic.Cls();
    pic2.Cls();
    grid.HighlightedDay = 0;
    return DrawMonthView(pic, pic2, grid, planner);
}

MarksRead DrawMonthView(PictureBox& pic, PictureBox& pic2, MonthGrid& grid, Recordset& planner)
{
    DrawWeekdayHeader(pic2);
    DrawGrid(pic);
    const MarksRead read = DrawDays(pic, grid, planner);
    DrawTitle(pic2, grid);
    DrawHighlight(pic, grid);
    return read;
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

void DrawGrid(PictureBox& pic)
{
    pic.Scale(0, 0, 7, 6);
    pic.SetDrawMode(PictureBox::kCopyPen);
    for (int x = 1; x <= 6; ++x)
        pic.Line(x, 0, x, 6);
    for (int y = 1; y <= 5; ++y)
        pic.Line(0, y, 7, y);
}

MarksRead DrawDays(PictureBox& pic, MonthGrid& grid, Recordset& planner)
{
    const int first = grid.FirstWeekday();
    const int days = grid.DaysInMonth();
    // The marks are read first, then everything is drawn: alternating the
    // two costs about as much again as either (each evicts the other's
    // working set), and the picture comes out the same.
    MarksRead read;
    grid.MarkedDays = 0;
    try {
        grid.MarkedDays = DaysWithRecords(planner.Database(), grid.ViewYear, grid.ViewMonth, days);
    } catch (const RecordsetError& error) {
        // A month without its marks beats a blank one; the caller draws
        // them once the file can be read.
        read = {false, dynamic_cast<const DatabaseBusy*>(&error) != nullptr, QString::fromUtf8(error.what())};
    }
    for (int d = 1; d <= days; ++d) {
        const int cell = d + first - 1;
        DrawDayNumber(pic, cell, d);
        if (grid.MarkedDays & (uint32_t(1) << d))
            DrawDayMark(pic, cell);
    }
    return read;
}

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

void DrawTitle(PictureBox& pic2, const MonthGrid& grid)
{
    const QString text = MonthName(grid.ViewMonth) + ", " + QString::number(grid.ViewYear);
    pic2.SetCurrentX(3.5 - pic2.TextWidth(text) / 2);
    pic2.SetCurrentY(0);
    pic2.Print(text);
}

void DrawHighlight(PictureBox& pic, MonthGrid& grid)
{
    const int selected = grid.SelectedDay;
    const int first = grid.FirstWeekday();
    auto invert = [&](int day) {
        const GridCell place = CellAt(day + first - 1);
        const double x1 = (place.column - 1) * pic.ScaleWidth() / 7;
        const double y1 = (place.row - 1) * pic.ScaleHeight() / 6;
        const double x2 = x1 + pic.ScaleWidth() / 7;
        const double y2 = y1 + pic.ScaleHeight() / 6;
        pic.SetDrawMode(PictureBox::kXorPen);
        pic.Line(x1, y1, x2, y2, ColorFromBgr(kHighlightPen), PictureBox::LineShape::BoxFilled);
    };
    invert(selected);
    if (grid.HighlightedDay != 0)
        invert(grid.HighlightedDay);
    grid.SelectedDay = selected;
    grid.HighlightedDay = selected;
}
