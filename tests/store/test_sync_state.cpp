/*
 * Tests that the sync state stored in a planner database keeps its rules. That state is one
 * calendar account with its sync token, plus links, each tying a remote resource (href, optionally
 * a recurrence id) to one day and slot. Each test gets a fresh database file through init(). It
 * writes through the store's functions and reads back through ReadSyncAccount, ReadSyncItems and
 * SyncItemOfHour, or through plain SQL on the planner table. The tests cover round trips, account
 * switches, one-to-one hour mapping, pending conflicts, transaction rollback and account removal.
 */
#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/planner_database.h"
#include "store/sync_state.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a link whose uid and etag are derived from the href, so tests give only what they
// compare. For example, "/a/1.ics" gives uid "1" and etag "\"e-/a/1.ics\"". The alarm is set so
// that a round trip of a true flag is exercised.
SyncItem Item(const QString& href, const QDate& day, int slot, const QString& text)
{
    SyncItem item;
    item.href = href;
    // Takes the last path section and drops its last four characters, which assumes the href ends
    // in a four-character suffix such as ".ics".
    item.uid = href.section('/', -1).chopped(4);
    item.etag = "\"e-" + href + '"';
    item.day = day;
    item.slot = slot;
    item.baseText = text;
    item.baseAlarm = true;
    return item;
}

SyncAccount Account(const QString& url, const QString& user, int interval = 15, const QString& token = {})
{
    SyncAccount account;
    account.url = url;
    account.user = user;
    account.intervalMinutes = interval;
    account.syncToken = token;
    return account;
}

// Flattens every stored link to "href yyyyMMdd slot text", so that a whole table can be checked
// with one QCOMPARE. The list keeps the order in which ReadSyncItems returns the links.
QStringList Links(SqliteDb& db)
{
    QStringList links;
    for (const SyncItem& item : ReadSyncItems(db))
        links << QStringLiteral("%1 %2 %3 %4").arg(item.href, item.day.toString("yyyyMMdd")).arg(item.slot).arg(item.baseText);
    return links;
}

}  // namespace

// Runs without a QApplication (QTEST_APPLESS_MAIN), so nothing here may rely on an event loop.
class TestSyncState : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Named after the running test function, so each test works on a file of its own inside the
    // shared temporary directory.
    QString path_;

