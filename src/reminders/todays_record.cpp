#include "reminders/todays_record.h"

#include "db/sqlite_db.h"
#include "store/hour_slot.h"

TodaysRecord::TodaysRecord() = default;

TodaysRecord::~TodaysRecord()
{
    // The store's statements go before their connection.
    store_.reset();
}

std::optional<HourEntry> TodaysRecord::Hour(const QString& path, const QDate& day, int slot)
{
    if (path.isEmpty())
        throw DatabaseError("the database is not open");
    const HourSlot& hour = HourSlotAt(slot);
    if (!db_ || db_->Path() != path) {
        store_.reset();
        db_.reset();
        auto db = std::make_unique<SqliteDb>(path, SqliteDb::Mode::ReadWrite);
        // A tick that finds the file locked gives up at once and tries again
        // at the next tick rather than freezing the window for the timeout.
        db->SetBusyTimeout(0);
        db_ = std::move(db);
    }
    if (!store_)
        store_ = std::make_unique<DayStore>(*db_);
    const DayRecord record = store_->Read(day);
    if (!record.stored)
        return std::nullopt;
    return record.hours[hour.slot - 1];
}
