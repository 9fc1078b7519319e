#pragma once

#include "db/background_read.h"

#include <QObject>
#include <QString>

class SqliteDb;

// SQLite's quick check of the file db has open, run at once in the calling
// thread. Returns SQLite's account of the damage, empty when the file is
// sound; damage is reported to FileDamage. Raises DatabaseError when the
// check could not run to its end for another reason than damage.
QString QuickCheckNow(const SqliteDb& db);

// SQLite's quick check of a whole database file, run on a connection of its
// own in a background thread, so that a large file never holds up the
// window. Damage it finds is reported to FileDamage.
class QuickCheck : public QObject {
    Q_OBJECT
public:
    explicit QuickCheck(const QString& path, QObject* parent = nullptr);
    // Interrupts a check still running and waits for its thread.
    ~QuickCheck() override;

    void Start();

signals:
    // In the owner's thread. reason is SQLite's account of the damage, empty
    // when the file is sound or could not be checked.
    void Finished(const QString& reason);

private:
    void Run();

    BackgroundRead read_;
};
