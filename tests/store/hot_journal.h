#pragma once

// A change cut short in a planner file, as a writer killed in the middle of
// a transaction (or one that met a full disk) leaves it: the file holds
// pages of the change, and the rollback journal beside it ("hot") holds what
// they were. SQLite plays it back at the next read of a connection that may
// write; a read-only connection refuses every read until then.

#include "db/sqlite_db.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <csignal>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hot_journal {

// What the cut-short change writes into every record's 8:00 note; never
// seen once it is rolled back.
inline constexpr char kCutShortText[] = "CUT SHORT";

inline QString JournalOf(const QString& path)
{
    return path + QStringLiteral("-journal");
}

// Whether a non-empty journal lies beside the file.
inline bool HasJournal(const QString& path)
{
    const QFileInfo journal(JournalOf(path));
    return journal.exists() && journal.size() > 0;
}

// A child process opens the planner file at path, changes every note at
// 8:00 and adds a thousand days in one transaction, with a page cache so
// small that the change spills into the file, and is killed with SIGKILL
// before it commits. True when the child died so and the journal is left.
inline bool LeaveCutShortChange(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only SQLite and the kill in the child: it must never return into the test.
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            && sqlite3_exec(db,
                            "PRAGMA cache_size = 2;"
                            "BEGIN IMMEDIATE;"
                            "UPDATE planner SET \"a8\" = 'CUT SHORT';"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
                            " INSERT INTO planner (\"Date\", \"a9\")"
                            " SELECT printf('%08d', 30000000 + i), hex(randomblob(500)) FROM n;",
                            nullptr, nullptr, nullptr)
                   == SQLITE_OK)
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    if (child < 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && HasJournal(path);
}

}  // namespace hot_journal
