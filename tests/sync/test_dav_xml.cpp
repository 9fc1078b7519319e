#include "sync/dav_failure.h"
#include "sync/dav_xml.h"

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
    }
};

QTEST_GUILESS_MAIN(TestDavXml)
#include "test_dav_xml.moc"
