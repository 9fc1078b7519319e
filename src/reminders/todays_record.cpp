#include "reminders/todays_record.h"

#include "db/sqlite_db.h"
#include "store/day_record.h"

TodaysRecord::TodaysRecord() = default;

TodaysRecord::~TodaysRecord()
{
    // The statements go before their connection.
    statements_.clear();
}

std::optional<QVariant> TodaysRecord::Field(const QString& path, const QString& key, const QString& field)
{
    if (path.isEmpty())
        throw RecordsetError("the database is not open");
    if (!db_ || db_->Path() != path) {
        statements_.clear();
        db_.reset();
        auto db = std::make_unique<SqliteDb>(path, SqliteDb::Mode::ReadWrite);
        // A tick that finds the file locked gives up at once and tries again
        // at the next tick rather than freezing the window for the timeout.
        db->SetBusyTimeout(0);
        db_ = std::move(db);
    }
    std::shared_ptr<SqliteStatement>& statement = statements_[field];
    if (!statement) {
        statement = std::make_shared<SqliteStatement>(*db_, DayFieldQuery(field));
    }
    struct Reset {
        SqliteStatement& statement;
        // A statement left on its row would hold a read lock between ticks.
        ~Reset() { statement.Reset(); }
    } reset{*statement};
    statement->Bind(1, key);
    if (!statement->Step())
        return std::nullopt;
    return statement->Column(0);
}
