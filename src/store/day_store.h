#pragma once

#include "db/sqlite_db.h"
#include "store/hour_slot.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// One hour of a day as every window shows it: null and empty text alike are
// no text, and the alarm rings only when its flag holds 1 (AlarmFlagSet).
struct HourEntry {
    QString text;
    bool alarm = false;
    QString command;
    bool operator==(const HourEntry&) const = default;
};

// A day's record read as typed values. Hour 0 is 12:00am (slot 1), hour 23
// is 11:00pm.
struct DayRecord {
    QDate day;
    // The file holds a record for the day; when it holds several, this is
    // the first (see FirstRecordOfDayQuery).
    bool stored = false;
    std::array<HourEntry, kHourSlotCount> hours{};
    // "Program0", the command line named before any hour is chosen.
    QString programZero;
    bool operator==(const DayRecord&) const = default;
};

// A write found hours changed by another program since the day was read;
// nothing was written.
class DayConflict : public DatabaseError {
public:
    DayConflict(DayRecord now, std::vector<int> hours, bool programZero);
    DayRecord now;           // the day as the file holds it now
    std::vector<int> hours;  // 0 to 23, each hour another program changed
    bool programZero;        // "Program0" was changed too
};

// Reads and writes whole days of the planner over one open connection; the
// only code besides planner_database that names the planner's columns. The
// statements are prepared once and kept while the store lives, so it must go
// before its connection.
class DayStore {
public:
    explicit DayStore(SqliteDb& db);
    ~DayStore();
    DayStore(const DayStore&) = delete;
    DayStore& operator=(const DayStore&) = delete;

    // The day's first record; a day without one reads as not stored and
    // empty. Raises DatabaseBusy or DatabaseError when the file cannot be
    // read.
    DayRecord Read(const QDate& day);

    // Stores what `wanted` changes against `read` (a Read of the same day),
    // field by field, and nothing else: a field left alone keeps what the
    // file holds, null, empty or 0. The day's record is read again and
    // compared in the same BEGIN IMMEDIATE transaction as the write: a field
    // that another program has meanwhile given a value other than the one
    // read or the one wanted raises DayConflict, with nothing written. A day
    // without a record gets one. Inside a transaction the caller has begun
    // already, it is that transaction's part; the caller commits.
    void Write(const DayRecord& read, const DayRecord& wanted);

private:
    struct Found {
        std::optional<qint64> rowid;
        DayRecord record;
    };
    Found ReadFirst(const QDate& day);
    SqliteStatement& Prepared(const QString& sql);
    void Store(const Found& now, const QStringList& fields, const QVariantList& values);

    SqliteDb& db_;
    // Each column of the day that the file has, in HourField order; -1 when
    // the file lacks it (read as null).
    std::vector<int> place_;
    std::unique_ptr<SqliteStatement> find_;
    QHash<QString, std::shared_ptr<SqliteStatement>> writes_;
};

// Which of the days 1 to `days` (at most 31) of the month have a record:
// bit d is set for day d, whose key is DayKey(year, month, d). One read of
// the "Date" index, where a search per day would lock the file 31 times.
// Raises DatabaseBusy or DatabaseError when the file cannot be read.
quint32 DaysWithRecords(SqliteDb& db, int year, int month, int days);
