#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

class SqliteDb;

// What a planner file keeps of its link to one calendar on a CalDAV server,
// in two tables of its own beside "planner" and "reg": the account and one
// row per hour that is linked to a server's resource. A build that does not
// sync never looks at them. The password is never kept here.
//
// Every function works on the connection given and inside whatever
// transaction the caller holds, so that a note and its link are written in
// one; each raises DatabaseError when the file cannot be read or written.

struct SyncAccount {
    // As the user gave it: the server or the calendar collection itself.
    QString url;
    QString user;
    // The calendar collection found from url; empty until found.
    QString collection;
    // The first day that travels; none for all notes. New accounts start a
    // year before the day they are set up.
    std::optional<QDate> rangeStart;
    // Minutes between automatic runs; 0 for none.
    int intervalMinutes = 15;
    // The server's sync-collection token after the last complete pull.
    QString syncToken;
};

// One hour linked to a server's resource. The link, not the resource's UID,
// says which hour the resource holds.
struct SyncItem {
    QString href;
    // The occurrence of a recurring event that the hour holds, empty for a
    // plain event; such hours are read-only here.
    QString recurrenceId;
    QString uid;
    QString etag;
    QDate day;
    int slot = 1;  // 1 to 24, as HourSlot numbers them
    // The note as both sides last agreed on it.
    QString baseText;
    bool baseAlarm = false;
    // Changed differently on both sides: the server's copy waits here, and
    // nothing is written to the hour or the server until the user decides.
    bool pending = false;
    QString thereText;
    bool thereAlarm = false;
    QString thereEtag;
};

// An event of the server whose text was added into an hour that held a note
// of its own. It stays linked to that hour, beside the hour's own event, so
// that an edit or a deletion of it there changes only the lines it added.
struct SyncContributor {
    QString href;
    QString etag;
    QDate day;
    int slot = 1;  // 1 to 24
    QString text;  // the lines it added, as it added them
    bool alarm = false;  // it came with an alarm
};

// Creates the tables when missing; leaves an existing file's other
// tables and records as they are.
void PrepareSyncTables(SqliteDb& db);
// Whether the file has the tables (a file never synced has none).
bool HasSyncTables(SqliteDb& db);

std::optional<SyncAccount> ReadSyncAccount(SqliteDb& db);
// Sets up or replaces the account. A new URL or user forgets the token and
// every link, since they spoke of another calendar.
void WriteSyncAccount(SqliteDb& db, const SyncAccount& account);
void WriteSyncToken(SqliteDb& db, const QString& token);
// Forgets every link and the token, keeping the account: the next run takes
// the calendar as new and sends every note in range to it again.
void ForgetSyncLinks(SqliteDb& db);
// Removes the account and every link; no note is touched.
void RemoveSyncAccount(SqliteDb& db);

// Links whose values name no real hour (a day that is not a date, a slot
// outside 1 to 24, no href) are left out, and handed to invalid when given:
// the file is outside input, since any program may write it.
std::vector<SyncItem> ReadSyncItems(SqliteDb& db, std::vector<SyncItem>* invalid = nullptr);
std::optional<SyncItem> SyncItemOfHour(SqliteDb& db, const QDate& day, int slot);
// Adds the link, or replaces the one of the same hour or resource.
void WriteSyncItem(SqliteDb& db, const SyncItem& item);
void ForgetSyncItem(SqliteDb& db, const QString& href, const QString& recurrenceId = {});
qint64 CountPendingItems(SqliteDb& db);

// The contributors, those that name no real hour or no href left out.
std::vector<SyncContributor> ReadSyncContributors(SqliteDb& db);
// Adds the contributor, or replaces the one of the same href.
void WriteSyncContributor(SqliteDb& db, const SyncContributor& contributor);
void ForgetSyncContributor(SqliteDb& db, const QString& href);
