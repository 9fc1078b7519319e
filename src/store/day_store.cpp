/*
 * Reads and writes a day's first record field by field over one connection. The constructor maps
 * each of the 73 day fields to its place in one prepared query, or to -1 when the file lacks the
 * column, and ReadFirst turns that query's row into a DayRecord. Write finds the fields the caller
 * changed, reads the day again inside a transaction, raises DayConflict where another program set
 * a third value, and otherwise has Store update or insert only those fields through statements
 * cached by their SQL text. DaysWithRecords marks a month's days that have records.
 */
#include "store/day_store.h"

#include "db/transaction.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/planner_database.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// The day's fields in one fixed order: the 24 texts, the 24 alarm flags, the
// 24 command lines, then "Program0".
constexpr int kTextBase = 0;
constexpr int kAlarmBase = kHourSlotCount;
constexpr int kCommandBase = 2 * kHourSlotCount;
constexpr int kProgramZero = 3 * kHourSlotCount;
constexpr int kDayFieldCount = 3 * kHourSlotCount + 1;

// Example: index 30 is 30 / 24 = 1, the alarm group, of kHourSlots[30 % 24], slot 7, so its column
// is "7"; index 72 is Program0.
QString DayField(int index)
{
    if (index == kProgramZero)
        return QString::fromLatin1(kProgramZeroField);
    const HourSlot& slot = kHourSlots[index % kHourSlotCount];
    switch (index / kHourSlotCount) {
    case 0:
        return QString::fromLatin1(slot.textField);
    case 1:
        return QString::fromLatin1(slot.alarmField);
    default:
        return QString::fromLatin1(slot.programField);
    }
}

QString TextOf(const QVariant& value)
{
    return IsEntry(value) ? value.toString() : QString();
}

// The typed value of one field, as a variant to compare and to store.
QVariant TypedField(const DayRecord& record, int index)
{
    if (index == kProgramZero)
        return record.programZero;
    const HourEntry& hour = record.hours[index % kHourSlotCount];
    switch (index / kHourSlotCount) {
    case 0:
        return hour.text;
    case 1:
        // The flag is written as the integer 1 or 0.
        return QVariant(qint64(hour.alarm ? 1 : 0));
    default:
        return hour.command;
    }
}

bool SameField(const DayRecord& a, const DayRecord& b, int index)
{
    // Compares the typed values, so a text the file holds as null and one it holds as empty count
    // as the same after reading.
    if (index == kProgramZero)
        return a.programZero == b.programZero;
    const HourEntry& x = a.hours[index % kHourSlotCount];
    const HourEntry& y = b.hours[index % kHourSlotCount];
    switch (index / kHourSlotCount) {
    case 0:
        return x.text == y.text;
    case 1:
        return x.alarm == y.alarm;
    default:
        return x.command == y.command;
    }
}

// Lets a statement go of its row, and so of the file's read lock, however
// the reading ends.
struct ResetOnExit {
    SqliteStatement& statement;
    ~ResetOnExit() { statement.Reset(); }
};

}  // namespace

DayConflict::DayConflict(DayRecord nowRecord, std::vector<int> changedHours, bool changedProgramZero)
    : DatabaseError("changed by another program meanwhile"),
      now(std::move(nowRecord)),
      hours(std::move(changedHours)),
      programZero(changedProgramZero)
{
}

DayStore::DayStore(SqliteDb& db) : db_(db)
{
    // A file made by an older build may lack some columns until start-up
    // adds them; they read as null meanwhile. A file without the table
    // fails to prepare, with SQLite's reason.
    SqliteStatement info(db_, "SELECT name FROM pragma_table_info(?1)");
    info.Bind(1, QString::fromLatin1(kPlannerTable));
    QSet<QString> existing;
    while (info.Step())
        existing.insert(info.Column(0).toString());

    QStringList columns;
    place_.assign(kDayFieldCount, -1);
    for (int i = 0; i < kDayFieldCount; ++i) {
        const QString field = DayField(i);
        if (existing.contains(field)) {
            // Column 0 of the query is the rowid, so the first present field is column 1. Example:
            // a file with only a12 and Program1 gives a12 place 1 and Program1 place 2, every
            // other field -1.
            place_[i] = int(columns.size()) + 1;
            columns << QuoteIdentifier(field);
        }
    }
    // With no day column present the query selects NULL, so it still prepares and still yields the
    // record's rowid.
    if (columns.isEmpty())
        columns << QStringLiteral("NULL");
    find_ = std::make_unique<SqliteStatement>(db_, FirstRecordOfDayQuery(columns));
}

DayStore::~DayStore() = default;

DayStore::Found DayStore::ReadFirst(const QDate& day)
{
    Found found;
    found.record.day = day;
    // Declared before the Reset and the Step, so the statement is reset on every return and on any
    // exception below.
    ResetOnExit reset{*find_};
    find_->Reset();
    find_->Bind(1, DateText(day));
    // No row: the record stays unstored and empty and rowid stays unset, so a later Store inserts.
    if (!find_->Step())
        return found;
    found.rowid = find_->ColumnInt64(0);
    DayRecord& record = found.record;
    record.stored = true;
    const auto value = [&](int index) { return place_[index] < 0 ? QVariant() : find_->Column(place_[index]); };
    for (int hour = 0; hour < kHourSlotCount; ++hour) {
        record.hours[hour].text = TextOf(value(kTextBase + hour));
        record.hours[hour].alarm = AlarmFlagSet(value(kAlarmBase + hour));
        record.hours[hour].command = TextOf(value(kCommandBase + hour));
    }
    record.programZero = TextOf(value(kProgramZero));
    return found;
}

