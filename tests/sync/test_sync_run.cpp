/*
 * Drives whole sync runs between planner databases and real CalDAV servers (Radicale and Xandikos
 * on loopback), and a canned server for failures. Each data-driven slot names a server per row,
 * and Fresh makes a new calendar on it, so rows never see each other's events. SyncDesk stands for
 * one planner file: it sets hours, links an account with SetUp and runs Sync. PhoneWrites and
 * PhoneDeletes change the server the way another client would, against the ETag it holds now, and
 * each following Sync is checked for its end, counts, hour contents and what the server keeps.
 * main doubles as a child mode that syncs a file and prints its progress, so one test can kill a
 * run midway.
 */
#include "sync/sync_run.h"

#include "db/sqlite_db.h"
#include "ical/icalendar_export.h"
#include "ical/note_uid.h"
#include "store/day_store.h"
#include "store/planner_database.h"
#include "store/sync_conflict.h"
#include "store/sync_state.h"
#include "sync/dav_client.h"

#include "ical/planner_file.h"
#include "sync/canned_server.h"
#include "sync/dav_servers.h"
#include "sync/sync_desk.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <map>
#include <memory>

#include <csignal>
#include <cstdio>

namespace {

using Desk = SyncDesk;

// Every run is given kToday as its today; kDay is the day after it, where most notes sit.
const QDate kToday(2026, 12, 14);
const QDate kDay(2026, 12, 15);

// An event as a phone writes it: times in UTC, its own PRODID.
QByteArray PhoneEvent(const QString& uid, const QString& body)
{
    // The body goes between DTSTAMP and END:VEVENT as given, so callers end each of its lines with
    // CRLF.
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VEVENT\r\nUID:%1\r\n"
                          "DTSTAMP:20261214T120000Z\r\n%2END:VEVENT\r\nEND:VCALENDAR\r\n")
        .arg(uid, body)
        .toUtf8();
}

}  // namespace

// The calendar sync between planner files and real servers on loopback.
class TestSyncRun : public QObject {
    Q_OBJECT

private:
    // Both servers start once in initTestCase and every row shares them; a server that failed to
    // start stays in the map, and its rows skip.
    std::map<QString, std::unique_ptr<DavServer>> servers_;
    // Counts the calendars made so far; each Fresh call numbers its calendar from it, so no two
    // rows share a calendar on the same server.
    int calendars_ = 0;

    // One row's server: the shared DavServer, the row's own calendar address, and a client logged
    // in as the server's user that plays the phone.
    struct Server {
        DavServer* dav = nullptr;
        QUrl calendar;
        std::unique_ptr<DavClient> client;
    };

    // A fresh calendar on the row's server, or a skip.
    bool Fresh(Server& server)
    {
        // Reads the current row's server_name, so it works only inside a slot whose _data function
        // called ServerColumn.
        QFETCH(QString, server_name);
        server.dav = servers_.at(server_name).get();
        if (!server.dav->Running())
            return false;
        server.client = std::make_unique<DavClient>(server.dav->Url(), server.dav->User(), server.dav->Password());
        // Example: the third call resolves sync-3/ against the user's home and names the calendar
        // Sync 3.
        server.calendar = server.dav->Home().resolved(QUrl(QStringLiteral("sync-%1/").arg(++calendars_)));
        server.client->MkCalendar(server.calendar, QStringLiteral("Sync %1").arg(calendars_));
        return true;
    }

// Declares the Server and, when its server is not running, skips the row with the Missing()
// reason; QSKIP returns from the slot, so nothing below runs with a null client.
#define FRESH_SERVER(server)                                          \
    Server server;                                                    \
    if (!Fresh(server)) {                                             \
        QFETCH(QString, server_name);                                 \
        QSKIP(qPrintable(servers_.at(server_name)->Missing()));       \
    }

    static void ServerColumn()
    {
        QTest::addColumn<QString>("server_name");
    }

    static void radicaleOnly_data()
    {
        ServerColumn();
        QTest::newRow("radicale") << QStringLiteral("radicale");
    }

    // Lists the whole calendar; the tests count what it returns and read each resource's href,
    // etag and data.
    static QList<DavResource> OnServer(Server& server)
    {
        return server.client->CalendarQuery(server.calendar, QDateTime(), QDateTime(), true);
    }

    static DavResource ResourceOf(Server& server, const QDate& day, int slot)
    {
        // A note's event is stored under its NoteUid plus .ics, so this fetches it by day and
        // slot; status 404 means the server holds none.
        return server.client->Get(server.calendar.resolved(QUrl(QString::fromUtf8(NoteUid(day, slot)) + ".ics")));
    }

    // What a phone does to the hour's event: writes its own copy over it,
    // with the ETag it last read.
    static PutResult PhoneWrites(Server& server, const QDate& day, int slot, const QByteArray& body)
    {
        const QString uid = QString::fromUtf8(NoteUid(day, slot));
        // The ETag is read just before the write, so the put is made against the copy the server
        // holds now, as a phone that had synced would make it.
        return server.client->Put(server.calendar.resolved(QUrl(uid + ".ics")), PhoneEvent(uid, body),
                                  ResourceOf(server, day, slot).etag);
    }

    static DeleteOutcome PhoneDeletes(Server& server, const QDate& day, int slot)
    {
        // Deletes against the current ETag, as PhoneWrites writes.
        return server.client->Delete(server.calendar.resolved(QUrl(QString::fromUtf8(NoteUid(day, slot)) + ".ics")),
                                     ResourceOf(server, day, slot).etag);
    }

    static SyncOutcome Synced(const Desk& desk, Server& server)
    {
        const SyncOutcome outcome = desk.Sync(server.dav->Password(), kToday);
        // Only logs an end other than Synced or Pending; callers check end and counts themselves,
        // and the log helps to read a failure.
        if (outcome.end != SyncEnd::Synced && outcome.end != SyncEnd::Pending)
            qWarning() << "sync ended" << int(outcome.end) << outcome.summary;
        return outcome;
    }

private slots:
    void initTestCase()
    {
        // Set before any desk or server exists. In December Berlin is UTC+1, and slot n holds the
        // hour that starts at n-1, so an event at 08:00 UTC lands in slot 10 (9am) and one at
        // 13:00 UTC lands in slot 15.
        qputenv("TZ", "Europe/Berlin");
        servers_["radicale"] = std::make_unique<DavServer>(DavServer::Kind::Radicale);
        servers_["xandikos"] = std::make_unique<DavServer>(DavServer::Kind::Xandikos);
    }

    void cleanupTestCase() { servers_.clear(); }

    void roundTripCarriesNotesNotCommands_data()
    {
        ServerColumn();
        QTest::newRow("radicale") << QStringLiteral("radicale");
        QTest::newRow("xandikos") << QStringLiteral("xandikos");
    }

