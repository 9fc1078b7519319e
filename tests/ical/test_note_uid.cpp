/*
 * Checks that NoteUid and HourOfNoteUid undo each other: a day and slot give a UID such as
 * 20261214T090000-quorvale, and reading it gives back the same day and slot. Slot n is the hour
 * that begins at n-1, so slot 1 is 000000 and slot 24 is 230000. The reading is strict: minutes,
 * hour 24, an impossible date, another suffix, surrounding blanks or an empty string all give no
 * hour.
 */
#include "ical/note_uid.h"

#include <QTest>

#include <optional>

// The UIDs of hour notes: made for an hour, read back to the same hour, and
// no other UID read as one.
class TestNoteUid : public QObject {
    Q_OBJECT
private slots:
    void madeAndReadBack_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QByteArray>("uid");
        QTest::newRow("midnight") << QDate(1996, 3, 14) << 1 << QByteArray("19960314T000000-quorvale");
        QTest::newRow("9am") << QDate(2026, 12, 14) << 10 << QByteArray("20261214T090000-quorvale");
        QTest::newRow("11pm") << QDate(2026, 12, 31) << 24 << QByteArray("20261231T230000-quorvale");
    }
    void madeAndReadBack()
    {
        QFETCH(QDate, day);
        QFETCH(int, slot);
        QFETCH(QByteArray, uid);
        QCOMPARE(NoteUid(day, slot), uid);
        const std::optional<NamedHour> hour = HourOfNoteUid(QString::fromUtf8(uid));
        QVERIFY(hour);
        QCOMPARE(hour->day, day);
        QCOMPARE(hour->slot, slot);
    }

    void otherUidsNameNoHour_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::newRow("another calendar's") << "040000008200E00074C5B7101A82E008";
        // A UID from OtherNoteUid begins with the hour's own but must not be read as naming that
        // hour.
        QTest::newRow("a second for the hour") << QString::fromUtf8(OtherNoteUid(QDate(2026, 12, 14), 10));
        QTest::newRow("minutes in it") << "20261214T093000-quorvale";
        QTest::newRow("hour 24") << "20261214T240000-quorvale";
        QTest::newRow("no such day") << "20260230T090000-quorvale";
        QTest::newRow("another program's suffix") << "20261214T090000-other";
        QTest::newRow("blanks around it") << " 20261214T090000-quorvale";
        QTest::newRow("empty") << "";
    }
    void otherUidsNameNoHour()
    {
        QFETCH(QString, uid);
        QVERIFY(!HourOfNoteUid(uid));
    }

    // Two calls for the same hour give different UIDs, so each call makes a fresh one that extends
    // the hour's own UID after a "-".
    void aSecondUidStartsWithTheHoursOwnAndDiffers()
    {
        const QByteArray own = NoteUid(QDate(2026, 12, 14), 10);
        const QByteArray first = OtherNoteUid(QDate(2026, 12, 14), 10);
        QVERIFY(first.startsWith(own + '-'));
        QVERIFY(first != OtherNoteUid(QDate(2026, 12, 14), 10));
    }
};

QTEST_GUILESS_MAIN(TestNoteUid)
#include "test_note_uid.moc"
