#include "db/quick_check.h"

#include "db/file_damage.h"
#include "db/logging.h"
#include "db/sqlite_db.h"

#include <QMutexLocker>
#include <QStringList>
#include <QThread>

namespace {

// The few first findings are enough to name the damage.
constexpr const char* kCheck = "PRAGMA quick_check(3)";

}  // namespace

QString QuickCheckNow(const SqliteDb& db)
{
    const QString file = db.FileName();
    try {
        SqliteStatement check(db, kCheck);
        QStringList findings;
        while (check.Step())
            findings << check.Column(0).toString().split('\n', Qt::SkipEmptyParts);
        if (findings == QStringList{"ok"})
            return QString();
        findings.removeAll("*** in database main ***");
        const QString reason = findings.join("; ");
        FileDamage::Instance().Report(file, reason);
        return reason;
    } catch (const RecordsetError& error) {
        // A damaged page can also end the check itself; then the statement
        // has reported it already.
        if (FileDamage::Instance().Message(file).isEmpty())
            throw;
        return QString::fromUtf8(error.what());
    }
}

QuickCheck::QuickCheck(const QString& path, QObject* parent) : QObject(parent), path_(path) {}

QuickCheck::~QuickCheck()
{
    {
        QMutexLocker lock(&mutex_);
        stopping_ = true;
        // The check of the pages is one long step that only an interrupt ends.
        if (running_)
            sqlite3_interrupt(running_);
    }
    if (thread_)
        thread_->wait();
}

void QuickCheck::Start()
{
    if (thread_)
        return;
    thread_.reset(QThread::create([this] { Run(); }));
    thread_->start(QThread::LowPriority);
}

void QuickCheck::Run()
{
    QString reason;
    QString file = path_;
    try {
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        file = db.FileName();
        // SQLite forgets an interrupt that comes before it has begun a
        // statement (while it waits for a lock, say); between its steps it
        // asks here whether to stop.
        sqlite3_progress_handler(
            db.Handle(), 1, [](void* stopping) { return int(static_cast<std::atomic<bool>*>(stopping)->load()); },
            &stopping_);
        {
            QMutexLocker lock(&mutex_);
            if (stopping_)
                return;
            running_ = db.Handle();
        }
        struct Leave {
            QuickCheck* check;
            ~Leave()
            {
                QMutexLocker lock(&check->mutex_);
                check->running_ = nullptr;
            }
        } leave{this};

        reason = QuickCheckNow(db);
    } catch (const RecordsetError& error) {
        qCWarning(lcStore).noquote() << "quick check of" << file << "did not run:" << error.what();
    }
    // Delivered in the thread that owns the check, as its other signals are.
    QMetaObject::invokeMethod(this, [this, reason] { emit Finished(reason); }, Qt::QueuedConnection);
}
