// The walk over the planner's notes that Find and the export read through:
// days in date order, each by its first record, and only the hours wanted.
#include "damaged_index.h"
#include "db/file_damage.h"
#include "db/sqlite_db.h"
#include "store/note_walk.h"
#include "store/planner_database.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// One record: its key, then field and value pairs.
using Record = QStringList;

// Writes each record as one INSERT into planner, all inside a single transaction. The planner
// table must already exist, so callers run PreparePlannerDatabase first. For example, {"20270315",
// "a9", "Dentist"} becomes INSERT INTO planner ("Date", "a9") VALUES (?1, ?2), with the key bound
// to ?1 and "Dentist" to ?2.
void AddRecords(const QString& path, const QList<Record>& records)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    db.Exec("BEGIN");
    for (const Record& record : records) {
        QStringList fields{QuoteIdentifier("Date")};
        QStringList marks{"?1"};
        // Field names sit at the odd positions 1, 3, 5 and so on. A trailing field with no value
        // after it is left out, so columns and placeholders stay paired.
        for (int i = 1; i + 1 < record.size(); i += 2) {
            fields << QuoteIdentifier(record[i]);
            // The placeholder number follows the list's size, so the n-th column gets ?n.
            marks << QStringLiteral("?%1").arg(marks.size() + 1);
        }
        SqliteStatement add(db, "INSERT INTO planner (" + fields.join(", ") + ") VALUES (" + marks.join(", ") + ")");
        // Binds the even positions: the key at 0 goes to ?1, then each value at 2, 4 and so on
        // goes to ?2, ?3 and so on, matching the placeholders built above.
        for (int i = 0; i < record.size(); i += 2)
            add.Bind(i / 2 + 1, record[i]);
        add.Step();
    }
    db.Exec("COMMIT");
}

// "20270315 16 Dentist alarm": the day, the hour slot, its note and whether
// its alarm is set, for every hour the walk stops at.
QStringList Walked(const QString& path, const QString& wanted)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    // The predicate picks the wanted hours by their note text. An empty wanted string matches
    // every note, since QString::contains of an empty string is true.
    NoteWalk walk(db, [&](std::string_view note) {
        return QString::fromUtf8(note.data(), qsizetype(note.size())).contains(wanted);
    });
    QStringList rows;
    while (walk.Next()) {
        for (int slot = 1; slot <= 24; ++slot) {
            // Hours() is a bit mask of the current day's wanted slots, with bit slot-1 standing
            // for slot 1 to 24. Slot 10 (field a9), for example, is bit 9, value 512. Testing
            // slots in ascending order makes each day's rows come out in slot order, whatever
            // order the record's fields were written in.
            if (walk.Hours() & (qint64(1) << (slot - 1)))
                rows << QStringLiteral("%1 %2 %3%4")
                            .arg(walk.Day().toString("yyyyMMdd"))
                            .arg(slot)
                            .arg(walk.Note(slot), walk.Alarm(slot) ? " alarm" : "");
        }
    }
    return rows;
}

}  // namespace

