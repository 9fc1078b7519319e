#pragma once

#include "reminders/reminders_log.h"
#include "reminders/todays_record.h"

#include <QDateTime>
#include <QString>

class AlarmNotifier;
class Beeper;
class CalendarHost;
class Clock;
class ReminderHost;

// Each tick of the alarm timer: when the current hour of today carries a set
// alarm flag, beeps once, brings the calendar window back to today and opens
// the day editor at that hour. Holds nothing between ticks but the note of
// a firing that could not be completed.
class AlarmMonitor {
public:
    // notifier, when given, shows each firing on the desktop too.
    AlarmMonitor(CalendarHost& calendar, ReminderHost& reminders, const Clock& clock, Beeper& beeper,
                 AlarmNotifier* notifier = nullptr);

    void Tick();

private:
    void Fire(int slot, const QDateTime& now, const QString& key);
    void Notify(int slot, const QDateTime& now, const QString& key);

    CalendarHost& calendar_;
    ReminderHost& reminders_;
    const Clock& clock_;
    Beeper& beeper_;
    AlarmNotifier* notifier_;
    // "key slot" of the alarm whose notification is shown.
    QString notified_;
    StepFailureLog failures_;
    TodaysRecord today_;
    // "key slot" of a firing whose start-up sequence failed: not rung again
    // within that hour, so a broken file does not beep every tick.
    QString abandoned_;
};
