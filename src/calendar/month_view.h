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
inline constexpr quint32 kHighlightPen = 0x00FFFFFF;   // XOR with white inverts

// The month view: pic2 is the title strip, pic the day grid.
// The steps below run in this order after a clear; the order matters, since
// the header and the grid set the scales the later steps draw in, and the
// highlight's XOR must find the finished cell.

// Whether the drawing could read which days are marked. When it could not,
// the month is drawn whole without marks, and reason says why.
struct MarksRead {
    bool complete = true;
    // Another program held the file: reading again later may succeed.
    bool busy = false;
    QString reason;
};

// Clears both pictures, forgets the highlight and draws every step.
MarksRead RedrawMonthView(PictureBox& pic, PictureBox& pic2, MonthGrid& grid, Recordset& planner);
// Header, grid, days, title and highlight, for callers that cleared already.
MarksRead DrawMonthView(PictureBox& pic, PictureBox& pic2, MonthGrid& grid, Recordset& planner);

void DrawWeekdayHeader(PictureBox& pic2);
void DrawGrid(PictureBox& pic);
// One read of the month's marked days through the planner's connection; the
// record set's current record stays where it was. The days marked are kept in the grid's MarkedDays; none when the planner
// cannot be read.
MarksRead DrawDays(PictureBox& pic, MonthGrid& grid, Recordset& planner);
void DrawDayNumber(PictureBox& pic, int cell, int day);
void DrawDayMark(PictureBox& pic, int cell);
void DrawTitle(PictureBox& pic2, const MonthGrid& grid);
// Inverts the cell of SelectedDay and, when one is highlighted, the cell of
// HighlightedDay again; then HighlightedDay is SelectedDay.
void DrawHighlight(PictureBox& pic, MonthGrid& grid);
