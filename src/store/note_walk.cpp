#include "store/note_walk.h"

#include "store/day_record.h"
#include "store/hour_slot.h"

#include <QStringList>

namespace {

constexpr const char* kWantedFunction = "quorvale_hours_wanted";
constexpr qint64 kRowsBetweenIdle = 4096;

QStringList Quoted(const char* HourSlot::*field)
{
    QStringList columns;
    for (const HourSlot& hour : kHourSlots)
        columns << QuoteIdentifier(QString::fromLatin1(hour.*field));
    return columns;
}

}  // namespace

NoteWalk::NoteWalk(const SqliteDb& db, NoteTest wanted, SqliteStatement::Failures failures)
    : db_(db), wanted_(std::move(wanted))
{
    // Each hour is a bit of one number computed inside SQLite: asking for 24
    // columns of every record one by one costs more than the judging.
    if (sqlite3_create_function_v2(db.Handle(), kWantedFunction, kHourSlotCount, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   this, &NoteWalk::CallWanted, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(db.Handle()));
    const QStringList notes = Quoted(&HourSlot::textField);
    const QString table = QuoteIdentifier(kPlannerTable);
    const QString key = QuoteIdentifier(kDateField);
    // Through the "Date" index, and among the records of one day the one
    // every window shows first; the later ones are passed over.
    days_ = std::make_unique<SqliteStatement>(
        db, QStringLiteral("SELECT %1, %2(%3), rowid FROM %4 ORDER BY %1, %5")
                .arg(key, QString::fromLatin1(kWantedFunction), notes.join(", "), table,
                     QString::fromLatin1(kFirstRecordOrder)),
        failures);
    record_ = std::make_unique<SqliteStatement>(
        db, QStringLiteral("SELECT %1, %2 FROM %3 WHERE rowid = ?1")
                .arg(notes.join(", "), Quoted(&HourSlot::alarmField).join(", "), table),
        failures);
}

NoteWalk::~NoteWalk()
{
    days_.reset();
    record_.reset();
    // The function knows this walk by address.
    sqlite3_create_function_v2(db_.Handle(), kWantedFunction, kHourSlotCount, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
}

void NoteWalk::CallWanted(sqlite3_context* context, int count, sqlite3_value** notes)
{
    const auto* self = static_cast<NoteWalk*>(sqlite3_user_data(context));
    qint64 hours = 0;
    for (int i = 0; i < count; ++i) {
        if (sqlite3_value_type(notes[i]) == SQLITE_NULL)
            continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(notes[i]));
        if (text && self->wanted_(std::string_view(text, size_t(sqlite3_value_bytes(notes[i])))))
            hours |= qint64(1) << i;
    }
    sqlite3_result_int64(context, hours);
}

bool NoteWalk::Next()
{
    while (days_->Step()) {
        if (++rows_ % kRowsBetweenIdle == 0 && idle_)
            idle_();
        const std::string_view key = days_->ColumnUtf8(0);
        // A later record of a day already seen is shown by no window.
        if (rows_ > 1 && key == lastKey_)
            continue;
        lastKey_.assign(key);
        hours_ = days_->ColumnInt64(1);
        if (hours_ == 0)
            continue;
        day_ = QDate::fromString(QString::fromLatin1(key.data(), qsizetype(key.size())), QStringLiteral("yyyyMMdd"));
        // A record whose key is no date cannot be opened.
        if (!day_.isValid())
            continue;
        recordId_ = days_->ColumnInt64(2);
        recordRead_ = false;
        return true;
    }
    return false;
}

void NoteWalk::ReadRecord()
{
    if (recordRead_)
        return;
    record_->Reset();
    record_->Bind(1, recordId_);
    // Read while the walk's statement holds the file, so it is there.
    record_->Step();
    recordRead_ = true;
}

QString NoteWalk::Note(int slot)
{
    ReadRecord();
    return record_->Column(HourSlotAt(slot).slot - 1).toString();
}

bool NoteWalk::Alarm(int slot)
{
    ReadRecord();
    return AlarmFlagSet(record_->Column(kHourSlotCount + HourSlotAt(slot).slot - 1));
}
