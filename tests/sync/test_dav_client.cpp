#include "sync/dav_client.h"
#include "sync/dav_discovery.h"
#include "sync/dav_failure.h"
#include "sync/dav_xml.h"

#include "sync/dav_servers.h"

#include <QTest>

#include <map>

// The CalDAV client against real servers, each case a row per server.
class TestDavClient : public QObject {
    Q_OBJECT

private:
    std::map<QString, std::unique_ptr<DavServer>> servers_;
    int calendars_ = 0;

    // A calendar of the test's own in the user's home, not named like the
    // sync calendar.
    QUrl NewCalendar(DavServer& server, DavClient& client, const QString& stem = QStringLiteral("test"))
    {
        const QUrl url = server.Home().resolved(QUrl(QStringLiteral("%1-%2/").arg(stem).arg(++calendars_)));
        client.MkCalendar(url, QStringLiteral("Test %1").arg(calendars_));
        return url;
    }

    static QByteArray Event(const QString& uid, const QString& startUtc, const QString& summary)
    {
        return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvale tests//EN\r\n"
                              "BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%2\r\n"
                              "DURATION:PT1H\r\nSUMMARY:%3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
            .arg(uid, startUtc, summary)
            .toUtf8();
    }

    // Puts a new event named uid.ics; its ETag.
    static QByteArray PutNew(DavClient& client, const QUrl& calendar, const QString& uid,
                             const QString& startUtc = QStringLiteral("20260110T090000Z"),
                             const QString& summary = QStringLiteral("Dentist"))
    {
        const PutResult put = client.Put(calendar.resolved(QUrl(uid + ".ics")), Event(uid, startUtc, summary), {});
        if (put.outcome != PutResult::Outcome::Written)
            qFatal("could not put %s", qPrintable(uid));
        return put.etag;
    }

    static QStringList Names(const QStringList& hrefs)
    {
        QStringList names;
        for (const QString& href : hrefs)
            names << href.section(u'/', -1);
        names.sort();
        return names;
    }

    static QStringList Names(const QList<DavResource>& resources)
    {
        QStringList hrefs;
        for (const DavResource& resource : resources)
            hrefs << resource.href;
        return Names(hrefs);
    }

    void AddServerRows()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("radicale") << QStringLiteral("radicale");
        QTest::newRow("xandikos") << QStringLiteral("xandikos");
    }

#define FETCH_SERVER(dav)                                 \
    QFETCH(QString, server);                              \
    DavServer& dav = *servers_.at(server);                \
    if (!dav.Running())                                   \
        QSKIP(qPrintable(server + ": " + dav.Missing())); \
    DavClient client(dav.Url(), dav.User(), dav.Password())

