#include "db/background_read.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

#include <exception>

namespace {

// The file at path as the system knows it: what a copy over it, a cut or a
// rename changes.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    static FileState Of(const QString& path)
    {
        FileState state;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            state.device = info.st_dev;
            state.inode = info.st_ino;
            state.size = info.st_size;
            state.modified = info.st_mtim;
        }
        return state;
    }
    bool operator==(const FileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Statements of a background read leave damage to their caller to tell:
// SQLite's own calls, which report nothing to FileDamage.
void Execute(const SqliteDb& db, const char* sql)
{
    if (sqlite3_exec(db.Handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(db.Handle()));
}

}  // namespace

BackgroundRead::BackgroundRead(const QString& path) : path_(path) {}

BackgroundRead::~BackgroundRead()
{
    Stop();
    Wait();
}

void BackgroundRead::Start(std::function<void()> work, QThread::Priority priority)
{
    if (thread_)
        return;
    thread_.reset(QThread::create(std::move(work)));
    thread_->start(priority);
}

void BackgroundRead::Stop()
{
    QMutexLocker lock(&mutex_);
    stopping_ = true;
    // A long step, such as the check of every page, ends only by an interrupt.
    for (sqlite3* db : std::as_const(connections_))
        sqlite3_interrupt(db);
}

bool BackgroundRead::IsFinished() const
{
    return !thread_ || thread_->isFinished();
}

void BackgroundRead::Wait()
{
    if (thread_)
        thread_->wait();
}

BackgroundRead::Connection::Connection(BackgroundRead& read, int busyTimeoutMs)
    : read_(read), db_(read.path_, SqliteDb::Mode::ReadOnly)
{
    db_.SetBusyTimeout(busyTimeoutMs);
    // SQLite forgets an interrupt that comes before it has begun a statement
    // (while it waits for a lock, say); between its steps it asks here
    // whether to stop.
    sqlite3_progress_handler(
        db_.Handle(), 1, [](void* stopping) { return int(static_cast<std::atomic<bool>*>(stopping)->load()); },
        &read_.stopping_);
    QMutexLocker lock(&read_.mutex_);
    read_.connections_.append(db_.Handle());
}

BackgroundRead::Connection::~Connection()
{
    QMutexLocker lock(&read_.mutex_);
    read_.connections_.removeOne(db_.Handle());
}

void ReadUnchanged(const SqliteDb& db, const QString& activity, const std::function<void()>& read)
{
    Execute(db, "BEGIN");
    // A read transaction begins with its first read; the file is looked at
    // once SQLite holds it.
    Execute(db, "PRAGMA schema_version");
    const FileState atStart = FileState::Of(db.Path());
    std::exception_ptr failure;
    try {
        read();
    } catch (...) {
        failure = std::current_exception();
    }
    // Pages of another file make any failure, or none; the change is the
    // reason.
    if (!(FileState::Of(db.Path()) == atStart))
        throw DatabaseError(QStringLiteral("the file \"%1\" was changed by another program during the %2")
                                 .arg(QDir::toNativeSeparators(db.Path()), activity)
                                 .toStdString());
    if (failure)
        std::rethrow_exception(failure);
    Execute(db, "COMMIT");
}
