/*
 * An unset optional and an invalid date both count as unset.
 */
#include "hosts/hand_off.h"

bool HandOff::CurrentDateUnset() const
{
    return !CurrentDate || !CurrentDate->isValid();
}
