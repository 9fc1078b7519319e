#include "reminders/alarm_monitor.h"

#include "db/sqlite_db.h"
#include "reminders/todays_hour.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "system/beep.h"
#include "system/clock.h"
#include "system/desktop_notifier.h"
#include "window_contracts/calendar_host.h"
#include "window_contracts/reminder_host.h"

#include <exception>

AlarmMonitor::AlarmMonitor(CalendarHost& calendar, ReminderHost& reminders, const Clock& clock, Beeper& beeper,
                           AlarmNotifier* notifier)
    : calendar_(calendar), reminders_(reminders), clock_(clock), beeper_(beeper), notifier_(notifier)
{
}

void AlarmMonitor::Tick()
{
    // An open editor or dialog still relies on the hand-off captions; the
    // alarm waits for the first tick after it has closed.
    if (reminders_.IsEditorOrDialogOpen())
        return;

    const QDateTime now = clock_.Now();
    const int slot = CurrentHourSlot(now);
    const QString key = TodaysKey(now);
    bool due = false;
    try {
        const std::optional<HourEntry> hour = today_.Hour(reminders_.DatabasePath(), now.date(), slot);
        due = hour && hour->alarm;
    } catch (const std::exception& error) {
        // A file another program holds locked is looked at again next tick.
        failures_.Report("alarm monitor: search for today's record", key, error);
        return;
    }
    failures_.Clear();
    const QString hour = key + ' ' + QString::number(slot);
    // Dealt with: the box cleared, the day deleted or the hour over.
    if (!notified_.isEmpty() && (notified_ != hour || !due)) {
        notified_.clear();
        notifier_->Close();
    }
    if (due && abandoned_ != hour)
        Fire(slot, now, key);
}

void AlarmMonitor::Notify(int slot, const QDateTime& now, const QString& key)
{
    const HourSlot& hour = HourSlotAt(slot);
    QString note;
    try {
        if (const std::optional<HourEntry> entry = today_.Hour(reminders_.DatabasePath(), now.date(), slot))
            note = entry->text;
    } catch (const std::exception& error) {
        // The notification still tells of the alarm, without the note.
        failures_.Report("alarm monitor: reading the note", key, error);
    }
    const QDate day = now.date();
    notifier_->Show(QStringLiteral("%1, %2 %3, %4")
                        .arg(QString::fromLatin1(hour.caption), MonthName(day.month()))
                        .arg(day.day())
                        .arg(day.year()),
                    NotificationBody(note));
    notified_ = key + ' ' + QString::number(slot);
}

void AlarmMonitor::Fire(int slot, const QDateTime& now, const QString& key)
{
    beeper_.Beep();
    if (notifier_)
        Notify(slot, now, key);
    calendar_.SetAlarmTimerEnabled(false);
    reminders_.SetCurrentDate(now);
    reminders_.SetWindowStateNormal();
    try {
        reminders_.StartUpSequence();
    } catch (const std::exception& error) {
        // Without today's date in the calendar there is no day to open; the
        // monitor goes on watching the other hours.
        failures_.Report("alarm monitor: start-up sequence", key, error);
        abandoned_ = key + ' ' + QString::number(slot);
        calendar_.SetAlarmTimerEnabled(true);
        return;
    }
    abandoned_.clear();
    // Once the start-up sequence has got through: a firing that fails
    // leaves the calendar in front with its day still highlighted.
    reminders_.SetHighlightedDay(0);

    // The editor opens on the day the calendar now shows, at the alarm's hour.
    const EditorRequest request{QDate(reminders_.ViewYear(), reminders_.ViewMonth(), reminders_.SelectedDay()), slot - 1};
    calendar_.SetCalendarVisible(false);
    reminders_.LoadEditorForAlarm(request);
}
