#pragma once

#include "store/day_store.h"

#include <QDate>
#include <QString>

#include <memory>
#include <optional>

class SqliteDb;

// The reminders' own reading of today's record: a connection of their own,
// so that a tick never moves a record set that a window's command is using,
// and a lock held by another program never holds up a tick.
class TodaysRecord {
public:
    TodaysRecord();
    ~TodaysRecord();
    TodaysRecord(const TodaysRecord&) = delete;
    TodaysRecord& operator=(const TodaysRecord&) = delete;

    // Hour slot `slot` (1 to 24) of the day's first record in the file at
    // path, or nothing when the day has no record. Raises DatabaseBusy at
    // once when another connection holds the file, and DatabaseError for
    // any other failure.
    std::optional<HourEntry> Hour(const QString& path, const QDate& day, int slot);

private:
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<DayStore> store_;
};
