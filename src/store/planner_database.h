#pragma once

#include <QString>
#include <QtGlobal>

// Field named by the day editor's command-line box before any hour is chosen.
inline constexpr const char* kProgramZeroField = "Program0";

// Where the database lives: directory joined with "config.dat" by this
// platform's separator.
QString DatabasePathIn(const QString& directory);

// The database of the current directory. A directory whose name does not
// survive the trip into text and back gets the file named relative to it.
QString CurrentDatabasePath();

struct OpenResult {
    bool ok = false;
    bool created = false;
    // The file passed SQLite's quick check before it was written, or was
    // just created: a second check once the window is up would add nothing.
    bool checked = false;
    qint64 emptyDaysDeleted = 0;
    QString message;  // on failure: names the file and the reason
};

// Makes sure the file at path is a planner database: creates a missing file
// with both tables and a "reg" record of the given size, and adds a missing
// table, field, index or "reg" record to an existing one, keeping every
// record. Nothing is written to an existing file before its tables were
// found usable and, when anything is missing, before it has passed SQLite's
// quick check; a file that fails either is left as it was.
OpenResult PreparePlannerDatabase(const QString& path, float designWidth, float designHeight);

// PreparePlannerDatabase, and then the empty days deleted (see
// DeleteEmptyDays), both behind the one quick check. A failure to delete
// them is logged and leaves the result ok.
OpenResult OpenPlannerAtStartUp(const QString& path, float designWidth, float designHeight);

// Deletes the days whose every field but "Date" holds nothing (null, empty
// text, an alarm flag of 0): the marks a program killed while a new day was
// open leaves behind. Only when there are any is the file quick-checked and
// changed. Returns how many went; raises DatabaseError when the file cannot
// be read or changed or is damaged, with nothing deleted.
qint64 DeleteEmptyDays(const QString& path);

struct WriteJudgement {
    bool ok = false;
    // On refusal: names the file and the reason; for damage, the calendar's
    // own refusal ("...; nothing more will be written to it.").
    QString message;
    // The damage was found by this judgement and reported to FileDamage,
    // whose listener announces it to the user.
    bool announced = false;
};

// Rolls back the change a program cut short (killed, or out of disk space)
// left in the file's rollback journal, as a connection that may write does
// at its first read. Until then a read-only connection refuses every read
// with "attempt to write a readonly database", so every entry calls this
// before it opens the file. Empty when there was nothing to roll back or it
// is done; otherwise, naming the file, why not and what the user can do
// (the file and its folder must take writes).
QString RollBackUnfinishedChange(const QString& path);

// Whether the planner file at path may take a write that does not come from
// the calendar's own stores (an import, a sync): SQLite's quick check judges
// an existing file first, as start-up does before it writes, and damage
// found before is remembered. Writes nothing but the roll-back of a change
// cut short (see RollBackUnfinishedChange); a missing file may be written.
WriteJudgement JudgeBeforeWriting(const QString& path);
