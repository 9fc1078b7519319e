#pragma once

#include "window_contracts/hand_off.h"

#include <QDate>

#include <cstdint>
#include <optional>

class Clock;

struct GridCell {
    int cell;    // 1..42, row by row
    int column;  // 1..7, Sunday first
    int row;     // 1..6
};

GridCell CellAt(int cell);

enum class SliderKind { Year, Month };

// The moves of the selected day that the grid's keys make.
enum class GridStep { PreviousDay, NextDay, PreviousWeek, NextWeek, PreviousMonth, NextMonth, FirstDay, LastDay };

// The calendar window's date state and the arithmetic that places the days of
// the shown month in the 7 x 6 grid.
struct MonthGrid {
    int16_t ViewYear = 0;
    int16_t ViewMonth = 0;
    int16_t SelectedDay = 0;
    int16_t HighlightedDay = 0;  // 0: no cell highlighted
    bool KeepDayFlag = false;
    // Bit d is set when the last DrawDays marked day d as having a record.
    uint32_t MarkedDays = 0;
    float LastMouseX = 0;
    float LastMouseY = 0;

    int FirstWeekday() const;  // 1 = Sunday .. 7 = Saturday
    int DaysInMonth() const;
    GridCell CellOfDay(int day) const;
    // The day under a grid position, or none for an empty cell or a position
    // outside the grid.
    std::optional<int> DayAtPosition(float x, float y) const;

    // The date a step leads to from SelectedDay of the shown month. A month
    // step keeps the day number, cut to the last day of the month reached.
    QDate StepTarget(GridStep step) const;
    bool IsMarked(int day) const { return day >= 1 && day <= 31 && (MarkedDays >> day & 1u); }

    // Fills an unset CurrentDate with the present, then shows its date.
    void TakeDateFromCurrentDate(HandOff& handOff, const Clock& clock);
    void ApplySliderValue(SliderKind slider, int value);
};
