/*
 * Keeps one process-wide table from a database file's path to its damage message, guarded by a
 * mutex so that any thread may report or ask. The first report for a file is stored, logged and
 * signalled; later reports for the same file return early.
 */
#include "db/file_damage.h"

#include "db/logging.h"

#include <QDir>
#include <QMutexLocker>

FileDamage& FileDamage::Instance()
{
    static FileDamage instance;
    return instance;
}

void FileDamage::Report(const QString& file, const QString& reason)
{
    // Built before locking, so the locked part stays short.
    const QString message = DamageMessage(file, reason);
    {
        QMutexLocker lock(&mutex_);
        // Check and insert under one lock, so two threads reporting the same file at once yield
        // one signal.
        if (messages_.contains(file))
            return;
        messages_.insert(file, message);
    }
    // Logged and emitted after the lock is released, so a directly connected slot can call Message
    // without blocking on the mutex.
    qCWarning(lcStore).noquote() << "damage found:" << message;
    emit Found(file, message);
}

QString FileDamage::Message(const QString& file) const
{
    QMutexLocker lock(&mutex_);
    return messages_.value(file);
}

QString DamageMessage(const QString& file, const QString& reason)
{
    return QStringLiteral("The database file \"%1\" is damaged (%2); nothing more will be written to it")
        .arg(QDir::toNativeSeparators(file), reason);
}
