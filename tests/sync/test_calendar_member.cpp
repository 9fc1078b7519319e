#include "sync/calendar_member.h"

#include <QTest>

class TestCalendarMember : public QObject {
    Q_OBJECT

private slots:
    void onlyMembersOfTheCalendarPass_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("key");  // null: ignored
        QTest::newRow("absolute path") << "/alice/cal/a.ics" << "/alice/cal/a.ics";
        QTest::newRow("relative name") << "a.ics" << "/alice/cal/a.ics";
        QTest::newRow("full address") << "https://dav.example.com/alice/cal/a.ics" << "/alice/cal/a.ics";
        QTest::newRow("default port written") << "https://dav.example.com:443/alice/cal/a.ics" << "/alice/cal/a.ics";
        QTest::newRow("percent-encoded name") << "/alice/cal/a%20b%40c.ics" << "/alice/cal/a b@c.ics";
        QTest::newRow("encoded letters") << "/alice/%63al/a.ics" << "/alice/cal/a.ics";
        QTest::newRow("dot segment inside") << "/alice/cal/./a.ics" << "/alice/cal/a.ics";
        QTest::newRow("up and back in") << "/alice/x/../cal/a.ics" << "/alice/cal/a.ics";
        QTest::newRow("another user's calendar") << "/otheruser/cal/stolen.ics" << QString();
        QTest::newRow("up out of the calendar") << "../../up.ics" << QString();
        QTest::newRow("encoded dots") << "/alice/cal/%2e%2e/%2e%2e/up.ics" << QString();
        QTest::newRow("encoded slash") << "/alice/cal/a%2fb.ics" << QString();
        QTest::newRow("deeper folder") << "/alice/cal/sub/a.ics" << QString();
        QTest::newRow("the calendar itself") << "/alice/cal/" << QString();
        QTest::newRow("the calendar without slash") << "/alice/cal" << QString();
        QTest::newRow("a file address") << "file:///etc/passwd" << QString();
        QTest::newRow("another host") << "http://other-host.invalid/alice/cal/y.ics" << QString();
        QTest::newRow("another port") << "https://dav.example.com:8443/alice/cal/a.ics" << QString();
        QTest::newRow("plain HTTP to the same host") << "http://dav.example.com/alice/cal/a.ics" << QString();
        QTest::newRow("user in the address") << "https://eve@dav.example.com/alice/cal/a.ics" << QString();
        QTest::newRow("a query") << "/alice/cal/a.ics?x=1" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("backslash") << "/alice/cal/..\\..\\up.ics" << QString();
        QTest::newRow("encoded NUL") << "/alice/cal/a%00.ics" << QString();
    }

    void onlyMembersOfTheCalendarPass()
    {
        QFETCH(QString, href);
        QFETCH(QString, key);
        const QUrl collection(QStringLiteral("https://dav.example.com/alice/cal/"));
        const std::optional<QString> found = CalendarMemberPath(collection, href);
        if (key.isNull()) {
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        } else {
            QVERIFY(found);
            QCOMPARE(*found, key);
        }
    }

    void resourceNamesAreOurOwn_data()
    {
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<QString>("name");
        QTest::newRow("this program's UID") << QByteArray("20261215T090000-quorvale") << "20261215T090000-quorvale.ics";
        QTest::newRow("a path") << QByteArray("../../etc/passwd") << "..%2F..%2Fetc%2Fpasswd.ics";
        QTest::newRow("folders") << QByteArray("a/b/c") << "a%2Fb%2Fc.ics";
        QTest::newRow("at and space") << QByteArray("x y@z") << "x%20y%40z.ics";
    }

    void resourceNamesAreOurOwn()
    {
        QFETCH(QByteArray, uid);
        QFETCH(QString, name);
        QCOMPARE(ResourceFileName(uid), name);
        // Whatever the UID, the name, sent as it is, names one member of the
        // calendar.
        const QUrl collection(QStringLiteral("https://dav.example.com/alice/cal/"));
        QUrl sent;
        sent.setPath("/alice/cal/" + name, QUrl::DecodedMode);
        const std::optional<QString> key = CalendarMemberPath(collection, sent.path(QUrl::FullyEncoded));
        QVERIFY(key);
        QCOMPARE(*key, "/alice/cal/" + name);
    }
};

QTEST_GUILESS_MAIN(TestCalendarMember)
#include "test_calendar_member.moc"
