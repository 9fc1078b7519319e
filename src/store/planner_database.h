#pragma once

#include <QString>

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
