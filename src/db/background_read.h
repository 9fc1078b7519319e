#pragma once

#include "db/sqlite_db.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// A read of a whole database file in a thread of its own, on read-only
// connections of its own, so that a large file never holds up the window;
// Stop ends it wherever it is, even while it waits for another program's
// lock. Memory-mapped reads are off on every connection (SqliteDb), so that
// a file cut short underneath makes a failed read, not a SIGBUS.
class BackgroundRead {
public:
    class Connection;

    explicit BackgroundRead(const QString& path);
    // Stops the read and waits for its thread.
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    const QString& Path() const { return path_; }
    // Runs work in the read's thread; only the first call counts.
    void Start(std::function<void()> work, QThread::Priority priority = QThread::InheritPriority);
    // From any thread, without waiting: interrupts the statements running on
    // the read's connections, and those begun later fail at once.
    void Stop();
    bool Stopping() const { return stopping_; }
    // Never started, or its work has returned.
    bool IsFinished() const;
    void Wait();

private:
    QString path_;
    std::unique_ptr<QThread> thread_;
    mutable QMutex mutex_;
    QList<sqlite3*> connections_;
    std::atomic<bool> stopping_ = false;
};

// A read-only connection to the read's file, for the thread that opens it,
// interrupted by the read's Stop. Raises DatabaseError when the file cannot
// be opened.
class BackgroundRead::Connection {
public:
    // busyTimeoutMs: how long a statement waits for another program's lock.
    Connection(BackgroundRead& read, int busyTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const SqliteDb& Db() const { return db_; }

private:
    BackgroundRead& read_;
    SqliteDb db_;
};

// Runs read on db inside one read transaction. While it is open no writer
// that takes SQLite's locks can change the file, so a change of the file
// seen between its start and its end (its inode, size or time) is another
// program's, a backup copied over it say, whose pages mixed with those read
// before make no sound result: it raises DatabaseError "the file "path"
// was changed by another program during the <activity>", in place of any
// failure of read. Raises DatabaseError when the file cannot be read.
void ReadUnchanged(const SqliteDb& db, const QString& activity, const std::function<void()>& read);
