/*
 * Runs the iCalendar export and import as console commands. Each command stops at the first step
 * that fails, writes that step's message to stderr as a single line and returns 1. On success it
 * writes the outcome's report and returns 0. The import reads the whole iCalendar file first, then
 * judges, prepares and merges into the planner file in that order, so a file that cannot be read
 * stops before the planner file is opened.
 */
#include "exchange/exchange_commands.h"

#include "ical/icalendar_export.h"
#include "ical/icalendar_import.h"
#include "store/planner_database.h"

#include <QTimeZone>

#include <cstdio>

namespace {

// Messages are converted to the local 8-bit encoding for the console, and the flush keeps a line
// from waiting in a buffer when the process exits right after.
void Tell(const QString& line)
{
    std::fputs((line + '\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace

int RunExportCommand(const QString& icsPath, const QString& databasePath, const QDateTime& now,
                     const QByteArray& zoneId)
{
    // The export reads the file read-only, which a change cut short would refuse.
    const QString unfinished = RollBackUnfinishedChange(databasePath);
    if (!unfinished.isEmpty()) {
        // Messages may span several lines, and turning the newlines into spaces keeps each failure
        // to one stderr line.
        Tell(QString(unfinished).replace('\n', ' '));
        return 1;
    }
    const ExportOutcome outcome = ExportPlannerFile(databasePath, icsPath, now, zoneId);
    Tell(outcome.message);
    return outcome.ok ? 0 : 1;
}

int RunImportCommand(const QString& icsPath, const QString& databasePath, const QDate& today, float designWidth,
                     float designHeight, const ImportLimits& limits)
{
    const ImportPlan plan = ReadICalendarFile(icsPath, DefaultExpansionRange(today), QTimeZone::systemTimeZone(), limits);
    if (!plan.ok) {
        Tell(plan.error);
        return 1;
    }
    const WriteJudgement judged = JudgeBeforeWriting(databasePath);
    if (!judged.ok) {
        Tell(QString(judged.message).replace('\n', ' '));
        return 1;
    }
    // Preparing comes only after the judgement passes, so a refused or damaged planner file is
    // never created or changed here.
    const OpenResult prepared = PreparePlannerDatabase(databasePath, designWidth, designHeight);
    if (!prepared.ok) {
        Tell(QString(prepared.message).replace('\n', ' '));
        return 1;
    }
    // true makes the merge write; with false the same call only counts what would be added.
    const MergeOutcome merged = MergeIntoPlanner(databasePath, plan, true);
    if (!merged.ok) {
        Tell(merged.error);
        return 1;
    }
    Tell(ImportReport(merged, icsPath));
    return 0;
}
