#pragma once

#include <QDateTime>
#include <QString>

// The hour slot (1 to 24) that a 12-hour time text such as "9:05:00 AM"
// names: the hour, its designator "AM" or "PM" as the last two characters.
// A text with neither designator gives the hour unchanged.
int HourSlotOfTimeText(const QString& timeText);
// The hour slot of a moment: its hour on the 24-hour clock plus one.
int CurrentHourSlot(const QDateTime& moment);

// Today's key: the first eight characters of the moment's date text.
QString TodaysKey(const QDateTime& moment);
