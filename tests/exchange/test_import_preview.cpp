/*
 * Drives the import preview dialog from start to finish. Before each test, init() builds a fresh
 * planner holding one note and a calendar file with three items: a weekly series of three with an
 * alarm, a one-off event and a to-do. Each test builds an ImportPreview over them with a 2026
 * range and the Berlin zone, waits for IsRead(), and then checks the additions tree, the skipped
 * list, the count label and the Import button. Some tests move the range dates after reading, and
 * some press Escape or Import. Others compare the planner rows before and after, to prove that
 * cancelling or closing writes nothing.
 */
#include "ical/icalendar_import.h"
#include "ical/icalendar_export.h"
#include "exchange/import_preview.h"
#include "ical/planner_file.h"

#include "db/sqlite_db.h"

#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// The preview on the offscreen platform, over a real planner file.
class TestImportPreview : public QObject {
    Q_OBJECT

private:
    // Shared by every test. init() replaces config.dat and in.ics inside it before each one, so no
    // test sees another's import.
    QTemporaryDir dir_;
    QString planner_;
    QString ics_;
    // The time zone handed to every preview in these tests.
    const QTimeZone berlin_{"Europe/Berlin"};

    // Flattens the additions tree into one string per top-level row, with its first four columns
    // joined by " | ", so a test compares day, time, alarm mark and text at once. A row with an
    // empty column keeps both separators, as in "8:00am |  | 8:30am".
    QStringList Rows(const ImportPreview& preview) const
    {
        QStringList rows;
        for (int i = 0; i < preview.Additions()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = preview.Additions()->topLevelItem(i);
            rows << QStringList{item->text(0), item->text(1), item->text(2), item->text(3)}.join(" | ");
        }
        return rows;
    }

private slots:
    void init()
    {
        planner_ = dir_.filePath("config.dat");
        // Removed first, so that the planner made next starts from nothing rather than from the
        // previous test's import.
        QFile::remove(planner_);
        MakePlanner(planner_);
        // The one note held already: "Weekly" on the day the series starts, with no alarm ticked
        // and a command line that the import must leave in place.
        AddHour(planner_, QDate(2026, 3, 2), 11, QStringLiteral("Weekly"), false, QStringLiteral("backup --all"));
        ics_ = dir_.filePath("in.ics");
        QFile file(ics_);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Three items for the preview to sort: a weekly series of three Mondays from 2026-03-02
        // with a display alarm, a one-off standup on 2026-03-10 with a description, and a to-do.
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n"
                   "BEGIN:VEVENT\r\nDTSTART:20260302T100000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:Weekly\r\n"
                   "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT0S\r\nEND:VALARM\r\nEND:VEVENT\r\n"
                   "BEGIN:VEVENT\r\nDTSTART:20260310T083000\r\nSUMMARY:Standup\r\nDESCRIPTION:Room 4\r\nEND:VEVENT\r\n"
                   "BEGIN:VTODO\r\nSUMMARY:Chore\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    }

    void showsEveryAdditionAndSkip()
    {
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(preview.IsRead());
        // Of the three Mondays only the 9th and the 16th are added, because the 2nd matches the
        // note from init(). The standup sits under 8:00am with its own time and description in the
        // text, and only the series carries the alarm mark.
        QCOMPARE(Rows(preview), (QStringList{"Mon 2026-03-09 | 10:00am | Yes | Weekly",
                                             "Tue 2026-03-10 | 8:00am |  | 8:30am Standup / Room 4",
                                             "Mon 2026-03-16 | 10:00am | Yes | Weekly"}));
        // The two skips are the to-do first and then the Monday already held.
        QCOMPARE(preview.Skipped()->count(), 2);
        QVERIFY(preview.Skipped()->item(0)->text().contains("VTODO"));
        QVERIFY(preview.Skipped()->item(1)->text().contains("already in the note"));
        // Three rows on the tree, two skips, and one alarm to tick on a note the planner holds
        // already.
        QCOMPARE(preview.Count()->text(), QStringLiteral("3 notes to add on 4 days; 2 skipped. 1 alarms to tick on notes held already."));
        QVERIFY(preview.ImportButton()->isEnabled());
    }

    // The range is for repeating events only: the single one stays.
    void rangeFollowsTheDates()
    {
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(preview.IsRead());
        // With the last date on the 12th, the Monday of the 16th drops out, leaving the 9th and
        // the standup.
        preview.RangeLast()->setDate(QDate(2026, 3, 12));
        QCOMPARE(Rows(preview).size(), 2);
        // Moving the first date past the 9th leaves only the standup.
        preview.RangeFirst()->setDate(QDate(2026, 3, 10));
        QCOMPARE(Rows(preview), QStringList{"Tue 2026-03-10 | 8:00am |  | 8:30am Standup / Room 4"});
    }

    // The file is parsed once; a change of range expands what was read.
    void rangeChangesReadNothingAgain()
    {
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(preview.IsRead());
        QVERIFY(preview.Progress()->isHidden());
        // Deleting the calendar file makes any second parse fail, so the rows below can only come
        // from what the first read kept.
        QVERIFY(QFile::remove(ics_));  // nothing is left to read again
        preview.RangeLast()->setDate(QDate(2026, 3, 12));
        preview.RangeFirst()->setDate(QDate(2026, 3, 10));
        QCOMPARE(Rows(preview), QStringList{"Tue 2026-03-10 | 8:00am |  | 8:30am Standup / Room 4"});
        // Widening again brings back the 16th but not the 9th, which is still before the first
        // date. Reads() then confirms the file was parsed once.
        preview.RangeLast()->setDate(QDate(2026, 12, 31));
        QCOMPARE(Rows(preview).size(), 2);
        QCOMPARE(preview.Reads(), 1);
    }

    // A large file is read beside the window, which shows its progress and
    // stays responsive; "Cancel" stops the reading and writes nothing.
    void cancelStopsALongRead()
    {
        QFile file(ics_);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n");
        // Sixty thousand events keep the parse running long enough for the checks below to see it
        // unfinished.
        for (int i = 0; i < 60000; ++i)
            file.write(QStringLiteral("BEGIN:VEVENT\r\nUID:%1@test\r\nDTSTART:20260310T080000\r\nSUMMARY:Event %1\r\n"
                                      "DESCRIPTION:Some words\\nover two lines\r\nEND:VEVENT\r\n")
                           .arg(i)
                           .toUtf8());
        file.write("END:VCALENDAR\r\n");
        file.close();
        // Taken before the preview exists, to compare with the rows after the dialog is rejected.
        const QStringList before = PlannerRows(planner_);
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        preview.show();
        // Straight after show(), with no event loop run yet, the read is still going: Import is
        // off and the progress bar is up.
        QVERIFY(!preview.IsRead());
        QVERIFY(!preview.ImportButton()->isEnabled());
        QVERIFY(preview.Progress()->isVisible());
        QTest::keyClick(&preview, Qt::Key_Escape);
        QCOMPARE(preview.result(), int(QDialog::Rejected));
        QCOMPARE(PlannerRows(planner_), before);
    }

    // Closing the window returns at once whatever its reading is doing:
    // parsing a large file, expanding a series that would take the whole
    // time budget, or waiting for another program to let go of the planner
    // file.
    void closingDuringAReadReturnsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("locked");  // another program holds the planner file

        QByteArray many = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n";
        for (int i = 0; i < 60000; ++i)
            many += QStringLiteral("BEGIN:VEVENT\r\nUID:%1@test\r\nDTSTART:20260310T080000\r\nSUMMARY:Event %1\r\n"
                                   "DESCRIPTION:Some words\\nover two lines\r\nEND:VEVENT\r\n")
                        .arg(i)
                        .toUtf8();
        many += "END:VCALENDAR\r\n";
        // A series from year 1 that occurs once a minute, at second 7. The range's start in 2026
        // lies about 2025 × 525,960 ≈ 1.07 billion occurrences in, which is within COUNT, so
        // expansion has a long walk before it reaches the range.
        const QByteArray slow = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:slow@test\r\n"
                                "DTSTART:00010101T000000\r\nRRULE:FREQ=SECONDLY;COUNT=2000000000;BYSECOND=7\r\n"
                                "SUMMARY:Slow\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        // Quick to parse and expand. The row that uses it is held up only by the locked planner
        // file.
        const QByteArray small = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:s@test\r\n"
                                 "DTSTART:20260310T080000\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        QTest::newRow("parsing") << many << int(ImportPreview::Step::Reading) << false;
        QTest::newRow("expanding") << slow << int(ImportPreview::Step::Expanding) << false;
        QTest::newRow("waiting for the planner file") << small << int(ImportPreview::Step::Waiting) << true;
    }

