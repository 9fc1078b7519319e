// Reading and writing whole days, on a real planner file.
#include "db/recordset.h"
#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/day_store.h"
#include "store/planner_database.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using Values = QVariantMap;  // field -> value of one record
using Records = QList<Values>;

// The file keys a day by its date as eight digits, year, month, day, so kKey is the key of kDay;
// rows inserted with kKey must be the ones DayStore reads for kDay.
const QDate kDay(1996, 3, 14);
const QString kKey = QStringLiteral("19960314");

// Hour 9 is 9:00am: its text is "a9", its alarm "10", its command "Program10".
constexpr int kNine = 9;

// Writes each record as its own INSERT that names only the fields the map holds, so every field
// left out gets the column's default rather than a value chosen here.
void Insert(SqliteDb& db, const Records& records)
{
    for (const Values& record : records) {
        QStringList fields;
        QStringList marks;
        // Both loops walk the same map in the same order, so the n-th field name and the n-th
        // bound value meet at the same ?n.
        for (auto it = record.begin(); it != record.end(); ++it) {
            fields << QuoteIdentifier(it.key());
            // Placeholders are numbered from 1: a record {Date, a9} gives INSERT INTO planner
            // ("Date", "a9") VALUES (?1, ?2).
            marks << "?" + QString::number(marks.size() + 1);
        }
        SqliteStatement insert(db, "INSERT INTO planner (" + fields.join(", ") + ") VALUES (" + marks.join(", ") + ")");
        int i = 1;
        for (auto it = record.begin(); it != record.end(); ++it)
            insert.Bind(i++, it.value());
        insert.Step();
    }
}

// Each record of the day in the file, as SQLite holds the field: its type
// and value ("null", "text:", "integer:0").
QStringList Raw(SqliteDb& db, const QString& field)
{
    // typeof tells null, empty text and integer 0 apart, which a read through a QVariant can blur;
    // ordering by rowid puts the day's first record first, the one DayStore reads and writes.
    SqliteStatement query(db, "SELECT typeof(" + QuoteIdentifier(field) + "), " + QuoteIdentifier(field)
                                  + " FROM planner WHERE \"Date\" = ?1 ORDER BY rowid");
    query.Bind(1, kKey);
    QStringList raw;
    while (query.Step()) {
        const QString type = query.Column(0).toString();
        // A null has no value to show, so it stands as the bare word "null"; an empty text shows
        // as "text:".
        raw << (type == "null" ? type : type + ":" + query.Column(1).toString());
    }
    return raw;
}

}  // namespace

// Every test works on the one planner file made in initTestCase; each data row starts from Fresh,
// so no row sees what an earlier row left behind.
class TestDayStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path_;

    // Clears every record of the planner before inserting the row's records; the connection is
    // handed back to the test, which then reads, writes and queries through it.
    SqliteDb Fresh(const Records& records)
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        db.Exec("DELETE FROM planner");
        Insert(db, records);
        return db;
    }

