#include "sync/dav_failure.h"
#include "sync/dav_xml.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Multistatus replies in the forms servers write them, beyond the two
// servers the client tests run against.
class TestDavXml : public QObject {
    Q_OBJECT

private slots:
    void readsTheFormsServersWrite_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("hrefs");
        QTest::addColumn<QStringList>("etags");
        QTest::addColumn<QString>("token");

        QTest::newRow("default namespace, token first")
            << QByteArray("<multistatus xmlns=\"DAV:\"><sync-token>t1</sync-token><response><href>/c/a.ics</href>"
                          "<propstat><prop><getetag>\"1\"</getetag></prop><status>HTTP/1.1 200 OK</status>"
                          "</propstat></response></multistatus>")
            << QStringList{"/c/a.ics"} << QStringList{"\"1\""} << "t1";
        QTest::newRow("prefixes, status before prop, token last")
            << QByteArray("<x:multistatus xmlns:x=\"DAV:\"><x:response><x:href>/c/a.ics</x:href><x:propstat>"
                          "<x:status>HTTP/1.1 200 OK</x:status><x:prop><x:getetag>\"1\"</x:getetag></x:prop>"
                          "</x:propstat></x:response><x:sync-token>t2</x:sync-token></x:multistatus>")
            << QStringList{"/c/a.ics"} << QStringList{"\"1\""} << "t2";
        QTest::newRow("one response for two resources")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/c/a.ics</d:href>"
                          "<d:href>/c/b.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
                          "</d:multistatus>")
            << QStringList{"/c/a.ics", "/c/b.ics"} << QStringList{"", ""} << "";
        QTest::newRow("a property the server lacks is left out")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/c/a.ics</d:href><d:propstat>"
                          "<d:prop><d:getetag>\"stale\"</d:getetag></d:prop><d:status>HTTP/1.1 404 Not Found"
                          "</d:status></d:propstat></d:response></d:multistatus>")
            << QStringList{"/c/a.ics"} << QStringList{""} << "";
        QTest::newRow("another namespace's getetag is not DAV's")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\" xmlns:o=\"urn:other\"><d:response><d:href>/c/a.ics"
                          "</d:href><d:propstat><d:prop><o:getetag>\"other\"</o:getetag></d:prop><d:status>"
                          "HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")
            << QStringList{"/c/a.ics"} << QStringList{""} << "";
    }
    void readsTheFormsServersWrite()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, hrefs);
        QFETCH(QStringList, etags);
        QFETCH(QString, token);
        const Multistatus read = ParseMultistatus(body);
        QStringList readHrefs;
        QStringList readEtags;
        for (const DavResponse& response : read.responses) {
            readHrefs << response.href;
            readEtags << response.Text(dav::DavName("getetag"));
        }
        QCOMPARE(readHrefs, hrefs);
        QCOMPARE(readEtags, etags);
        QCOMPARE(read.syncToken, token);

        // The listing's reader, which reads straight into resources, reads the same.
        const ResourceListing listed = ReadResourceListing(body);
        readHrefs.clear();
        readEtags.clear();
        for (const DavResource& resource : listed.resources) {
            readHrefs << resource.href;
            readEtags << QString::fromUtf8(resource.etag);
        }
        QCOMPARE(readHrefs, hrefs);
        QCOMPARE(readEtags, etags);
        QCOMPARE(listed.syncToken, token);
    }

    void keepsCalendarDataExactly_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("escaped") << QByteArray("SUMMARY:Fish &amp; chips &lt;today&gt;\nEND:VEVENT\n");
        QTest::newRow("CDATA") << QByteArray("<![CDATA[SUMMARY:Fish & chips <today>\nEND:VEVENT\n]]>");
    }
    void keepsCalendarDataExactly()
    {
        QFETCH(QByteArray, data);
        const QByteArray body = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                                "<d:response><d:href>/c/a.ics</d:href><d:propstat><d:prop><c:calendar-data>" +
                                data +
                                "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                "</d:response></d:multistatus>";
        QCOMPARE(ParseMultistatus(body).responses.value(0).Text(dav::CalDavName("calendar-data")),
                 QStringLiteral("SUMMARY:Fish & chips <today>\nEND:VEVENT\n"));
        QCOMPARE(ReadResourceListing(body).resources.value(0).data, QByteArray("SUMMARY:Fish & chips <today>\nEND:VEVENT\n"));
    }

    void refusesWhatIsNotAMultistatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("Internal Server Error");
        QTest::newRow("another root") << QByteArray("<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>");
        QTest::newRow("no namespace") << QByteArray("<multistatus><response><href>/a</href></response></multistatus>");
        QTest::newRow("cut") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/c/a");
        QTest::newRow("a response without href")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:status>HTTP/1.1 200 OK</d:status>"
                          "</d:response></d:multistatus>");
        QTest::newRow("entities without end")
            << QByteArray("<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                          "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&e;</d:href></d:response>"
                          "</d:multistatus>");
    }
    void refusesWhatIsNotAMultistatus()
    {
        QFETCH(QByteArray, body);
        try {
            ParseMultistatus(body, QStringLiteral("http://127.0.0.1:9"));
            QFAIL("read as a multistatus");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), DavFailure::Kind::Garbage);
            QVERIFY(failure.message().contains(QStringLiteral("http://127.0.0.1:9")));
        }
        try {
            ReadResourceListing(body, QStringLiteral("http://127.0.0.1:9"));
            QFAIL("read as a listing");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), DavFailure::Kind::Garbage);
            QVERIFY(failure.message().contains(QStringLiteral("http://127.0.0.1:9")));
        }
    }

    // What a listed resource's status is, and a report cut short.
    void listsResourcesWithTheirStatus()
    {
        const QByteArray body =
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
            "<d:response><d:href>/c/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
            "<d:response><d:href>/c/data.ics</d:href><d:propstat><d:prop><c:calendar-data>BEGIN:VCALENDAR"
            "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/c/none.ics</d:href><d:propstat><d:prop><d:getetag/></d:prop>"
            "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
            "<d:response><d:href>/c/</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>"
            "<d:sync-token>t9</d:sync-token></d:multistatus>";
        const ResourceListing listed = ReadResourceListing(body);
        QCOMPARE(listed.resources.size(), 3);
        QCOMPARE(listed.resources[0].status, 404);
        QCOMPARE(listed.resources[1].status, 200);
        QCOMPARE(listed.resources[1].data, QByteArray("BEGIN:VCALENDAR"));
        QCOMPARE(listed.resources[2].status, 404);
        QVERIFY(listed.truncated);
        QCOMPARE(listed.syncToken, QStringLiteral("t9"));
    }

    // The characters XML 1.0 does not allow go, raw or as references;
    // everything else, CDATA's text among it, stays as it was.
    void removesWhatXmlForbids_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("readable");
        QTest::addColumn<int>("removed");
        QTest::newRow("clean") << QByteArray("<a>\tx\r\ny &amp; &#9; &#x20AC;</a>")
                               << QByteArray("<a>\tx\r\ny &amp; &#9; &#x20AC;</a>") << 0;
        QTest::newRow("BEL and ESC raw") << QByteArray("<a>Ring\x07 \x1b[1m</a>") << QByteArray("<a>Ring [1m</a>")
                                         << 2;
        QTest::newRow("NUL and the rest of C0") << QByteArray("<a>\x00\x01\x08\x0b\x0c\x0e\x1f.</a>", 15)
                                                << QByteArray("<a>.</a>") << 7;
        QTest::newRow("U+FFFE and U+FFFF") << QByteArray("<a>\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd</a>")
                                           << QByteArray("<a>\xef\xbf\xbd</a>") << 2;
        QTest::newRow("references") << QByteArray("<a>&#7;&#x1B;&#X1b;&#0000000007;&#xFFFE;&#xD800;&#x110000;&#99999999999;</a>")
                                    << QByteArray("<a></a>") << 8;
        QTest::newRow("references that stay")
            << QByteArray("<a>&#10;&#xA;&#;&#x;&#7 &#7x;&amp;#7;</a>")
            << QByteArray("<a>&#10;&#xA;&#;&#x;&#7 &#7x;&amp;#7;</a>") << 0;
        QTest::newRow("CDATA keeps its text, not its controls")
            << QByteArray("<a><![CDATA[&#7;\x07]]>&#7;</a>") << QByteArray("<a><![CDATA[&#7;]]></a>") << 2;
        QTest::newRow("cut at the end") << QByteArray("<a>&#7") << QByteArray("<a>&#7") << 0;
    }
    void removesWhatXmlForbids()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, readable);
        QFETCH(int, removed);
        // A reply shared with another holder is changed only in this one.
        const QByteArray original(body.constData(), body.size());
        const QByteArray shared = body;
        QCOMPARE(RemoveCharactersXmlForbids(body), qsizetype(removed));
        QCOMPARE(body, readable);
        QCOMPARE(shared, original);
    }

    // Every reply kept for the fuzzer is read without a crash, by both
    // readers alike.
    void readsTheFuzzersReplies_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* folder : {"dav_corpus", "dav_regressions"}) {
            const QDir dir(QStringLiteral(QUORVALE_FUZZ_DIR "/") + QLatin1String(folder));
            for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
                QTest::newRow(qPrintable(QLatin1String(folder) + u'/' + name)) << dir.filePath(name);
        }
    }
    void readsTheFuzzersReplies()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray body = file.readAll();
        RemoveCharactersXmlForbids(body);
        bool listed = false;
        bool parsed = false;
        qsizetype resources = 0;
        qsizetype responses = 0;
        try {
            resources = ReadResourceListing(body).resources.size();
            listed = true;
        } catch (const DavFailure&) {
        }
        try {
            for (const DavResponse& response : ParseMultistatus(body).responses)
                responses += response.status != 507;
            parsed = true;
        } catch (const DavFailure&) {
        }
        QCOMPARE(listed, parsed);
        QCOMPARE(resources, responses);
    }
};

QTEST_GUILESS_MAIN(TestDavXml)
#include "test_dav_xml.moc"
