/*
 * Tests NoteSearch against SQLite planner files built in temporary directories, with notes put
 * straight into the planner table. Each search is started with Start and followed through its
 * signals: Found brings batches of rows, Finished brings the total, and Failed brings a reason.
 * The tests cover case-insensitive and Unicode-normalised matching, the cap on shown rows, a
 * running search cancelled by a new Start, files that cannot be read, rollback of a cut-short
 * change, and a file changed while it is read. initTestCase fills the one shared file that
 * matching reads, so it must run before matching.
 */
#include "find/note_search.h"

#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/hot_journal.h"
#include "store/planner_database.h"
#include "log_capture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One note to insert: its day, the name of the planner column it goes in, and its text.
struct Note {
    QDate day;
    const char* field;
    QString text;
};

// Adds one record per note, in the order given; a later note of a day
// already added goes in a second record of that day.
void AddRecords(const QString& path, const QList<Note>& notes)
{
    // All the inserts share one transaction, so the 1200 diary days commit once.
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    db.Exec("BEGIN");
    for (const Note& note : notes) {
        // The statement is prepared per note because the column differs from note to note. The
        // field name is quoted with QuoteIdentifier, and every other column of the new record is
        // left unset.
        SqliteStatement add(db, "INSERT INTO planner (\"Date\", " + QuoteIdentifier(note.field) + ") VALUES (?1, ?2)");
        add.Bind(1, DateText(note.day));
        add.Bind(2, note.text);
        add.Step();
    }
    db.Exec("COMMIT");
}

// "20270315 16 ZAHNÄRZTIN TERMIN": day, slot and line of a note found.
QString Row(const FoundNote& note)
{
    // The day is written by DateText. Slot 16 here is the "p3" column of initTestCase, so the slot
    // numbers run a12=1, a1=2, …, p12=13, p3=16, …, p11=24.
    return QStringLiteral("%1 %2 %3").arg(DateText(note.day)).arg(note.slot).arg(note.line);
}

// total stays -1 until Finished arrives and failure stays empty until Failed arrives. The wait in
// SearchFor and the checks of the failing tests rely on these defaults.
struct Outcome {
    QStringList rows;
    qint64 total = -1;
    QString failure;
};

// Runs one search to its end.
Outcome SearchFor(NoteSearch& search, const QString& path, const QString& query)
{
    Outcome outcome;
    // The connections are bound to this local receiver and end when it is destroyed on return. A
    // second SearchFor on the same search therefore never writes into an earlier, dead Outcome.
    QObject receiver;
    // Found may come several times, and rows are kept in arrival order.
    QObject::connect(&search, &NoteSearch::Found, &receiver, [&](const QList<FoundNote>& notes) {
        for (const FoundNote& note : notes)
            outcome.rows << Row(note);
    });
    QObject::connect(&search, &NoteSearch::Finished, &receiver, [&](qint64 total) { outcome.total = total; });
    QObject::connect(&search, &NoteSearch::Failed, &receiver, [&](const QString& reason) { outcome.failure = reason; });
    search.Start(path, query);
    // This polls the event loop for up to a minute. On a timeout it only warns, and the caller's
    // checks then fail on a total of -1.
    if (!QTest::qWaitFor([&] { return outcome.total >= 0 || !outcome.failure.isEmpty(); }, 60000))
        qWarning("search for %s did not end", qPrintable(query));
    return outcome;
}

}  // namespace

// QtTest runs the private slots in declaration order, each *_data slot feeding the slot of the
// same name.
class TestNoteSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void matching_data();
    void matching();
    void foundNoteText();
    void cancelledByNewQuery();
    void unusableFile_data();
    void unusableFile();
    void cutShortChangeRolledBack();
    void fileChangedDuringTheSearch_data();
    void fileChangedDuringTheSearch();

private:
    // The temporary directory is removed with the test object. path_ is set in initTestCase and
    // read by matching.
    QTemporaryDir dir_;
    QString path_;
};

