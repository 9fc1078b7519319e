#pragma once

#include <QDate>
#include <QString>

#include <array>

// The 24 hour slots of a day: slot n is the hour that begins at n - 1 o'clock,
// shown on tab n - 1.
struct HourSlot {
    int slot;
    const char* caption;       // tab caption and printed label
    const char* textField;     // hour text
    const char* programField;  // program command line
    const char* alarmField;    // alarm flag
};

inline constexpr int kHourSlotCount = 24;
extern const std::array<HourSlot, kHourSlotCount> kHourSlots;

// The slot 1 to 24; out-of-range values raise std::out_of_range.
const HourSlot& HourSlotAt(int slot);

// An hour of a day as the lists of hours name it:
// "Monday, March 15, 2027  3:00pm".
QString DayHourText(const QDate& day, int slot);
