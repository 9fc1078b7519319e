// The background quick check of a database file: what it finds, and that a
// check told to stop does stop, whenever the stop comes.
#include "cut_off_pages.h"
#include "db/file_damage.h"
#include "db/quick_check.h"
#include "db/sqlite_db.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

// Three thousand notes whose last third of pages is cut off, with the page
// count in the header patched to match: SQLite opens the file and reads its
// schema without complaint, and only the check finds the damage.
void MakeDamagedFile(const QString& path)
{
    {
        SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
        db.Exec("CREATE TABLE notes (note TEXT)");
        db.Exec("BEGIN");
        SqliteStatement insert(db, "INSERT INTO notes (note) VALUES (?1)");
        for (int i = 0; i < 3000; ++i) {
            insert.Reset();
            insert.Bind(1, QString("Note %1 ").arg(i) + QString(100, 'n'));
            insert.Step();
        }
        db.Exec("COMMIT");
    }
    CutOffPages(path);
}

}  // namespace

class TestQuickCheck : public QObject {
    Q_OBJECT
private slots:
    void stopWhileTheFileIsHeld_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("left to finish") << false;
        QTest::newRow("stopped before it began") << true;
    }

    // Another program holds the file, so the check waits to read it: a stop
    // that comes then, before SQLite has begun the check, must still end it
    // rather than let a whole file's check run on while the program exits.
    void stopWhileTheFileIsHeld()
    {
        QFETCH(bool, stopped);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakeDamagedFile(path);
        if (QTest::currentTestFailed())
            return;
        QSignalSpy found(&FileDamage::Instance(), &FileDamage::Found);

        QSemaphore locked, letGo;
        static QSemaphore waiting;
        waiting.acquire(waiting.available());
        SqliteDb::SetWaitHook([] { waiting.release(); });
        const auto noHook = qScopeGuard([] { SqliteDb::SetWaitHook(nullptr); });
        std::thread holder([&] {
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            db.Exec("BEGIN EXCLUSIVE");
            locked.release();
            letGo.acquire();
            // Long enough for the stop to have been sent before the file
            // becomes readable.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            db.Exec("ROLLBACK");
        });
        locked.acquire();
        {
            QuickCheck check(path);
            QSignalSpy finished(&check, &QuickCheck::Finished);
            check.Start();
            // Once the check waits on the lock, the file may be let go.
            QVERIFY(waiting.tryAcquire(1, 10000));
            letGo.release();
            if (!stopped) {
                QVERIFY(finished.wait(10000));
                QVERIFY(!finished.at(0).at(0).toString().isEmpty());
            }
        }
        holder.join();
        QCOMPARE(found.size(), stopped ? 0 : 1);
    }
};

QTEST_MAIN(TestQuickCheck)
#include "test_quick_check.moc"
