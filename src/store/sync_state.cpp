/*
 * Keeps the sync account, the hour links and the contributors in three SQLite tables of the
 * planner file, and turns their rows into SyncAccount, SyncItem and SyncContributor values and
 * back. Writers first run PrepareSyncTables so the tables exist. Most readers and forgetters first
 * check HasSyncTables or HasTable, so a file never synced reads as empty and is left unchanged.
 * Days are stored as yyyyMMdd text, and each row read is checked against that form and the 1 to 24
 * slot range before it is returned. Changing the account's URL or user drops every link, every
 * contributor and the token.
 */
#include "store/sync_state.h"

#include "db/logging.h"
#include "db/sqlite_db.h"

#include <algorithm>

namespace {

// Fixed width, so text order is date order: ORDER BY day sorts by date, e.g. 20240131 before
// 20240201. Because the same format is used to parse, IsValid can reject a day whose text does not
// come back unchanged.
constexpr const char* kDayFormat = "yyyyMMdd";

// The account is one row: a planner file syncs with one calendar.
constexpr const char* kCreateAccount =
    "CREATE TABLE IF NOT EXISTS sync_account ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " url TEXT NOT NULL,"
    " user TEXT NOT NULL DEFAULT '',"
    " collection TEXT NOT NULL DEFAULT '',"
    " range_start TEXT,"
    " interval_minutes INTEGER NOT NULL DEFAULT 15,"
    " sync_token TEXT NOT NULL DEFAULT '')";

// One resource (or one occurrence of a recurring one) per hour, and one hour
// per resource: replacing either side of a link drops the old link.
constexpr const char* kCreateItems =
    "CREATE TABLE IF NOT EXISTS sync_item ("
    " href TEXT NOT NULL,"
    " recurrence_id TEXT NOT NULL DEFAULT '',"
    " uid TEXT NOT NULL,"
    " etag TEXT NOT NULL DEFAULT '',"
    " day TEXT NOT NULL,"
    " slot INTEGER NOT NULL,"
    " base_text TEXT NOT NULL DEFAULT '',"
    " base_alarm INTEGER NOT NULL DEFAULT 0,"
    " pending INTEGER NOT NULL DEFAULT 0,"
    " there_text TEXT NOT NULL DEFAULT '',"
    " there_alarm INTEGER NOT NULL DEFAULT 0,"
    " there_etag TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (href, recurrence_id),"
    " UNIQUE (day, slot))";

// Beside the links: an event whose text joined an hour's own note. Made by
// later builds than the two tables above, so made when missing.
constexpr const char* kCreateContributors =
    "CREATE TABLE IF NOT EXISTS sync_contributor ("
    " href TEXT NOT NULL PRIMARY KEY,"
    " etag TEXT NOT NULL DEFAULT '',"
    " day TEXT NOT NULL,"
    " slot INTEGER NOT NULL,"
    " text TEXT NOT NULL DEFAULT '',"
    " alarm INTEGER NOT NULL DEFAULT 0)";

// Looks the name up in sqlite_master instead of querying the table, so asking about a table an
// older file lacks raises no error. No row from Step counts as absent.
bool HasTable(SqliteDb& db, const QString& name)
{
    SqliteStatement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.Bind(1, name);
    return query.Step() && query.ColumnInt64(0) == 1;
}

// Every link, and every contributor beside them: they speak of one calendar.
void ForgetEveryLink(SqliteDb& db)
{
    // The item table is not checked here, because every caller reaches this only after
    // HasSyncTables or PrepareSyncTables. The contributor table can be missing from older files,
    // so it is checked first.
    db.Exec("DELETE FROM sync_item");
    if (HasTable(db, QStringLiteral("sync_contributor")))
        db.Exec("DELETE FROM sync_contributor");
}

// Column order shared by both SELECTs and the INSERT. ItemFromRow reads these positions and
// WriteSyncItem binds them, so a new column must take the same index in all three.
constexpr const char* kItemColumns =
    "href, recurrence_id, uid, etag, day, slot, base_text, base_alarm, pending, there_text, there_alarm, there_etag";

// No rangeStart binds SQL NULL, which ReadSyncAccount reads back as no first day.
QVariant DayText(const std::optional<QDate>& day)
{
    return day ? QVariant(day->toString(kDayFormat)) : QVariant();
}

// Formatting the parsed date again and comparing it with the stored text rejects any text that
// does not come back unchanged through QDate. The slot test catches the 0 that ItemFromRow stores
// for a slot outside 1 to 24.
bool IsValid(const SyncItem& item, const QString& dayText)
{
    return !item.href.isEmpty() && item.day.isValid() && item.day.toString(kDayFormat) == dayText &&
           item.slot >= 1 && item.slot <= 24;
}

// Reads by position in kItemColumns. A stored slot outside 1 to 24 becomes 0 instead of being cut
// down to int. For example, 4294967297 could otherwise wrap to 1 and name a real hour.
SyncItem ItemFromRow(const SqliteStatement& row)
{
    SyncItem item;
    item.href = row.Column(0).toString();
    item.recurrenceId = row.Column(1).toString();
    item.uid = row.Column(2).toString();
    item.etag = row.Column(3).toString();
    item.day = QDate::fromString(row.Column(4).toString(), kDayFormat);
    const qint64 slot = row.ColumnInt64(5);
    item.slot = slot >= 1 && slot <= 24 ? int(slot) : 0;
    item.baseText = row.Column(6).toString();
    item.baseAlarm = row.ColumnInt64(7) != 0;
    item.pending = row.ColumnInt64(8) != 0;
    item.thereText = row.Column(9).toString();
    item.thereAlarm = row.ColumnInt64(10) != 0;
    item.thereEtag = row.Column(11).toString();
    return item;
}

}  // namespace

