#pragma once

#include "exchange/hour_note.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTimeZone>

#include <vector>

// What an iCalendar file would bring: the hour notes its events land in, in
// file order, and what was passed over with the reason.
struct ImportPlan {
    bool ok = false;
    QString error;  // when not ok: names the file and the first problem
    std::vector<HourNote> notes;
    std::vector<QString> skipped;  // one line each: what and why
};

// The range recurring events are expanded over: a year before today to two
// years after.
struct ExpansionRange {
    QDate first;
    QDate last;
};
ExpansionRange DefaultExpansionRange(const QDate& today);

// Reads an iCalendar text. Timed events land in the hour of their start in
// the zone `local` (floating times as written); all-day events in the 12:00am
// hour of every day they cover; recurrences are expanded over range. fileName
// is only for messages.
ImportPlan ReadICalendar(const QByteArray& text, const QString& fileName, const ExpansionRange& range,
                         const QTimeZone& local);
// The same for a file on disk.
ImportPlan ReadICalendarFile(const QString& path, const ExpansionRange& range, const QTimeZone& local);

struct MergeOutcome {
    bool ok = false;
    QString error;
    std::vector<HourNote> added;   // each text that is new to its hour's note
    std::vector<QString> skipped;  // the plan's, and texts the notes already hold
    int days = 0;                  // days that change
};

// Merges the plan's notes into the planner file: each text is appended to
// its hour's note on a line of its own unless the note already holds it, and
// an added note with an alarm ticks the hour's alarm. With write false
// nothing is written and a missing file counts as empty, for a preview. The
// writing is one transaction: on failure nothing is written. No command line
// is ever read or written.
MergeOutcome MergeIntoPlanner(const QString& databasePath, const ImportPlan& plan, bool write);

// "Imported N notes into M days from FILE." with what was skipped.
QString ImportReport(const MergeOutcome& outcome, const QString& fileName);
