#pragma once

#include <QDate>
#include <QString>

// One hour's note as it leaves or enters the planner: the day, the hour slot
// (1 to 24, see HourSlot), its text and whether its alarm is ticked. The
// hour's command line has no place here: it is a program to run, not a note,
// and never crosses to or from another calendar.
struct HourNote {
    QDate day;
    int slot = 1;
    QString text;
    bool alarm = false;
};