void TestNoteSearch::initTestCase()
{
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath("config.dat");
    // The planner table must exist before AddRecords inserts into it.
    QVERIFY(PreparePlannerDatabase(path_, 6720, 5625).ok);
    QList<Note> notes{
        {QDate(2027, 3, 15), "p3", "ZAHNÄRZTIN TERMIN"},
        {QDate(2027, 3, 15), "a9", "nothing here"},
        {QDate(2025, 1, 2), "a8", "Kaffee mit Jörg\r\nbei der Zahnärztin vorbei"},
        {QDate(2026, 6, 1), "a12", "ILIK SU"},
        {QDate(2026, 6, 2), "a1", "İSTANBUL uçuşu"},
        {QDate(2026, 6, 3), "a2", "ısparta"},
        {QDate(2026, 7, 1), "p11", "東京で会議"},
        {QDate(2026, 7, 2), "p12", "Große Straße 5"},
        {QDate(2026, 8, 1), "a10", "   "},
        // The same text spelled otherwise: a decomposed "é", a ligature.
        {QDate(2026, 9, 1), "a7", QStringLiteral("Cafe\u0301 Central")},
        {QDate(2026, 9, 2), "a7", QStringLiteral("Caf\u00E9 Luitpold")},
        {QDate(2026, 9, 3), "a7", QStringLiteral("\uFB01le the receipts")},
        // A second record of a day: every window shows the first only.
        {QDate(2025, 1, 2), "a3", "Zahnärztin, never shown"},
    };
    // Days put in from the last to the first, so that the order found is
    // the search's own, not the order of the records.
    for (int i = 1199; i >= 0; --i)
        notes.append({QDate(1950, 1, 1).addDays(i), "a6", QStringLiteral("Tagebuch Seite %1").arg(i + 1)});
    // The diary holds 1200 notes, page i+1 on day 1950-01-01 plus i, in column a6 (slot 7).
    AddRecords(path_, notes);
}

void TestNoteSearch::matching_data()
{
    QTest::addColumn<QString>("query");
    // The first notes found, in order; all of them when there are few.
    QTest::addColumn<QStringList>("first");
    // shown counts the rows that came through Found, and total is the count from Finished. These
    // differ only when more notes match than the cap lets through.
    QTest::addColumn<int>("shown");
    QTest::addColumn<qint64>("total");

    const QString dentist = "20270315 16 ZAHNÄRZTIN TERMIN";
    // There are three matching records, yet the total is 2: the second record of 2025-01-02 is
    // never searched. The rows come in date order, 2025 before 2027.
    QTest::newRow("umlaut, lower case finds upper") << "zahnärztin"
        << QStringList{"20250102 9 bei der Zahnärztin vorbei", dentist} << 2 << qint64(2);
    QTest::newRow("umlaut, upper case finds lower") << "ZAHNÄRZTIN"
        << QStringList{"20250102 9 bei der Zahnärztin vorbei", dentist} << 2 << qint64(2);
    // The note's text holds two CRLF-separated lines, and the row gives only the line that
    // matches.
    QTest::newRow("match on the second line shows that line") << "bei der"
        << QStringList{"20250102 9 bei der Zahnärztin vorbei"} << 1 << qint64(1);
    QTest::newRow("match on the first line shows that line") << "jörg"
        << QStringList{"20250102 9 Kaffee mit Jörg"} << 1 << qint64(1);
    // These rows expect ı, I, i and İ all to match one another.
    QTest::newRow("dotless i finds capital I") << "ılık" << QStringList{"20260601 1 ILIK SU"} << 1 << qint64(1);
    QTest::newRow("dotted capital I found by i") << "istanbul"
        << QStringList{"20260602 2 İSTANBUL uçuşu"} << 1 << qint64(1);
    QTest::newRow("capital I finds dotless i") << "ISPARTA" << QStringList{"20260603 3 ısparta"} << 1 << qint64(1);
    QTest::newRow("Turkish letters beyond i") << "UÇUŞU" << QStringList{"20260602 2 İSTANBUL uçuşu"} << 1 << qint64(1);
    // "STRASSE" expects ß to fold to ss. The row is the whole line, not the matched part.
    QTest::newRow("sharp s") << "STRASSE" << QStringList{"20260702 13 Große Straße 5"} << 1 << qint64(1);
    QTest::newRow("CJK") << "会議" << QStringList{"20260701 24 東京で会議"} << 1 << qint64(1);
    const QStringList cafes{QStringLiteral("20260901 8 Cafe\u0301 Central"),
                            QStringLiteral("20260902 8 Caf\u00E9 Luitpold")};
    // Both spellings are expected to match whichever form the query uses.
    QTest::newRow("precomposed é finds both spellings") << QStringLiteral("caf\u00E9") << cafes << 2 << qint64(2);
    QTest::newRow("decomposed é finds both spellings") << QStringLiteral("CAFE\u0301") << cafes << 2 << qint64(2);
    const QStringList receipts{QStringLiteral("20260903 8 \uFB01le the receipts")};
    // The ligature ﬁ is expected to fold to "fi".
    QTest::newRow("plain letters find a ligature") << "FILE" << receipts << 1 << qint64(1);
    QTest::newRow("a ligature finds itself") << QStringLiteral("\uFB01le") << receipts << 1 << qint64(1);
    QTest::newRow("unaccented e finds no é") << "cafe " << QStringList{} << 0 << qint64(0);
    QTest::newRow("blanks around the words are left out") << "  termin  " << QStringList{dentist} << 1 << qint64(1);
    // A query of blanks finds nothing, with total 0 and no failure.
    QTest::newRow("blanks only find nothing") << "   " << QStringList{} << 0 << qint64(0);
    QTest::newRow("empty finds nothing") << "" << QStringList{} << 0 << qint64(0);
    // The query "Zahnarzt" does not find "Zahnärztin", so ä is not expected to fold to a.
    QTest::newRow("no match") << "Zahnarzt" << QStringList{} << 0 << qint64(0);
    // The diary days were inserted last to first, so this row checks that the results come sorted
    // by date.
    QTest::newRow("more than a thousand: the first thousand by date") << "TAGEBUCH"
        << QStringList{"19500101 7 Tagebuch Seite 1", "19500102 7 Tagebuch Seite 2", "19500103 7 Tagebuch Seite 3"}
        << NoteSearch::kShownLimit << qint64(1200);
}

