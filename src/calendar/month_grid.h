#pragma once

#include "hosts/hand_off.h"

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

// The calendar window's date state and the arithmetic that places the days of
// the shown month in the 7 x 6 grid.
struct MonthGrid {
    int16_t ViewYear = 0;
    int16_t ViewMonth = 0;
    int16_t SelectedDay = 0;
    int16_t HighlightedDay = 0;  // 0: no cell highlighted
    bool KeepDayFlag = false;
    float LastMouseX = 0;
    float LastMouseY = 0;

    int FirstWeekday() const;  // 1 = Sunday .. 7 = Saturday
    int DaysInMonth() const;
    GridCell CellOfDay(int day) const;
    // The day under a grid position, or none for an empty cell or a position
    // outside the grid.
    std::optional<int> DayAtPosition(float x, float y) const;

    // Fills an unset CurrentDate with the present, then shows its date.
    void TakeDateFromCurrentDate(HandOff& handOff, const Clock& clock);
    void ApplySliderValue(SliderKind slider, int value);
};
