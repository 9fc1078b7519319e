#pragma once

#include <sqlite3.h>

#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>
#include <string>
#include <string_view>

// Raised by every failing database or record-set operation, so that a caller
// can skip one step and go on with the next.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another connection held the file locked past this connection's busy
// timeout; trying again later may succeed.
class DatabaseBusy : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// One SQLite connection. Every value reaches SQL as a bound parameter; only
// identifiers that were checked against the schema are ever spliced in.
class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWrite, ReadWriteCreate };
    // Another program holding the file waits us out this long instead of
    // failing a store.
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    SqliteDb() = default;
    SqliteDb(const QString& path, Mode mode);
    ~SqliteDb();
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* Handle() const { return db_; }
    QString Path() const { return path_; }

    void Exec(const char* sql);
    // How long a statement waits for another connection's lock before it
    // fails with DatabaseBusy; 0 fails at once.
    void SetBusyTimeout(int milliseconds);
    int BusyTimeout() const { return busyTimeout_; }
    // Called, on the waiting thread, when a statement begins to wait for
    // another connection's lock, so that the user can be shown the wait.
    static void SetWaitHook(void (*hook)());
    // Error text of the last failure, for messages.
    QString LastError() const;
    // The file's full path as SQLite names it; damage is reported under it.
    QString FileName() const;
    // Raises DatabaseError with the damage message once the file was found
    // damaged: nothing is written to it any more.
    void RequireUndamaged() const;

private:
    static int OnBusy(void* self, int count);

    sqlite3* db_ = nullptr;
    QString path_;
    int busyTimeout_ = 0;
};

// The database file at path and the files SQLite keeps beside it (the
// rollback journal, the write-ahead log and its shared memory), each under
// the path given and under the file's own path when that differs.
QStringList DatabaseFiles(const QString& path);

// Lets statements on db fail with DatabaseBusy at once instead of waiting,
// for as long as it lives: for reads the window's thread must never wait on.
class NoBusyWait {
public:
    explicit NoBusyWait(SqliteDb& db) : db_(db), saved_(db.BusyTimeout()) { db_.SetBusyTimeout(0); }
    ~NoBusyWait() { db_.SetBusyTimeout(saved_); }
    NoBusyWait(const NoBusyWait&) = delete;
    NoBusyWait& operator=(const NoBusyWait&) = delete;

private:
    SqliteDb& db_;
    int saved_;
};

// A prepared statement with positional parameters (1-based).
class SqliteStatement {
public:
    // How a failing statement raises DatabaseError.
    enum class Failures {
        // Names the call that failed ("step: ...") and reports a damaged
        // file to FileDamage, whose listener tells the user.
        Reported,
        // SQLite's reason alone; damage is left to the caller to tell, as
        // Find tells it in its own window.
        Quiet,
    };

    SqliteStatement(const SqliteDb& db, const QString& sql, Failures failures = Failures::Reported);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void Bind(int index, const QVariant& value);
    // True while a row is available.
    bool Step();
    void Reset();
    int ColumnCount() const;
    QVariant Column(int index) const;
    qint64 ColumnInt64(int index) const;
    // The column as SQLite's UTF-8 text, without a QVariant; valid until the
    // next step.
    std::string_view ColumnUtf8(int index) const;

private:
    [[noreturn]] void Fail(int rc, const char* what) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    Failures failures_;
};

// A yes/no field counts as True only when it holds 1; null and any other
// value are False.
bool FieldIsTrue(const QVariant& value);

// Quotes an identifier for SQL ("a12" -> "\"a12\"").
QString QuoteIdentifier(const QString& name);