void TestNoteSearch::matching()
{
    QFETCH(QString, query);
    QFETCH(QStringList, first);
    QFETCH(int, shown);
    QFETCH(qint64, total);

    // A fresh NoteSearch is used per row, so no earlier search can leak into it.
    NoteSearch search;
    const Outcome outcome = SearchFor(search, path_, query);
    // The failure is compared first, so a failed search shows its reason, not a total mismatch.
    QCOMPARE(outcome.failure, QString());
    QCOMPARE(outcome.total, total);
    QCOMPARE(outcome.rows.size(), shown);
    // Only a prefix is compared, because the capped row lists 3 of its 1000 rows.
    QCOMPARE(outcome.rows.mid(0, first.size()), first);
    // Page 1000 is day index 999. With 730 days to reach 1952 and 269 days on from there in the
    // leap year, that is 1952-09-26, so the cap is expected to be a thousand.
    if (shown == NoteSearch::kShownLimit)
        QCOMPARE(outcome.rows.last(), "19520926 7 Tagebuch Seite 1000");
}

void TestNoteSearch::foundNoteText()
{
    // Slot 16 gives 3:00pm and slot 1 gives 12:00am. The parts are joined by two blanks.
    QCOMPARE(FoundNoteText({QDate(2027, 3, 15), 16, "ZAHNÄRZTIN TERMIN"}),
             "Monday, March 15, 2027  3:00pm  ZAHNÄRZTIN TERMIN");
    QCOMPARE(FoundNoteText({QDate(2000, 1, 1), 1, "x"}), "Saturday, January 1, 2000  12:00am  x");
}