class TestNoteWalk : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the records to add, the text the wanted notes must contain and the rows
    // Walked must yield. a9 is slot 10 and p11 is slot 24, as the hour-slot table maps them.
    void walk_data()
    {
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QStringList>("walked");

        // Keys are added out of order and the walk returns them sorted by date, so 19991231 comes
        // before both 2027 days.
        QTest::newRow("date order, not the order added")
            << QList<Record>{{"20270316", "a9", "Later"}, {"19991231", "p11", "Eve"}, {"20270315", "a9", "Earlier"}}
            << "" << QStringList{"19991231 24 Eve", "20270315 10 Earlier", "20270316 10 Later"};
        QTest::newRow("hours of a day in slot order")
            << QList<Record>{{"20270315", "p3", "Three", "a12", "Midnight", "a1", "One"}} << ""
            << QStringList{"20270315 1 Midnight", "20270315 2 One", "20270315 16 Three"};
        QTest::newRow("only the hours wanted")
            << QList<Record>{{"20270315", "a9", "Dentist", "a10", "Lunch"}, {"20270316", "a9", "Work"}} << "Dentist"
            << QStringList{"20270315 10 Dentist"};
        // The second record for 20270315 is added after another day and is still ignored, so the
        // first record in the file wins even when the two are not adjacent.
        QTest::newRow("a day's first record wins")
            << QList<Record>{{"20270315", "a9", "First"}, {"20270316", "a9", "Between"}, {"20270315", "a9", "Second"}}
            << "" << QStringList{"20270315 10 First", "20270316 10 Between"};
        // Only a day's first record is read: its note doesn't match, and the matching note in the
        // second record is never reached.
        QTest::newRow("a day's first record wins even with nothing wanted")
            << QList<Record>{{"20270315", "a9", "First"}, {"20270315", "a9", "Dentist, never shown"}} << "Dentist"
            << QStringList{};
        // Program9 holds a command line, not a note, so the first record offers no hours and the
        // day's second record stays hidden.
        QTest::newRow("a first record without notes hides the later ones")
            << QList<Record>{{"20270315", "Program9", "xterm"}, {"20270315", "a9", "Second"}} << "" << QStringList{};
        // Seven digits, month 13, an empty key and 30 February all fail to parse as a day; each is
        // skipped without ending the walk.
        QTest::newRow("keys that are no date are passed over")
            << QList<Record>{{"2027031", "a9", "Short"}, {"20271315", "a9", "Month 13"}, {"", "a9", "Empty"},
                             {"20270230", "a9", "February 30"}, {"20270315", "a9", "Sound"}}
            << "" << QStringList{"20270315 10 Sound"};
        // Fields "10", "11" and "12" are the alarm fields of slots 10 to 12. Only the value 1 adds
        // " alarm"; 0 and 2 leave it off.
        QTest::newRow("an alarm rings only when it holds 1")
            << QList<Record>{{"20270315", "a9", "Set", "10", "1", "a10", "Cleared", "11", "0", "a11", "Two", "12",
                              "2"}}
            << "" << QStringList{"20270315 10 Set alarm", "20270315 11 Cleared", "20270315 12 Two"};
        // A note holding "" is still present and matches the empty wanted text, which leaves two
        // spaces before "alarm". The second day sets an alarm but no note field, so it yields no
        // row.
        QTest::newRow("an empty note is offered, a missing one not")
            << QList<Record>{{"20270315", "a9", "", "10", "1"}, {"20270316", "10", "1"}} << ""
            << QStringList{"20270315 10  alarm"};
    }

    void walk()
    {
        QFETCH(QList<Record>, records);
        QFETCH(QString, wanted);
        QFETCH(QStringList, walked);
        // The directory and the file in it are removed when dir goes out of scope at the end of
        // each row.
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        // The planner table has to exist before AddRecords can insert into it.
        QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
        AddRecords(path, records);
        QCOMPARE(Walked(path, wanted), walked);
    }

    // A long stretch of records with nothing wanted still gives the caller
    // its turns.
    void idleAmongRecordsNotWanted()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
        QList<Record> records;
        // Ten thousand consecutive days from 1 January 1900, each with a note that the predicate
        // below turns down.
        for (int i = 0; i < 10000; ++i)
            records << Record{QDate(1900, 1, 1).addDays(i).toString("yyyyMMdd"), "a9", "Meeting"};
        AddRecords(path, records);
        SqliteDb db(path, SqliteDb::Mode::ReadOnly);
        NoteWalk walk(db, [](std::string_view) { return false; });
        int turns = 0;
        // Counts the idle calls. Next must make at least one while it skips every record, then
        // return false.
        walk.SetIdle([&] { ++turns; });
        QVERIFY(!walk.Next());
        QVERIFY(turns > 0);
    }

    // Runs damage once with failures reported and once with them kept quiet.
    void damage_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("reported") << true;
        QTest::newRow("left to the caller") << false;
    }

    // A walk that meets a damaged page fails; only a reporting walk tells
    // the program that the file is damaged.
    void damage()
    {
        QFETCH(bool, reported);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        QVERIFY(MakeFileWithDamagedIndex(path));
        SqliteDb db(path, SqliteDb::Mode::ReadOnly);
        // The predicate accepts every note, so the walk reads on until it reaches the damaged
        // index.
        NoteWalk walk(db, [](std::string_view) { return true; },
                      reported ? SqliteStatement::Failures::Reported : SqliteStatement::Failures::Quiet);
        // Next throws DatabaseError in both modes; the empty loop runs until the throw.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, while (walk.Next()) {});
        // FileDamage holds a message per file name, and it is set only when the walk was built
        // with Failures::Reported.
        QCOMPARE(FileDamage::Instance().Message(db.FileName()).isEmpty(), !reported);
    }
};

QTEST_GUILESS_MAIN(TestNoteWalk)
#include "test_note_walk.moc"
