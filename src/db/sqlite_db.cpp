/*
 * Wraps a SQLite connection and its prepared statements, turning failing result codes into
 * exceptions. Busy and locked codes become DatabaseBusy and other failures DatabaseError.
 * Corruption codes are also reported to FileDamage, keyed by the file name SQLite gives, which
 * RequireUndamaged later looks up. A connection is opened without SQLite's mutex, with
 * double-quoted strings refused, memory mapping off, and a busy handler that waits in growing
 * steps up to busyTimeout_. That handler is registered with the object's address, so a move
 * registers it again. Helpers quote identifiers, read true fields and list a database's side
 * files.
 */
#include "db/sqlite_db.h"

#include "db/file_damage.h"
#include "db/logging.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

QString FileOf(sqlite3* db)
{
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    // The inverse of the encodeName used when the file was opened.
    return name ? QFile::decodeName(name) : QString();
}

// Any statement that meets a damaged page marks the file for the rest of the
// run, whichever window's read it was.
void NoteDamage(sqlite3* db, int rc)
{
    // The low byte of an extended result code is its primary code.
    const int primary = rc & 0xff;
    // Both a damaged page and a file that is no database count as damage.
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        FileDamage::Instance().Report(FileOf(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

// A lock held by another connection is a failure worth trying again later.
[[noreturn]] void Throw(int rc, const QString& message)
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw DatabaseBusy(message.toStdString());
    throw DatabaseError(message.toStdString());
}

[[noreturn]] void Fail(sqlite3* db, int rc, const QString& what)
{
    const QString reason = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    if (db)
        NoteDamage(db, rc);
    // For example "prepare: " followed by SQLite's message.
    Throw(rc, what + ": " + reason);
}

}  // namespace

SqliteDb::SqliteDb(const QString& path, Mode mode) : path_(path)
{
    // A connection is only ever used by the thread that opened it (the quick
    // check opens its own), so SQLite's locking around every call would be
    // pure cost: about a tenth of a reminder tick.
    int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // Only ReadWriteCreate makes a missing file; the other modes fail on it.
    if (mode == Mode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    // SQLite names files by the system's bytes, not by text.
    const QByteArray name = QFile::encodeName(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails; it carries the better message
        // and must still be closed.
        const QString reason = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw DatabaseError(reason.toStdString());
    }
    db_ = db;
    // A double-quoted unknown name must be an error, not a string literal.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // A file shrunk under a memory map (a backup copied over it) kills the
    // reader with SIGBUS; through read() the same change is a failed read.
    // Off whatever the library's own default.
    if (sqlite3_exec(db_, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr) != SQLITE_OK)
        qCWarning(lcStore).noquote() << "cannot turn off memory-mapped reads of" << path << ":" << LastError();
    // Registers the busy handler with the default wait.
    SetBusyTimeout(kDefaultBusyTimeoutMs);
}

SqliteDb::~SqliteDb()
{
    // After a move db_ is null, and sqlite3_close does nothing with null.
    sqlite3_close(db_);
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_))
{
    // The busy handler knows its connection by address.
    if (db_)
        SetBusyTimeout(other.busyTimeout_);
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept
{
    if (this != &other) {
        // The old connection is closed before another one is taken.
        sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        if (db_)
            SetBusyTimeout(other.busyTimeout_);
    }
    return *this;
}

void SqliteDb::Exec(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // sqlite3_exec's message is allocated by SQLite and freed with sqlite3_free; without one,
        // the connection's last error is used.
        const QString reason = error ? QString::fromUtf8(error) : LastError();
        sqlite3_free(error);
        // Damage is noted before the throw, so it is recorded even if the caller catches the
        // error.
        NoteDamage(db_, rc);
        Throw(rc, reason);
    }
}

namespace {

// Atomic, because connections on different threads read it while it may be set.
std::atomic<void (*)()> waitHook = nullptr;

}  // namespace

void SqliteDb::SetWaitHook(void (*hook)())
{
    waitHook = hook;
}

void SqliteDb::SetBusyTimeout(int milliseconds)
{
    busyTimeout_ = milliseconds;
    // A zero or negative timeout removes the handler, so a held lock fails at once as
    // DatabaseBusy.
    if (milliseconds <= 0)
        sqlite3_busy_handler(db_, nullptr, nullptr);
    else
        sqlite3_busy_handler(db_, &SqliteDb::OnBusy, this);
}

// count is how many times the handler has already run for this wait; returning 0 gives up, 1 tries
// again.
int SqliteDb::OnBusy(void* self, int count)
{
    // SQLite's own timeout, in steps that grow as the wait goes on, with the
    // hook told when a wait begins.
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kStepCount = int(sizeof kSteps / sizeof kSteps[0]);
    // The hook is told only on the first call of each wait.
    if (count == 0) {
        if (void (*hook)() = waitHook.load())
            hook();
    }
    int waited = 0;
    // The time already waited. For count 3 it is 1 + 2 + 5 = 8 ms. For count 14, past the 12
    // steps, it is all 12 steps, 328 ms, plus 2 × 100 = 528 ms.
    for (int i = 0; i < std::min(count, kStepCount); ++i)
        waited += kSteps[i];
    if (count >= kStepCount)
        waited += (count - kStepCount) * kSteps[kStepCount - 1];
    const int timeout = static_cast<SqliteDb*>(self)->busyTimeout_;
    if (waited >= timeout)
        return 0;
    // The step is cut so the total never passes the timeout: with a 20 ms timeout and count 3, it
    // sleeps min(10, 12) = 10 ms.
    const int step = std::min(count < kStepCount ? kSteps[count] : kSteps[kStepCount - 1], timeout - waited);
    sqlite3_sleep(step);
    return 1;
}

QString SqliteDb::LastError() const
{
    return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
}

QString SqliteDb::FileName() const
{
    return FileOf(db_);
}

void SqliteDb::RequireUndamaged() const
{
    // FileName gives the same key NoteDamage reports under, so a report from any connection to
    // this file is found.
    const QString message = FileDamage::Instance().Message(FileName());
    if (!message.isEmpty())
        throw DatabaseError(message.toStdString());
}

// Only the raw handle is kept, so the statement must not outlive its SqliteDb.
SqliteStatement::SqliteStatement(const SqliteDb& db, const QString& sql, Failures failures)
    : db_(db.Handle()), failures_(failures)
{
    const QByteArray text = sql.toUtf8();
    // Only the first statement in sql is compiled; the rest is ignored.
    const int rc = sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        Fail(rc, "prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

void SqliteStatement::Bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    // A null value binds NULL whatever its type.
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            // A bool is stored as 0 or 1, which FieldIsTrue reads back.
            rc = sqlite3_bind_int(stmt_, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(stmt_, index, value.toLongLong());
            break;
        case QMetaType::Float:
        case QMetaType::Double:
            rc = sqlite3_bind_double(stmt_, index, value.toDouble());
            break;
        default: {
            const QByteArray text = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, since the byte array goes away at the
            // end of the block.
            rc = sqlite3_bind_text(stmt_, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        }
    }
    if (rc != SQLITE_OK)
        Fail(rc, "bind");
}

bool SqliteStatement::Step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any code other than a row or done raises.
    Fail(rc, "step");
}

void SqliteStatement::Reset()
{
    sqlite3_reset(stmt_);
    // Bindings are cleared too, so every parameter must be bound again after a Reset.
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::ColumnCount() const
{
    return sqlite3_column_count(stmt_);
}

QVariant SqliteStatement::Column(int index) const
{
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        // Integers always come back as qint64.
        return QVariant(qint64(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, index));
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt_, index)));
    }
    }
}

