#pragma once

#include "calendar/month_grid.h"

// What a key pressed on the month grid asks for: a move of the selected
// day, today (Ctrl+Home), or the day editor on the selected day (Enter,
// Return, Space, as a double-click).
struct GridKey {
    enum class Action { None, Step, Today, OpenEditor };
    Action action = Action::None;
    GridStep step = GridStep::PreviousDay;
};

// shift holds the modifiers as the grid's KeyDown gives them.
GridKey GridKeyFor(int key, int shift);
