/*
 * Holds the fixed table of the 24 hour slots, each naming its caption and its text, program and
 * alarm columns, with a lookup checked by slot number and the caption of a day's hour.
 */
#include "store/hour_slot.h"

#include "store/day_key.h"

#include <QLocale>

#include <stdexcept>

// Text columns pair a or p with the 12-hour number, program columns number the slot, and alarm
// columns are the bare slot number; slot 1 is 12:00am.
const std::array<HourSlot, kHourSlotCount> kHourSlots{{
    {1, "12:00am", "a12", "Program1", "1"},
    {2, "1:00am", "a1", "Program2", "2"},
    {3, "2:00am", "a2", "Program3", "3"},
    {4, "3:00am", "a3", "Program4", "4"},
    {5, "4:00am", "a4", "Program5", "5"},
    {6, "5:00am", "a5", "Program6", "6"},
    {7, "6:00am", "a6", "Program7", "7"},
    {8, "7:00am", "a7", "Program8", "8"},
    {9, "8:00am", "a8", "Program9", "9"},
    {10, "9:00am", "a9", "Program10", "10"},
    {11, "10:00am", "a10", "Program11", "11"},
    {12, "11:00am", "a11", "Program12", "12"},
    {13, "12:00pm", "p12", "Program13", "13"},
    {14, "1:00pm", "p1", "Program14", "14"},
    {15, "2:00pm", "p2", "Program15", "15"},
    {16, "3:00pm", "p3", "Program16", "16"},
    {17, "4:00pm", "p4", "Program17", "17"},
    {18, "5:00pm", "p5", "Program18", "18"},
    {19, "6:00pm", "p6", "Program19", "19"},
    {20, "7:00pm", "p7", "Program20", "20"},
    {21, "8:00pm", "p8", "Program21", "21"},
    {22, "9:00pm", "p9", "Program22", "22"},
    {23, "10:00pm", "p10", "Program23", "23"},
    {24, "11:00pm", "p11", "Program24", "24"},
}};

const HourSlot& HourSlotAt(int slot)
{
    if (slot < 1 || slot > kHourSlotCount)
        throw std::out_of_range("hour slot out of range");
    return kHourSlots[slot - 1];
}

QString DayHourText(const QDate& day, int slot)
{
    Q_ASSERT(day.isValid());
    // The C locale and MonthName keep the weekday and month in English whatever the user's locale;
    // two blanks separate the date from the hour caption.
    const QString weekday = QLocale::c().dayName(day.dayOfWeek(), QLocale::LongFormat);
    return QStringLiteral("%1, %2 %3, %4  %5")
        .arg(weekday, MonthName(day.month()))
        .arg(day.day())
        .arg(day.year())
        .arg(QString::fromLatin1(HourSlotAt(slot).caption));
}
