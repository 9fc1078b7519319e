#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class Recordset;

// What a day's record in the planner means, for every window and timer
// alike: one record per day, found by its key in "Date", holding for each
// hour a text, a program command line and an alarm flag (see HourSlot).

inline constexpr const char* kPlannerTable = "planner";
inline constexpr const char* kDateField = "Date";

// An hour's text or command line counts only when neither null nor empty.
bool IsEntry(const QVariant& value);
// An alarm flag counts only when it holds True (1), as the editor's "Alarm"
// box shows it ticked.
bool AlarmFlagSet(const QVariant& value);
// One of the 24 alarm flag fields.
bool IsAlarmField(const QString& field);
// Whether a field's value is worth keeping the day for: any entry but the
// key, except an alarm flag ticked and cleared again (0), which is no alarm.
bool HoldsEntry(const QString& field, const QVariant& value);
// The same rule as an SQL condition over the planner's columns: true for a
// record that holds nothing worth keeping. Empty when there is no column but
// "Date", so that no record is ever taken for empty by mistake.
QString EmptyDayCondition(const QStringList& columns);

// The search condition "Date = 'key'" for a record set's Find.
QString DayCriteria(const QString& key);
// Makes the day's first record current; records keep the order they were
// added in, and the first of several records of one day is the one every
// window shows. False when the day has none; the current record is then
// the first.
bool FindDay(Recordset& records, const QString& key);
// Adds a record for the day at the end and makes it current.
void AddDay(Recordset& records, const QString& key);
// The query for one field of the day's first record, its key bound as ?1;
// field must be a column of the planner.
QString DayFieldQuery(const QString& field);
