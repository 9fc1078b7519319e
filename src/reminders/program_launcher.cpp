#include "reminders/program_launcher.h"

#include "db/sqlite_db.h"
#include "reminders/todays_hour.h"
#include "store/hour_slot.h"
#include "system/clock.h"
#include "system/private_file.h"
#include "system/process_start.h"
#include "window_contracts/reminder_host.h"

#include <exception>

ProgramLauncher::ProgramLauncher(ReminderHost& reminders, const Clock& clock, ProcessStart& processStart)
    : reminders_(reminders), clock_(clock), processStart_(processStart)
{
}

void ProgramLauncher::Tick()
{
    const QDateTime now = clock_.Now();
    const QString key = TodaysKey(now);
    const int slot = CurrentHourSlot(now);
    const QString field = HourSlotAt(slot).programField;

    // A search or read that fails ends the tick: going on could only start
    // the command line of a record that is not today's.
    QString commandLine;
    try {
        const std::optional<HourEntry> hour = today_.Hour(reminders_.DatabasePath(), now.date(), slot);
        if (!hour) {
            failures_.Clear();
            return;
        }
        commandLine = hour->command;
    } catch (const std::exception& error) {
        failures_.Report("program launcher: reading " + field, key, error);
        return;
    }
    failures_.Clear();
    if (commandLine.isEmpty())
        return;

    const QString attempt = key + ' ' + field;
    if (lastProgramField_ == attempt)
        return;
    // A command line that another user could have written would run as
    // ours. Asked again at every start, so a later chmod counts at once.
    const QString path = reminders_.DatabasePath();
    if (const QString unsafe = WhyOthersCanChange(path); !unsafe.isEmpty()) {
        if (!refusals_.contains(unsafe)) {
            refusals_.insert(unsafe);
            qCWarning(lcReminders).noquote()
                << QString("program launcher: no command line of \"%1\" is started: %2").arg(path, unsafe);
        }
        lastProgramField_ = attempt;
        return;
    }
    QString reason;
    if (!processStart_.Start(commandLine, &reason)) {
        // Not tried again within the hour, and no box at a moment nobody
        // expects one: the line on standard error is what remains of it.
        failures_.Report("program launcher: start of \"" + commandLine + "\" (" + field + ")", key, reason);
    }
    lastProgramField_ = attempt;
}
