/*
 * Fills the calendar's five hand-off captions for the day editor, either from the reminder view's
 * month, day and year or from a given date, with the hour slot and "False" alongside.
 */
#include "hosts/alarm_hand_off.h"

#include "hosts/calendar_host.h"
#include "hosts/reminder_host.h"

#include <QDate>
#include <QString>

void WriteAlarmHandOff(CalendarHost& calendar, const ReminderHost& reminders, int slot)
{
    calendar.SetCaption(5, QString::number(slot));
    calendar.SetCaption(1, QString::number(reminders.ViewMonth()));
    calendar.SetCaption(2, QString::number(reminders.SelectedDay()));
    // The year is written less 1900: 2027 becomes "127".
    calendar.SetCaption(3, QString::number(reminders.ViewYear() - 1900));
    calendar.SetCaption(4, "False");
}

void WriteDayHandOff(CalendarHost& calendar, const QDate& day, int slot)
{
    calendar.SetCaption(5, QString::number(slot));
    calendar.SetCaption(1, QString::number(day.month()));
    calendar.SetCaption(2, QString::number(day.day()));
    calendar.SetCaption(3, QString::number(day.year() - 1900));
    calendar.SetCaption(4, "False");
}
