#pragma once

#include <QString>
#include <QtGlobal>

class PictureBox;
class Recordset;
struct MonthGrid;

// Colours of the day grid as 0x00BBGGRR: blue in the high byte, red in the low.
inline constexpr quint32 kGridBackColor = 0x00C0FFFF;  // light yellow
inline constexpr quint32 kGridForeColor = 0x00000000;  // black
inline constexpr quint32 kDayMarkColor = 0x000000FF;   // red

// The month view: strip is the title strip, days the day grid. Both are drawn
// whole from the grid's state (year, month, marked days, highlighted day);
// nothing else draws on them.

// Whether the drawing could read which days are marked. When it could not,
// the month is drawn whole without marks, and reason says why.
struct MarksRead {
    bool complete = true;
    // Another program held the file: reading again later may succeed.
    bool busy = false;
    QString reason;
};

// One read of the month's marked days through the planner's connection,
// kept in the grid's MarkedDays; none when the planner cannot be read. The
// record set's current record stays where it was.
MarksRead ReadMarks(MonthGrid& grid, Recordset& planner);

// The weekday names and the month's title.
void PaintTitleStrip(PictureBox& strip, const MonthGrid& grid);
// Grid lines, day numbers and the marks of MarkedDays; then the cell of
// HighlightedDay, if any, shown inverted.
void PaintDayGrid(PictureBox& days, const MonthGrid& grid);

void DrawWeekdayHeader(PictureBox& strip);
void DrawGrid(PictureBox& days);
// HighlightedDay becomes SelectedDay, and its cell is shown inverted; the
// cell highlighted before shows as drawn again.
void DrawHighlight(PictureBox& days, MonthGrid& grid);