qint64 SqliteStatement::ColumnInt64(int index) const
{
    // A NULL column reads as 0.
    return sqlite3_column_int64(stmt_, index);
}

std::string_view SqliteStatement::ColumnUtf8(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // The view points into SQLite's memory and holds only until the statement steps or is reset;
    // NULL gives an empty view.
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(stmt_, index))) : std::string_view();
}

void SqliteStatement::Fail(int rc, const char* what) const
{
    // Reported failures go through damage reporting and get the step prefix; the other mode only
    // throws SQLite's message.
    if (failures_ == Failures::Reported)
        ::Fail(db_, rc, what);
    Throw(rc, QString::fromUtf8(sqlite3_errmsg(db_)));
}

QString QuoteIdentifier(const QString& name)
{
    QString quoted = name;
    // Embedded quotes are doubled: a"b becomes "a""b".
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

bool FieldIsTrue(const QVariant& value)
{
    // Only the value 1 counts as true: 2, 0 and null are false, and the text "1" converts to 1.
    return !value.isNull() && value.toLongLong() == 1;
}

QStringList DatabaseFiles(const QString& path)
{
    QStringList files;
    // Empty when the file does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Both spellings are covered when they differ: a link to another path gives eight names, one
    // path gives four.
    for (const QString& database : {path, canonical}) {
        if (database.isEmpty() || files.contains(database))
            continue;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            files << database + suffix;
    }
    return files;
}
