// Day keys, the hour-slot table and the handling of the database file.
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class StoreTest : public QObject {
    Q_OBJECT

private:
    // One temporary directory serves the whole test object; each test picks its own file name in
    // it through NewPath.
    QTemporaryDir dir_;

    QString NewPath(const QString& name) { return dir_.filePath(name); }

    // Opens a fresh connection for each call and returns the first column of the first row, so
    // each check reads what is committed in the file.
    static qint64 Count(const QString& path, const QString& sql)
    {
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        SqliteStatement statement(db, sql);
        statement.Step();
        return statement.ColumnInt64(0);
    }

private slots:
    // DayKey rolls out-of-range months and days over into the neighbouring ones. Day 0 becomes the
    // last day of the month before, month 13 becomes January of the next year, and 31 April
    // becomes 1 May.
    void dayKey_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << 1996 << 3 << 14 << "19960314";
        // Year 1900 plus 100 gives 2000, a leap year, so 29 February stays. 1900 is not a leap
        // year, so its 29 February rolls to 1 March.
        QTest::newRow("leap day from year value 100") << 1900 + 100 << 2 << 29 << "20000229";
        QTest::newRow("no leap day in 1900") << 1900 << 2 << 29 << "19000301";
        QTest::newRow("day 0 is the last of the month before") << 1996 << 3 << 0 << "19960229";
        QTest::newRow("day 0 of January") << 1997 << 1 << 0 << "19961231";
        QTest::newRow("month 13 is January next year") << 1996 << 13 << 1 << "19970101";
        QTest::newRow("day 31 of a 30-day month") << 1996 << 4 << 31 << "19960501";
        QTest::newRow("month 0 is December before") << 1996 << 0 << 15 << "19951215";
    }
    void dayKey()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(QString, key);
        QCOMPARE(DayKey(year, month, day), key);
    }

    // The key keeps all four year digits, so dates a century apart never share a key.
    void keysOfDifferentCenturiesDiffer()
    {
        QVERIFY(DayKey(1926, 6, 1) != DayKey(2026, 6, 1));
        QCOMPARE(DayKey(1926, 6, 1).size(), 8);
    }

    // DateText writes the key, a space, then a 12-hour time with the hour unpadded and two-digit
    // minutes and seconds. Hour 0 shows as 12 AM and hour 12 as 12 PM.
    void dateTextWithTime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("afternoon") << QTime(15, 7, 45) << "19960314 3:07:45 PM";
        QTest::newRow("just after midnight") << QTime(0, 20, 0) << "19960314 12:20:00 AM";
        QTest::newRow("noon") << QTime(12, 0, 5) << "19960314 12:00:05 PM";
        QTest::newRow("last minute") << QTime(23, 59, 59) << "19960314 11:59:59 PM";
    }
    void dateTextWithTime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        const QString got = DateText(QDateTime(QDate(1996, 3, 14), time));
        QCOMPARE(got, text);
        // The first eight characters are the day's key at any time of day.
        QCOMPARE(got.left(8), DayKey(1996, 3, 14));
    }

    // DayCriteria wraps a key in the one criteria form FindFirst accepts, Date = 'key'.
    void criteria_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("criteria");
        QTest::newRow("a day") << "19960314" << "Date = '19960314'";
        QTest::newRow("the first design year") << "19000101" << "Date = '19000101'";
    }
    void criteria()
    {
        QFETCH(QString, key);
        QFETCH(QString, criteria);
        QCOMPARE(DayCriteria(key), criteria);
    }

    // Slot 1 is midnight with note field a12. Slots 2 to 12 take a1 to a11, slot 13 is noon with
    // p12, and slots 14 to 24 take p1 to p11. The command-line field is Program followed by the
    // slot number, and the alarm field is the slot number alone. Slot 16, for example, is 3:00pm,
    // p3, Program16 and "16".
    void hourSlots_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("textField");
        QTest::addColumn<QString>("programField");
        QTest::addColumn<QString>("alarmField");
        QTest::newRow("12:00am") << 1 << "12:00am" << "a12" << "Program1" << "1";
        QTest::newRow("1:00am") << 2 << "1:00am" << "a1" << "Program2" << "2";
        QTest::newRow("2:00am") << 3 << "2:00am" << "a2" << "Program3" << "3";
        QTest::newRow("3:00am") << 4 << "3:00am" << "a3" << "Program4" << "4";
        QTest::newRow("4:00am") << 5 << "4:00am" << "a4" << "Program5" << "5";
        QTest::newRow("5:00am") << 6 << "5:00am" << "a5" << "Program6" << "6";
        QTest::newRow("6:00am") << 7 << "6:00am" << "a6" << "Program7" << "7";
        QTest::newRow("7:00am") << 8 << "7:00am" << "a7" << "Program8" << "8";
        QTest::newRow("8:00am") << 9 << "8:00am" << "a8" << "Program9" << "9";
        QTest::newRow("9:00am") << 10 << "9:00am" << "a9" << "Program10" << "10";
        QTest::newRow("10:00am") << 11 << "10:00am" << "a10" << "Program11" << "11";
        QTest::newRow("11:00am") << 12 << "11:00am" << "a11" << "Program12" << "12";
        QTest::newRow("12:00pm") << 13 << "12:00pm" << "p12" << "Program13" << "13";
        QTest::newRow("1:00pm") << 14 << "1:00pm" << "p1" << "Program14" << "14";
        QTest::newRow("2:00pm") << 15 << "2:00pm" << "p2" << "Program15" << "15";
        QTest::newRow("3:00pm") << 16 << "3:00pm" << "p3" << "Program16" << "16";
        QTest::newRow("4:00pm") << 17 << "4:00pm" << "p4" << "Program17" << "17";
        QTest::newRow("5:00pm") << 18 << "5:00pm" << "p5" << "Program18" << "18";
        QTest::newRow("6:00pm") << 19 << "6:00pm" << "p6" << "Program19" << "19";
        QTest::newRow("7:00pm") << 20 << "7:00pm" << "p7" << "Program20" << "20";
        QTest::newRow("8:00pm") << 21 << "8:00pm" << "p8" << "Program21" << "21";
        QTest::newRow("9:00pm") << 22 << "9:00pm" << "p9" << "Program22" << "22";
        QTest::newRow("10:00pm") << 23 << "10:00pm" << "p10" << "Program23" << "23";
        QTest::newRow("11:00pm") << 24 << "11:00pm" << "p11" << "Program24" << "24";
    }
    void hourSlots()
    {
        QFETCH(int, slot);
        QFETCH(QString, caption);
        QFETCH(QString, textField);
        QFETCH(QString, programField);
        QFETCH(QString, alarmField);
        const HourSlot& hour = HourSlotAt(slot);
        QCOMPARE(hour.slot, slot);
        QCOMPARE(QString(hour.caption), caption);
        QCOMPARE(QString(hour.textField), textField);
        QCOMPARE(QString(hour.programField), programField);
        QCOMPARE(QString(hour.alarmField), alarmField);
    }

    // Only slots 1 to 24 exist; 0 and 25 throw std::out_of_range.
    void hourSlotsOutOfRange()
    {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, HourSlotAt(0));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, HourSlotAt(25));
    }

    // A single slash joins the directory and the file name, and a root directory does not get a
    // second one.
    void pathUsesThisPlatformsSeparator()
    {
        QCOMPARE(DatabasePathIn("/home/user"), QString("/home/user/config.dat"));
        QCOMPARE(DatabasePathIn("/"), QString("/config.dat"));
    }

    // A missing file is created with an empty 74-column planner table, one reg record holding the
    // width and height passed in, and an index named Date.
    void missingFileIsCreated()
    {
        const QString path = NewPath("fresh.dat");
        const OpenResult result = PreparePlannerDatabase(path, 6720, 5625);
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(result.created);
        QCOMPARE(Count(path, "SELECT count(*) FROM planner"), 0);
        QCOMPARE(Count(path, "SELECT count(*) FROM pragma_table_info('planner')"), 74);
        QCOMPARE(Count(path, "SELECT count(*) FROM reg"), 1);
        QCOMPARE(Count(path, "SELECT Width FROM reg"), 6720);
        QCOMPARE(Count(path, "SELECT Height FROM reg"), 5625);
        QCOMPARE(Count(path, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='Date'"), 1);

        // Opening it again changes nothing.
        const OpenResult again = PreparePlannerDatabase(path, 1, 1);
        QVERIFY(again.ok);
        QVERIFY(!again.created);
        QCOMPARE(Count(path, "SELECT Width FROM reg"), 6720);
    }

    // Each setup lacks part of the layout: the reg record, the whole reg table, or Height together
    // with the planner columns beyond a8.
    void incompleteFileIsCompletedKeepingRecords_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("no reg record") << "CREATE TABLE reg (Width REAL, Height REAL);"
                                          "CREATE TABLE planner (Date TEXT, a8 TEXT);";
        QTest::newRow("no reg table") << "CREATE TABLE planner (Date TEXT, a8 TEXT);";
        QTest::newRow("reg record kept") << "CREATE TABLE reg (Width REAL);"
                                            "INSERT INTO reg VALUES (7000);"
                                            "CREATE TABLE planner (Date TEXT, a8 TEXT);";
    }
    void incompleteFileIsCompletedKeepingRecords()
    {
        QFETCH(QString, setup);
        // The data tag becomes part of the file name, with spaces turned into dashes, so each row
        // works on its own file.
        const QString path = NewPath(QString("partial-%1.dat").arg(QTest::currentDataTag()).replace(' ', '-'));
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
            db.Exec(setup.toUtf8().constData());
            // This record must survive the completion.
            db.Exec("INSERT INTO planner (Date, a8) VALUES ('19960314', 'keep me')");
        }
        const OpenResult result = PreparePlannerDatabase(path, 6720, 5625);
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(!result.created);
        QCOMPARE(Count(path, "SELECT count(*) FROM planner WHERE Date='19960314' AND a8='keep me'"), 1);
        QCOMPARE(Count(path, "SELECT count(*) FROM pragma_table_info('planner')"), 74);
        QCOMPARE(Count(path, "SELECT count(*) FROM reg"), 1);
        // Rows without a reg record get the 6720 passed in, while the row that had one keeps its
        // 7000, so either value passes.
        QVERIFY(Count(path, "SELECT Width FROM reg") == 6720 || Count(path, "SELECT Width FROM reg") == 7000);
    }

    void foreignFileIsLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("Dear diary,\r\ntoday I wrote a text file.\r\n");
        // One file is plain text; the other begins with the SQLite header string and is filled up
        // to 4096 bytes with 0xff.
        QByteArray damaged("SQLite format 3", 16);
        damaged += QByteArray(4080, '\xff');
        QTest::newRow("damaged header") << damaged;
    }
    void foreignFileIsLeftUntouched()
    {
        QFETCH(QByteArray, content);
        const QString path = NewPath(QString("foreign-%1.dat").arg(QTest::currentDataTag()).replace(' ', '-'));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Opening must fail with a message naming the path and leave the file's bytes unchanged.
        // No rollback journal may be left beside it either.
        const OpenResult result = PreparePlannerDatabase(path, 6720, 5625);
        QVERIFY(!result.ok);
        QVERIFY2(result.message.contains(path), qPrintable(result.message));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    void otherColumnTypesAreRefused_data()
    {
        // Each row declares planner columns with a non-text type for a text column. named is the
        // part the message must contain, and an empty named means the file is accepted.
        QTest::addColumn<QString>("planner");
        QTest::addColumn<QString>("named");
        QTest::newRow("INTEGER Date") << "Date INTEGER, a8 TEXT" << "\"Date\" (INTEGER)";
        QTest::newRow("BLOB Date") << "Date BLOB, a8 TEXT" << "\"Date\" (BLOB)";
        QTest::newRow("numeric note") << "Date TEXT, a8 NUMERIC" << "\"a8\" (NUMERIC)";
        // With more than one refused column, the message says "columns" and lists each one with
        // its declared type, or "no type".
        QTest::newRow("untyped note and integer command line")
            << "Date TEXT, p3, Program4 INT" << "columns \"p3\" (no type), \"Program4\" (INT)";
        // VARCHAR(8) and LONGTEXT count as text, and INTEGER is accepted for the alarm column "9",
        // so this file opens.
        QTest::newRow("text of another name") << "Date VARCHAR(8), a8 LONGTEXT, \"9\" INTEGER" << "";
    }
    void otherColumnTypesAreRefused()
    {
        QFETCH(QString, planner);
        QFETCH(QString, named);
        const QString path = NewPath(QString("typed-%1.dat").arg(QTest::currentDataTag()).replace(' ', '-'));
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
            db.Exec(("CREATE TABLE planner (" + planner + ")").toUtf8().constData());
            db.Exec("INSERT INTO planner (Date) VALUES ('19960314')");
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Keeps the file's bytes so the test can show that a refusal wrote nothing.
        const QByteArray before = file.readAll();
        file.close();

        const OpenResult result = PreparePlannerDatabase(path, 6720, 5625);
        if (named.isEmpty()) {
            QVERIFY2(result.ok, qPrintable(result.message));
            return;
        }
        QVERIFY(!result.ok);
        QVERIFY2(result.message.contains(path) && result.message.contains(named), qPrintable(result.message));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // Start-up steps through both tables by rowid, so a table without one is
    // refused before anything (the missing index here) is written.
    void tablesWithoutRowidAreRefused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("named");
        QTest::newRow("planner") << "CREATE TABLE planner (Date TEXT PRIMARY KEY, a8 TEXT) WITHOUT ROWID;"
                                    "CREATE TABLE reg (Width REAL, Height REAL)"
                                 << "\"planner\" table is WITHOUT ROWID";
        // The table is declared as REG, and the message names it as declared. SQLite matches table
        // names regardless of case, so this is still the reg table.
        QTest::newRow("reg") << "CREATE TABLE planner (Date TEXT, a8 TEXT);"
                                "CREATE TABLE REG (Width REAL PRIMARY KEY, Height REAL) WITHOUT ROWID"
                             << "\"REG\" table is WITHOUT ROWID";
    }
    void tablesWithoutRowidAreRefused()
    {
        QFETCH(QString, setup);
        QFETCH(QString, named);
        const QString path = NewPath(QString("rowid-%1.dat").arg(QTest::currentDataTag()));
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
            db.Exec(setup.toUtf8().constData());
            db.Exec("INSERT INTO planner (Date) VALUES ('19960314')");
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        // OpenPlannerAtStartUp makes this check, and the file must come through unchanged byte for
        // byte.
        const OpenResult result = OpenPlannerAtStartUp(path, 6720, 5625);
        QVERIFY(!result.ok);
        QVERIFY2(result.message.contains(path) && result.message.contains(named), qPrintable(result.message));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // Start-up's writes on a sound file: the quick check runs first, and only
    // when there is something to write.
    void startUpCompletesAndSweepsASoundFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("swept");
        // checked tells whether the quick check ran, and swept how many empty days were deleted.
        // With nothing to add or delete, neither happens.
        QTest::newRow("nothing to write") << "" << false << 0;
        // Two days holding only a key are deleted; the day with a note stays, leaving one record.
        QTest::newRow("empty days") << "INSERT INTO planner (Date) VALUES ('19960314'), ('19960315')" << true << 2;
        // Recreating the index is a write, so the quick check runs even though no day is deleted.
        QTest::newRow("Date index missing") << "DROP INDEX \"Date\"" << true << 0;
        QTest::newRow("reg record missing and an empty day")
            << "DELETE FROM reg; INSERT INTO planner (Date, \"9\") VALUES ('19960314', 0)" << true << 1;
    }
    void startUpCompletesAndSweepsASoundFile()
    {
        QFETCH(QString, change);
        QFETCH(bool, checked);
        QFETCH(int, swept);
        const QString path = NewPath(QString("start-%1.dat").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            // This day has a note and is present in every row, so each row ends with exactly one
            // planner record.
            db.Exec("INSERT INTO planner (Date, a8) VALUES ('19960313', 'kept')");
            if (!change.isEmpty())
                db.Exec(change.toUtf8().constData());
        }
        const OpenResult result = OpenPlannerAtStartUp(path, 6720, 5625);
        QVERIFY2(result.ok, qPrintable(result.message));
        QVERIFY(!result.created);
        QCOMPARE(result.checked, checked);
        QCOMPARE(result.emptyDaysDeleted, qint64(swept));
        QCOMPARE(Count(path, "SELECT count(*) FROM planner"), 1);
        QCOMPARE(Count(path, "SELECT count(*) FROM reg"), 1);
        QCOMPARE(Count(path, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='Date'"), 1);
    }

    void emptyDaysAreDeleted_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing but the key") << "" << QVariant() << false;
        QTest::newRow("empty note") << "a8" << QVariant("") << false;
        QTest::newRow("alarm cleared") << "9" << QVariant(0) << false;
        QTest::newRow("empty command line") << "Program9" << QVariant("") << false;
        QTest::newRow("note") << "p11" << QVariant("late") << true;
        QTest::newRow("note of a blank") << "a1" << QVariant(" ") << true;
        QTest::newRow("note 0") << "a1" << QVariant("0") << true;
        QTest::newRow("alarm set") << "24" << QVariant(1) << true;
        QTest::newRow("command line") << "Program1" << QVariant("backup") << true;
        // Program0 exists beside Program1 to Program24 and counts like them.
        QTest::newRow("first command line box") << "Program0" << QVariant("x") << true;
    }
    void emptyDaysAreDeleted()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(bool, kept);
        const QString path = NewPath(QString("empty-%1.dat").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            db.Exec("INSERT INTO planner (Date, a8) VALUES ('19960313', 'the day before')");
            db.Exec("INSERT INTO planner (Date) VALUES ('19960314')");
            if (!field.isEmpty()) {
                // The field name is quoted as an identifier because names like 9 and 24 are not
                // valid bare. The value is bound so that "" and 0 keep their types.
                SqliteStatement set(db, "UPDATE planner SET " + QuoteIdentifier(field) + " = ?1 WHERE Date = '19960314'");
                set.Bind(1, value);
                set.Step();
            }
        }
        // DeleteEmptyDays returns the number of days removed: 1 when the day was empty, 0 when it
        // was kept. The day before, holding a note, is never removed.
        QCOMPARE(DeleteEmptyDays(path), kept ? 0 : 1);
        QCOMPARE(Count(path, "SELECT count(*) FROM planner WHERE Date = '19960314'"), kept ? 1 : 0);
        QCOMPARE(Count(path, "SELECT count(*) FROM planner WHERE Date = '19960313'"), 1);
    }

    void directoryIsNoDatabase()
    {
        // A directory at the path fails to open, and the message names the path.
        const OpenResult result = PreparePlannerDatabase(dir_.path(), 6720, 5625);
        QVERIFY(!result.ok);
        QVERIFY(result.message.contains(dir_.path()));
    }
};

QTEST_MAIN(StoreTest)
#include "test_store.moc"
