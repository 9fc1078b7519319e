#pragma once

#include "reminders/reminders_log.h"
#include "reminders/todays_record.h"

#include <QSet>
#include <QString>

class Clock;
class ProcessStart;
class ReminderHost;

// Each tick of the launcher timer starts the command line that today's record
// holds for the current hour, once, at the first tick of that hour.
class ProgramLauncher {
public:
    ProgramLauncher(ReminderHost& reminders, const Clock& clock, ProcessStart& processStart);

    void Tick();

    // Today's key and the program field whose start was attempted last
    // ("20261214 Program10"); empty at each start of the program. The key
    // lets the same hour start again on the next day.
    const QString& LastProgramField() const { return lastProgramField_; }

private:
    ReminderHost& reminders_;
    const Clock& clock_;
    ProcessStart& processStart_;
    StepFailureLog failures_;
    TodaysRecord today_;
    QString lastProgramField_;
    // Why command lines were refused, each written to standard error once
    // in a run rather than at every hour.
    QSet<QString> refusals_;
};
