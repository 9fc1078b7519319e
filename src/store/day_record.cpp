#include "store/day_record.h"

#include "db/recordset.h"
#include "db/sqlite_db.h"
#include "store/hour_slot.h"

#include <algorithm>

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

bool HoldsEntry(const QString& field, const QVariant& value)
{
    if (field == QLatin1String(kDateField) || !IsEntry(value))
        return false;
    // Exactly zero, as the SQL below takes it: 0.4 is kept, not rounded away.
    bool numeric = false;
    const double number = value.toDouble(&numeric);
    return !(IsAlarmField(field) && numeric && number == 0);
}

QString EmptyDayCondition(const QStringList& columns)
{
    QStringList empty;
    for (const QString& column : columns) {
        if (column == QLatin1String(kDateField))
            continue;
        empty << (IsAlarmField(column) ? "coalesce(" + QuoteIdentifier(column) + ", 0) IN (0, '')"
                                       : "coalesce(" + QuoteIdentifier(column) + ", '') = ''");
    }
    return empty.join(" AND ");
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

QString DayFieldQuery(const QString& field)
{
    return "SELECT " + QuoteIdentifier(field) + " FROM " + QuoteIdentifier(kPlannerTable) + " WHERE "
        + QuoteIdentifier(kDateField) + " = ?1 ORDER BY rowid LIMIT 1";
}