private slots:
    // The file is prepared once for all tests; later tests only empty and refill its planner
    // table.
    void initTestCase()
    {
        path_ = dir_.filePath("config.dat");
        QVERIFY(PreparePlannerDatabase(path_, 6720, 5625).ok);
    }

    void readsTheFirstRecordOfTheDay_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<QString>("command");
        const Values dentist{{"Date", kKey}, {"a9", "Dentist"}, {"10", 1}, {"Program10", "xterm"}};
        // Only the day before is in the file, so the day reads as not stored, with every hour
        // empty.
        QTest::newRow("no record") << Records{{{"Date", "19960313"}, {"a9", "the day before"}}} << false << ""
                                   << false << "";
        QTest::newRow("one record") << Records{dentist} << true << "Dentist" << true << "xterm";
        QTest::newRow("first of two wins")
            << Records{dentist, {{"Date", kKey}, {"a9", "Gym"}, {"10", 0}}} << true << "Dentist" << true << "xterm";
        // The empty first record hides the second one's Dentist: the day counts as stored yet
        // reads as empty.
        QTest::newRow("first wins even when empty")
            << Records{{{"Date", kKey}}, dentist} << true << "" << false << "";
        QTest::newRow("null") << Records{{{"Date", kKey}, {"a9", QVariant()}, {"10", QVariant()}}} << true << ""
                              << false << "";
        QTest::newRow("empty text, alarm cleared")
            << Records{{{"Date", kKey}, {"a9", ""}, {"10", 0}, {"Program10", ""}}} << true << "" << false << "";
        // A text or command of "0" stays the text "0", while empty text in the alarm field reads
        // as an alarm not ticked.
        QTest::newRow("text 0, alarm empty text")
            << Records{{{"Date", kKey}, {"a9", "0"}, {"10", ""}, {"Program10", "0"}}} << true << "0" << false << "0";
        // Only 1 reads as ticked here, although a 2 in an alarm field still counts as an entry
        // when empty days are judged.
        QTest::newRow("alarm 2 does not ring") << Records{{{"Date", kKey}, {"10", 2}}} << true << "" << false << "";
        QTest::newRow("lines kept") << Records{{{"Date", kKey}, {"a9", "one\r\ntwo"}}} << true << "one\r\ntwo"
                                    << false << "";
    }
    void readsTheFirstRecordOfTheDay()
    {
        QFETCH(Records, records);
        SqliteDb db = Fresh(records);
        DayStore store(db);
        const DayRecord day = store.Read(kDay);
        QFETCH(bool, stored);
        QFETCH(QString, text);
        QFETCH(bool, alarm);
        QFETCH(QString, command);
        QCOMPARE(day.day, kDay);
        QCOMPARE(day.stored, stored);
        // The braces hold commas, so the parentheses keep QCOMPARE from taking them as extra macro
        // arguments.
        QCOMPARE(day.hours[kNine], (HourEntry{text, alarm, command}));
        // Every other hour of the first record is empty in these files.
        for (int hour = 0; hour < kHourSlotCount; ++hour) {
            if (hour != kNine)
                QCOMPARE(day.hours[hour], HourEntry{});
        }
    }

    // A write stores only the fields it changes: the others keep what the
    // file holds, null, empty or 0, and a second record of the day is never
    // touched.
    void writesOnlyWhatChanged_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // The first record holds one field of each kind that a rewrite of the same value could
        // turn into another: a8 is null, the alarm of hour 8 is 0, its command is empty text; the
        // second record has other values in the same fields.
        const Values first{{"Date", kKey}, {"a8", QVariant()}, {"9", 0}, {"Program9", ""}, {"a9", "Dentist"}};
        const Values second{{"Date", kKey}, {"a8", "second"}, {"a9", "second"}};
        QTest::newRow("null stays null") << Records{first, second} << "a8" << QStringList{"null", "text:second"}
                                         << QStringList{"null", "text:second"};
        QTest::newRow("0 stays 0") << Records{first, second} << "9" << QStringList{"integer:0", "null"}
                                   << QStringList{"integer:0", "null"};
        QTest::newRow("empty stays empty") << Records{first, second} << "Program9" << QStringList{"text:", "null"}
                                           << QStringList{"text:", "null"};
        QTest::newRow("the changed text, first record only")
            << Records{first, second} << "a9" << QStringList{"text:Dentist", "text:second"}
            << QStringList{"text:Dentist\r\nGym", "text:second"};
        // Only hour 9's alarm field "10" changes, and only in the first record: null becomes
        // integer:1 while the second record keeps null.
        QTest::newRow("the ticked alarm") << Records{first, second} << "10" << QStringList{"null", "null"}
                                          << QStringList{"integer:1", "null"};
        // With no record, the write adds one; Raw then shows the single new record.
        QTest::newRow("a new record for a day without one")
            << Records{} << "a9" << QStringList{} << QStringList{"text:Gym"};
    }
    void writesOnlyWhatChanged()
    {
        QFETCH(Records, records);
        QFETCH(QString, field);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        SqliteDb db = Fresh(records);
        QCOMPARE(Raw(db, field), before);
        DayStore store(db);
        const DayRecord read = store.Read(kDay);
        DayRecord wanted = read;
        HourEntry& nine = wanted.hours[kNine];
        // Appends to a text that is there, "Dentist" becoming "Dentist\r\nGym", and sets a text
        // that is empty, "" becoming "Gym".
        nine.text = nine.text.isEmpty() ? QStringLiteral("Gym") : nine.text + "\r\nGym";
        nine.alarm = true;
        // Write is given both the day as read and the day wanted, so it can tell which fields
        // change and store those alone.
        store.Write(read, wanted);
        QCOMPARE(Raw(db, field), after);
        // After any write the day has a record, even in the row that began with none, so stored
        // turns true.
        DayRecord expected = wanted;
        expected.stored = true;
        QCOMPARE(store.Read(kDay), expected);
    }

    // Between the reading and the writing another program changes the day.
    // Only a field it gave a value other than both the one read and the one
    // wanted is a conflict; then nothing is written.
    void writeMeetsAChangedDay_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<QString>("meanwhile");  // SQL run between read and write
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QString>("textAfter");  // hour 9 in the file afterwards
        QTest::addColumn<QString>("tenAfter");   // hour 10 in the file afterwards
        const Records day{{{"Date", kKey}, {"a9", "Dentist"}}};
        // Surgery is neither Dentist, which was read, nor Gym, which is wanted: a conflict, and
        // the other program's text stays.
        QTest::newRow("same hour, other text")
            << day << "UPDATE planner SET a9 = 'Surgery'" << true << "Surgery" << "";
        // The other program already wrote what is wanted, so there is nothing to refuse.
        QTest::newRow("same hour, the text wanted")
            << day << "UPDATE planner SET a9 = 'Gym'" << false << "Gym" << "";
        QTest::newRow("another hour") << day << "UPDATE planner SET a10 = 'Lunch'" << false << "Gym" << "Lunch";
        // NULL and empty text both read as an empty hour, so the field counts as unchanged.
        QTest::newRow("null for empty is no change")
            << Records{{{"Date", kKey}, {"a9", ""}}} << "UPDATE planner SET a9 = NULL" << false << "Gym" << "";
        // The write changes only hour 9's text, so a change to that hour's alarm is no conflict
        // even though it differs from what was read.
        QTest::newRow("same hour's alarm ticked meanwhile")
            << day << "UPDATE planner SET \"10\" = 1" << false << "Gym" << "";
        QTest::newRow("alarm cleared meanwhile is no change")
            << day << "UPDATE planner SET \"10\" = 0" << false << "Gym" << "";
        // The record is gone, so it is neither recreated nor written: the file ends with no record
        // of the day.
        QTest::newRow("day deleted meanwhile")
            << day << "DELETE FROM planner" << true << "" << "";
        // The write goes into the record added meanwhile rather than a second one, keeping Lunch
        // beside Gym.
        QTest::newRow("day added meanwhile, another hour")
            << Records{} << "INSERT INTO planner (Date, a10) VALUES ('19960314', 'Lunch')" << false << "Gym"
            << "Lunch";
        QTest::newRow("day added meanwhile, same hour")
            << Records{} << "INSERT INTO planner (Date, a9) VALUES ('19960314', 'Surgery')" << true << "Surgery"
            << "";
    }
    void writeMeetsAChangedDay()
    {
        QFETCH(Records, records);
        QFETCH(QString, meanwhile);
        QFETCH(bool, conflict);
        QFETCH(QString, textAfter);
        QFETCH(QString, tenAfter);
        SqliteDb db = Fresh(records);
        DayStore store(db);
        const DayRecord read = store.Read(kDay);
        DayRecord wanted = read;
        wanted.hours[kNine].text = QStringLiteral("Gym");
        {
            // The other connection lives in this block only, so it is closed before the write
            // meets what it changed.
            SqliteDb other(path_, SqliteDb::Mode::ReadWrite);
            other.Exec(meanwhile.toUtf8().constData());
        }
        // Read after the change, this is the day as it now stands, which a conflict must report
        // and leave as it is.
        const DayRecord before = store.Read(kDay);
        try {
            store.Write(read, wanted);
            QVERIFY(!conflict);
        } catch (const DayConflict& error) {
            QVERIFY2(conflict, error.what());
            // The conflict names the hour indexes that clash, here only 9, the one whose text was
            // changed.
            QCOMPARE(error.hours, std::vector<int>{kNine});
            QVERIFY(!error.programZero);
            QCOMPARE(error.now, before);
            QCOMPARE(store.Read(kDay), before);
        }
        SqliteStatement count(db, "SELECT count(*) FROM planner");
        QVERIFY(count.Step());
        // The write never adds a record next to one added meanwhile, so the table holds at most
        // one.
        QVERIFY(count.ColumnInt64(0) <= 1);
        const DayRecord after = store.Read(kDay);
        QCOMPARE(after.hours[kNine].text, textAfter);
        QCOMPARE(after.hours[kNine + 1].text, tenAfter);
    }

    // A write inside the caller's transaction is that transaction's: rolled
    // back with it, committed with it.
    void writeJoinsTheCallersTransaction()
    {
        SqliteDb db = Fresh({});
        DayStore store(db);
        const DayRecord read = store.Read(kDay);
        DayRecord wanted = read;
        wanted.hours[kNine].text = QStringLiteral("Gym");
        {
            // The transaction is destroyed without Commit, which rolls the write back, as the
            // check after the block shows.
            Transaction transaction(db);
            store.Write(read, wanted);
            // Inside the transaction the same connection already sees the record the write added.
            QVERIFY(store.Read(kDay).stored);
        }
        QVERIFY(!store.Read(kDay).stored);
        {
            Transaction transaction(db);
            store.Write(read, wanted);
            transaction.Commit();
        }
        QCOMPARE(store.Read(kDay).hours[kNine].text, QString("Gym"));
    }

    // Unticking an alarm stores 0, which is no entry: a day that held only
    // that alarm is empty and goes at the next start-up, while a day that
    // keeps a text is kept.
    void clearedAlarmLeavesTheDayEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("deleted");
        QTest::newRow("only the alarm") << QString() << qint64(1);
        QTest::newRow("alarm and text") << QString("Dentist") << qint64(0);
    }
    void clearedAlarmLeavesTheDayEmpty()
    {
        QFETCH(QString, text);
        QFETCH(qint64, deleted);
        {
            // With no text the field is left null, so the day holds only the alarm.
            SqliteDb db = Fresh({{{"Date", kKey}, {"10", 1}, {"a9", text.isEmpty() ? QVariant() : QVariant(text)}}});
            DayStore store(db);
            const DayRecord read = store.Read(kDay);
            QVERIFY(read.hours[kNine].alarm);
            DayRecord wanted = read;
            wanted.hours[kNine].alarm = false;
            store.Write(read, wanted);
            // The unticked alarm is stored as integer 0, not null.
            QCOMPARE(Raw(db, "10"), QStringList{"integer:0"});
            // The same test the start-up makes on a record: does any field hold an entry?
            Recordset records(db, kPlannerTable);
            QVERIFY(FindDay(records, kKey));
            const QStringList fields = records.FieldNames();
            const bool holds = std::any_of(fields.begin(), fields.end(), [&](const QString& field) {
                return HoldsEntry(field, records.FieldValue(field));
            });
            QCOMPARE(holds, !text.isEmpty());
        }
        // The block has closed this connection and its record set before DeleteEmptyDays works on
        // the file by its path; the count it returns is the number of days it removed.
        QCOMPARE(DeleteEmptyDays(path_), deleted);
    }

    // The month's marks agree with a search for each day, whatever else the
    // file holds around the month.
    void daysWithRecords_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("days");
        QTest::addColumn<QList<int>>("marked");
        QTest::newRow("empty file") << QStringList{} << 1996 << 3 << 31 << QList<int>{};
        QTest::newRow("first, middle, last")
            << QStringList{"19960301", "19960314", "19960331"} << 1996 << 3 << 31 << QList<int>{1, 14, 31};
        QTest::newRow("duplicates mark once") << QStringList{"19960314", "19960314"} << 1996 << 3 << 31
                                              << QList<int>{14};
        QTest::newRow("neighbouring months") << QStringList{"19960229", "19960401", "19960315"} << 1996 << 3 << 31
                                             << QList<int>{15};
        // Keys must be eight digits of a real day of the month: too short, too long, padded,
        // dashed, day 00 and day 32 all miss.
        QTest::newRow("near misses")
            << QStringList{"1996031", "19960314 ", "1996-03-14", "199603140", "19960300", "19960332"} << 1996 << 3
            << 31 << QList<int>{};
        QTest::newRow("February of a leap year") << QStringList{"19960229", "19960301"} << 1996 << 2 << 29
                                                 << QList<int>{29};
        // February 1997 has 28 days, so days 29 to 31 ask for the keys of March 1 to 3: 19970301
        // marks day 29.
        QTest::newRow("days past the month's end take the next month's keys")
            << QStringList{"19970301"} << 1997 << 2 << 31 << QList<int>{29};
        QTest::newRow("another century") << QStringList{"18960314", "20960314"} << 1996 << 3 << 31
                                         << QList<int>{};
    }
    void daysWithRecords()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, days);
        QFETCH(QList<int>, marked);
        Records records;
        for (const QString& key : keys)
            records.append({{"Date", key}});
        SqliteDb db = Fresh(records);
        // Day d is bit d and bit 0 stays clear; marked {1, 14, 31} sets bits 1, 14 and 31, and day
        // 31 is the highest bit a quint32 has.
        quint32 expected = 0;
        for (const int day : marked)
            expected |= quint32(1) << day;
        QCOMPARE(DaysWithRecords(db, year, month, days), expected);

        // The record set's search finds the same days.
        Recordset planner(db, kPlannerTable);
        quint32 searched = 0;
        for (int d = 1; d <= days; ++d)
            searched |= quint32(FindDay(planner, DayKey(year, month, d))) << d;
        QCOMPARE(searched, expected);
    }

    // A write whose wanted day is not the day read is refused with a DatabaseError, and neither
    // day gets a record.
    void writeRefusesAnotherDay()
    {
        SqliteDb db = Fresh({});
        DayStore store(db);
        const DayRecord read = store.Read(kDay);
        DayRecord wanted = store.Read(kDay.addDays(1));
        wanted.hours[kNine].text = QStringLiteral("Gym");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, store.Write(read, wanted));
        QVERIFY(!store.Read(kDay).stored);
        QVERIFY(!store.Read(kDay.addDays(1)).stored);
    }
};

// The class is declared in this source file, so its moc output is included here, and the tests run
// without a GUI.
QTEST_GUILESS_MAIN(TestDayStore)
#include "test_day_store.moc"
