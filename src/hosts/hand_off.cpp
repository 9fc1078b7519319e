#include "hosts/hand_off.h"

#include "hosts/leading_number.h"

int HandOff::Number(int n) const
{
    return int(LeadingNumber(Label(n)));
}

bool HandOff::CurrentDateUnset() const
{
    return !CurrentDate || !CurrentDate->isValid();
}

QString DecimalText(int value)
{
    return QString::number(value);
}
