#include "db/quick_check.h"

#include "db/file_damage.h"
#include "db/logging.h"
#include "db/sqlite_db.h"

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
    } catch (const DatabaseError& error) {
        // A damaged page can also end the check itself; then the statement
        // has reported it already.
        if (FileDamage::Instance().Message(file).isEmpty())
            throw;
        return QString::fromUtf8(error.what());
    }
}

QuickCheck::QuickCheck(const QString& path, QObject* parent) : QObject(parent), read_(path) {}

QuickCheck::~QuickCheck()
{
    read_.Stop();
    read_.Wait();
}

void QuickCheck::Start()
{
    read_.Start([this] { Run(); }, QThread::LowPriority);
}

void QuickCheck::Run()
{
    QString reason;
    QString file = read_.Path();
    try {
        BackgroundRead::Connection connection(read_, SqliteDb::kDefaultBusyTimeoutMs);
        file = connection.Db().FileName();
        if (read_.Stopping())
            return;
        reason = QuickCheckNow(connection.Db());
    } catch (const DatabaseError& error) {
        qCWarning(lcStore).noquote() << "quick check of" << file << "did not run:" << error.what();
    }
    // Delivered in the thread that owns the check, as its other signals are.
    QMetaObject::invokeMethod(this, [this, reason] { emit Finished(reason); }, Qt::QueuedConnection);
}
