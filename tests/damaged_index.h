#pragma once

// A planner file with one page of its "Date" index really damaged: a leaf
// page far from the first days claims more cells than a page can hold. The
// schema reads, a lookup of an early day and a new early day work, and only
// SQLite's quick check (or a read of that page) finds the damage.

#include "db/sqlite_db.h"
#include "numbered_notes.h"
#include "store/day_key.h"
#include "store/planner_database.h"

#include <QDate>
#include <QFile>
#include <QString>
#include <QtTest>

// Three thousand days from 1 January 1980, each with a note, and the last
// leaf page of the index on "Date" damaged. Returns false when it could not
// be made.
inline bool MakeFileWithDamagedIndex(const QString& path)
{
    if (!PreparePlannerDatabase(path, 6720, 5625).ok)
        return false;
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        AddNumberedNotes(db, 3000);
        SqliteStatement index(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'planner' "
                                  "AND sql LIKE '%\"Date\"%' LIMIT 1");
        if (!index.Step())
            return false;
        SqliteStatement leaf(db, "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' "
                                 "ORDER BY path DESC LIMIT 1");
        leaf.Bind(1, index.Column(0));
        if (!leaf.Step())
            return false;
        page = leaf.ColumnInt64(0);
        SqliteStatement size(db, "PRAGMA page_size");
        size.Step();
        pageSize = size.ColumnInt64(0);
    }
    if (page < 2 || pageSize <= 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek((page - 1) * pageSize + 3))
        return false;
    // The page's count of cells, bytes 3 and 4 of its header.
    return file.write(QByteArray("\xff\xff", 2)) == 2;
}