void TestNoteSearch::cancelledByNewQuery()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.dat");
    QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
    {
        // A million days, a meeting on every third and a trip on every
        // thousandth, so that the trips are found all through the file.
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        db.Exec("BEGIN");
        SqliteStatement add(db, "INSERT INTO planner (\"Date\", \"a8\", \"a10\") VALUES (?1, ?2, ?3)");
        // A million days from year 100 end in the 2830s, so 2999 lies after them all.
        const QDate first(100, 1, 1);
        // At i=0 a day gets both notes. Columns that are not bound to a note are given a null
        // QVariant.
        for (int i = 0; i < 1000000; ++i) {
            // The one statement is reused, so it is reset before each row is bound again.
            add.Reset();
            add.Bind(1, DateText(first.addDays(i)));
            add.Bind(2, i % 3 == 0 ? QVariant(QStringLiteral("Meeting\r\nRoom 4")) : QVariant());
            add.Bind(3, i % 1000 == 0 ? QVariant(QStringLiteral("Trip to Åre")) : QVariant());
            add.Step();
        }
        db.Exec("COMMIT");
    }
    // A day after the last of the million.
    AddRecords(path, {{QDate(2999, 3, 15), "p3", "ZAHNÄRZTIN TERMIN"}});

    NoteSearch search;
    QStringList rows;
    QList<qint64> totals;
    // There is no context object here: the lambdas live as long as search does.
    QObject::connect(&search, &NoteSearch::Found, [&](const QList<FoundNote>& notes) {
        for (const FoundNote& note : notes)
            rows << Row(note);
    });
    QObject::connect(&search, &NoteSearch::Finished, [&](qint64 total) { totals << total; });
    QSignalSpy failed(&search, &NoteSearch::Failed);

    // "åre" is expected to match "Åre" in the trips, which are spread through the whole file.
    search.Start(path, "åre");
    // Under way: its first notes have come.
    QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 60000));
    QVERIFY(search.IsRunning());
    // The rows are cleared so that only the second query's rows are counted.
    rows.clear();
    // Starting again while the first search runs replaces it.
    search.Start(path, "zahnärztin");
    QVERIFY(QTest::qWaitFor([&] { return !totals.isEmpty(); }, 60000));
    // What the first search had sent on its way is queued by now, and is
    // dropped on arrival as any later part of it would be.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(rows, QStringList{"29990315 16 ZAHNÄRZTIN TERMIN"});
    // A single total means the cancelled search never sent Finished.
    QCOMPARE(totals, QList<qint64>{1});
    QCOMPARE(failed.count(), 0);
    QVERIFY(!search.IsRunning());
}

void TestNoteSearch::unusableFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("locked by another program") << "locked";
    QTest::newRow("missing") << "missing";
}

void TestNoteSearch::unusableFile()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.dat");
    // locker is declared outside the branches, so the exclusive lock lasts through the search. In
    // the "missing" case the path is never created.
    SqliteDb locker;
    if (damage == "garbage") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 8192 bytes of 'x' do not form an SQLite file.
        file.write(QByteArray(8192, 'x'));
    } else if (damage == "locked") {
        QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
        AddRecords(path, {{QDate(2027, 3, 15), "p3", "termin"}});
        locker = SqliteDb(path, SqliteDb::Mode::ReadWrite);
        // The exclusive transaction holds the lock, so the search cannot read the file.
        locker.Exec("BEGIN EXCLUSIVE");
    }

    LogCapture log;
    NoteSearch search;
    const Outcome outcome = SearchFor(search, path, "termin");
    QVERIFY(!outcome.failure.isEmpty());
    QCOMPARE(outcome.rows, QStringList());
    // A failed search never sends Finished, so total keeps its -1.
    QCOMPARE(outcome.total, qint64(-1));
    // Exactly one log line is expected, under the "quorvale.find" category and carrying the same
    // reason.
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith("quorvale.find: ") && log.lines.first().contains(outcome.failure),
             qPrintable(log.lines.first()));
}

