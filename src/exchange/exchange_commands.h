#pragma once

#include "ical/icalendar_import.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

// The command-line forms: each does its work without a display, writes its
// report or its one-line failure to stderr and returns the exit status.

// Exports the planner file at databasePath to icsPath; a missing planner file
// is a failure that creates nothing.
int RunExportCommand(const QString& icsPath, const QString& databasePath, const QDateTime& now,
                     const QByteArray& zoneId);

// Imports icsPath into the planner file at databasePath, preparing the file
// as the first start would (designWidth and designHeight are the calendar's
// size for a new "reg" record). Recurrences are expanded around today. The
// iCalendar file is read in full first, and the planner file judged as
// start-up judges it (JudgeBeforeWriting): a file that is refused, or a
// damaged planner file, leaves the planner file as it was, or not made at all.
// limits are what one file may cost before it is refused.
int RunImportCommand(const QString& icsPath, const QString& databasePath, const QDate& today, float designWidth,
                     float designHeight, const ImportLimits& limits = {});
