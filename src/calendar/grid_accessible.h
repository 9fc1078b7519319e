#pragma once

#include <QString>

class CalendarWindow;
class QDate;

// The day grid as a screen reader finds it: a table with one cell per day of
// the shown month, named by its date, the selected day selected and, while
// the grid has the keyboard focus, focused.

// Gives every calendar window's day grid that interface; once per program,
// later calls do nothing.
void InstallGridAccessible();

// Tells a listening screen reader that the selected day has moved, so that
// it speaks the new day.
void AnnounceSelectedDay(CalendarWindow& window);

// "Wednesday, March 10, 2027", with ", has entries" for a day with a record.
QString SpokenDayName(const QDate& date, bool hasEntries);
