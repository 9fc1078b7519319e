// The read of a whole file in the background, as the quick check and Find
// run it: a stop ends it wherever it is, and a file changed or damaged
// underneath ends it with the reason.
#include "cut_off_pages.h"
#include "db/background_read.h"
#include "db/file_damage.h"
#include "db/sqlite_db.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

constexpr int kNotes = 3000;

void MakeNotes(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
    db.Exec("CREATE TABLE notes (note TEXT)");
    db.Exec("BEGIN");
    SqliteStatement insert(db, "INSERT INTO notes (note) VALUES (?1)");
    for (int i = 0; i < kNotes; ++i) {
        insert.Reset();
        insert.Bind(1, QString("Note %1 ").arg(i) + QString(100, 'n'));
        insert.Step();
    }
    db.Exec("COMMIT");
}

// Told on the read's thread when a statement begins to wait for a lock.
QSemaphore* waiting = nullptr;

void OnWait()
{
    if (waiting)
        waiting->release();
}

}  // namespace

class TestBackgroundRead : public QObject {
    Q_OBJECT
private slots:
    void stop_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("left alone") << "never";
        QTest::newRow("stopped before it began") << "before";
        QTest::newRow("stopped while it runs") << "running";
        QTest::newRow("stopped while another program holds the file") << "held";
    }

    // A read left alone gives its result; a stopped one ends, however long
    // its statement would run, even one stopped before SQLite has begun it.
    void stop()
    {
        QFETCH(QString, when);
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.dat");
        MakeNotes(path);

        QSemaphore locked, letGo, opened, waited;
        std::thread holder;
        if (when == "held") {
            holder = std::thread([&] {
                SqliteDb db(path, SqliteDb::Mode::ReadWrite);
                db.Exec("BEGIN EXCLUSIVE");
                locked.release();
                letGo.acquire();
                db.Exec("ROLLBACK");
            });
            locked.acquire();
            waiting = &waited;
            SqliteDb::SetWaitHook(&OnWait);
        }

        // Billions of rows: only a stop ends it within the test's time.
        const QString sql = when == "never" ? "SELECT count(*) FROM notes"
                                            : "SELECT count(*) FROM notes a, notes b, notes c";
        qint64 result = -1;
        QString failure;
        BackgroundRead read(path);
        if (when == "before")
            read.Stop();
        read.Start([&] {
            try {
                BackgroundRead::Connection connection(read, 60000);
                opened.release();
                SqliteStatement count(connection.Db(), sql);
                count.Step();
                result = count.ColumnInt64(0);
            } catch (const DatabaseError& error) {
                failure = QString::fromUtf8(error.what());
            }
        });
        opened.acquire();
        if (when == "running")
            read.Stop();
        if (when == "held") {
            waited.acquire();
            read.Stop();
            letGo.release();
        }
        read.Wait();
        if (holder.joinable())
            holder.join();
        SqliteDb::SetWaitHook(nullptr);
        waiting = nullptr;

        QVERIFY(read.IsFinished());
        if (when == "never") {
            QCOMPARE(failure, QString());
            QCOMPARE(result, qint64(kNotes));
        } else {
            QVERIFY2(failure.endsWith("interrupted"), qPrintable(failure));
            QCOMPARE(result, qint64(-1));
        }
    }

    void readUnchanged_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("change");
        // What the failure holds; empty when the read succeeds.
        QTest::addColumn<QString>("failure");
        const QString changed = "was changed by another program during the test read";
        QTest::newRow("sound, untouched") << "sound" << "none" << "";
        QTest::newRow("sound, cut to half") << "sound" << "half" << changed;
        QTest::newRow("sound, cut to nothing") << "sound" << "empty" << changed;
        QTest::newRow("sound, a small backup copied over it") << "sound" << "backup" << changed;
        QTest::newRow("not a database") << "garbage" << "none" << "file is not a database";
        QTest::newRow("pages cut off") << "cut off" << "none" << "malformed";
        QTest::newRow("pages cut off, then copied over") << "cut off" << "backup" << changed;
    }

    // The read sees every note of an untouched sound file; a file changed
    // while it is read is named as changed, whatever the read met in the
    // pages of another file; a damaged one fails with SQLite's reason, and
    // the read's own statements announce no damage.
    void readUnchanged()
    {
        QFETCH(QString, file);
        QFETCH(QString, change);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.dat");
        const QString backup = dir.filePath("backup.dat");
        {
            SqliteDb db(backup, SqliteDb::Mode::ReadWriteCreate);
            db.Exec("CREATE TABLE notes (note TEXT)");
            db.Exec("INSERT INTO notes (note) VALUES ('Backup')");
        }
        if (file == "garbage") {
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'x'));
        } else {
            MakeNotes(path);
            if (file == "cut off")
                CutOffPages(path);
        }
        if (QTest::currentTestFailed())
            return;

        int rows = 0;
        QString reason;
        try {
            SqliteDb db(path, SqliteDb::Mode::ReadOnly);
            ReadUnchanged(db, "test read", [&] {
                sqlite3_stmt* notes = nullptr;
                if (sqlite3_prepare_v2(db.Handle(), "SELECT note FROM notes", -1, &notes, nullptr) != SQLITE_OK)
                    throw DatabaseError(sqlite3_errmsg(db.Handle()));
                int rc;
                while ((rc = sqlite3_step(notes)) == SQLITE_ROW) {
                    // As cp does: the same file, emptied and written again.
                    if (++rows == 10 && change != "none") {
                        QFile target(path);
                        if (change == "half") {
                            target.resize(target.size() / 2);
                        } else {
                            target.open(QIODevice::WriteOnly | QIODevice::Truncate);
                            if (change == "backup") {
                                QFile small(backup);
                                small.open(QIODevice::ReadOnly);
                                target.write(small.readAll());
                            }
                        }
                    }
                }
                sqlite3_finalize(notes);
                if (rc != SQLITE_DONE)
                    throw DatabaseError(sqlite3_errmsg(db.Handle()));
            });
        } catch (const DatabaseError& error) {
            reason = QString::fromUtf8(error.what());
        }
        if (failure.isEmpty()) {
            QCOMPARE(reason, QString());
            QCOMPARE(rows, kNotes);
        } else {
            QVERIFY2(reason.contains(failure), qPrintable(reason));
        }
        if (file == "garbage")
            QCOMPARE(FileDamage::Instance().Message(QFileInfo(path).canonicalFilePath()), QString());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundRead)
#include "test_background_read.moc"
