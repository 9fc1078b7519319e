#pragma once

#include "db/sqlite_db.h"
#include "ical/hour_note.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <vector>

// A planner file made as the first start makes it.
inline void MakePlanner(const QString& path)
{
    const OpenResult opened = PreparePlannerDatabase(path, 6720, 5625);
    if (!opened.ok)
        qFatal("cannot make %s: %s", qPrintable(path), qPrintable(opened.message));
}

// Adds a day's record holding one hour's text, alarm flag and command line.
inline void AddHour(const QString& path, const QDate& day, int slot, const QVariant& text, bool alarm,
                    const QVariant& program = {})
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    const HourSlot& hour = HourSlotAt(slot);
    SqliteStatement insert(db, QStringLiteral("INSERT INTO planner (\"Date\", %1, %2, %3) VALUES (?1, ?2, ?3, ?4)")
                                   .arg(QuoteIdentifier(hour.textField), QuoteIdentifier(hour.alarmField),
                                        QuoteIdentifier(hour.programField)));
    insert.Bind(1, DateText(day));
    insert.Bind(2, text);
    insert.Bind(3, alarm ? QVariant(1) : QVariant());
    insert.Bind(4, program);
    insert.Step();
}

// Every record, every field, as text: a change anywhere shows.
inline QStringList PlannerRows(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    SqliteStatement query(db, "SELECT * FROM planner ORDER BY rowid");
    QStringList rows;
    while (query.Step()) {
        QStringList fields;
        for (int i = 0; i < query.ColumnCount(); ++i) {
            const QVariant value = query.Column(i);
            fields << (value.isNull() ? QStringLiteral("<null>") : value.toString());
        }
        rows << fields.join('|');
    }
    return rows;
}

// Every command line of the planner, Program0 included, that is not null.
inline QStringList CommandLines(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    QStringList columns{QuoteIdentifier(kProgramZeroField)};
    for (const HourSlot& slot : kHourSlots)
        columns << QuoteIdentifier(slot.programField);
    SqliteStatement query(db, "SELECT " + columns.join(", ") + " FROM planner");
    QStringList found;
    while (query.Step()) {
        for (int i = 0; i < query.ColumnCount(); ++i) {
            if (!query.Column(i).isNull())
                found << query.Column(i).toString();
        }
    }
    return found;
}

inline QByteArray FileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Each note as "yyyy-MM-dd slot alarm text" with line ends shown as "|", in
// sorted order.
inline QStringList Shown(const std::vector<HourNote>& notes)
{
    QStringList shown;
    for (const HourNote& note : notes)
        shown << QStringLiteral("%1 %2 %3 %4")
                     .arg(note.day.toString(Qt::ISODate))
                     .arg(note.slot)
                     .arg(note.alarm ? 1 : 0)
                     .arg(QString(note.text).replace(QLatin1String("\r\n"), QLatin1String("|")));
    shown.sort();
    return shown;
}
