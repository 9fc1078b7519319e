#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "log_capture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

class TestTransaction : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path_;

    qint64 Count(SqliteDb& db)
    {
        SqliteStatement count(db, "SELECT count(*) FROM t");
        count.Step();
        return count.ColumnInt64(0);
    }

private slots:
    void init()
    {
        path_ = dir_.filePath(QString("%1.dat").arg(QTest::currentTestFunction()));
        QFile::remove(path_);
        SqliteDb db(path_, SqliteDb::Mode::ReadWriteCreate);
        db.Exec("CREATE TABLE t (x INTEGER)");
    }

    // However the transaction ends, the writes are kept only after Commit,
    // and the file's lock is let go: another connection can write at once.
    void endsAndLetsGo_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("commit") << "commit" << qint64(1);
        QTest::newRow("explicit rollback") << "rollback" << qint64(0);
        QTest::newRow("left the scope") << "scope" << qint64(0);
        QTest::newRow("exception") << "throw" << qint64(0);
        QTest::newRow("rolled back by hand first") << "by hand" << qint64(0);
    }
    void endsAndLetsGo()
    {
        QFETCH(QString, ending);
        QFETCH(qint64, kept);
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        LogCapture log;
        try {
            Transaction transaction(db);
            db.Exec("INSERT INTO t VALUES (1)");
            if (ending == "commit")
                transaction.Commit();
            else if (ending == "rollback")
                transaction.Rollback();
            else if (ending == "throw")
                throw std::runtime_error("step failed");
            else if (ending == "by hand")
                db.Exec("ROLLBACK");
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(Count(db), kept);
        QVERIFY(sqlite3_get_autocommit(db.Handle()));
        SqliteDb other(path_, SqliteDb::Mode::ReadWrite);
        other.SetBusyTimeout(0);
        QVERIFY_THROWS_NO_EXCEPTION(other.Exec("INSERT INTO t VALUES (2)"));
        QCOMPARE(log.lines, QStringList());
    }

    // A transaction cannot begin while another connection writes; nothing
    // is rolled back then, and nothing logged.
    void beginFailsWhileAnotherWrites()
    {
        SqliteDb writer(path_, SqliteDb::Mode::ReadWrite);
        Transaction held(writer);
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        db.SetBusyTimeout(0);
        LogCapture log;
        QVERIFY_THROWS_EXCEPTION(DatabaseBusy, Transaction{db});
        QVERIFY(sqlite3_get_autocommit(db.Handle()));
        QCOMPARE(log.lines, QStringList());
    }

    // A commit that fails (a reader holds the file) raises, and the writes
    // are rolled back as the transaction goes out of scope.
    void failedCommitRollsBack()
    {
        SqliteDb reader(path_, SqliteDb::Mode::ReadWrite);
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        db.SetBusyTimeout(0);
        {
            Transaction transaction(db);
            db.Exec("INSERT INTO t VALUES (1)");
            // A read transaction holds the file's shared lock until it ends.
            reader.Exec("BEGIN");
            SqliteStatement read(reader, "SELECT count(*) FROM t");
            QVERIFY(read.Step());
            QVERIFY_THROWS_EXCEPTION(DatabaseError, transaction.Commit());
        }
        reader.Exec("COMMIT");
        QVERIFY(sqlite3_get_autocommit(db.Handle()));
        QCOMPARE(Count(db), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestTransaction)
#include "test_transaction.moc"