    void closingDuringAReadReturnsAtOnce()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, step);
        QFETCH(bool, locked);

        QFile file(ics_);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        const QStringList before = PlannerRows(planner_);
        // Left unopened unless the row wants the lock. BEGIN EXCLUSIVE then keeps the preview out
        // of the planner file until the rollback below.
        SqliteDb other;
        if (locked) {
            other = SqliteDb(planner_, SqliteDb::Mode::ReadWrite);
            other.Exec("BEGIN EXCLUSIVE");
        }

        // On the heap, so that its destructor runs inside the timed span.
        auto* preview = new ImportPreview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        preview->show();
        // Parsing shows as a progress bar with a length.
        QTRY_VERIFY(int(preview->ReadingStep()) == step
                    && (preview->ReadingStep() != ImportPreview::Step::Reading || preview->Progress()->maximum() > 0));
        // The timer covers both the Escape and the delete, so a destructor that waited for the
        // read to end would break the 200 ms bound.
        QElapsedTimer closing;
        closing.start();
        QTest::keyClick(preview, Qt::Key_Escape);
        delete preview;
        QVERIFY2(closing.elapsed() < 200, qPrintable(QString::number(closing.elapsed())));

        // Released before the rows are read, since PlannerRows opens the same file, which the
        // exclusive transaction would block.
        if (locked)
            other.Exec("ROLLBACK");
        QCOMPARE(PlannerRows(planner_), before);
    }

    void cancelWritesNothing()
    {
        // Here the read finishes first, so Escape rejects a dialog that is ready to import.
        const QStringList before = PlannerRows(planner_);
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(preview.IsRead());
        preview.show();
        QTest::keyClick(&preview, Qt::Key_Escape);
        QCOMPARE(preview.result(), int(QDialog::Rejected));
        QCOMPARE(PlannerRows(planner_), before);
    }

    void importWritesWhatWasShown()
    {
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(preview.IsRead());
        preview.show();
        // Import accepts the dialog and writes the three rows the preview listed.
        QTest::mouseClick(preview.ImportButton(), Qt::LeftButton);
        QCOMPARE(preview.result(), int(QDialog::Accepted));
        QVERIFY(preview.Written().ok);
        QCOMPARE(preview.Written().added.size(), size_t(3));
        // Four notes, the one from init() and the three added, and the held note's command line is
        // unchanged.
        QCOMPARE(ReadPlannerNotes(planner_).size(), size_t(4));
        QCOMPARE(CommandLines(planner_), QStringList{"backup --all"});

        // Nothing is left to add: the button says so by being off.
        ImportPreview again(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(again.IsRead());
        // A second preview of the same file finds every occurrence already held, so the tree is
        // empty and Import stays off.
        QCOMPARE(Rows(again), QStringList());
        QVERIFY(!again.ImportButton()->isEnabled());
    }

    void refusedFileCannotBeImported()
    {
        QFile file(ics_);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Not iCalendar at all. The preview still finishes reading, keeps Import off and names the
        // file in its count label.
        file.write("not a calendar");
        file.close();
        ImportPreview preview(nullptr, ics_, planner_, {QDate(2026, 1, 1), QDate(2026, 12, 31)}, berlin_);
        QTRY_VERIFY(preview.IsRead());
        QVERIFY(!preview.ImportButton()->isEnabled());
        QVERIFY(preview.Count()->text().contains("in.ics"));
    }
};

QTEST_MAIN(TestImportPreview)
#include "test_import_preview.moc"