// All three statements use IF NOT EXISTS, so this can run before every write without touching
// existing rows.
void PrepareSyncTables(SqliteDb& db)
{
    db.Exec(kCreateAccount);
    db.Exec(kCreateItems);
    db.Exec(kCreateContributors);
}

// Both names are counted in one query. The contributor table is not required, so a file that
// predates it still counts as synced.
bool HasSyncTables(SqliteDb& db)
{
    SqliteStatement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN (?1, ?2)");
    query.Bind(1, QStringLiteral("sync_account"));
    query.Bind(2, QStringLiteral("sync_item"));
    return query.Step() && query.ColumnInt64(0) == 2;
}

// No tables and no row 1 both give none. A NULL range_start means every note travels. Text that is
// not a date is logged and treated the same way, so the read does not fail.
std::optional<SyncAccount> ReadSyncAccount(SqliteDb& db)
{
    if (!HasSyncTables(db))
        return std::nullopt;
    SqliteStatement query(
        db, "SELECT url, user, collection, range_start, interval_minutes, sync_token FROM sync_account WHERE id = 1");
    if (!query.Step())
        return std::nullopt;
    SyncAccount account;
    account.url = query.Column(0).toString();
    account.user = query.Column(1).toString();
    account.collection = query.Column(2).toString();
    const QVariant start = query.Column(3);
    if (!start.isNull()) {
        const QDate day = QDate::fromString(start.toString(), kDayFormat);
        if (day.isValid())
            account.rangeStart = day;
        else
            qCWarning(lcStore).noquote() << "The sync account's first day" << start.toString()
                                         << "is not a date; every note travels";
    }
    // A week at most: a damaged value must not stop the runs for good.
    account.intervalMinutes = int(std::clamp<qint64>(query.ColumnInt64(4), 0, 7 * 24 * 60));
    account.syncToken = query.Column(5).toString();
    return account;
}

