#include "db/transaction.h"

#include "db/logging.h"
#include "db/sqlite_db.h"

Transaction::Transaction(SqliteDb& db) : db_(db)
{
    db_.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // SQLite rolls a transaction back by itself after some failures (a full
    // disk, say); there is nothing left to end then.
    if (!open_ || sqlite3_get_autocommit(db_.Handle()))
        return;
    if (sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        qCWarning(lcStore).noquote() << "rollback on" << db_.Path() << "failed:" << db_.LastError();
}

void Transaction::Commit()
{
    db_.Exec("COMMIT");
    open_ = false;
}

void Transaction::Rollback()
{
    open_ = false;
    if (!sqlite3_get_autocommit(db_.Handle()))
        db_.Exec("ROLLBACK");
}