    void roundTripCarriesNotesNotCommands()
    {
        FRESH_SERVER(server);
        Desk a(QStringLiteral("a"));
        Desk b(QStringLiteral("b"));
        // Four hours: an alarmed note with a command, multi-line text with leading spaces,
        // non-ASCII text forty days ahead, and an hour with only a command. Only the three with
        // text travel, hence 3 pushed below.
        a.Set(kDay, 10, QStringLiteral("Dentist"), true, QStringLiteral("secret-tool --run"));
        a.Set(kDay, 15, QStringLiteral("Call Anna\r\nabout the lease\r\n  and the keys"));
        a.Set(kToday.addDays(40), 9, QStringLiteral("Zürich – 東京 ☕ 🎉"), false);
        a.Set(kToday.addDays(3), 8, QString(), false, QStringLiteral("backup-everything"));
        // Both desks link the same calendar; b starts empty and gets everything from the server.
        a.SetUp(server.calendar, server.dav->User());
        b.SetUp(server.calendar, server.dav->User());

        const SyncOutcome first = Synced(a, server);
        QCOMPARE(int(first.end), int(SyncEnd::Synced));
        QCOMPARE(first.counts.pushed, 3);
        const SyncOutcome second = Synced(b, server);
        QCOMPARE(int(second.end), int(SyncEnd::Synced));
        QCOMPARE(second.counts.pulled, 3);

        // b gets text and alarm but no command: a command line never leaves the desk that set it.
        QCOMPARE(b.At(kDay, 10), (HourEntry{QStringLiteral("Dentist"), true, QString()}));
        QCOMPARE(b.At(kDay, 15).text, QStringLiteral("Call Anna\r\nabout the lease\r\n  and the keys"));
        QCOMPARE(b.At(kToday.addDays(40), 9).text, QStringLiteral("Zürich – 東京 ☕ 🎉"));
        QVERIFY(b.At(kToday.addDays(3), 8).command.isEmpty());
        // No event on the server carries either command string.
        for (const DavResource& resource : OnServer(server)) {
            QVERIFY(!resource.data.contains("secret-tool"));
            QVERIFY(!resource.data.contains("backup-everything"));
        }
        // Nothing changed: nothing moves either way.
        for (const Desk* desk : {&a, &b}) {
            const SyncOutcome again = Synced(*desk, server);
            QCOMPARE(again.summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        }
        // An edit on B reaches A, and A's command line stays its own.
        b.Set(kDay, 10, QStringLiteral("Dentist at the new place"), false);
        QCOMPARE(Synced(b, server).counts.pushed, 1);
        QCOMPARE(Synced(a, server).counts.pulled, 1);
        // a takes b's new text and unticked alarm, but keeps the command that b never saw.
        QCOMPARE(a.At(kDay, 10),
                 (HourEntry{QStringLiteral("Dentist at the new place"), false, QStringLiteral("secret-tool --run")}));
    }

    void phoneEdits_data()
    {
        ServerColumn();
        QTest::addColumn<QByteArray>("event");  // the phone's new copy; empty: deleted
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("text");       // where the note is after the sync
        QTest::addColumn<bool>("oldHourCleared");
        QTest::addColumn<int>("notes");          // hours holding text after the sync
        // The note: 15 December 2026, 9:00 in Berlin (8:00 UTC), "Dentist".
        for (const QString& name : {QStringLiteral("radicale"), QStringLiteral("xandikos")}) {
            // Names each row after the server and the case, and starts it with the server's name
            // for ServerColumn.
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::addRow("%s %s", qPrintable(name), what) << name;
            };
            // Only the summary changes and the times stay, so the note stays in slot 10 with the
            // new text.
            row("text") << QByteArray("DTSTART:20261215T080000Z\r\nDTEND:20261215T090000Z\r\nSUMMARY:Orthodontist\r\n")
                        << kDay << 10 << QStringLiteral("Orthodontist") << false << 1;
            // 13:00 UTC is 2pm, slot 15: the note moves there and slot 10 is emptied.
            row("another hour") << QByteArray("DTSTART:20261215T130000Z\r\nDTEND:20261215T140000Z\r\nSUMMARY:Dentist\r\n")
                                << kDay << 15 << QStringLiteral("Dentist") << true << 1;
            // The same time two days later: the note moves to slot 10 of that day.
            row("another day") << QByteArray("DTSTART:20261217T080000Z\r\nDTEND:20261217T090000Z\r\nSUMMARY:Dentist\r\n")
                               << kDay.addDays(2) << 10 << QStringLiteral("Dentist") << true << 1;
            // 08:30 UTC is 9:30 in Berlin, still inside slot 10, so the text takes the time as a
            // prefix.
            row("off the hour") << QByteArray("DTSTART:20261215T083000Z\r\nDTEND:20261215T093000Z\r\nSUMMARY:Dentist\r\n")
                                << kDay << 10 << QStringLiteral("9:30am Dentist") << false << 1;
            // A four-hour event stays one note, at the hour it starts.
            row("longer") << QByteArray("DTSTART:20261215T080000Z\r\nDTEND:20261215T120000Z\r\nSUMMARY:Dentist\r\n")
                          << kDay << 10 << QStringLiteral("Dentist") << false << 1;
            row("all day") << QByteArray("DTSTART;VALUE=DATE:20261215\r\nDTEND;VALUE=DATE:20261216\r\nSUMMARY:Dentist\r\n")
                           << kDay << 10 << QStringLiteral("Dentist") << false << 1;
            // Three daily occurrences fill slot 10 on three days; notes is 3, and the row checks
            // the last of them.
            row("recurring") << QByteArray("DTSTART:20261215T080000Z\r\nDTEND:20261215T090000Z\r\n"
                                           "RRULE:FREQ=DAILY;COUNT=3\r\nSUMMARY:Dentist\r\n")
                             << kDay.addDays(2) << 10 << QStringLiteral("Dentist") << false << 3;
            // An empty event makes the phone delete the resource, which clears the note and its
            // alarm.
            row("deleted") << QByteArray() << kDay << 10 << QString() << true << 0;
        }
    }

    void phoneEdits()
    {
        QFETCH(QByteArray, event);
        QFETCH(QDate, day);
        QFETCH(int, slot);
        QFETCH(QString, text);
        QFETCH(bool, oldHourCleared);
        QFETCH(int, notes);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"), true, QStringLiteral("open-teeth-chart"));
        desk.SetUp(server.calendar, server.dav->User());
        // The first run must push the one note, so the phone has something to change.
        QCOMPARE(Synced(desk, server).counts.pushed, 1);

        // 200 shows the note went up under its NoteUid name, which PhoneWrites and PhoneDeletes
        // address.
        QCOMPARE(ResourceOf(server, kDay, 10).status, 200);
        if (event.isEmpty())
            QCOMPARE(int(PhoneDeletes(server, kDay, 10)), int(DeleteOutcome::Deleted));
        else
            QCOMPARE(int(PhoneWrites(server, kDay, 10, event).outcome), int(PutResult::Outcome::Written));

        const SyncOutcome outcome = Synced(desk, server);
        QCOMPARE(int(outcome.end), int(SyncEnd::Synced));
        QCOMPARE(desk.At(day, slot).text, text);
        // The command line never moves with the note.
        QCOMPARE(desk.At(kDay, 10).command, QStringLiteral("open-teeth-chart"));
        if (oldHourCleared) {
            QCOMPARE(desk.At(kDay, 10).text, QString());
            QVERIFY(!desk.At(kDay, 10).alarm);
        }
        // Counts the hours holding text from the day before kDay to three days after it, 5 days of
        // 24 slots, which covers every place a row moves the note to; a copy left behind raises
        // the count.
        int held = 0;
        for (int offset = -1; offset < 4; ++offset)
            for (int hour = 1; hour <= 24; ++hour)
                held += desk.At(kDay.addDays(offset), hour).text.isEmpty() ? 0 : 1;
        QCOMPARE(held, notes);
        // A second run is quiet, and the server keeps the phone's copy.
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        // One resource stays after a change and none after a deletion: the run made no second
        // event from the phone's copy.
        QCOMPARE(OnServer(server).size(), event.isEmpty() ? 0 : 1);
    }