// The stored account is read before it is replaced. Only the same URL and the same user keep the
// links and the caller's token. Otherwise the links go and an empty token is written, whatever
// account.syncToken holds. A change of collection alone keeps both.
void WriteSyncAccount(SqliteDb& db, const SyncAccount& account)
{
    PrepareSyncTables(db);
    const std::optional<SyncAccount> before = ReadSyncAccount(db);
    const bool sameCalendar = before && before->url == account.url && before->user == account.user;
    if (!sameCalendar)
        ForgetEveryLink(db);
    // With the fixed id 1, INSERT OR REPLACE overwrites the single row that the CHECK allows.
    SqliteStatement write(db,
                          "INSERT OR REPLACE INTO sync_account"
                          " (id, url, user, collection, range_start, interval_minutes, sync_token)"
                          " VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)");
    write.Bind(1, account.url);
    write.Bind(2, account.user);
    write.Bind(3, account.collection);
    write.Bind(4, DayText(account.rangeStart));
    write.Bind(5, account.intervalMinutes);
    write.Bind(6, sameCalendar ? account.syncToken : QString());
    write.Step();
}

// Updates only an existing row 1: with no account row, nothing is written.
void WriteSyncToken(SqliteDb& db, const QString& token)
{
    SqliteStatement write(db, "UPDATE sync_account SET sync_token = ?1 WHERE id = 1");
    write.Bind(1, token);
    write.Step();
}

// The token is cleared with the links. Otherwise the next sync-collection report would list only
// changes made after it, and the resources behind the forgotten links would not be listed again.
void ForgetSyncLinks(SqliteDb& db)
{
    if (!HasSyncTables(db))
        return;
    ForgetEveryLink(db);
    db.Exec("UPDATE sync_account SET sync_token = ''");
}

void RemoveSyncAccount(SqliteDb& db)
{
    if (!HasSyncTables(db))
        return;
    ForgetEveryLink(db);
    db.Exec("DELETE FROM sync_account");
}

// Rows come sorted by day, then slot. The stored day text is passed to IsValid separately because
// ItemFromRow keeps only the parsed QDate. When invalid is null, bad rows are dropped without any
// trace.
std::vector<SyncItem> ReadSyncItems(SqliteDb& db, std::vector<SyncItem>* invalid)
{
    std::vector<SyncItem> items;
    if (!HasSyncTables(db))
        return items;
    SqliteStatement query(db, QStringLiteral("SELECT %1 FROM sync_item ORDER BY day, slot").arg(kItemColumns));
    while (query.Step()) {
        SyncItem item = ItemFromRow(query);
        if (IsValid(item, query.Column(4).toString()))
            items.push_back(std::move(item));
        else if (invalid)
            invalid->push_back(std::move(item));
    }
    return items;
}

// UNIQUE (day, slot) lets at most one row match. A matching row that fails IsValid reads as no
// link, the same as no row.
std::optional<SyncItem> SyncItemOfHour(SqliteDb& db, const QDate& day, int slot)
{
    if (!HasSyncTables(db))
        return std::nullopt;
    SqliteStatement query(db, QStringLiteral("SELECT %1 FROM sync_item WHERE day = ?1 AND slot = ?2").arg(kItemColumns));
    query.Bind(1, day.toString(kDayFormat));
    query.Bind(2, slot);
    if (!query.Step())
        return std::nullopt;
    SyncItem item = ItemFromRow(query);
    if (!IsValid(item, query.Column(4).toString()))
        return std::nullopt;
    return item;
}

