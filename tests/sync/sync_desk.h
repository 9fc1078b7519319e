#pragma once

#include "db/sqlite_db.h"
#include "store/day_store.h"
#include "store/sync_conflict.h"
#include "store/sync_state.h"
#include "sync/sync_run.h"

#include "ical/planner_file.h"

#include <QTemporaryDir>
#include <QUrl>

#include <optional>
#include <vector>

// A planner file in a directory of its own, as one desk holds it.
class SyncDesk {
public:
    explicit SyncDesk(const QString& name) : path_(dir_.filePath(name + ".dat")) { MakePlanner(path_); }

    QString Path() const { return path_; }

    void SetUp(const QUrl& url, const QString& user, std::optional<QDate> rangeStart = {}, bool isCalendar = false)
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        PrepareSyncTables(db);
        SyncAccount account;
        account.url = url.toString();
        account.user = user;
        account.rangeStart = rangeStart;
        if (isCalendar)
            account.collection = account.url;
        WriteSyncAccount(db, account);
    }

    int Links() const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        return int(ReadSyncItems(db).size());
    }

    void Set(const QDate& day, int slot, const QString& text, bool alarm = false, const QString& command = {})
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        DayStore store(db);
        const DayRecord read = store.Read(day);
        DayRecord wanted = read;
        HourEntry& hour = wanted.hours[size_t(slot - 1)];
        hour.text = text;
        hour.alarm = alarm;
        if (!command.isNull())
            hour.command = command;
        store.Write(read, wanted);
    }

    HourEntry At(const QDate& day, int slot) const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        return DayStore(db).Read(day).hours[size_t(slot - 1)];
    }

    std::vector<PendingHour> Pending() const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        return ReadPendingHours(db);
    }

    SyncOutcome Sync(const QString& password, const QDate& today, bool acceptDeletions = false) const
    {
        SyncRequest request;
        request.databasePath = path_;
        request.password = password;
        request.today = today;
        request.acceptDeletions = acceptDeletions;
        return RunSync(request);
    }

    void Execute(const QString& sql) const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        SqliteStatement(db, sql).Step();
    }

protected:
    QTemporaryDir dir_;
    QString path_;
};
