#include "ical/ical_time.h"

#include <libical/ical.h>

#include <QTest>

#include <tuple>

Q_DECLARE_METATYPE(icaltimetype)

namespace {

icaltimetype Wall(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    icaltimetype time = icaltime_null_time();
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    return time;
}

icaltimezone* Berlin()
{
    return icaltimezone_get_builtin_timezone("Europe/Berlin");
}

}  // namespace

// Wall times as counts of seconds, and the instants they name in a zone,
// read from the functions themselves rather than through an import.
class TestIcalTime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!Berlin())
            QSKIP("libical has no Europe/Berlin on this machine");
    }

    void wallSeconds_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("the epoch") << 1970 << 1 << 1 << 0 << qint64(0);
        QTest::newRow("an hour before it") << 1969 << 12 << 31 << 23 << qint64(-3600);
        QTest::newRow("year 1") << 1 << 1 << 1 << 0 << qint64(-62135596800);
        QTest::newRow("past time_t's 2038") << 2100 << 3 << 1 << 12 << qint64(4107585600);
        QTest::newRow("the last hour of 9999") << 9999 << 12 << 31 << 23 << qint64(253402297200);
        // Carried over as libical carries a 13th month: January of the next year.
        QTest::newRow("a 13th month") << 2025 << 13 << 1 << 0 << qint64(1767225600);
    }
    void wallSeconds()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(qint64, seconds);
        const icaltimetype time = Wall(year, month, day, hour);
        QCOMPARE(WallSeconds(time), seconds);
        if (month <= 12) {
            // And back, to the same fields.
            const icaltimetype back = WallTime(seconds, time);
            QCOMPARE(std::tuple(back.year, back.month, back.day, back.hour, back.minute, back.second),
                     std::tuple(year, month, day, hour, 0, 0));
        }
    }

    void aDateCountsFromMidnightAndStaysADate()
    {
        icaltimetype date = Wall(2026, 12, 14, 15, 30);
        date.is_date = 1;
        QCOMPARE(WallSeconds(date), WallSeconds(Wall(2026, 12, 14)));
        const icaltimetype back = WallTime(WallSeconds(date) + 86400, date);
        QVERIFY(back.is_date);
        QCOMPARE(std::tuple(back.year, back.month, back.day), std::tuple(2026, 12, 15));
    }

    // Berlin: CET (+1) in winter, CEST (+2) in summer; in 2026 the clocks
    // go from 02:00 to 03:00 on 29 March and from 03:00 back to 02:00 on
    // 25 October.
    void instantsInAZone_data()
    {
        QTest::addColumn<icaltimetype>("wall");
        QTest::addColumn<qint64>("utcOffset");  // of the instant InstantOf gives
        QTest::addColumn<bool>("inGap");
        QTest::newRow("winter") << Wall(2026, 1, 15, 12) << qint64(3600) << false;
        QTest::newRow("summer") << Wall(2026, 7, 15, 12) << qint64(7200) << false;
        QTest::newRow("just before the gap") << Wall(2026, 3, 29, 1, 59) << qint64(3600) << false;
        // Read with the offset before the gap: the hour moves forward.
        QTest::newRow("in the gap") << Wall(2026, 3, 29, 2, 30) << qint64(3600) << true;
        QTest::newRow("just after the gap") << Wall(2026, 3, 29, 3, 0) << qint64(7200) << false;
        // Twice on the clock: the first time, still in summer time.
        QTest::newRow("the hour that comes twice") << Wall(2026, 10, 25, 2, 30) << qint64(7200) << false;
        QTest::newRow("after it") << Wall(2026, 10, 25, 3, 0) << qint64(3600) << false;
    }
    void instantsInAZone()
    {
        QFETCH(icaltimetype, wall);
        QFETCH(qint64, utcOffset);
        QFETCH(bool, inGap);
        const qint64 seconds = WallSeconds(wall);
        const qint64 instant = InstantOf(seconds, Berlin());
        QCOMPARE(instant, seconds - utcOffset);
        QCOMPARE(InGap(seconds, Berlin()), inGap);
        if (!inGap)
            QCOMPARE(qint64(OffsetAt(Berlin(), instant)), utcOffset);
    }

    void noZoneAndUtcAreTheWallClock()
    {
        const qint64 seconds = WallSeconds(Wall(2026, 3, 29, 2, 30));
        for (icaltimezone* zone : {static_cast<icaltimezone*>(nullptr), icaltimezone_get_utc_timezone()}) {
            QCOMPARE(InstantOf(seconds, zone), seconds);
            QCOMPARE(OffsetAt(zone, seconds), 0);
            QVERIFY(!InGap(seconds, zone));
        }
    }
};


QTEST_GUILESS_MAIN(TestIcalTime)
#include "test_ical_time.moc"