// INSERT OR REPLACE settles a clash on the primary key (href, recurrence_id) or on UNIQUE (day,
// slot) by deleting the older row. So a resource moved to another hour keeps no link at its old
// hour, and an hour linked to a new resource drops the old resource's link.
void WriteSyncItem(SqliteDb& db, const SyncItem& item)
{
    PrepareSyncTables(db);
    SqliteStatement write(db, QStringLiteral("INSERT OR REPLACE INTO sync_item (%1)"
                                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
                                  .arg(kItemColumns));
    write.Bind(1, item.href);
    write.Bind(2, item.recurrenceId);
    write.Bind(3, item.uid);
    write.Bind(4, item.etag);
    write.Bind(5, item.day.toString(kDayFormat));
    write.Bind(6, item.slot);
    write.Bind(7, item.baseText);
    write.Bind(8, item.baseAlarm ? 1 : 0);
    write.Bind(9, item.pending ? 1 : 0);
    write.Bind(10, item.thereText);
    write.Bind(11, item.thereAlarm ? 1 : 0);
    write.Bind(12, item.thereEtag);
    write.Step();
}

// A plain event's link has an empty recurrence_id, which is the default argument. An occurrence's
// link is forgotten only when its recurrence id is named.
void ForgetSyncItem(SqliteDb& db, const QString& href, const QString& recurrenceId)
{
    if (!HasSyncTables(db))
        return;
    SqliteStatement forget(db, "DELETE FROM sync_item WHERE href = ?1 AND recurrence_id = ?2");
    forget.Bind(1, href);
    forget.Bind(2, recurrenceId);
    forget.Step();
}

// With no tables nothing can be pending, so the count is 0.
qint64 CountPendingItems(SqliteDb& db)
{
    if (!HasSyncTables(db))
        return 0;
    SqliteStatement query(db, "SELECT count(*) FROM sync_item WHERE pending = 1");
    return query.Step() ? query.ColumnInt64(0) : 0;
}

// Checks only for its own table, since older files can have the link tables without it. Rows come
// sorted by day, then slot.
std::vector<SyncContributor> ReadSyncContributors(SqliteDb& db)
{
    std::vector<SyncContributor> contributors;
    if (!HasTable(db, QStringLiteral("sync_contributor")))
        return contributors;
    SqliteStatement query(db, "SELECT href, etag, day, slot, text, alarm FROM sync_contributor ORDER BY day, slot");
    while (query.Step()) {
        SyncContributor contributor;
        contributor.href = query.Column(0).toString();
        contributor.etag = query.Column(1).toString();
        const QString dayText = query.Column(2).toString();
        contributor.day = QDate::fromString(dayText, kDayFormat);
        const qint64 slot = query.ColumnInt64(3);
        contributor.slot = slot >= 1 && slot <= 24 ? int(slot) : 0;
        contributor.text = query.Column(4).toString();
        contributor.alarm = query.ColumnInt64(5) != 0;
        // The same tests as IsValid, plus non-empty text. Every row that fails is logged by href
        // and left out.
        if (!contributor.href.isEmpty() && contributor.day.isValid() && contributor.day.toString(kDayFormat) == dayText
            && contributor.slot != 0 && !contributor.text.isEmpty())
            contributors.push_back(std::move(contributor));
        else
            qCWarning(lcStore).noquote() << "A sync contributor row names no hour and is left out:"
                                         << contributor.href;
    }
    return contributors;
}

// PrepareSyncTables creates the contributor table when an older file lacks it. Replacing on href
// moves a contributor to its new hour instead of adding a second row. Day and slot are not unique
// here, so several contributors can share one hour.
void WriteSyncContributor(SqliteDb& db, const SyncContributor& contributor)
{
    PrepareSyncTables(db);
    SqliteStatement write(db,
                          "INSERT OR REPLACE INTO sync_contributor (href, etag, day, slot, text, alarm)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    write.Bind(1, contributor.href);
    write.Bind(2, contributor.etag);
    write.Bind(3, contributor.day.toString(kDayFormat));
    write.Bind(4, contributor.slot);
    write.Bind(5, contributor.text);
    write.Bind(6, contributor.alarm ? 1 : 0);
    write.Step();
}

// Keyed by href alone, since contributors have no recurrence id.
void ForgetSyncContributor(SqliteDb& db, const QString& href)
{
    if (!HasTable(db, QStringLiteral("sync_contributor")))
        return;
    SqliteStatement forget(db, "DELETE FROM sync_contributor WHERE href = ?1");
    forget.Bind(1, href);
    forget.Step();
}
