#include "db/recordset.h"
#include "db/sqlite_db.h"
#include "store/day_record.h"
#include "store/planner_database.h"

#include <QTemporaryDir>
#include <QtTest>

// What counts as an entry is asked in two ways: value by value when the
// editor drops a day it added but left empty, and as an SQL condition when
// the start-up deletes empty days. A value the two judge differently is a
// day lost by one of them.
class TestDayRecord : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path_;

private slots:
    void initTestCase()
    {
        path_ = dir_.filePath("config.dat");
        QVERIFY(PreparePlannerDatabase(path_, 6720, 5625).ok);
    }

    void cppAndSqlAgree_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("entry");
        const auto row = [](const char* name, const char* field, const QVariant& value, bool entry) {
            QTest::newRow(name) << QString(field) << value << entry;
        };
        row("text null", "a9", QVariant(), false);
        row("text empty", "a9", QString(""), false);
        row("text blank", "a9", QString(" "), true);
        row("text zero", "a9", QString("0"), true);
        row("text", "a9", QString("breakfast"), true);
        row("program empty", "Program9", QString(""), false);
        row("program", "Program9", QString("xterm"), true);
        row("alarm null", "9", QVariant(), false);
        row("alarm cleared", "9", 0, false);
        row("alarm set", "9", 1, true);
        row("alarm other number", "9", 2, true);
        row("alarm negative", "9", -1, true);
        row("alarm text zero", "9", QString("0"), false);
        row("alarm real zero", "9", 0.0, false);
        row("alarm fraction", "9", 0.4, true);
        row("alarm empty text", "9", QString(""), false);
        row("alarm text zero with blanks", "9", QString(" 0 "), false);
        row("alarm text real zero", "9", QString("0.0"), false);
        row("alarm word", "9", QString("yes"), true);
    }
    void cppAndSqlAgree()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(bool, entry);
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        db.Exec("DELETE FROM planner");
        SqliteStatement insert(db, "INSERT INTO planner (Date, " + QuoteIdentifier(field) + ") VALUES ('20261214', ?1)");
        insert.Bind(1, value);
        insert.Step();

        // As a record set reads the value back, after the column's affinity.
        Recordset records(db, kPlannerTable);
        QVERIFY(FindDay(records, "20261214"));
        const QVariant stored = records.FieldValue(field);
        QCOMPARE(HoldsEntry(field, stored), entry);

        SqliteStatement empty(db, "SELECT count(*) FROM planner WHERE " + EmptyDayCondition(records.FieldNames()));
        QVERIFY(empty.Step());
        QCOMPARE(empty.ColumnInt64(0) == 0, entry);
    }

    // The key alone is never an entry, and a planner with no column but the
    // key gives no condition, so that no record is taken for empty.
    void keyIsNoEntry()
    {
        QVERIFY(!HoldsEntry("Date", QString("20261214")));
        QCOMPARE(EmptyDayCondition({"Date"}), QString());
    }

    // The first record of a day is the one every window shows; a day with
    // none leaves no record current.
    void findsTheFirstRecordOfADay()
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        db.Exec("DELETE FROM planner");
        db.Exec("INSERT INTO planner (Date, a9) VALUES ('20261213', 'other'), ('20261214', 'first'),"
                " ('20261214', 'second')");
        Recordset records(db, kPlannerTable);
        QVERIFY(FindDay(records, "20261214"));
        QCOMPARE(records.FieldValue("a9").toString(), QString("first"));
        SqliteStatement query(db, FirstRecordOfDayQuery({"a9"}));
        query.Bind(1, QString("20261214"));
        QVERIFY(query.Step());
        QCOMPARE(query.Column(1).toString(), QString("first"));
        QVERIFY(!FindDay(records, "20261215"));

        AddDay(records, "20261215");
        QVERIFY(records.HasCurrent());
        QCOMPARE(records.FieldValue("Date").toString(), QString("20261215"));
        QVERIFY(FindDay(records, "20261215"));
    }
};

QTEST_GUILESS_MAIN(TestDayRecord)
#include "test_day_record.moc"
