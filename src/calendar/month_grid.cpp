/*
 * Does the date arithmetic for a 7 x 6 grid whose cells are numbered 1..42 row by row, Sunday
 * first. Days of the shown month occupy consecutive cells starting at FirstWeekday. Key steps and
 * slider changes move ViewYear, ViewMonth and SelectedDay while keeping the day valid.
 */
#include "calendar/month_grid.h"

#include "store/day_key.h"
#include "system/clock.h"

#include <algorithm>
#include <cmath>

GridCell CellAt(int cell)
{
    // Cell 9 gives column 2, row 2.
    return GridCell{cell, (cell - 1) % 7 + 1, (cell - 1) / 7 + 1};
}

int MonthGrid::FirstWeekday() const
{
    // Qt counts Monday = 1 .. Sunday = 7; the grid starts on Sunday.
    return ComposeDate(ViewYear, ViewMonth, 1).dayOfWeek() % 7 + 1;
}

int MonthGrid::DaysInMonth() const
{
    const QDate first = ComposeDate(ViewYear, ViewMonth, 1);
    return int(first.daysTo(ComposeDate(ViewYear, ViewMonth + 1, 1)));
}

GridCell MonthGrid::CellOfDay(int day) const
{
    return CellAt(day + FirstWeekday() - 1);
}

std::optional<int> MonthGrid::DayAtPosition(float x, float y) const
{
    // Positions on or past the right or bottom edge would wrap into another
    // row's cells; they are misses.
    if (!(x >= 0 && x < 7 && y >= 0 && y < 6))
        return std::nullopt;
    const int column = int(std::floor(x)) + 1;
    const int row = int(std::floor(y)) + 1;
    // For x = 2.5 and y = 1.2: column 3, row 2, cell 10. With the month starting on a Wednesday
    // (4), that is day 7.
    const int cell = column + 7 * row - 7;
    const int first = FirstWeekday();
    const int day = cell - first + 1;
    if (cell < first || day > DaysInMonth())
        return std::nullopt;
    return day;
}

void MonthGrid::TakeDateFromCurrentDate(HandOff& handOff, const Clock& clock)
{
    if (handOff.CurrentDateUnset())
        handOff.CurrentDate = clock.Now();
    const QDate date = handOff.CurrentDate->date();
    ViewYear = int16_t(date.year());
    ViewMonth = int16_t(date.month());
    SelectedDay = int16_t(date.day());
}

void MonthGrid::ApplySliderValue(SliderKind slider, int value)
{
    if (slider == SliderKind::Year)
        ViewYear = int16_t(value);
    else
        ViewMonth = int16_t(value);
    if (!KeepDayFlag) {
        // Without KeepDayFlag, every slider move selects day 1.
        SelectedDay = 1;
    } else if (SelectedDay > DaysInMonth()) {
        // A kept day must exist in the month now shown.
        SelectedDay = int16_t(DaysInMonth());
    }
}

QDate MonthGrid::StepTarget(GridStep step) const
{
    const QDate selected = ComposeDate(ViewYear, ViewMonth, SelectedDay);
    const auto monthAway = [&](int months) {
        const QDate first = ComposeDate(ViewYear, ViewMonth + months, 1);
        // SelectedDay 31, reached into a 30-day month, becomes day 30.
        return first.addDays(std::min<int>(SelectedDay, first.daysInMonth()) - 1);
    };
    switch (step) {
    case GridStep::PreviousDay: return selected.addDays(-1);
    case GridStep::NextDay: return selected.addDays(1);
    case GridStep::PreviousWeek: return selected.addDays(-7);
    case GridStep::NextWeek: return selected.addDays(7);
    case GridStep::PreviousMonth: return monthAway(-1);
    case GridStep::NextMonth: return monthAway(1);
    case GridStep::FirstDay: return ComposeDate(ViewYear, ViewMonth, 1);
    case GridStep::LastDay: return ComposeDate(ViewYear, ViewMonth, DaysInMonth());
    }
    return selected;
}
