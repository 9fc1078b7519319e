/*
 * Checks WithStartTime, which puts an event's start time in front of its text when the event does
 * not begin on the hour, and StartTimeOf, which finds such a prefix.
 */
#include "ical/off_hour.h"

#include <QTest>

// The time an event off the hour shows in its note, put on and taken off.
class TestOffHour : public QObject {
    Q_OBJECT
private slots:
    void startTime_data()
    {
        QTest::addColumn<QTime>("start");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("note");
        QTest::newRow("on the hour") << QTime(9, 0) << "Dentist" << "Dentist";
        QTest::newRow("half past") << QTime(9, 30) << "Dentist" << "9:30am Dentist";
        QTest::newRow("after noon") << QTime(15, 5) << "Tea" << "3:05pm Tea";
        QTest::newRow("just after midnight") << QTime(0, 15) << "Night train" << "12:15am Night train";
        // Only the hour and minute are written: 12:00:30 is off the hour, yet it shows as 12:00pm.
        QTest::newRow("seconds only") << QTime(12, 0, 30) << "Bell" << "12:00pm Bell";
        // A text that already begins with the start time, in any case, is kept as it is. One that
        // begins with a different time still gets the real time in front of it.
        QTest::newRow("named already") << QTime(9, 30) << "9:30AM Dentist" << "9:30AM Dentist";
        QTest::newRow("the time alone") << QTime(9, 30) << "9:30am" << "9:30am";
        QTest::newRow("another time named") << QTime(9, 30) << "10:00am call" << "9:30am 10:00am call";
    }
    void startTime()
    {
        QFETCH(QTime, start);
        QFETCH(QString, text);
        QFETCH(QString, note);
        QCOMPARE(WithStartTime(start, text), note);
    }

    void startTimeOf_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("time");
        // The prefix comes back with its trailing blank.
        QTest::newRow("put on by the import") << "9:30am Dentist" << "9:30am ";
        QTest::newRow("two digits") << "11:45pm Late call" << "11:45pm ";
        QTest::newRow("none") << "Dentist at 9:30am" << "";
        QTest::newRow("no blank after it") << "9:30am" << "";
        // Only the lowercase form followed by a blank, as WithStartTime writes it, is found; a
        // capital AM typed by hand is not.
        QTest::newRow("capitals, as typed") << "9:30AM Dentist" << "";
    }
    void startTimeOf()
    {
        QFETCH(QString, note);
        QFETCH(QString, time);
        QCOMPARE(StartTimeOf(note), time);
    }
};

QTEST_GUILESS_MAIN(TestOffHour)
#include "test_off_hour.moc"
