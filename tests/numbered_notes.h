#pragma once

#include "db/sqlite_db.h"
#include "store/day_key.h"

#include <QDate>
#include <QString>

// One record for each of `days` days from 1 January 1980, the 8:00am note of
// day i reading "Note i" and then tail, in one transaction.
inline void AddNumberedNotes(SqliteDb& db, int days, const QString& tail = QString())
{
    db.Exec("BEGIN");
    SqliteStatement insert(db, "INSERT INTO planner (\"Date\", \"a8\") VALUES (?1, ?2)");
    for (int i = 0; i < days; ++i) {
        insert.Reset();
        insert.Bind(1, DateText(QDate(1980, 1, 1).addDays(i)));
        insert.Bind(2, QString("Note %1").arg(i) + tail);
        insert.Step();
    }
    db.Exec("COMMIT");
}
