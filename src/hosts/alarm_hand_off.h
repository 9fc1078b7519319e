#pragma once

class CalendarHost;
class QDate;
class ReminderHost;

// Writes the hand-off that opens the day editor at an hour, as an alarm
// opens it: the hour slot in Label5, the day the calendar shows in Label1 to
// Label3 (month, day, year less 1900), and "False" in Label4, nothing changed
// yet. The caller then hides the calendar and loads the editor.
void WriteAlarmHandOff(CalendarHost& calendar, const ReminderHost& reminders, int slot);

// The same hand-off for a day given outright, whatever year it is in.
void WriteDayHandOff(CalendarHost& calendar, const QDate& day, int slot);
