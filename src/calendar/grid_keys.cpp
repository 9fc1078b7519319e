/*
 * Translates a key code and its modifier bits into what the month grid should do.
 */
#include "calendar/grid_keys.h"

#include <Qt>

GridKey GridKeyFor(int key, int shift)
{
    constexpr int kCtrl = 2;
    const auto step = [](GridStep move) { return GridKey{GridKey::Action::Step, move}; };
    switch (key) {
    case Qt::Key_Left: return step(GridStep::PreviousDay);
    case Qt::Key_Right: return step(GridStep::NextDay);
    case Qt::Key_Up: return step(GridStep::PreviousWeek);
    case Qt::Key_Down: return step(GridStep::NextWeek);
    case Qt::Key_PageUp: return step(GridStep::PreviousMonth);
    case Qt::Key_PageDown: return step(GridStep::NextMonth);
    // Home moves to today when the kCtrl bit is set in shift, and otherwise to the first day.
    case Qt::Key_Home: return (shift & kCtrl) ? GridKey{GridKey::Action::Today} : step(GridStep::FirstDay);
    case Qt::Key_End: return step(GridStep::LastDay);
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: return GridKey{GridKey::Action::OpenEditor};
    // Any other key gives Action::None.
    default: return {};
    }
}