    void conflicts_data()
    {
        ServerColumn();
        QTest::addColumn<QString>("here");   // "same", a new text, or "" for deleted
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("noteAfter");
        QTest::addColumn<QString>("serverAfter");  // "" when the server has none
        QTest::addColumn<bool>("pending");
        // "same" marks a side left alone, and an empty text marks a deleted side.
        const QString same = QStringLiteral("same");
        const auto row = [&](const char* name, const QString& here, const QString& there, const QString& note,
                             const QString& onServer, bool pending) {
            QTest::newRow(name) << QStringLiteral("radicale") << here << there << note << onServer << pending;
        };
        const QString base = QStringLiteral("Lunch");
        row("unchanged / unchanged", same, same, base, base, false);
        row("unchanged / edited", same, "Lunch at noon", "Lunch at noon", "Lunch at noon", false);
        row("unchanged / deleted", same, "", "", "", false);
        row("edited / unchanged", "Lunch with Bo", same, "Lunch with Bo", "Lunch with Bo", false);
        row("edited / edited alike", "Lunch with Bo", "Lunch with Bo", "Lunch with Bo", "Lunch with Bo", false);
        // Only differing edits on both sides make the hour pending; then each side keeps its own
        // text.
        row("edited / edited", "Lunch with Bo", "Lunch at noon", "Lunch with Bo", "Lunch at noon", true);
        // An edit wins over a deletion on the other side, whichever side made it, and is written
        // back to the side that deleted.
        row("edited / deleted", "Lunch with Bo", "", "Lunch with Bo", "Lunch with Bo", false);
        row("deleted / unchanged", "", same, "", "", false);
        row("deleted / edited", "", "Lunch at noon", "Lunch at noon", "Lunch at noon", false);
        row("deleted / deleted", "", "", "", "", false);
    }

    void conflicts()
    {
        QFETCH(QString, here);
        QFETCH(QString, there);
        QFETCH(QString, noteAfter);
        QFETCH(QString, serverAfter);
        QFETCH(bool, pending);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // Slot 13 is noon in Berlin, 11:00 UTC, the start the phone's copies below keep.
        desk.Set(kDay, 13, QStringLiteral("Lunch"));
        desk.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(desk, server).counts.pushed, 1);

        if (here != QLatin1String("same"))
            desk.Set(kDay, 13, here);
        if (there.isEmpty())
            PhoneDeletes(server, kDay, 13);
        else if (there != QLatin1String("same"))
            PhoneWrites(server, kDay, 13,
                        QStringLiteral("DTSTART:20261215T110000Z\r\nDURATION:PT1H\r\nSUMMARY:%1\r\n").arg(there).toUtf8());