private slots:
    void initTestCase()
    {
        servers_[QStringLiteral("radicale")] = std::make_unique<DavServer>(DavServer::Kind::Radicale);
        servers_[QStringLiteral("xandikos")] = std::make_unique<DavServer>(DavServer::Kind::Xandikos);
    }

    void discoversFromTheServer_data() { AddServerRows(); }
    void discoversFromTheServer()
    {
        FETCH_SERVER(dav);
        const DiscoveredCalendar first = DiscoverCalendar(client, dav.Url());
        QVERIFY(first.created);
        QCOMPARE(first.displayName, QStringLiteral("Quorvale"));
        QVERIFY2(first.collection.path().startsWith(dav.Home().path()), qPrintable(first.collection.toString()));

        // Found the second time, also from the bare host with no path.
        QUrl bare = dav.Url();
        bare.setPath(QString());
        const DiscoveredCalendar second = DiscoverCalendar(client, bare);
        QVERIFY(!second.created);
        QCOMPARE(second.collection, first.collection);

        const Multistatus made = client.Propfind(first.collection, 0, {dav::DavName("resourcetype"),
                                                                       dav::DavName("displayname")});
        QCOMPARE(made.responses.size(), 1);
        QVERIFY(made.responses[0].found.value(dav::DavName("resourcetype")).children.contains(
            dav::CalDavName("calendar")));
        QCOMPARE(made.responses[0].Text(dav::DavName("displayname")), QStringLiteral("Quorvale"));
    }

    void discoversTheCalendarItNames_data() { AddServerRows(); }
    void discoversTheCalendarItNames()
    {
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client, QStringLiteral("elsewhere"));
        QUrl withoutSlash = calendar;
        withoutSlash.setPath(calendar.path().chopped(1));

        const int before = client.RequestsSent();
        const DiscoveredCalendar found = DiscoverCalendar(client, withoutSlash);
        QCOMPARE(found.collection, calendar);
        QVERIFY(!found.created);
        // Neither the well-known address nor the home was asked.
        QCOMPARE(client.RequestsSent() - before, 1);
    }

    void refusesAWrongPassword()
    {
        DavServer& dav = *servers_.at(QStringLiteral("radicale"));
        if (!dav.Running())
            QSKIP(qPrintable(dav.Missing()));
        DavClient client(dav.Url(), dav.User(), QStringLiteral("wrong"));
        try {
            DiscoverCalendar(client, dav.Url());
            QFAIL("a wrong password was taken");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), DavFailure::Kind::Login);
            QVERIFY(!failure.message().contains(QStringLiteral("wrong")));
        }
    }

    void putAndDeleteKeepTheirPreconditions_data() { AddServerRows(); }
    void putAndDeleteKeepTheirPreconditions()
    {
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client);
        const QUrl item = calendar.resolved(QUrl(QStringLiteral("20260110T090000-quorvale.ics")));
        const QByteArray first = Event(QStringLiteral("20260110T090000-quorvale"), QStringLiteral("20260110T090000Z"),
                                       QStringLiteral("Zahnärztin\\, 9 Uhr"));
        const PutResult made = client.Put(item, first, {});
        QCOMPARE(made.outcome, PutResult::Outcome::Written);
        QVERIFY(!made.etag.isEmpty());

        // A second new resource of the same name is refused: no duplicate.
        QCOMPARE(client.Put(item, first, {}).outcome, PutResult::Outcome::PreconditionFailed);

        const QByteArray second = Event(QStringLiteral("20260110T090000-quorvale"),
                                        QStringLiteral("20260110T090000Z"), QStringLiteral("Moved"));
        const PutResult changed = client.Put(item, second, made.etag);
        QCOMPARE(changed.outcome, PutResult::Outcome::Written);
        QVERIFY(changed.etag != made.etag);

        // The ETag read before the change no longer writes or deletes.
        QCOMPARE(client.Put(item, first, made.etag).outcome, PutResult::Outcome::PreconditionFailed);
        QCOMPARE(client.Delete(item, made.etag), DeleteOutcome::PreconditionFailed);

        const DavResource stored = client.Get(item);
        QCOMPARE(stored.status, 200);
        QVERIFY2(stored.data.contains("SUMMARY:Moved"), stored.data.constData());
        QCOMPARE(stored.etag, changed.etag);

        QCOMPARE(client.Delete(item, changed.etag), DeleteOutcome::Deleted);
        QCOMPARE(client.Delete(item, changed.etag), DeleteOutcome::Gone);
        QCOMPARE(client.Get(item).status, 404);
        // A resource that went is not written over by an ETag of it.
        QCOMPARE(client.Put(item, second, changed.etag).outcome, PutResult::Outcome::PreconditionFailed);
    }

    void refusesAUidHeldUnderAnotherName_data() { AddServerRows(); }
    void refusesAUidHeldUnderAnotherName()
    {
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client);
        PutNew(client, calendar, QStringLiteral("same-uid"));
        const PutResult again = client.Put(calendar.resolved(QUrl(QStringLiteral("other-name.ics"))),
                                           Event(QStringLiteral("same-uid"), QStringLiteral("20260110T090000Z"),
                                                 QStringLiteral("Copy")),
                                           {});
        QCOMPARE(again.outcome, PutResult::Outcome::UidTaken);
    }

    void syncCollectionReportsChangesSinceItsToken_data() { AddServerRows(); }
    void syncCollectionReportsChangesSinceItsToken()
    {
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client);
        const SyncChanges empty = client.SyncCollection(calendar, {});
        QVERIFY(!empty.tokenRefused);
        QVERIFY(!empty.token.isEmpty());
        QVERIFY(empty.changed.isEmpty());

        PutNew(client, calendar, QStringLiteral("a"));
        const QByteArray bTag = PutNew(client, calendar, QStringLiteral("b"));
        const QByteArray cTag = PutNew(client, calendar, QStringLiteral("c"));
        const SyncChanges all = client.SyncCollection(calendar, {});
        QCOMPARE(Names(all.changed), (QStringList{"a.ics", "b.ics", "c.ics"}));
        QVERIFY(all.removed.isEmpty());
        for (const DavResource& resource : all.changed)
            QVERIFY(!resource.etag.isEmpty());

        const PutResult changed = client.Put(calendar.resolved(QUrl(QStringLiteral("b.ics"))),
                                             Event(QStringLiteral("b"), QStringLiteral("20260110T100000Z"),
                                                   QStringLiteral("Later")),
                                             bTag);
        QCOMPARE(changed.outcome, PutResult::Outcome::Written);
        QCOMPARE(client.Delete(calendar.resolved(QUrl(QStringLiteral("c.ics"))), cTag), DeleteOutcome::Deleted);

        const SyncChanges since = client.SyncCollection(calendar, all.token);
        QVERIFY(!since.tokenRefused);
        QCOMPARE(Names(since.changed), QStringList{"b.ics"});
        QCOMPARE(since.changed[0].etag, changed.etag);
        QCOMPARE(Names(since.removed), QStringList{"c.ics"});
        QVERIFY(since.token != all.token);

        const SyncChanges none = client.SyncCollection(calendar, since.token);
        QVERIFY(none.changed.isEmpty());
        QVERIFY(none.removed.isEmpty());
    }

    void recognisesARefusedToken_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("fromOtherCalendar");
        for (const char* server : {"radicale", "xandikos"}) {
            QTest::addRow("%s, made up", server) << QString::fromLatin1(server) << false;
            QTest::addRow("%s, another calendar's", server) << QString::fromLatin1(server) << true;
        }
    }
    void recognisesARefusedToken()
    {
        QFETCH(bool, fromOtherCalendar);
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client);
        PutNew(client, calendar, QStringLiteral("a"));
        QString token = QStringLiteral("http://radicale.org/ns/sync/0000000000000000000000000000000000000000");
        if (fromOtherCalendar) {
            const QUrl other = NewCalendar(dav, client);
            PutNew(client, other, QStringLiteral("b"));
            token = client.SyncCollection(other, {}).token;
        }
        const SyncChanges refused = client.SyncCollection(calendar, token);
        QVERIFY(refused.tokenRefused);
        QVERIFY(refused.changed.isEmpty());

        // The calendar itself still answers afresh.
        QCOMPARE(Names(client.SyncCollection(calendar, {}).changed), QStringList{"a.ics"});
    }

    void multigetFetchesInBatches_data() { AddServerRows(); }
    void multigetFetchesInBatches()
    {
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client);
        QStringList hrefs;
        QMap<QString, QByteArray> etags;
        for (const QString& uid : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            etags[uid + ".ics"] = PutNew(client, calendar, uid, QStringLiteral("20260110T090000Z"), uid.toUpper());
            hrefs << calendar.path() + uid + ".ics";
        }
        // One more than a batch holds, the rest names that were never made.
        for (int missing = 0; hrefs.size() <= DavClient::kMultigetBatch; ++missing)
            hrefs << calendar.path() + QStringLiteral("missing-%1.ics").arg(missing);

        const int before = client.RequestsSent();
        const QList<DavResource> fetched = client.Multiget(calendar, hrefs);
        QCOMPARE(client.RequestsSent() - before, 2);
        QCOMPARE(fetched.size(), hrefs.size());
        int found = 0;
        for (const DavResource& resource : fetched) {
            const QString name = resource.href.section(u'/', -1);
            if (!etags.contains(name)) {
                QCOMPARE(resource.status, 404);
                continue;
            }
            ++found;
            QCOMPARE(resource.status, 200);
            QCOMPARE(resource.etag, etags[name]);
            QVERIFY2(resource.data.contains("SUMMARY:" + name.section(u'.', 0, 0).toUpper().toUtf8()),
                     resource.data.constData());
        }
        QCOMPARE(found, 3);
    }

    void calendarQueryKeepsToItsRange_data() { AddServerRows(); }
    void calendarQueryKeepsToItsRange()
    {
        FETCH_SERVER(dav);
        const QUrl calendar = NewCalendar(dav, client);
        PutNew(client, calendar, QStringLiteral("january"), QStringLiteral("20260110T090000Z"));
        PutNew(client, calendar, QStringLiteral("march"), QStringLiteral("20260310T090000Z"));
        const QDateTime january(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime february(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC);

        const QList<DavResource> open = client.CalendarQuery(calendar, february, {}, true);
        QCOMPARE(Names(open), QStringList{"march.ics"});
        QVERIFY(open[0].data.contains("UID:march"));
        QVERIFY(!open[0].etag.isEmpty());

        const QList<DavResource> closed = client.CalendarQuery(calendar, january, february, false);
        QCOMPARE(Names(closed), QStringList{"january.ics"});
        QVERIFY(closed[0].data.isEmpty());
        QVERIFY(!closed[0].etag.isEmpty());

        const QList<DavResource> all = client.CalendarQuery(calendar, {}, {}, false);
        QCOMPARE(Names(all), (QStringList{"january.ics", "march.ics"}));
    }
};

QTEST_GUILESS_MAIN(TestDavClient)
#include "test_dav_client.moc"
