/*
 * Tells whether the hand-off holds no current date, or one that is invalid.
 */
#include "window_contracts/hand_off.h"

bool HandOff::CurrentDateUnset() const
{
    return !CurrentDate || !CurrentDate->isValid();
}
