#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

// Damage found in a database file, kept for the rest of the run: the first
// report for a file is logged and announced once, and from then on every
// store to that file is refused with the same message, so that a damaged
// file is never made worse.
class FileDamage : public QObject {
    Q_OBJECT
public:
    static FileDamage& Instance();

    // file is the database file's full path as SQLite names it
    // (sqlite3_db_filename). Safe from any thread; later reports for a file
    // already reported change nothing.
    void Report(const QString& file, const QString& reason);
    // The message for a damaged file; empty when none was reported.
    QString Message(const QString& file) const;

signals:
    // Once per damaged file, from the thread that found the damage.
    void Found(const QString& file, const QString& message);

private:
    FileDamage() = default;

    mutable QMutex mutex_;
    QHash<QString, QString> messages_;
};

// Names the file and SQLite's reason and says that nothing more is written.
QString DamageMessage(const QString& file, const QString& reason);
