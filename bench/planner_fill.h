#pragma once

#include "db/sqlite_db.h"
#include "store/day_key.h"

#include <QDate>

// Adds one record for each of `records` consecutive days from `first`, in
// one transaction: a two-line note on every third day, a command line and an
// alarm on every seventh.
inline void FillPlanner(const QString& path, const QDate& first, int records)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    db.Exec("BEGIN");
    SqliteStatement insert(db, "INSERT INTO planner (\"Date\", \"a8\", \"Program10\", \"9\") VALUES (?1, ?2, ?3, ?4)");
    const QVariant note = QStringLiteral("Meeting\r\nRoom 4");
    const QVariant program = QStringLiteral("backup --all");
    for (int i = 0; i < records; ++i) {
        insert.Reset();
        insert.Bind(1, DateText(first.addDays(i)));
        insert.Bind(2, i % 3 == 0 ? note : QVariant());
        insert.Bind(3, i % 7 == 0 ? program : QVariant());
        insert.Bind(4, i % 7 == 0 ? QVariant(1) : QVariant());
        insert.Step();
    }
    db.Exec("COMMIT");
}
