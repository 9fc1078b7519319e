// Record-set behaviour the windows rely on, against a real config.dat.
#include "db/data_control.h"
#include "recordset_days.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/planner_database.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

using recordset_days::Find;

class PlannerRecordsTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so all tests share one directory while init gives each
    // test its own file.
    QTemporaryDir dir_;
    QString path_;
    // Owns the DataControl whose record set Open returns.
    std::unique_ptr<DataControl> data_;

    // Each call replaces data_, destroying the DataControl from the previous call, and opens
    // path_'s planner afresh. A second call therefore reads what was stored in the file rather
    // than what the old set held.
    Recordset& Open()
    {
        data_ = recordset_days::OpenPlanner(path_);
        return data_->Recordset();
    }



private slots:
    // Runs before every test. A random number in the file name gives each test a new, prepared
    // file, so records from one test never reach the next.
    void init()
    {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath("config-" + QString::number(QRandomGenerator::global()->generate()) + ".dat");
        QVERIFY(PreparePlannerDatabase(path_, 6720, 5625).ok);
    }

    // With no rows there is no current record, so Find fails and Edit throws rather than editing
    // nothing.
    void emptyTableFindsNothing()
    {
        Recordset& rs = Open();
        QVERIFY(!rs.HasCurrent());
        QVERIFY(!Find(rs, "19960314"));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Edit());
    }

    void addKeepsPreviousCurrentAndAppends()
    {
        Recordset& rs = Open();
        // AddDay leaves the added record current; its optional text lands in a8, as the
        // duplicate-key test reads it back.
        recordset_days::AddDay(rs, "19960314", "first");
        QCOMPARE(rs.Fields("Date").Value().toString(), QString("19960314"));

        rs.MoveLast();
        // AddNew followed by Update appends the record without moving the current position off the
        // earlier one.
        rs.AddNew();
        rs.Fields("Date").SetValue("19960315");
        rs.Update();
        // The record current before AddNew stays current...
        QCOMPARE(rs.Fields("Date").Value().toString(), QString("19960314"));
        // ...and the new one is last.
        rs.MoveLast();
        QCOMPARE(rs.Fields("Date").Value().toString(), QString("19960315"));
        rs.MoveFirst();
        QCOMPARE(rs.Fields("Date").Value().toString(), QString("19960314"));
    }

    // A day added with only its key holds null in every other column. The table has the 74 columns
    // that PreparePlannerDatabase creates.
    void newRecordHoldsNullsButItsKey()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "20000229");
        QVERIFY(Find(rs, "20000229"));
        for (const QString& field : rs.FieldNames()) {
            if (field != "Date")
                QVERIFY2(rs.Fields(field).Value().isNull(), qPrintable(field));
        }
        QCOMPARE(rs.FieldNames().size(), 74);
    }

    // Stores "" in a1, then reopens through Open so the value is read back from the file. The
    // empty text comes back as non-null text, while the untouched a2 stays null.
    void nullAndEmptyTextStayApart()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        rs.Edit();
        rs.Fields("a1").SetValue(QString(""));
        rs.Update();
        Recordset& again = Open();
        QVERIFY(Find(again, "19960314"));
        QVERIFY(!again.Fields("a1").Value().isNull());
        QCOMPARE(again.Fields("a1").Value().toString(), QString(""));
        QVERIFY(again.Fields("a2").Value().isNull());
    }

    // A second DataControl needs its database name and record source set before Refresh opens a
    // set. It then sees the CRLF line break and the alarm value written through the first one.
    void storeReachesAnotherRecordSet()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        QVERIFY(Find(rs, "19960314"));
        rs.Edit();
        rs.Fields("p3").SetValue("line one\r\nline two");
        rs.Fields("16").SetValue(1);
        rs.Update();

        DataControl other;
        other.SetDatabaseName(path_);
        other.SetRecordSource("planner");
        other.Refresh();
        QVERIFY(Find(other.Recordset(), "19960314"));
        QCOMPARE(other.Recordset().Fields("p3").Value().toString(), QString("line one\r\nline two"));
        QCOMPARE(other.Recordset().Fields("16").Value().toInt(), 1);
    }

    // Two records share 19960314; Find stops on the one added earlier, so its a8 reads "older".
    void firstMatchWinsForADuplicatedKey()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960101");
        recordset_days::AddDay(rs, "19960314", "older");
        recordset_days::AddDay(rs, "19960314", "newer");
        QVERIFY(Find(rs, "19960314"));
        QCOMPARE(rs.Fields("a8").Value().toString(), QString("older"));
    }

    // After Delete there is no current record, so Edit, Update and reading a field all throw until
    // a Find positions the set again. The other day is still found.
    void deleteLeavesNoCurrentRecord()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        recordset_days::AddDay(rs, "19960315");
        QVERIFY(Find(rs, "19960314"));
        rs.Delete();
        QVERIFY(!rs.HasCurrent());
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Edit());
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Update());
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Fields("a1").Value());
        QVERIFY(!Find(rs, "19960314"));
        QVERIFY(Find(rs, "19960315"));
    }

    // The record is deleted through another connection while rs still stands on it. Getting the
    // field object does not throw, but Edit does.
    void updateOfARecordDeletedElsewhereFails()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        QVERIFY(Find(rs, "19960314"));
        DataControl other;
        other.SetDatabaseName(path_);
        other.SetRecordSource("planner");
        other.Refresh();
        QVERIFY(Find(other.Recordset(), "19960314"));
        other.Recordset().Delete();

        rs.Fields("a1");  // no throw for naming a field
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Edit());
    }

    void writeWaitsForAnotherProgramsLock()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        QVERIFY(Find(rs, "19960314"));

        // Another program holds the write lock for a moment.
        SqliteDb other(path_, SqliteDb::Mode::ReadWrite);
        // BEGIN IMMEDIATE takes the write lock, and the INSERT keeps it until the thread commits
        // 300 ms later. Edit and Update must wait for the lock instead of failing, after which the
        // committed 19960401 row is visible as well.
        other.Exec("BEGIN IMMEDIATE");
        other.Exec("INSERT INTO planner (Date) VALUES ('19960401')");
        // The thread makes the only use of other after the main thread's last call on it, and join
        // comes before the file is read again.
        std::thread holder([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.Exec("COMMIT");
        });
        rs.Edit();
        rs.Fields("a1").SetValue("stored after the wait");
        rs.Update();
        holder.join();

        QVERIFY(Find(rs, "19960314"));
        QCOMPARE(rs.Fields("a1").Value().toString(), QString("stored after the wait"));
        QVERIFY(Find(rs, "19960401"));
    }

    void refreshKeepsTheOpenSetWhileAnotherProgramLocksTheFile()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314", "still shown");
        // Shortens the busy wait to 50 ms, so Refresh gives up quickly on the exclusive lock taken
        // below.
        sqlite3_busy_timeout(data_->Database().Handle(), 50);

        // Another program holds the file longer than the busy timeout.
        SqliteDb other(path_, SqliteDb::Mode::ReadWrite);
        other.Exec("BEGIN EXCLUSIVE");
        // ignoreMessage hides the expected warning and fails the test if it is never logged.
        // Refresh must log it and keep the old record set open.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refresh of planner kept the open record set: .*locked"));
        data_->Refresh();
        QVERIFY(data_->IsOpen());
        other.Exec("COMMIT");

        // Once the lock is released, the kept set still finds the day and its a8 text.
        QVERIFY(Find(data_->Recordset(), "19960314"));
        QCOMPARE(data_->Recordset().Fields("a8").Value().toString(), QString("still shown"));
    }

    // None of these criteria has the accepted form: one has text after the quoted value, one uses
    // another operator, one names a field the table lacks, and one is empty.
    void criteriaIsBoundNotPasted_data()
    {
        QTest::addColumn<QString>("criteria");
        QTest::newRow("injection") << "Date = '' OR 1=1 --'";
        QTest::newRow("other operator") << "Date > '19960101'";
        QTest::newRow("unknown field") << "Nope = '19960314'";
        QTest::newRow("empty") << "";
    }
    void criteriaIsBoundNotPasted()
    {
        QFETCH(QString, criteria);
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        // Every one of them throws DatabaseError instead of reaching the database as SQL.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.FindFirst(criteria));
        // A value that looks like SQL is only a value.
        rs.FindFirst("Date = '1 OR 1=1'");
        // The text between the quotes is compared as one plain value, so no record matches.
        QVERIFY(rs.NoMatch());
    }

    void unknownFieldRaises()
    {
        Recordset& rs = Open();
        recordset_days::AddDay(rs, "19960314");
        // a13 is not a column, because notes stop at a12 and p12, so reading it throws.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Fields("a13").Value());
        rs.Edit();
        // A name holding quotes and SQL is refused as an unknown field when it is set.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, rs.Fields("x\"; DROP TABLE planner; --").SetValue(1));
    }
};

QTEST_MAIN(PlannerRecordsTest)
#include "test_planner_records.moc"
