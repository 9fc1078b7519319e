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
// What a day holds nothing in: every field but the key null or empty text,
// and an alarm flag also 0 (ticked and cleared again). The rule is written
// once, as SQL; both functions below come from it.
//
// As an SQL condition over the planner's columns: true for a record that
// holds nothing worth keeping. Empty when there is no column but "Date", so
// that no record is ever taken for empty by mistake.
QString EmptyDayCondition(const QStringList& columns);
// Whether a field's value, as read from the file, is worth keeping the day
// for; SQLite judges it by the condition above, under the column's type.
bool HoldsEntry(const QString& field, const QVariant& value);

// The first record of a day is the day. Records keep the order they were
// added in (rowid order); where a day has several, the first is the one every
// window shows, the reminders read, an import merges into and a walk of the
// notes takes, and the others are left alone. The order that puts it first
// among the records of its day:
inline constexpr const char* kFirstRecordOrder = "rowid";
// The query for the rowid and the given (quoted) columns of that record, its
// key bound as ?1.
QString FirstRecordOfDayQuery(const QStringList& quotedColumns);

// The search condition "Date = 'key'" for a record set's Find.
QString DayCriteria(const QString& key);
// Makes the day's first record current: a record set's Find takes the first
// match in the order records were added, which is the same rule. False when
// the day has none; the current record is then the first.
bool FindDay(Recordset& records, const QString& key);
// Adds a record for the day at the end and makes it current.
void AddDay(Recordset& records, const QString& key);