// A change another program's writer left cut short (a hot journal) is
// rolled back before the search reads, which a read-only open cannot do.
void TestNoteSearch::cutShortChangeRolledBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.dat");
    QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
    AddRecords(path, {{QDate(2027, 3, 15), "a8", "Zahnärztin"}, {QDate(2027, 3, 16), "a8", "Termin"}});
    QVERIFY(hot_journal::LeaveCutShortChange(path));

    NoteSearch search;
    const Outcome found = SearchFor(search, path, "zahnärztin");
    QCOMPARE(found.failure, QString());
    // Only the committed note is found, in slot 9 (column a8).
    QCOMPARE(found.rows, QStringList{"20270315 9 Zahnärztin"});
    QVERIFY(!hot_journal::HasJournal(path));
    // The same NoteSearch searches again, for the text of the rolled-back change, and finds
    // nothing.
    const Outcome cut = SearchFor(search, path, hot_journal::kCutShortText);
    QCOMPARE(cut.failure, QString());
    QCOMPARE(cut.total, qint64(0));
}

void TestNoteSearch::fileChangedDuringTheSearch_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("cut to half") << "half";
    QTest::newRow("cut to nothing") << "empty";
    QTest::newRow("a small backup copied over it") << "backup";
}

// Another program changes the file while it is searched: the search ends
// with its reason, and the program goes on (a memory-mapped read of a page
// cut off would have ended it with SIGBUS).
void TestNoteSearch::fileChangedDuringTheSearch()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.dat");
    const QString backup = dir.filePath("backup.dat");
    // The backup is a second, small planner file with a single record, used by the "backup" case.
    QVERIFY(PreparePlannerDatabase(backup, 6720, 5625).ok);
    AddRecords(backup, {{QDate(2027, 3, 15), "p3", "Meeting"}});
    QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
    {
        // A meeting every day, so that the notes found come all through the
        // search and the first of them come long before its end.
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        db.Exec("BEGIN");
        SqliteStatement add(db, "INSERT INTO planner (\"Date\", \"a8\", \"p5\") VALUES (?1, ?2, ?3)");
        const QDate first(1000, 1, 1);
        // There are 400000 days from year 1000, and every one of them matches "meeting".
        for (int i = 0; i < 400000; ++i) {
            add.Reset();
            add.Bind(1, DateText(first.addDays(i)));
            add.Bind(2, QStringLiteral("Meeting\r\nRoom 4"));
            add.Bind(3, QStringLiteral("Notes for the week after, read before the meeting"));
            add.Step();
        }
        db.Exec("COMMIT");
    }
    // The size is taken after the commit, so "half" cuts the file to half its filled length.
    const qint64 size = QFileInfo(path).size();

    LogCapture log;
    NoteSearch search;
    Outcome outcome;
    bool changed = false;
    // The change is made once, on the first batch, while the search is still reading.
    QObject::connect(&search, &NoteSearch::Found, [&](const QList<FoundNote>&) {
        if (changed)
            return;
        changed = true;
        // As cp does: the same file, emptied and written again.
        QFile file(path);
        if (change == "half") {
            // resize cuts the file in place without opening it.
            QVERIFY(file.resize(size / 2));
        } else {
            // Truncate empties the file. The "backup" case then writes the small file's bytes into
            // the same file.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (change == "backup") {
                QFile small(backup);
                QVERIFY(small.open(QIODevice::ReadOnly));
                QVERIFY(file.write(small.readAll()) > 0);
            }
        }
    });
    QObject::connect(&search, &NoteSearch::Finished, [&](qint64 total) { outcome.total = total; });
    QObject::connect(&search, &NoteSearch::Failed, [&](const QString& reason) { outcome.failure = reason; });
    search.Start(path, "meeting");
    QVERIFY(QTest::qWaitFor([&] { return outcome.total >= 0 || !outcome.failure.isEmpty(); }, 60000));
    QVERIFY(changed);
    // The search ends with Failed only: Finished never comes.
    QCOMPARE(outcome.total, qint64(-1));
    QVERIFY2(outcome.failure.contains("was changed by another program during the search"), qPrintable(outcome.failure));
    QVERIFY(!search.IsRunning());
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith("quorvale.find: ") && log.lines.first().contains(outcome.failure),
             qPrintable(log.lines.first()));
}

// The tests run with QCoreApplication and no GUI. qWaitFor spins its event loop so that queued
// signals arrive.
QTEST_GUILESS_MAIN(TestNoteSearch)
#include "test_note_search.moc"