DayRecord DayStore::Read(const QDate& day)
{
    return ReadFirst(day).record;
}

SqliteStatement& DayStore::Prepared(const QString& sql)
{
    // Each set of changed fields makes its own SQL text, so each combination is prepared once and
    // then reused.
    std::shared_ptr<SqliteStatement>& statement = writes_[sql];
    if (!statement)
        statement = std::make_shared<SqliteStatement>(db_, sql);
    return *statement;
}

void DayStore::Write(const DayRecord& read, const DayRecord& wanted)
{
    if (read.day != wanted.day || !wanted.day.isValid())
        throw DatabaseError("a day is written only over a reading of the same day");
    std::vector<int> changed;
    for (int i = 0; i < kDayFieldCount; ++i) {
        if (!SameField(read, wanted, i))
            changed.push_back(i);
    }
    // Nothing changed: no transaction is begun and the file is not touched.
    if (changed.empty())
        return;
    db_.RequireUndamaged();

    std::optional<Transaction> own;
    // Autocommit on means no transaction is open, so this call begins and commits its own;
    // otherwise the write becomes part of the caller's.
    if (sqlite3_get_autocommit(db_.Handle()))
        own.emplace(db_);
    // Reading again inside the transaction keeps the check and the write on the same state of the
    // file.
    const Found now = ReadFirst(wanted.day);
    std::vector<int> conflicts;
    for (const int i : changed) {
        // Example: read "A", wanted "B": a file now holding "A" or "B" is written, one holding "C"
        // is a conflict. Fields the caller left alone are not checked.
        if (!SameField(now.record, read, i) && !SameField(now.record, wanted, i))
            conflicts.push_back(i);
    }
    if (!conflicts.empty()) {
        std::vector<int> hours;
        bool programZero = false;
        for (const int i : conflicts) {
            if (i == kProgramZero)
                programZero = true;
            else
                hours.push_back(i % kHourSlotCount);
        }
        std::sort(hours.begin(), hours.end());
        hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
        throw DayConflict(now.record, std::move(hours), programZero);
    }

    QStringList fields;
    QVariantList values;
    for (const int i : changed) {
        fields << QuoteIdentifier(DayField(i));
        values << TypedField(wanted, i);
    }
    Store(now, fields, values);
    if (own)
        own->Commit();
}

void DayStore::Store(const Found& now, const QStringList& fields, const QVariantList& values)
{
    // Written only inside the transaction that read `now`.
    Q_ASSERT(!sqlite3_get_autocommit(db_.Handle()));
    Q_ASSERT(fields.size() == values.size());
    const QString table = QuoteIdentifier(kPlannerTable);
    QStringList parts;
    // Example with two fields: UPDATE sets them from ?1 and ?2 and finds the row by the rowid
    // bound as ?3.
    if (now.rowid) {
        for (int i = 0; i < fields.size(); ++i)
            parts << fields[i] + " = ?" + QString::number(i + 1);
        SqliteStatement& update = Prepared("UPDATE " + table + " SET " + parts.join(", ") + " WHERE rowid = ?"
                                           + QString::number(fields.size() + 1));
        ResetOnExit reset{update};
        update.Reset();
        for (int i = 0; i < values.size(); ++i)
            update.Bind(i + 1, values[i]);
        update.Bind(int(values.size()) + 1, *now.rowid);
        update.Step();
        return;
    }
    // An insert binds the key as ?1 and the changed fields from ?2 on; the other columns are not
    // named.
    for (int i = 0; i < fields.size(); ++i)
        parts << "?" + QString::number(i + 2);
    SqliteStatement& insert = Prepared("INSERT INTO " + table + " (" + QuoteIdentifier(kDateField) + ", "
                                       + fields.join(", ") + ") VALUES (?1, " + parts.join(", ") + ")");
    ResetOnExit reset{insert};
    insert.Reset();
    insert.Bind(1, DateText(now.record.day));
    for (int i = 0; i < values.size(); ++i)
        insert.Bind(i + 2, values[i]);
    insert.Step();
}

quint32 DaysWithRecords(SqliteDb& db, int year, int month, int days)
{
    if (days < 1)
        return 0;
    // The keys of the days rise with the day; the range holds them all, and
    // only a value equal to one of them marks its day, as a search would.
    SqliteStatement range(db, "SELECT DISTINCT " + QuoteIdentifier(kDateField) + " FROM "
                                  + QuoteIdentifier(kPlannerTable) + " WHERE " + QuoteIdentifier(kDateField)
                                  + " BETWEEN ?1 AND ?2");
    ResetOnExit reset{range};
    range.Bind(1, DayKey(year, month, 1));
    range.Bind(2, DayKey(year, month, days));
    QSet<QString> keys;
    while (range.Step())
        keys.insert(range.Column(0).toString());
    quint32 marked = 0;
    // Bit 0 is never set, and d < 32 keeps the shift inside 32 bits. Example: records on days 1
    // and 3 give 2 + 8 = 10.
    for (int d = 1; d <= days && d < 32; ++d) {
        if (keys.contains(DayKey(year, month, d)))
            marked |= quint32(1) << d;
    }
    return marked;
}
