#pragma once

#include <QString>
#include <QtGlobal>

// Field named by the day editor's command-line box before any hour is chosen.
inline constexpr const char* kProgramZeroField = "Program0";

// Where the database lives: directory joined with "config.dat" by this
// platform's separator.
QString DatabasePathIn(const QString& directory);

struct OpenResult {
    bool ok = false;
    bool created = false;
    QString message;  // on failure: names the file and the reason
};

// Makes sure the file at path is a planner database: creates a missing file
// with both tables and a "reg" record of the given size, and adds a missing
// table, field, index or "reg" record to an existing one, keeping every
// record. A file that is not a usable SQLite database is never modified.
OpenResult PreparePlannerDatabase(const QString& path, float designWidth, float designHeight);

// Deletes the days whose every field but "Date" holds nothing (null, empty
// text, an alarm flag of 0): the marks a program killed while a new day was
// open leaves behind. Returns how many went; raises RecordsetError when the
// file cannot be read or changed, with nothing deleted.
qint64 DeleteEmptyDays(const QString& path);