private slots:
    void init()
    {
        path_ = dir_.filePath(QString("config-%1.dat").arg(QTest::currentTestFunction()));
        // Drops any file left from an earlier run of the same function, including each data row of
        // a data-driven test, so every run starts with a freshly prepared database.
        QFile::remove(path_);
        QVERIFY(PreparePlannerDatabase(path_, 6720, 5625).ok);
    }

    // A synced file still opens as any planner file does, and start-up's
    // clean-up of empty days leaves the links alone.
    void syncedFileOpensWithoutSync()
    {
        {
            SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
            db.Exec("INSERT INTO planner (Date, a9) VALUES ('20261214', 'Dentist')");
            WriteSyncAccount(db, Account("http://127.0.0.1:5232/", "alice"));
            WriteSyncItem(db, Item("/alice/q/20261214T090000-quorvale.ics", QDate(2026, 12, 14), 10, "Dentist"));
        }
        // Opens the file the way the program does at start-up, after the write connection above
        // has closed at the end of its scope.
        const OpenResult opened = OpenPlannerAtStartUp(path_, 6720, 5625);
        QVERIFY2(opened.ok, qPrintable(opened.message));
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        QCOMPARE(Links(db), QStringList{"/alice/q/20261214T090000-quorvale.ics 20261214 10 Dentist"});
        QCOMPARE(ReadSyncAccount(db)->user, QString("alice"));
    }

    void accountRoundTrip()
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        QVERIFY(!ReadSyncAccount(db));
        QVERIFY(!HasSyncTables(db));
        // Quotes and SQL text in the user name must come back byte for byte, which shows the value
        // is stored as data and not spliced into SQL.
        SyncAccount account = Account("https://127.0.0.1:5232/cal/", "o'brien\"; DROP TABLE planner; --", 0);
        account.collection = "/cal/q/";
        account.rangeStart = QDate(2025, 12, 14);
        WriteSyncAccount(db, account);
        WriteSyncToken(db, "token-1");
        account.syncToken = "token-1";
        std::optional<SyncAccount> read = ReadSyncAccount(db);
        QVERIFY(read);
        QCOMPARE(read->url, account.url);
        QCOMPARE(read->user, account.user);
        QCOMPARE(read->collection, account.collection);
        QCOMPARE(read->rangeStart, account.rangeStart);
        // A zero interval is stored as given, not replaced by the helper's default of 15.
        QCOMPARE(read->intervalMinutes, 0);
        QCOMPARE(read->syncToken, QString("token-1"));

        // Writing the account again with no range start must clear the stored one, not keep the
        // old date.
        account.rangeStart.reset();
        WriteSyncAccount(db, account);
        QVERIFY(!ReadSyncAccount(db)->rangeStart);
    }

    // Links spoke of one calendar: another URL or user starts afresh, while
    // a changed setting of the same account keeps them.
    void anotherCalendarForgetsTheLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same account") << "http://127.0.0.1:5232/" << "alice" << true;
        QTest::newRow("another server") << "http://127.0.0.1:5233/" << "alice" << false;
        QTest::newRow("another user") << "http://127.0.0.1:5232/" << "bob" << false;
    }

    void anotherCalendarForgetsTheLinks()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(bool, kept);
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        WriteSyncAccount(db, Account("http://127.0.0.1:5232/", "alice"));
        WriteSyncToken(db, "token-1");
        WriteSyncItem(db, Item("/a/1.ics", QDate(2026, 12, 14), 10, "one"));
        // Same token, new interval of 30. The interval is stored in every row, but the token and
        // the links survive only when both the URL and the user match.
        WriteSyncAccount(db, Account(url, user, 30, "token-1"));
        QCOMPARE(ReadSyncItems(db).size(), kept ? size_t(1) : size_t(0));
        QCOMPARE(ReadSyncAccount(db)->syncToken, kept ? QString("token-1") : QString());
        QCOMPARE(ReadSyncAccount(db)->intervalMinutes, 30);
    }

    // One resource per hour and one hour per resource.
    void oneLinkPerHourAndPerResource()
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        WriteSyncItem(db, Item("/a/1.ics", QDate(2026, 12, 14), 10, "one"));
        WriteSyncItem(db, Item("/a/2.ics", QDate(2026, 12, 14), 11, "two"));
        // The phone moved the first event to another hour.
        WriteSyncItem(db, Item("/a/1.ics", QDate(2026, 12, 15), 9, "one"));
        // The first write of "/a/1.ics" is replaced by its move to the 15th, 9:00, not added
        // beside it.
        QCOMPARE(Links(db), (QStringList{"/a/2.ics 20261214 11 two", "/a/1.ics 20261215 9 one"}));
        // Another resource now holds that hour.
        WriteSyncItem(db, Item("/a/3.ics", QDate(2026, 12, 14), 11, "three"));
        // "/a/2.ics" is gone: writing a different href into an occupied hour evicts the link that
        // held it.
        QCOMPARE(Links(db), (QStringList{"/a/3.ics 20261214 11 three", "/a/1.ics 20261215 9 one"}));

        SyncItem series = Item("/a/s.ics", QDate(2026, 12, 16), 9, "weekly");
        series.recurrenceId = "20261216T090000Z";
        WriteSyncItem(db, series);
        series.recurrenceId = "20261223T090000Z";
        series.day = QDate(2026, 12, 23);
        WriteSyncItem(db, series);
        // The recurrence id tells the two instances of "/a/s.ics" apart, so the total is 3.ics,
        // 1.ics and both instances, 4 links in all.
        QCOMPARE(ReadSyncItems(db).size(), size_t(4));

        // Given a recurrence id, only that instance is forgotten. Without one, as on the next
        // line, the link of "/a/1.ics" is removed.
        ForgetSyncItem(db, "/a/s.ics", "20261216T090000Z");
        ForgetSyncItem(db, "/a/1.ics");
        QCOMPARE(Links(db), (QStringList{"/a/3.ics 20261214 11 three", "/a/s.ics 20261223 9 weekly"}));
        QVERIFY(!SyncItemOfHour(db, QDate(2026, 12, 15), 9));
        QCOMPARE(SyncItemOfHour(db, QDate(2026, 12, 23), 9)->recurrenceId, QString("20261223T090000Z"));
    }

    void pendingHourKeepsBothSides()
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        SyncItem item = Item("/a/1.ics", QDate(2026, 12, 14), 10, "Dentist 10");
        item.pending = true;
        // Non-ASCII, multi-line text checks that the remote side keeps its encoding and line
        // breaks.
        item.thereText = QString::fromUtf8("Zahnärztin 11\nRoom 4");
        item.thereAlarm = false;
        item.thereEtag = "\"there\"";
        WriteSyncItem(db, item);
        QCOMPARE(CountPendingItems(db), 1);
        const std::optional<SyncItem> read = SyncItemOfHour(db, QDate(2026, 12, 14), 10);
        QVERIFY(read && read->pending);
        QCOMPARE(read->baseText, QString("Dentist 10"));
        QCOMPARE(read->thereText, item.thereText);
        QCOMPARE(read->thereEtag, item.thereEtag);
        QVERIFY(read->baseAlarm && !read->thereAlarm);
    }

    // A link and its note go in one transaction: a rollback takes both.
    void linkRollsBackWithItsNote()
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        // The sync tables are made before the transaction opens, so the rollback covers only the
        // two inserted rows.
        PrepareSyncTables(db);
        {
            Transaction transaction(db);
            db.Exec("INSERT INTO planner (Date, a9) VALUES ('20261214', 'Dentist')");
            WriteSyncItem(db, Item("/a/1.ics", QDate(2026, 12, 14), 10, "Dentist"));
        }
        // The Transaction went out of scope without a commit, so both the link and the planner row
        // must be gone.
        QVERIFY(ReadSyncItems(db).empty());
        SqliteStatement count(db, "SELECT count(*) FROM planner");
        QVERIFY(count.Step());
        QCOMPARE(count.ColumnInt64(0), 0);
    }

    void removingTheAccountKeepsEveryNote()
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        db.Exec("INSERT INTO planner (Date, a9, Program9) VALUES ('20261214', 'Dentist', 'true')");
        WriteSyncAccount(db, Account("http://127.0.0.1:5232/", "alice"));
        WriteSyncItem(db, Item("/a/1.ics", QDate(2026, 12, 14), 10, "Dentist"));
        // Clears the account and every link, but leaves the planner rows, including the Program9
        // flag, as they were.
        RemoveSyncAccount(db);
        QVERIFY(!ReadSyncAccount(db));
        QVERIFY(ReadSyncItems(db).empty());
        SqliteStatement note(db, "SELECT a9, Program9 FROM planner WHERE Date = '20261214'");
        QVERIFY(note.Step());
        QCOMPARE(note.Column(0).toString(), QString("Dentist"));
        QCOMPARE(note.Column(1).toString(), QString("true"));
    }
};

QTEST_APPLESS_MAIN(TestSyncState)
#include "test_sync_state.moc"
