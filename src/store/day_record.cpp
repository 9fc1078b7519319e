/*
 * Keeps the planner's shared rules for a day's record: what counts as an entry, the SQL condition
 * for a record that holds nothing, and how a day's first record is found or added, by query or by
 * record set. HoldsEntry judges one value by storing it in a per-thread in-memory table and
 * running the same condition there, so the value meets the same type conversions it would meet in
 * the file.
 */
#include "store/day_record.h"

#include "db/recordset.h"
#include "db/sqlite_db.h"
#include "store/hour_slot.h"

#include <algorithm>
#include <memory>

bool IsEntry(const QVariant& value)
{
    return !value.isNull() && !value.toString().isEmpty();
}

bool AlarmFlagSet(const QVariant& value)
{
    return FieldIsTrue(value);
}

bool IsAlarmField(const QString& field)
{
    return std::any_of(kHourSlots.begin(), kHourSlots.end(),
                       [&](const HourSlot& slot) { return field == QLatin1String(slot.alarmField); });
}

namespace {

// The one spelling of "holds nothing": value is the SQL expression for the
// field's value.
QString NothingIn(const QString& field, const QString& value)
{
    // Example: for alarm field 1 the condition reads coalesce(value, 0) IN (0, ''), so null, 0 and
    // '' all count as nothing.
    return IsAlarmField(field) ? "coalesce(" + value + ", 0) IN (0, '')" : "coalesce(" + value + ", '') = ''";
}

// A one-row table in memory whose columns have the planner's types, so that
// a value stored there meets the same conversions as in the file before the
// rule judges it. One per thread: a connection is never shared.
class EntryProbe {
public:
    EntryProbe() : db_(QStringLiteral(":memory:"), SqliteDb::Mode::ReadWriteCreate)
    {
        db_.Exec("CREATE TABLE probe (text TEXT, alarm BOOLEAN)");
        // The one row gives each UPDATE a row to change and each SELECT exactly one result.
        db_.Exec("INSERT INTO probe VALUES (NULL, NULL)");
        // kinds_[0] serves text fields and kinds_[1] alarm flags; the field names from the first
        // slot only choose which form of the rule NothingIn writes.
        for (const bool alarm : {false, true}) {
            const QString column = alarm ? QStringLiteral("alarm") : QStringLiteral("text");
            const QString field = alarm ? QString::fromLatin1(kHourSlots[0].alarmField)
                                        : QString::fromLatin1(kHourSlots[0].textField);
            Kind& kind = kinds_[alarm ? 1 : 0];
            kind.store = std::make_unique<SqliteStatement>(db_, "UPDATE probe SET " + column + " = ?1");
            kind.judge = std::make_unique<SqliteStatement>(db_, "SELECT NOT (" + NothingIn(field, column) + ") FROM probe");
        }
    }

    bool Holds(bool alarm, const QVariant& value)
    {
        Kind& kind = kinds_[alarm ? 1 : 0];
        // The reset before binding clears any earlier run, and the resets after each step leave no
        // statement pending between calls.
        kind.store->Reset();
        kind.store->Bind(1, value);
        kind.store->Step();
        kind.store->Reset();
        kind.judge->Reset();
        kind.judge->Step();
        const bool holds = kind.judge->ColumnInt64(0) != 0;
        kind.judge->Reset();
        return holds;
    }

private:
    struct Kind {
        std::unique_ptr<SqliteStatement> store, judge;
    };
    SqliteDb db_;
    Kind kinds_[2];
};

}  // namespace

QString EmptyDayCondition(const QStringList& columns)
{
    QStringList empty;
    for (const QString& column : columns) {
        // Example: columns Date, a12 and 1 give the text condition for a12 and the alarm condition
        // for 1, joined by AND.
        if (column != QLatin1String(kDateField))
            empty << NothingIn(column, QuoteIdentifier(column));
    }
    return empty.join(" AND ");
}

bool HoldsEntry(const QString& field, const QVariant& value)
{
    if (field == QLatin1String(kDateField))
        return false;
    // Built on the first call in each thread and kept for that thread's life.
    thread_local EntryProbe probe;
    return probe.Holds(IsAlarmField(field), value);
}

QString FirstRecordOfDayQuery(const QStringList& quotedColumns)
{
    // Ordering by rowid with LIMIT 1 picks the earliest added record of the day.
    return "SELECT rowid, " + quotedColumns.join(", ") + " FROM " + QuoteIdentifier(kPlannerTable) + " WHERE "
        + QuoteIdentifier(kDateField) + " = ?1 ORDER BY " + kFirstRecordOrder + " LIMIT 1";
}

QString DayCriteria(const QString& key)
{
    return QString::fromLatin1(kDateField) + " = '" + key + "'";
}

bool FindDay(Recordset& records, const QString& key)
{
    records.MoveFirst();
    records.FindFirst(DayCriteria(key));
    return !records.NoMatch();
}

void AddDay(Recordset& records, const QString& key)
{
    records.MoveLast();
    records.AddNew();
    records.Fields(kDateField).SetValue(key);
    records.Update();
    records.MoveLast();
}
