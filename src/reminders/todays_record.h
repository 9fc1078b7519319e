#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class SqliteDb;
class SqliteStatement;

// The reminders' own reading of today's record: a connection and statements
// of their own, so that a tick never moves a record set that a window's
// command is using, and a lock held by another program never holds up a tick.
class TodaysRecord {
public:
    TodaysRecord();
    ~TodaysRecord();
    TodaysRecord(const TodaysRecord&) = delete;
    TodaysRecord& operator=(const TodaysRecord&) = delete;

    // The field of the first "planner" record whose "Date" is key, or nothing
    // when there is no such record. Raises DatabaseBusy at once when another
    // connection holds the file, and RecordsetError for any other failure.
    std::optional<QVariant> Field(const QString& path, const QString& key, const QString& field);

private:
    std::unique_ptr<SqliteDb> db_;
    QHash<QString, std::shared_ptr<SqliteStatement>> statements_;
};
