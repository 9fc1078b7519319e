#pragma once

#include "db/sqlite_db.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The planner's hour notes day by day in date order, as every window shows
// them: a day by its first record only, and a record whose key is no date
// not at all. Only the notes the caller wants are read out of the file; the
// others are judged inside SQLite, without a copy for each.
class NoteWalk {
public:
    // Whether the walk stops at an hour: given the UTF-8 text of each hour's
    // note that is not null, for every record, in SQLite's own thread.
    using NoteTest = std::function<bool(std::string_view note)>;

    // A walk over the planner of db, which outlives it; its statements fail
    // as failures says. Raises DatabaseError.
    NoteWalk(const SqliteDb& db, NoteTest wanted,
             SqliteStatement::Failures failures = SqliteStatement::Failures::Reported);
    ~NoteWalk();
    NoteWalk(const NoteWalk&) = delete;
    NoteWalk& operator=(const NoteWalk&) = delete;

    // Called every few thousand records read, whatever they hold, for a
    // caller with something to do now and then.
    void SetIdle(std::function<void()> idle) { idle_ = std::move(idle); }

    // Goes to the next day with an hour wanted; false at the end. Raises
    // DatabaseError.
    bool Next();
    QDate Day() const { return day_; }
    // The hours wanted of the day: bit slot - 1 for hour slot `slot`.
    qint64 Hours() const { return hours_; }
    // The text and alarm flag of an hour slot (1 to 24) of the day, read
    // when first asked for. Raises DatabaseError.
    QString Note(int slot);
    bool Alarm(int slot);

private:
    static void CallWanted(sqlite3_context* context, int count, sqlite3_value** notes);
    void ReadRecord();

    const SqliteDb& db_;
    NoteTest wanted_;
    std::function<void()> idle_;
    std::unique_ptr<SqliteStatement> days_;
    std::unique_ptr<SqliteStatement> record_;
    qint64 rows_ = 0;
    std::string lastKey_;
    QDate day_;
    qint64 hours_ = 0;
    qint64 recordId_ = 0;
    bool recordRead_ = false;
};