        const SyncOutcome outcome = Synced(desk, server);
        QCOMPARE(int(outcome.end), int(pending ? SyncEnd::Pending : SyncEnd::Synced));
        QCOMPARE(outcome.counts.pending, pending ? 1 : 0);
        QCOMPARE(desk.At(kDay, 13).text, noteAfter);
        const DavResource after = ResourceOf(server, kDay, 13);
        // 404 means the server's copy is gone, as the rows with a deletion expect.
        if (serverAfter.isEmpty()) {
            QCOMPARE(after.status, 404);
        } else {
            QCOMPARE(after.status, 200);
            QVERIFY2(after.data.contains(("SUMMARY:" + serverAfter).toUtf8()), after.data.constData());
        }
        // A pending hour stays as it is, here and there, run after run.
        QCOMPARE(int(Synced(desk, server).end), int(pending ? SyncEnd::Pending : SyncEnd::Synced));
        // The note text is also checked after the second run.
        QCOMPARE(desk.At(kDay, 13).text, noteAfter);
    }

    void settlingAConflict_data()
    {
        ServerColumn();
        QTest::addColumn<bool>("deletedHere");
        QTest::addColumn<bool>("deletedThere");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("noteAfter");  // here and on the server; "" for none
        const QString here = QStringLiteral("Lunch with Bo");
        const QString there = QStringLiteral("Lunch at noon");
        // KeepBoth on two edits joins this side's text and then the server's, separated by CRLF.
        const QString both = here + QStringLiteral("\r\n") + there;
        // KeepBoth with one side deleted keeps the side that still has text; with both deleted
        // nothing is left.
        const struct {
            const char* name;
            bool deletedHere, deletedThere;
            ConflictChoice choice;
            QString after;
        } rows[] = {
            {"edited/edited, this computer's", false, false, ConflictChoice::KeepHere, here},
            {"edited/edited, the server's", false, false, ConflictChoice::KeepThere, there},
            {"edited/edited, both", false, false, ConflictChoice::KeepBoth, both},
            {"deleted/edited, this computer's", true, false, ConflictChoice::KeepHere, QString()},
            {"deleted/edited, the server's", true, false, ConflictChoice::KeepThere, there},
            {"deleted/edited, both", true, false, ConflictChoice::KeepBoth, there},
            {"edited/deleted, this computer's", false, true, ConflictChoice::KeepHere, here},
            {"edited/deleted, the server's", false, true, ConflictChoice::KeepThere, QString()},
            {"edited/deleted, both", false, true, ConflictChoice::KeepBoth, here},
            {"deleted/deleted, both", true, true, ConflictChoice::KeepBoth, QString()},
        };
        // The choice goes into the row as an int and is cast back to ConflictChoice in the slot.
        for (const auto& row : rows)
            QTest::newRow(row.name) << QStringLiteral("radicale") << row.deletedHere << row.deletedThere
                                    << int(row.choice) << row.after;
    }

    // A pending hour, then deleted on either side while it waits, settled
    // by each choice: the note ends the same here and on the server.
    void settlingAConflict()
    {
        QFETCH(bool, deletedHere);
        QFETCH(bool, deletedThere);
        QFETCH(int, choice);
        QFETCH(QString, noteAfter);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // The command is set once and must survive every choice.
        desk.Set(kDay, 13, QStringLiteral("Lunch"), false, QStringLiteral("order-food"));
        desk.SetUp(server.calendar, server.dav->User());
        Synced(desk, server);
        // Differing edits on both sides make the hour pending on the next run.
        desk.Set(kDay, 13, QStringLiteral("Lunch with Bo"));
        PhoneWrites(server, kDay, 13, "DTSTART:20261215T110000Z\r\nDURATION:PT1H\r\nSUMMARY:Lunch at noon\r\n");
        QCOMPARE(Synced(desk, server).counts.pending, 1);
        // Deletions made while the hour waits must be seen when it is settled.
        if (deletedHere)
            desk.Set(kDay, 13, QString());
        if (deletedThere)
            PhoneDeletes(server, kDay, 13);
        // The hour stays pending until settled, whatever changed while it waited.
        QCOMPARE(int(Synced(desk, server).end), int(SyncEnd::Pending));
        {
            // Settled straight in the database, as another program would do it; the block ends the
            // SqliteDb's lifetime before the next run opens the same file.
            SqliteDb db(desk.Path(), SqliteDb::Mode::ReadWrite);
            const std::vector<PendingHour> pending = ReadPendingHours(db);
            QCOMPARE(pending.size(), size_t(1));
            // The pending row holds each side's latest text, empty for a deleted side.
            QCOMPARE(pending[0].hereText, deletedHere ? QString() : QStringLiteral("Lunch with Bo"));
            QCOMPARE(pending[0].thereText, deletedThere ? QString() : QStringLiteral("Lunch at noon"));
            SettleConflict(db, kDay, 13, ConflictChoice(choice));
        }
        // The run after settling carries the chosen text to the side that lacks it, or deletes it
        // there.
        const SyncOutcome settled = Synced(desk, server);
        QCOMPARE(int(settled.end), int(SyncEnd::Synced));
        QCOMPARE(desk.At(kDay, 13).text, noteAfter);
        QCOMPARE(desk.At(kDay, 13).command, QStringLiteral("order-food"));
        const QList<DavResource> onServer = OnServer(server);
        QCOMPARE(onServer.size(), noteAfter.isEmpty() ? 0 : 1);
        // A second desk reads the same note.
        Desk second(QStringLiteral("second"));
        second.SetUp(server.calendar, server.dav->User());
        Synced(second, server);
        QCOMPARE(second.At(kDay, 13).text, noteAfter);
        // Quiet again: the settled hour leaves nothing for a later run.
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
    }

    void lostLinksMakeNoDuplicate_data()
    {
        ServerColumn();
        QTest::newRow("radicale") << QStringLiteral("radicale");
        QTest::newRow("xandikos") << QStringLiteral("xandikos");
    }

    void lostLinksMakeNoDuplicate()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // Four notes on four days from 9am onward, every other one alarmed; all four are pushed.
        for (int i = 0; i < 4; ++i)
            desk.Set(kDay.addDays(i), 9 + i, QStringLiteral("Note %1").arg(i), i % 2 == 0);
        desk.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(desk, server).counts.pushed, 4);
        // Dropping both sync tables loses every link and the account; the SetUp below makes the
        // account again.
        desk.Execute(QStringLiteral("DROP TABLE sync_item"));
        desk.Execute(QStringLiteral("DROP TABLE sync_account"));
        desk.SetUp(server.calendar, server.dav->User());
        const SyncOutcome again = Synced(desk, server);
        // The run must match the four events already on the server instead of uploading copies of
        // them.
        QCOMPARE(again.summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        QCOMPARE(OnServer(server).size(), 4);
        // A second desk's first sync adopts what is there too.
        Desk second(QStringLiteral("second"));
        // second holds one note equal to one already on the server: it is adopted, not pushed, and
        // the other three are pulled.
        second.Set(kDay, 9, QStringLiteral("Note 0"), true);
        second.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(second, server).counts.pushed, 0);
        QCOMPARE(OnServer(server).size(), 4);
        QCOMPARE(second.At(kDay.addDays(1), 10).text, QStringLiteral("Note 1"));
    }

    void refusedTokenFallsBack_data()
    {
        ServerColumn();
        QTest::newRow("radicale") << QStringLiteral("radicale");
        QTest::newRow("xandikos") << QStringLiteral("xandikos");
    }

    void refusedTokenFallsBack()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 9, QStringLiteral("Stand-up"));
        desk.Set(kDay, 11, QStringLiteral("Review"));
        desk.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(desk, server).counts.pushed, 2);
        // 07:00 UTC is 8am, slot 9: a change the run has to find after its token is refused.
        PhoneWrites(server, kDay, 9, "DTSTART:20261215T070000Z\r\nDURATION:PT15M\r\nSUMMARY:Stand-up moved online\r\n");
        // A token the server never issued; the run must fall back, pull the change, and neither
        // delete nor duplicate anything.
        desk.Execute(QStringLiteral("UPDATE sync_account SET sync_token = 'http://example.invalid/sync/expired'"));
        const SyncOutcome outcome = Synced(desk, server);
        QCOMPARE(int(outcome.end), int(SyncEnd::Synced));
        QCOMPARE(desk.At(kDay, 9).text, QStringLiteral("Stand-up moved online"));
        QCOMPARE(desk.At(kDay, 11).text, QStringLiteral("Review"));
        QCOMPARE(OnServer(server).size(), 2);
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
    }

    void emptySidesStopTheRun_data()
    {
        ServerColumn();
        QTest::addColumn<bool>("emptyHere");
        QTest::newRow("planner emptied") << QStringLiteral("radicale") << true;
        QTest::newRow("server emptied") << QStringLiteral("radicale") << false;
    }

    void emptySidesStopTheRun()
    {
        QFETCH(bool, emptyHere);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // Three notes, each with a command.
        for (int i = 0; i < 3; ++i)
            desk.Set(kDay, 9 + i, QStringLiteral("Meeting %1").arg(i), false, QStringLiteral("notes %1").arg(i));
        desk.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(desk, server).counts.pushed, 3);
        // Either side loses all three notes: the planner by clearing their texts, the server by
        // deleting each event with its ETag.
        if (emptyHere) {
            for (int i = 0; i < 3; ++i)
                desk.Set(kDay, 9 + i, QString());
        } else {
            for (const DavResource& resource : OnServer(server))
                server.client->Delete(server.calendar.resolved(QUrl(resource.href)), resource.etag);
        }
        // desk.Sync is called directly; Synced would log these expected ends as warnings.
        const SyncOutcome outcome = desk.Sync(server.dav->Password(), kToday);
        // An emptied planner stops the run and deletes nothing on the server; an emptied server
        // holds the deletions, and the planner keeps its notes. Both ends give exit status 2.
        QCOMPARE(int(outcome.end), int(emptyHere ? SyncEnd::Stopped : SyncEnd::HeldDeletions));
        QCOMPARE(ExitStatusOf(outcome.end), 2);
        QVERIFY2(outcome.summary.contains(QLatin1String(emptyHere ? "Nothing was synced" : "Nothing was deleted")),
                 qPrintable(outcome.summary));
        QCOMPARE(OnServer(server).size(), emptyHere ? 3 : 0);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(desk.At(kDay, 9 + i).text, emptyHere ? QString() : QStringLiteral("Meeting %1").arg(i));
    }

    void replacedCalendarHoldsDeletions_data()
    {
        ServerColumn();
        QTest::addColumn<bool>("replaced");  // a new calendar at the address, or deletions in the old one
        QTest::addColumn<int>("deleted");    // of the 6 notes synced before
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("message");
        for (const char* name : {"radicale", "xandikos"}) {
            // Replaced: all 6 notes are gone and 2 events the desk never saw are there.
            QTest::addRow("%s replaced", name) << QString::fromLatin1(name) << true << 6 << true
                                               << "The calendar now holds 2 events and none of the 6 notes synced "
                                                  "before: it may have been replaced. Nothing was deleted.";
            // 4 of 6 deleted is held and 3 of 6 is not, so the hold starts between those two
            // counts.
            QTest::addRow("%s four of six deleted", name)
                << QString::fromLatin1(name) << false << 4 << true
                << "The server reports 4 of the 6 notes synced before as deleted: it may have been replaced. "
                   "Nothing was deleted.";
            QTest::addRow("%s three of six deleted", name) << QString::fromLatin1(name) << false << 3 << false
                                                           << QString();
        }
    }

    // A server that no longer holds most of what was synced with it (a
    // restored backup, a calendar made anew at the same address) clears no
    // note until the user says so.
    void replacedCalendarHoldsDeletions()
    {
        QFETCH(bool, replaced);
        QFETCH(int, deleted);
        QFETCH(bool, held);
        QFETCH(QString, message);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // Six notes in slots 9 to 14 of kDay.
        for (int i = 0; i < 6; ++i)
            desk.Set(kDay, 9 + i, QStringLiteral("Meeting %1").arg(i));
        desk.SetUp(server.calendar, server.dav->User(), {}, true);
        QCOMPARE(Synced(desk, server).counts.pushed, 6);
        if (replaced) {
            // The calendar itself is deleted and made again at the same address.
            const DavReply gone = server.client->Send("DELETE", server.calendar);
            QVERIFY2(gone.status == 200 || gone.status == 204, qPrintable(QString::number(gone.status)));
            server.client->MkCalendar(server.calendar, QStringLiteral("Restored"));
            // 08:00 and 09:00 UTC: 9am and 10am in Berlin.
            for (int i = 0; i < 2; ++i) {
                const QString uid = QStringLiteral("other-%1").arg(i);
                const QString event = QStringLiteral("DTSTART:20261216T%1Z\r\nSUMMARY:Other %2\r\n")
                                          .arg(QLatin1String(i == 0 ? "080000" : "090000"))
                                          .arg(i);
                // No ETag is given, since both resources are new.
                QCOMPARE(int(server.client->Put(server.calendar.resolved(QUrl(uid + ".ics")),
                                                PhoneEvent(uid, event), {})
                                 .outcome),
                         int(PutResult::Outcome::Written));
            }
        } else {
            // Deletes the first notes in slot order, from slot 9 onward.
            for (int i = 0; i < deleted; ++i)
                QCOMPARE(int(PhoneDeletes(server, kDay, 9 + i)), int(DeleteOutcome::Deleted));
        }
        const SyncOutcome outcome = desk.Sync(server.dav->Password(), kToday);
        // Not held: the 3 deletions go through, so slot 9 empties while slot 14, the sixth note,
        // stays.
        if (!held) {
            QCOMPARE(int(outcome.end), int(SyncEnd::Synced));
            QCOMPARE(outcome.counts.deleted, deleted);
            QCOMPARE(desk.At(kDay, 9).text, QString());
            QCOMPARE(desk.At(kDay, 14).text, QStringLiteral("Meeting 5"));
            return;
        }
        QCOMPARE(int(outcome.end), int(SyncEnd::HeldDeletions));
        QCOMPARE(ExitStatusOf(outcome.end), 2);
        // The summary gives the counts: 2 events and 6 notes when replaced, 4 of 6 otherwise.
        QCOMPARE(outcome.summary, message);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(desk.At(kDay, 9 + i).text, QStringLiteral("Meeting %1").arg(i));
        // Asked again, the run holds again; told to go on, it clears them.
        QCOMPARE(int(desk.Sync(server.dav->Password(), kToday).end), int(SyncEnd::HeldDeletions));
        // The third argument accepts the deletions: only then are the notes cleared, and a
        // replaced calendar's own events pulled.
        const SyncOutcome accepted = desk.Sync(server.dav->Password(), kToday, true);
        QCOMPARE(int(accepted.end), int(SyncEnd::Synced));
        QCOMPARE(accepted.counts.deleted, deleted);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(desk.At(kDay, 9 + i).text, i < deleted ? QString() : QStringLiteral("Meeting %1").arg(i));
        // The first new event, at 08:00 UTC the day after kDay, is 9am, slot 10.
        if (replaced)
            QCOMPARE(desk.At(QDate(2026, 12, 16), 10).text, QStringLiteral("Other 0"));
    }

    void settingUpAgainSendsTheNotesAgain_data()
    {
        ServerColumn();
        QTest::newRow("radicale") << QStringLiteral("radicale");
        QTest::newRow("xandikos") << QStringLiteral("xandikos");
    }

    // The other answer to a replaced calendar: the account set up again
    // takes it as new, and every note goes to it again, none doubled.
    void settingUpAgainSendsTheNotesAgain()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        for (int i = 0; i < 3; ++i)
            desk.Set(kDay, 9 + i, QStringLiteral("Meeting %1").arg(i));
        desk.SetUp(server.calendar, server.dav->User(), {}, true);
        QCOMPARE(Synced(desk, server).counts.pushed, 3);
        server.client->Send("DELETE", server.calendar);
        server.client->MkCalendar(server.calendar, QStringLiteral("Restored"));
        // The replaced calendar holds the deletions first, as in replacedCalendarHoldsDeletions.
        QCOMPARE(int(desk.Sync(server.dav->Password(), kToday).end), int(SyncEnd::HeldDeletions));
        {
            SqliteDb db(desk.Path(), SqliteDb::Mode::ReadWrite);
            // With the links forgotten the run takes the calendar as new: all three notes are
            // pushed again, each once.
            ForgetSyncLinks(db);
        }
        const SyncOutcome again = Synced(desk, server);
        QCOMPARE(int(again.end), int(SyncEnd::Synced));
        QCOMPARE(again.counts.pushed, 3);
        QCOMPARE(OnServer(server).size(), 3);
        QCOMPARE(desk.At(kDay, 9).text, QStringLiteral("Meeting 0"));
    }

    void eventMovedOntoAHeldHour_data()
    {
        ServerColumn();
        QTest::addColumn<bool>("editedHere");  // the user edits the added lines before the phone deletes it
        for (const char* name : {"radicale", "xandikos"}) {
            QTest::addRow("%s", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, edited here", name) << QString::fromLatin1(name) << true;
        }
    }

    // A phone's event that lands in an hour holding a note of its own adds
    // its text there and stays linked to it: its edits and its deletion
    // change those lines only, and the hour's own event never carries them.
    void eventMovedOntoAHeldHour()
    {
        QFETCH(bool, editedHere);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"));
        desk.Set(kDay, 15, QStringLiteral("Team lunch"));
        desk.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(desk, server).counts.pushed, 2);
        const QString quiet = QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending.");
        // Counts every occurrence of a text across all events, so a line carried by two events
        // counts twice.
        const auto timesOnServer = [&](const QByteArray& text) {
            int found = 0;
            for (const DavResource& resource : OnServer(server))
                found += int(resource.data.count(text));
            return found;
        };

        // Moved onto 2pm (13:00 UTC), which holds "Team lunch".
        QCOMPARE(int(PhoneWrites(server, kDay, 10, "DTSTART:20261215T130000Z\r\nSUMMARY:Dentist\r\n").outcome),
                 int(PutResult::Outcome::Written));
        // One pull: slot 10 empties and the phone's text is added to slot 15 after a CRLF.
        QCOMPARE(Synced(desk, server).counts.pulled, 1);
        QCOMPARE(desk.At(kDay, 10).text, QString());
        QCOMPARE(desk.At(kDay, 15).text, QStringLiteral("Team lunch\r\nDentist"));
        QCOMPARE(Synced(desk, server).summary, quiet);
        // Slot 15's own event does not take the added line; the phone's event, still under slot
        // 10's name, is the only one that carries it.
        QVERIFY(!ResourceOf(server, kDay, 15).data.contains("Dentist"));
        QCOMPARE(timesOnServer("SUMMARY:Dentist"), 1);

        // Edited there: its lines follow.
        QCOMPARE(int(PhoneWrites(server, kDay, 10,
                                 "DTSTART:20261215T130000Z\r\nSUMMARY:Dentist\\, Dr. Vogel\r\n").outcome),
                 int(PutResult::Outcome::Written));
        // \, in the event is iCalendar's escaped comma; the note shows a plain comma, and the
        // added line is replaced in place.
        QCOMPARE(Synced(desk, server).counts.pulled, 1);
        QCOMPARE(desk.At(kDay, 15).text, QStringLiteral("Team lunch\r\nDentist, Dr. Vogel"));
        QCOMPARE(Synced(desk, server).summary, quiet);
        QVERIFY(!ResourceOf(server, kDay, 15).data.contains("Dentist"));

        // The hour's own note edited here travels without the added lines.
        desk.Set(kDay, 15, QStringLiteral("Team lunch at noon\r\nDentist, Dr. Vogel"));
        QCOMPARE(Synced(desk, server).counts.pushed, 1);
        QVERIFY(ResourceOf(server, kDay, 15).data.contains("Team lunch at noon"));
        QVERIFY(!ResourceOf(server, kDay, 15).data.contains("Dentist"));
        QCOMPARE(Synced(desk, server).summary, quiet);

        // editedHere changes the added line, so the phone's deletion no longer matches what it
        // added.
        if (editedHere)
            desk.Set(kDay, 15, QStringLiteral("Team lunch at noon\r\nDentist, Dr. Vogel, bring the card"));
        // Deleted there: its lines go, unless the user has changed them.
        QCOMPARE(int(PhoneDeletes(server, kDay, 10)), int(DeleteOutcome::Deleted));
        const SyncOutcome deleted = desk.Sync(server.dav->Password(), kToday);
        // Unchanged added lines go with one deletion counted; changed ones make the hour pending,
        // and the server side of it shows only the hour's own text.
        if (!editedHere) {
            QCOMPARE(int(deleted.end), int(SyncEnd::Synced));
            QCOMPARE(deleted.counts.deleted, 1);
            QCOMPARE(desk.At(kDay, 15).text, QStringLiteral("Team lunch at noon"));
            QCOMPARE(Synced(desk, server).summary, quiet);
        } else {
            QCOMPARE(int(deleted.end), int(SyncEnd::Pending));
            QCOMPARE(desk.At(kDay, 15).text,
                     QStringLiteral("Team lunch at noon\r\nDentist, Dr. Vogel, bring the card"));
            const std::vector<PendingHour> pending = desk.Pending();
            QCOMPARE(pending.size(), size_t(1));
            QCOMPARE(pending[0].thereText, QStringLiteral("Team lunch at noon"));
        }
        // Either way one event is left on the server, and none carries the phone's text.
        QCOMPARE(OnServer(server).size(), 1);
        QCOMPARE(timesOnServer("Dentist"), 0);
    }

    void damagedRowsHarmNothing_data()
    {
        ServerColumn();
        QTest::addColumn<QString>("damage");
        const QString radicale = QStringLiteral("radicale");
        // Each row damages the link of the note at slot 10, or below it the account row.
        const QString item = QStringLiteral("UPDATE sync_item SET %1 WHERE slot = 10");
        QTest::newRow("slot 99") << radicale << item.arg("slot = 99");
        QTest::newRow("slot -5") << radicale << item.arg("slot = -5");
        QTest::newRow("slot 25") << radicale << item.arg("slot = 25");
        QTest::newRow("slot abc") << radicale << item.arg("slot = 'abc'");
        // 4294967306 is 2^32 + 10, which would read as slot 10 if cut to 32 bits.
        QTest::newRow("slot huge") << radicale << item.arg("slot = 4294967306");
        QTest::newRow("day abc") << radicale << item.arg("day = 'abc'");
        QTest::newRow("day 13th month") << radicale << item.arg("day = '20261315'");
        QTest::newRow("day empty") << radicale << item.arg("day = ''");
        QTest::newRow("href empty") << radicale << item.arg("href = ''");
        QTest::newRow("href of another user") << radicale << item.arg("href = '/otheruser/cal/stolen.ics'");
        // Adds parent segments after the stored href.
        QTest::newRow("href up") << radicale << item.arg("href = href || '/../../../up.ics'");
        QTest::newRow("href on another host") << radicale << item.arg("href = 'http://other-host.invalid/x.ics'");
        QTest::newRow("href a number") << radicale << item.arg("href = 42");
        const QString account = QStringLiteral("UPDATE sync_account SET %1");
        QTest::newRow("interval negative") << radicale << account.arg("interval_minutes = -1");
        // The largest 64-bit signed integer.
        QTest::newRow("interval huge") << radicale << account.arg("interval_minutes = 9223372036854775807");
        QTest::newRow("range not a date") << radicale << account.arg("range_start = 'soon'");
        // The token holds a control byte between two letters.
        QTest::newRow("token garbage") << radicale << account.arg("sync_token = 'x\x01y'");
        QTest::newRow("calendar on another host")
            << radicale << account.arg("collection = 'http://other-host.invalid/cal/'");
        QTest::newRow("calendar not an address") << radicale << account.arg("collection = ':::'");
    }

    // The sync tables are outside input too: any program may write them.
    // A damaged row is dropped, never followed, and deletes nothing.
    void damagedRowsHarmNothing()
    {
        QFETCH(QString, damage);
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        for (int i = 0; i < 3; ++i)
            desk.Set(kDay, 9 + i, QStringLiteral("Meeting %1").arg(i));
        desk.SetUp(server.calendar, server.dav->User(), {}, true);
        QCOMPARE(Synced(desk, server).counts.pushed, 3);
        // Run after the first push, so there are links for the damage to hit.
        desk.Execute(damage);
        const SyncOutcome outcome = desk.Sync(server.dav->Password(), kToday);
        // A damaged row must leave the run Synced, with nothing deleted on either side.
        QVERIFY2(outcome.end == SyncEnd::Synced, qPrintable(outcome.summary));
        QCOMPARE(outcome.counts.deleted, 0);
        QCOMPARE(OnServer(server).size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(desk.At(kDay, 9 + i).text, QStringLiteral("Meeting %1").arg(i));
        // The next run finds both sides agreeing.
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        // Checked again after the second run: the events on the server are still three.
        QCOMPARE(OnServer(server).size(), 3);
    }

    void writeBackKeepsWhatThePhoneSet_data() { radicaleOnly_data(); }

    // Writing back changes the title, the description and the alarm, and
    // keeps what the phone set.
    void writeBackKeepsWhatThePhoneSet()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"), true);
        desk.SetUp(server.calendar, server.dav->User());
        Synced(desk, server);
        QVERIFY(ResourceOf(server, kDay, 10).data.contains("BEGIN:VALARM"));
        // The phone adds a location, a later end and an alarm of its own, but leaves the summary
        // as the note's text.
        PhoneWrites(server, kDay, 10,
                    "DTSTART:20261215T080000Z\r\nDTEND:20261215T094500Z\r\nLOCATION:Main Street 4\r\n"
                    "SUMMARY:Dentist\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\n"
                    "DESCRIPTION:Dentist\r\nEND:VALARM\r\n");
        QCOMPARE(Synced(desk, server).counts.pulled, 0);  // the same note
        // Text edited and alarm unticked: the write-back must keep the phone's location and end,
        // and drop every alarm.
        desk.Set(kDay, 10, QStringLiteral("Dentist\r\nbring the card"), false);
        QCOMPARE(Synced(desk, server).counts.pushed, 1);
        const DavResource after = ResourceOf(server, kDay, 10);
        QVERIFY2(after.data.contains("LOCATION:Main Street 4"), after.data.constData());
        QVERIFY(after.data.contains("DTEND:20261215T094500Z"));
        QVERIFY(after.data.contains("SUMMARY:Dentist"));
        QVERIFY(after.data.contains("bring the card"));
        QVERIFY(!after.data.contains("BEGIN:VALARM"));
        // Ticking the alarm again adds one at the start.
        desk.Set(kDay, 10, QStringLiteral("Dentist\r\nbring the card"), true);
        QCOMPARE(Synced(desk, server).counts.pushed, 1);
        const DavResource ticked = ResourceOf(server, kDay, 10);
        QVERIFY(ticked.data.contains("BEGIN:VALARM"));
        QVERIFY(ticked.data.contains("LOCATION:Main Street 4"));
    }

    void offTheHourWriteBack_data() { radicaleOnly_data(); }

    // A note that begins with the time of an event off the hour goes back
    // without it, and a UTC time named by a zone stays valid.
    void offTheHourWriteBack()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"));
        desk.SetUp(server.calendar, server.dav->User());
        Synced(desk, server);
        // Times named by the Etc/UTC zone: 08:30 there is 9:30 in Berlin, so the note reads 9:30am
        // Dentist.
        PhoneWrites(server, kDay, 10,
                    "DTSTART;TZID=Etc/UTC:20261215T083000\r\nDTEND;TZID=Etc/UTC:20261215T093000\r\nSUMMARY:Dentist\r\n");
        Synced(desk, server);
        QCOMPARE(desk.At(kDay, 10).text, QStringLiteral("9:30am Dentist"));
        // Edited with the prefix kept; on the way back the prefix is removed and the comma
        // escaped.
        desk.Set(kDay, 10, QStringLiteral("9:30am Dentist, bring the card"));
        QCOMPARE(Synced(desk, server).counts.pushed, 1);
        const DavResource after = ResourceOf(server, kDay, 10);
        QVERIFY2(after.data.contains("SUMMARY:Dentist\\, bring the card"), after.data.constData());
        // A time with a TZID and a Z suffix is not valid iCalendar, and the written event must not
        // hold one.
        QVERIFY2(!after.data.contains("TZID=Etc/UTC:20261215T083000Z"), after.data.constData());
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        QCOMPARE(desk.At(kDay, 10).text, QStringLiteral("9:30am Dentist, bring the card"));
    }

    void newNoteWhereOneMovedAway_data() { radicaleOnly_data(); }

    // The hour a phone moved a note away from takes a new note under a name
    // of its own, and neither a second desk nor lost links make a copy.
    void newNoteWhereOneMovedAway()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"));
        desk.SetUp(server.calendar, server.dav->User());
        Synced(desk, server);
        // 10:00 UTC is 11am, slot 12: the phone moves the note there, and slot 10 empties.
        PhoneWrites(server, kDay, 10, "DTSTART:20261215T100000Z\r\nDURATION:PT1H\r\nSUMMARY:Dentist\r\n");
        Synced(desk, server);
        QCOMPARE(desk.At(kDay, 12).text, QStringLiteral("Dentist"));
        // The moved event still sits under slot 10's name, so the new note needs its own resource,
        // hence 2 events on the server.
        desk.Set(kDay, 10, QStringLiteral("Checkup"));
        QCOMPARE(Synced(desk, server).counts.pushed, 1);
        QCOMPARE(OnServer(server).size(), 2);

        Desk second(QStringLiteral("second"));
        second.SetUp(server.calendar, server.dav->User());
        QCOMPARE(Synced(second, server).counts.pulled, 2);
        QCOMPARE(second.At(kDay, 10).text, QStringLiteral("Checkup"));
        QCOMPARE(second.At(kDay, 12).text, QStringLiteral("Dentist"));

        // All links and the token are wiped; the run must match both events again rather than push
        // copies.
        desk.Execute(QStringLiteral("DELETE FROM sync_item"));
        desk.Execute(QStringLiteral("UPDATE sync_account SET sync_token = ''"));
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
        QCOMPARE(OnServer(server).size(), 2);
    }

    void eventsAddedElsewhere_data() { radicaleOnly_data(); }

    // A phone's new event lands as the import places it; in an hour that
    // holds a note, its text is added and the event stays as it is.
    void eventsAddedElsewhere()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // Lunch at slot 13 with a command, which an event landing there must not disturb.
        desk.Set(kDay, 13, QStringLiteral("Lunch"), false, QStringLiteral("order-food"));
        // An alarm ticked on an hour without text is the user's own.
        desk.Set(kDay.addDays(2), 9, QString(), true);
        desk.SetUp(server.calendar, server.dav->User());
        Synced(desk, server);
        const auto put = [&](const QString& uid, const QByteArray& body) {
            return server.client->Put(server.calendar.resolved(QUrl(uid + ".ics")), PhoneEvent(uid, body), {}).etag;
        };
        // An alarmed event at 14:00 UTC the day after kDay: 3pm, slot 16.
        put(QStringLiteral("phone-1@example"), "DTSTART:20261216T140000Z\r\nDURATION:PT1H\r\nSUMMARY:Yoga\r\n"
                                                "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n");
        // An event at 11:00 UTC on kDay, noon, slot 13, which holds Lunch; its ETag is kept to
        // show later that it was never rewritten.
        const QByteArray crossing =
            put(QStringLiteral("phone-2@example"), "DTSTART:20261215T110000Z\r\nDURATION:PT1H\r\nSUMMARY:Call Bo\r\n");
        // 07:00 UTC two days after kDay: 8am, slot 9, the hour with only an alarm.
        put(QStringLiteral("phone-3@example"), "DTSTART:20261217T070000Z\r\nDURATION:PT1H\r\nSUMMARY:Standup\r\n");
        const SyncOutcome outcome = Synced(desk, server);
        // The hour without text takes the event's text and keeps its own ticked alarm.
        QCOMPARE(desk.At(kDay.addDays(2), 9), (HourEntry{QStringLiteral("Standup"), true, QString()}));
        QCOMPARE(int(outcome.end), int(SyncEnd::Synced));
        QCOMPARE(desk.At(kDay.addDays(1), 16), (HourEntry{QStringLiteral("Yoga"), true, QString()}));
        QCOMPARE(desk.At(kDay, 13),
                 (HourEntry{QStringLiteral("Lunch\r\nCall Bo"), false, QStringLiteral("order-food")}));
        Synced(desk, server);
        const DavResource untouched =
            server.client->Get(server.calendar.resolved(QUrl(QStringLiteral("phone-2@example.ics"))));
        // The same ETag: adding the event's text to Lunch did not write the event back.
        QCOMPARE(untouched.etag, crossing);
        // The desk's own Lunch event plus the phone's three.
        QCOMPARE(OnServer(server).size(), 4);
        // Unticking the alarm of the phone's event removes its alarms there.
        desk.Set(kDay.addDays(1), 16, QStringLiteral("Yoga"), false);
        QCOMPARE(Synced(desk, server).counts.pushed, 1);
        const DavResource yoga =
            server.client->Get(server.calendar.resolved(QUrl(QStringLiteral("phone-1@example.ics"))));
        QVERIFY(!yoga.data.contains("VALARM"));
        QVERIFY(yoga.data.contains("UID:phone-1@example"));
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
    }

    void unreadableEventIsSkipped_data() { radicaleOnly_data(); }

    void unreadableEventIsSkipped()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"));
        desk.SetUp(server.calendar, server.dav->User());
        Synced(desk, server);
        // The phone's copy carries a start the run does not use: it is skipped and reported by its
        // summary, and the note keeps its text.
        PhoneWrites(server, kDay, 10, "DTSTART:30261215T080000Z\r\nSUMMARY:Never\r\n");
        const SyncOutcome outcome = Synced(desk, server);
        QCOMPARE(outcome.counts.skipped, 1);
        QCOMPARE(outcome.skipped.size(), 1);
        QVERIFY2(outcome.skipped.front().contains(QLatin1String("Never")), qPrintable(outcome.skipped.front()));
        QVERIFY(outcome.summary.contains(QLatin1String("1 skipped")));
        QCOMPARE(desk.At(kDay, 10).text, QStringLiteral("Dentist"));
    }

    void rangeLimitsWhatTravels_data() { radicaleOnly_data(); }

    void rangeLimitsWhatTravels()
    {
        FRESH_SERVER(server);
        // Two years back, outside the range that SetUp is given below, which starts one year back.
        const QDate old = kToday.addYears(-2);
        // An event the day before old, at 09:00 UTC, which would land in slot 11.
        server.client->Put(server.calendar.resolved(QUrl(QStringLiteral("old.ics"))),
                           PhoneEvent(QStringLiteral("old"), "DTSTART:20241213T090000Z\r\nSUMMARY:Long ago\r\n"), {});
        Desk desk(QStringLiteral("desk"));
        desk.Set(old, 10, QStringLiteral("Ancient"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"));
        desk.SetUp(server.calendar, server.dav->User(), kToday.addYears(-1));
        const SyncOutcome outcome = Synced(desk, server);
        // Only the note on kDay travels: neither the old note nor the old event crosses the range
        // start.
        QCOMPARE(outcome.summary, QStringLiteral("Synced: 0 pulled, 1 pushed, 0 deleted, 0 pending."));
        QCOMPARE(desk.At(QDate(2024, 12, 13), 11).text, QString());
        QCOMPARE(ResourceOf(server, old, 10).status, 404);
    }

    void serverFailuresChangeNothing_data()
    {
        // The canned server is given the token answer first and then the row's reply, for the
        // calendar query.
        QTest::addColumn<QByteArray>("reply");  // to the calendar query
        QTest::addColumn<bool>("hangUp");
        // A multistatus whose nine-byte body is not XML.
        QTest::newRow("garbage") << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 9\r\n\r\n<<<>>>!!!")
                                 << false;
        QTest::newRow("server error") << QByteArray("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n") << false;
        // Content-Length promises 5000 bytes, but the body stops after the opening element.
        QTest::newRow("cut short")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 5000\r\n\r\n<d:multistatus xmlns:d=\"DAV:\">")
            << false;
        // HangUp: the server closes connections instead of answering.
        QTest::newRow("no server") << QByteArray() << true;
    }

    void serverFailuresChangeNothing()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, hangUp);
        const QByteArray tokenBody =
            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/cal/</d:href><d:propstat><d:prop>"
            "<d:sync-token>t1</d:sync-token></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
            "</d:response></d:multistatus>";
        // Content-Length is taken from the body, so the token answer is well-formed.
        const QByteArray token = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: "
            + QByteArray::number(tokenBody.size()) + "\r\n\r\n" + tokenBody;
        CannedServer canned({token, reply}, hangUp ? CannedServer::Manner::HangUp : CannedServer::Manner::Answer);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"), true, QStringLiteral("chart"));
        desk.SetUp(QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(canned.Port())), QStringLiteral("alice"), {},
                   true);
        const QStringList before = PlannerRows(desk.Path());
        const SyncOutcome outcome = desk.Sync(QStringLiteral("pw"), kToday);
        QCOMPARE(int(outcome.end), int(SyncEnd::Failed));
        QCOMPARE(ExitStatusOf(outcome.end), 2);
        // The summary is one non-empty line and never echoes the password.
        QVERIFY(!outcome.summary.isEmpty() && !outcome.summary.contains('\n'));
        QVERIFY(!outcome.summary.contains(QLatin1String("pw")));
        // The planner rows and the link count are as before the run: a failed run writes nothing.
        QCOMPARE(PlannerRows(desk.Path()), before);
        QCOMPARE(desk.Links(), 0);
    }

    // Asked to stop while a silent server holds its answer, the run ends at
    // once, with nothing written.
    void stopEndsARequestUnderWay()
    {
        CannedServer silent({}, CannedServer::Manner::Silent);
        Desk desk(QStringLiteral("desk"));
        desk.Set(kDay, 10, QStringLiteral("Dentist"));
        desk.SetUp(QUrl(QStringLiteral("http://127.0.0.1:%1/cal/").arg(silent.Port())), QStringLiteral("alice"), {},
                   true);
        std::atomic<bool> stop = false;
        // The timer lives on this thread, so it fires only if RunSync lets the event loop run
        // while it waits; after 300 ms it sets the flag the run reads through request.stop.
        QTimer::singleShot(300, [&stop] { stop = true; });
        SyncRequest request;
        request.databasePath = desk.Path();
        request.password = QStringLiteral("pw");
        request.stop = &stop;
        request.today = kToday;
        const SyncOutcome outcome = RunSync(request);
        QCOMPARE(int(outcome.end), int(SyncEnd::Interrupted));
        // The run ended during its first request, which the silent server never answered.
        QCOMPARE(silent.Requests().size(), 1);
        QCOMPARE(desk.Links(), 0);
    }

    void killedRunLosesAndDuplicatesNothing_data()
    {
        ServerColumn();
        QTest::newRow("radicale") << QStringLiteral("radicale");
        QTest::newRow("xandikos") << QStringLiteral("xandikos");
    }

    // A run killed in the middle of its first upload, then run again.
    void killedRunLosesAndDuplicatesNothing()
    {
        FRESH_SERVER(server);
        Desk desk(QStringLiteral("desk"));
        // 40 notes over 40 days from ten days back, in slots 8 to 17, every third alarmed, each
        // with its own command.
        constexpr int kNotes = 40;
        for (int i = 0; i < kNotes; ++i)
            desk.Set(kToday.addDays(i - 10), 8 + i % 10, QStringLiteral("Note %1").arg(i), i % 3 == 0,
                     QStringLiteral("run %1").arg(i));
        desk.SetUp(server.calendar, server.dav->User());
        QProcess child;
        // The child syncs the same planner file and writes its progress lines to standard output.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--sync-child"), desk.Path(), server.dav->Password()});
        QVERIFY(child.waitForStarted());
        QByteArray seen;
        // Reads until the line for the twelfth note arrives, the child stops, or 30 seconds pass
        // without output.
        while (!seen.contains("sent 12\n") && child.state() == QProcess::Running && child.waitForReadyRead(30000))
            seen += child.readAllStandardOutput();
        QVERIFY2(seen.contains("sent 12\n"), seen.constData());
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        const qsizetype sentBefore = OnServer(server).size();
        // At least 12 went up before the kill, and fewer than all of them.
        QVERIFY(sentBefore >= 12 && sentBefore < kNotes);

        const SyncOutcome outcome = Synced(desk, server);
        QCOMPARE(int(outcome.end), int(SyncEnd::Synced));
        // The rerun pushes only what the child had not sent, and the distinct names below show
        // that no note went up twice.
        QCOMPARE(outcome.counts.pushed + int(sentBefore), kNotes);
        QSet<QByteArray> names;
        for (const DavResource& resource : OnServer(server))
            names.insert(resource.href.section(u'/', -1).toUtf8());
        QCOMPARE(names.size(), kNotes);
        for (int i = 0; i < kNotes; ++i) {
            const HourEntry hour = desk.At(kToday.addDays(i - 10), 8 + i % 10);
            QCOMPARE(hour, (HourEntry{QStringLiteral("Note %1").arg(i), i % 3 == 0, QStringLiteral("run %1").arg(i)}));
            // Each resource carries its note's NoteUid name, so an upload made again lands on the
            // same name.
            QVERIFY(names.contains(NoteUid(kToday.addDays(i - 10), 8 + i % 10) + ".ics"));
        }
        QCOMPARE(Synced(desk, server).summary, QStringLiteral("Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending."));
    }
};

// Run with --sync-child FILE PASSWORD, the program syncs FILE and says how
// many notes it has sent as it goes, for a test to kill it midway.
int main(int argc, char* argv[])
{
    // The application object is made before either mode, so the child's sync also runs with one.
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--sync-child") == 0) {
        SyncRequest request;
        request.databasePath = QString::fromLocal8Bit(argv[2]);
        request.password = QString::fromLocal8Bit(argv[3]);
        request.today = kToday;
        // Called as notes go up, with the count so far; the flush sends each line to the parent at
        // once, since standard output to a pipe is fully buffered.
        request.progress = [](int done, int) {
            std::printf("sent %d\n", done);
            std::fflush(stdout);
        };
        // The child's exit code is the run's exit status.
        return ExitStatusOf(RunSync(request).end);
    }
    TestSyncRun test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_sync_run.moc"
