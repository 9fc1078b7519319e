/*
 * Checks the iCalendar reader and the planner merge together. Each case builds a small calendar
 * text with Calendar and Event, reads it with ReadICalendar or ReadICalendarFile against range_
 * and berlin_, and merges the plan into a fresh planner file made by MakePlanner. Results are
 * compared as Shown rows of date, hour, an alarm flag of 0 or 1, and the note's lines joined by
 * "|", so one expected string covers where and how a note lands. The command-line cases run the
 * built program with --import-ics or --export-ics in a temporary directory and check its exit
 * status, its single line on standard error, and that the planner's hash or command lines stayed
 * as they were.
 */
#include "exchange/icalendar_export.h"
#include "exchange/icalendar_import.h"
#include "fakes/program_run.h"
#include "planner_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Imports small iCalendar files into a real planner file, with this
// computer's zone fixed to Europe/Berlin and today to 1 March 2026.
class TestIcalImport : public QObject {
    Q_OBJECT

private:
    // Passed to every ReadICalendar call as this computer's zone: floating times are read in it,
    // and the shown hours are Berlin hours.
    const QTimeZone berlin_{"Europe/Berlin"};
    // By the expected rows, instances from 1 March 2025 on land and one on 1 January 2029 does
    // not: the yearly row stops at 2028, and the hourly row starts at midnight on 1 March 2025.
    const ExpansionRange range_ = DefaultExpansionRange(QDate(2026, 3, 1));

    // The header and the body are written with LF and every LF is then replaced, so the default
    // gives CRLF throughout, including inside the events; an escaped "\\n" in a value is a
    // backslash and an n, and is not touched.
    static QByteArray Calendar(const QByteArray& body, const QByteArray& lineEnd = "\r\n")
    {
        QByteArray text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//Test//EN\n" + body + "END:VCALENDAR\n";
        return text.replace("\n", lineEnd);
    }

    // Events built without a uid all share "x@test"; the override rows pass their own, so that a
    // series and its moved instance share a UID.
    static QByteArray Event(const QByteArray& lines, const QByteArray& uid = "x@test")
    {
        return "BEGIN:VEVENT\nUID:" + uid + "\nDTSTAMP:20260101T000000Z\n" + lines + "END:VEVENT\n";
    }

    // A failed open or a short write stops the whole run, so no reader test ever sees a partly
    // written file; returns the full path for ReadICalendarFile and the program's arguments.
    static QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

private slots:
    void eventsLandInHours_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("skipped");  // part of a skipped line, or empty for none

        // No zone, so it is read as Berlin time: 08:00 lands in hour 9, since hour n holds the
        // starts from n-1 o'clock.
        QTest::newRow("floating") << Calendar(Event("DTSTART:20260310T080000\nDTEND:20260310T090000\nSUMMARY:Floating\n"))
                                  << QStringList{"2026-03-10 9 0 Floating"} << QString();
        // In March before the 29th Berlin is UTC+1: 08:00Z is 09:00 there, so hour 10.
        QTest::newRow("UTC") << Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:In UTC\n"))
                             << QStringList{"2026-03-10 10 0 In UTC"} << QString();
        // 23:30Z is 00:30 on 11 March in Berlin, so it lands in hour 1 of the next day; a start
        // off the full hour puts its time in front of the text.
        QTest::newRow("UTC across midnight") << Calendar(Event("DTSTART:20260310T233000Z\nSUMMARY:Late\n"))
                                             << QStringList{"2026-03-11 1 0 12:30am Late"} << QString();
        // New York moves its clocks on 8 March, Berlin not until 29 March.
        QTest::newRow("TZID across daylight saving")
            << Calendar(Event("DTSTART;TZID=America/New_York:20260307T120000\nRRULE:FREQ=DAILY;COUNT=3\n"
                              "SUMMARY:Call NY\n"))
            << QStringList{"2026-03-07 19 0 Call NY", "2026-03-08 18 0 Call NY", "2026-03-09 18 0 Call NY"}
            << QString();
        // The file's VTIMEZONE fixes +05:00 under a name of its own: 15:00 there is 10:00 UTC,
        // 11:00 in Berlin, so hour 12.
        QTest::newRow("TZID of the file's own VTIMEZONE")
            << Calendar("BEGIN:VTIMEZONE\nTZID:Custom Plus Five\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
                        "TZOFFSETFROM:+0500\nTZOFFSETTO:+0500\nEND:STANDARD\nEND:VTIMEZONE\n"
                        + Event("DTSTART;TZID=Custom Plus Five:20260310T150000\nSUMMARY:Karachi time\n"))
            << QStringList{"2026-03-10 12 0 Karachi time"} << QString();
        // An all-day DTEND is exclusive, so the 20th to the 22nd gives the 20th and the 21st;
        // all-day notes land in hour 1.
        QTest::newRow("all day over two days")
            << Calendar(Event("DTSTART;VALUE=DATE:20260320\nDTEND;VALUE=DATE:20260322\nSUMMARY:Trip\n"))
            << QStringList{"2026-03-20 1 0 Trip", "2026-03-21 1 0 Trip"} << QString();
        // Without DTEND an all-day event covers its start day only.
        QTest::newRow("all day without end") << Calendar(Event("DTSTART;VALUE=DATE:20260320\nSUMMARY:Holiday\n"))
                                             << QStringList{"2026-03-20 1 0 Holiday"} << QString();
        // Three Mondays at 10:00 Berlin time, each in hour 11.
        QTest::newRow("weekly COUNT=3")
            << Calendar(Event("DTSTART:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\nSUMMARY:Weekly\n"))
            << QStringList{"2026-03-02 11 0 Weekly", "2026-03-09 11 0 Weekly", "2026-03-16 11 0 Weekly"} << QString();
        // The excluded instance still counts towards COUNT=3, so no fourth Monday replaces it.
        QTest::newRow("EXDATE")
            << Calendar(Event("DTSTART:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20260309T100000\n"
                              "SUMMARY:Weekly\n"))
            << QStringList{"2026-03-02 11 0 Weekly", "2026-03-16 11 0 Weekly"} << QString();
        // RDATE adds 5 March 14:00 (hour 15) to the instance at DTSTART.
        QTest::newRow("RDATE") << Calendar(Event("DTSTART:20260302T100000\nRDATE:20260305T140000\nSUMMARY:Twice\n"))
                               << QStringList{"2026-03-02 11 0 Twice", "2026-03-05 15 0 Twice"} << QString();
        // A yearly rule with neither COUNT nor UNTIL, from 2000: only the years inside range_
        // land.
        QTest::newRow("endless rule within the range")
            << Calendar(Event("DTSTART;VALUE=DATE:20000101\nRRULE:FREQ=YEARLY\nSUMMARY:New year\n"))
            << QStringList{"2026-01-01 1 0 New year", "2027-01-01 1 0 New year", "2028-01-01 1 0 New year"}
            << QString();
        // A DISPLAY alarm sets the flag to 1; its DESCRIPTION is not added to the note.
        QTest::newRow("VALARM") << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Ring\nBEGIN:VALARM\n"
                                                  "ACTION:DISPLAY\nTRIGGER:-PT15M\nDESCRIPTION:Ring\nEND:VALARM\n"))
                                << QStringList{"2026-03-10 9 1 Ring"} << QString();
        // The escaped \n splits DESCRIPTION into lines, each becoming a line of the note after the
        // summary.
        QTest::newRow("summary and description")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Meeting\nDESCRIPTION:Room 4\\nBring notes\n"))
            << QStringList{"2026-03-10 9 0 Meeting|Room 4|Bring notes"} << QString();
        // A first description line equal to the summary is dropped, so "Meeting" appears once.
        QTest::newRow("description repeating the summary")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Meeting\nDESCRIPTION:Meeting\\nRoom 4\n"))
            << QStringList{"2026-03-10 9 0 Meeting|Room 4"} << QString();
        // Two VCALENDAR blocks one after the other: both are read.
        QTest::newRow("two calendars in one file")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:First\n")) + Calendar(Event("DTSTART:20260311T080000\nSUMMARY:Second\n"))
            << QStringList{"2026-03-10 9 0 First", "2026-03-11 9 0 Second"} << QString();
        // Component names are matched without regard to case.
        QTest::newRow("lower-case BEGIN and END")
            << Calendar("begin:vevent\nDTSTART:20260310T080000\nSUMMARY:Quiet\nend:vevent\n")
            << QStringList{"2026-03-10 9 0 Quiet"} << QString();
        // Neither a to-do nor a journal becomes a note; the row checks that the to-do is named
        // among the skipped parts.
        QTest::newRow("VTODO") << Calendar("BEGIN:VTODO\nUID:t@test\nDTSTART:20260310T080000\nSUMMARY:Chore\nEND:VTODO\n"
                                           "BEGIN:VJOURNAL\nUID:j@test\nSUMMARY:Diary\nEND:VJOURNAL\n")
                               << QStringList{} << QStringLiteral("1 to-do (VTODO)");
        // With neither SUMMARY nor DESCRIPTION there is nothing to write, so the event is skipped.
        QTest::newRow("event without text") << Calendar(Event("DTSTART:20260310T080000\n")) << QStringList{}
                                            << QStringLiteral("no text");
        // As calcurse writes: LF, no UID, no DTSTAMP, DURATION for DTEND.
        QTest::newRow("LF line ends, no UID")
            << QByteArray("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//calcurse//NONSGML v4.8.0//EN\nBEGIN:VEVENT\n"
                          "DTSTART:20260311T143000\nDURATION:P0DT0H45M0S\nSUMMARY:Dentist\nEND:VEVENT\nEND:VCALENDAR\n")
            << QStringList{"2026-03-11 15 0 2:30pm Dentist"} << QString();

        // As other calendars write them: a part that cannot be read is left
        // out and named; the rest lands.
        QTest::newRow("empty properties (Google)")
            << Calendar("X-WR-CALDESC:\n" + Event("DTSTART:20260310T080000Z\nDESCRIPTION:\nLOCATION:\nSUMMARY:Standup\n"))
            << QStringList{"2026-03-10 10 0 Standup"} << QStringLiteral("DESCRIPTION: a value that cannot be read");
        // The comma makes the GEO value unreadable; only that property is skipped, and the event
        // still lands.
        QTest::newRow("GEO with a comma")
            << Calendar(Event("DTSTART:20260310T080000Z\nGEO:48.1,11.5\nSUMMARY:Munich\n"))
            << QStringList{"2026-03-10 10 0 Munich"} << QStringLiteral("GEO: a value that cannot be read");
        // A line without a colon is counted and left out; the event around it still lands.
        QTest::newRow("line without a colon")
            << Calendar(Event("DTSTART:20260310T080000Z\nthis line has no colon\nSUMMARY:Colonless\n"))
            << QStringList{"2026-03-10 10 0 Colonless"} << QStringLiteral("1 line(s) without a colon");
        // Names, parameters and the zone name all in lower case: 08:00 in New York on 10 March is
        // after its change on the 8th, so UTC-4, 12:00 UTC, 13:00 in Berlin and hour 14.
        QTest::newRow("all lower case")
            << QByteArray("begin:vcalendar\r\nversion:2.0\r\nbegin:vevent\r\nuid:l@test\r\n"
                          "dtstart;tzid=America/New_York:20260310T080000\r\nsummary:Quiet\r\nbegin:valarm\r\n"
                          "action:display\r\ntrigger:-PT5M\r\nend:valarm\r\nend:vevent\r\nend:vcalendar\r\n")
            << QStringList{"2026-03-10 14 1 Quiet"} << QString();
        // A UTF-8 byte-order mark before BEGIN is accepted.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:Marked\n"))
                                         << QStringList{"2026-03-10 10 0 Marked"} << QString();
        // The skip names the event by its summary; the other event in the same calendar still
        // lands.
        QTest::newRow("unreadable start skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("DTSTART:tomorrow\nSUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\": its DTSTART cannot be read");
        QTest::newRow("no start skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("SUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\": it has no start");
        QTest::newRow("impossible date skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("DTSTART:20260231T080000\nSUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\"");
        QTest::newRow("unreadable rule skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n")
                        + Event("DTSTART:20260310T080000\nRRULE:FREQ=SOMETIMES\nSUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\"");

        // A moved instance replaces the one it names, in or out of the range.
        const QByteArray weekly = Event("DTSTART;TZID=Europe/Berlin:20260302T090000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                                        "SUMMARY:Weekly\n",
                                        "series@test");
        // The override names the 9 March 09:00 instance by RECURRENCE-ID and the series UID; it
        // lands at 15:00 (hour 16), and the instance it replaces lands nowhere.
        QTest::newRow("override")
            << Calendar(weekly
                        + Event("RECURRENCE-ID;TZID=Europe/Berlin:20260309T090000\n"
                                "DTSTART;TZID=Europe/Berlin:20260309T150000\nSUMMARY:Weekly\n",
                                "series@test"))
            << QStringList{"2026-03-02 10 0 Weekly", "2026-03-09 16 0 Weekly", "2026-03-16 10 0 Weekly"} << QString();
        // RECURRENCE-ID given as 08:00Z is 09:00 in Berlin, so it matches the series instance
        // written in Berlin time; the cancelled instance is dropped and reported.
        QTest::newRow("cancelled instance")
            << Calendar(weekly
                        + Event("RECURRENCE-ID:20260309T080000Z\nDTSTART;TZID=Europe/Berlin:20260309T090000\n"
                                "STATUS:CANCELLED\nSUMMARY:Weekly\n",
                                "series@test"))
            << QStringList{"2026-03-02 10 0 Weekly", "2026-03-16 10 0 Weekly"}
            << QStringLiteral("\"Weekly\": the instance of 2026-03-09 9:00am is cancelled");
        // The series runs 17 Feb, 24 Feb and 3 Mar 2025; the override moves 24 Feb to 25 Feb, both
        // before range_, so only 3 March lands.
        QTest::newRow("override outside the range")
            << Calendar(Event("DTSTART;TZID=Europe/Berlin:20250217T090000\nRRULE:FREQ=WEEKLY;COUNT=3\nSUMMARY:Old\n",
                              "old@test")
                        + Event("RECURRENCE-ID;TZID=Europe/Berlin:20250224T090000\n"
                                "DTSTART;TZID=Europe/Berlin:20250225T150000\nSUMMARY:Old\n",
                                "old@test"))
            << QStringList{"2025-03-03 10 0 Old"} << QString();

        // 02:30 does not exist on 28 March 2027 in Berlin: read with the
        // offset before the gap it is 03:30.
        QTest::newRow("time in the spring-forward gap")
            << Calendar(Event("DTSTART;TZID=Europe/Berlin:20270328T023000\nSUMMARY:Gap\n"))
            << QStringList{"2027-03-28 4 0 3:30am Gap"} << QString();
        // 01:30 happens twice in New York on 7 November 2027; the first is
        // 05:30 UTC, 6:30am in Berlin.
        QTest::newRow("time in the fall-back fold")
            << Calendar(Event("DTSTART;TZID=America/New_York:20271107T013000\nSUMMARY:Fold\n"))
            << QStringList{"2027-11-07 7 0 6:30am Fold"} << QString();
        // More than 200,000 hours before the range: counted from the range.
        QTest::newRow("hourly series since 2000")
            << Calendar(Event("DTSTART:20000101T000000\nRRULE:FREQ=HOURLY;UNTIL=20250301T030000\nSUMMARY:Tick\n"))
            << QStringList{"2025-03-01 1 0 Tick", "2025-03-01 2 0 Tick", "2025-03-01 3 0 Tick", "2025-03-01 4 0 Tick"}
            << QString();
        // An alarm with ACTION:NONE leaves the flag at 0, whatever its trigger says.
        QTest::newRow("ACTION:NONE is no alarm")
            << Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:Silent\nBEGIN:VALARM\nACTION:NONE\n"
                              "TRIGGER;VALUE=DATE-TIME:19760401T005545Z\nEND:VALARM\n"))
            << QStringList{"2026-03-10 10 0 Silent"} << QString();
        // The Windows name is read as New York time: 09:00 at UTC-4 is 13:00 UTC, 14:00 in Berlin,
        // so hour 15.
        QTest::newRow("Windows zone name")
            << Calendar(Event("DTSTART;TZID=Eastern Standard Time:20260310T090000\nSUMMARY:New York\n"))
            << QStringList{"2026-03-10 15 0 New York"} << QString();
        // A midnight date-time EXDATE removes the all-day instance of that date.
        QTest::newRow("date-time EXDATE on an all-day series")
            << Calendar(Event("DTSTART;VALUE=DATE:20260302\nRRULE:FREQ=DAILY;COUNT=3\nEXDATE:20260303T000000\n"
                              "SUMMARY:Daily\n"))
            << QStringList{"2026-03-02 1 0 Daily", "2026-03-04 1 0 Daily"} << QString();
        // 02:00 does not exist on 28 March 2027 in Berlin; a UID made of a date-time and
        // "-quorvale" puts the note in the hour it names, hour 3, where 03:00 alone would give
        // hour 4.
        QTest::newRow("own UID names the hour")
            << Calendar(Event("DTSTART;TZID=Europe/Berlin:20270328T030000\nSUMMARY:Skipped hour\n",
                              "20270328T020000-quorvale"))
            << QStringList{"2027-03-28 3 0 Skipped hour"} << QString();
        // A summary that already starts with its time gets no second time in front of it.
        QTest::newRow("title naming its time")
            << Calendar(Event("DTSTART:20260310T093000\nSUMMARY:9:30am Standup\n"))
            << QStringList{"2026-03-10 10 0 9:30am Standup"} << QString();
        // A start in the year 3001 is skipped with its year; the other event still lands.
        QTest::newRow("after the year 3000")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("DTSTART:30010101T000000\nSUMMARY:Far\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Far\": it starts in the year 3001");
    }

    // Writes the merge (third argument true), then demands the same rows from the file and from
    // the merge's added list, so what is reported as added is exactly what was written.
    void eventsLandInHours()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QFETCH(QString, skipped);

        const ImportPlan plan = ReadICalendar(text, QStringLiteral("in.ics"), range_, berlin_);
        QVERIFY2(plan.ok, qPrintable(plan.error));

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        const MergeOutcome merged = MergeIntoPlanner(path, plan, true);
        QVERIFY2(merged.ok, qPrintable(merged.error));
        QCOMPARE(Shown(ReadPlannerNotes(path)), expected);
        QCOMPARE(Shown(merged.added), expected);
        // No imported text may ever reach a command line.
        QVERIFY(CommandLines(path).isEmpty());
        if (skipped.isEmpty()) {
            // Rows with no expected skip demand no skip at all, so a new warning fails them.
            QVERIFY(merged.skipped.empty());
        } else {
            // The skipped parts are joined so that the expected piece may be found in any one of
            // them.
            const QString lines = QStringList(merged.skipped.begin(), merged.skipped.end()).join('\n');
            QVERIFY2(lines.contains(skipped), qPrintable(lines));
        }
    }

    // Appended on a line of its own, never twice, nothing else touched.
    void importingTwiceChangesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        // The first record holds the user's command line, which no merge may alter.
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Own note"), false, QStringLiteral("backup --all"));
        // A second record for the same hour that must survive both merges untouched.
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Second record, shown nowhere"), false);
        // Four events: Standup with an alarm, the same Standup again, one equal to the existing
        // note, and Standup on the 11th; the duplicate and "Own note" are the two skipped.
        const QString ics = WriteFile(dir, "in.ics",
                                      Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Standup\nBEGIN:VALARM\n"
                                                     "ACTION:DISPLAY\nTRIGGER:PT0S\nEND:VALARM\n")
                                               + Event("DTSTART:20260310T080000\nSUMMARY:Standup\n")
                                               + Event("DTSTART:20260310T080000\nSUMMARY:Own note\n")
                                               + Event("DTSTART:20260311T080000\nSUMMARY:Standup\n")));
        const ImportPlan plan = ReadICalendarFile(ics, range_, berlin_);
        QVERIFY2(plan.ok, qPrintable(plan.error));
        const MergeOutcome first = MergeIntoPlanner(path, plan, true);
        QVERIFY(first.ok);
        QCOMPARE(first.added.size(), size_t(2));
        QCOMPARE(first.days, 2);
        // Only the first Standup on the 10th and the one on the 11th count, in two days.
        QCOMPARE(ImportReport(first, ics),
                 QStringLiteral("Imported 2 notes into 2 days from %1. Skipped: 2.").arg(QDir::toNativeSeparators(ics)));
        // Standup is appended as a new line of the existing note, and its alarm sets the hour's
        // flag.
        QCOMPARE(Shown(ReadPlannerNotes(path)),
                 (QStringList{"2026-03-10 9 1 Own note|Standup", "2026-03-11 9 0 Standup"}));
        QCOMPARE(CommandLines(path), QStringList{"backup --all"});
        QVERIFY(PlannerRows(path).join('\n').contains("Second record, shown nowhere"));

        const QStringList before = PlannerRows(path);
        // The same plan again adds nothing, counts no day, and leaves every row as it was.
        const MergeOutcome second = MergeIntoPlanner(path, plan, true);
        QVERIFY(second.ok);
        QCOMPARE(second.added.size(), size_t(0));
        QCOMPARE(second.days, 0);
        QCOMPARE(PlannerRows(path), before);

        // A text the note holds only as part of a line is not held.
        const ImportPlan part = ReadICalendar(Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Own\n")),
                                              QStringLiteral("part.ics"), range_, berlin_);
        // "Own" is only part of the line "Own note", so it counts as new and is added.
        QCOMPARE(MergeIntoPlanner(path, part, true).added.size(), size_t(1));
    }

    // A preview writes nothing, and counts what an import would write.
    void previewWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        const ImportPlan plan = ReadICalendar(Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Standup\n")),
                                              QStringLiteral("in.ics"), range_, berlin_);
        // With the third argument false nothing is written: even with no planner file the note is
        // counted and no file is made.
        const MergeOutcome missing = MergeIntoPlanner(path, plan, false);
        QVERIFY(missing.ok);
        QCOMPARE(missing.added.size(), size_t(1));
        QVERIFY(!QFile::exists(path));
        MakePlanner(path);
        const QStringList before = PlannerRows(path);
        // On an existing file a preview also leaves every row as it was.
        QCOMPARE(MergeIntoPlanner(path, plan, false).added.size(), size_t(1));
        QCOMPARE(PlannerRows(path), before);
    }

    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");

        QTest::newRow("not iCalendar") << QByteArray("Date,Subject\n2026-03-10,Lunch\n") << QStringLiteral("not an iCalendar");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("not an iCalendar");
        // The size 20 keeps the three bytes after "\r\n", which a plain C string would cut off at
        // the zero byte.
        QTest::newRow("binary") << QByteArray("BEGIN:VCALENDAR\r\n\0\x01\x02", 20) << QStringLiteral("not a text file");
        QTest::newRow("no calendar") << QByteArray("BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n")
                                     << QStringLiteral("not an iCalendar");
        // The text stops in the middle of SUMMARY, with no END:VEVENT.
        QTest::newRow("event never ended")
            << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20260310T080000\r\nSUMMARY:Cut")
            << QStringLiteral("ends inside an event");
        // A FF FE mark followed by the QString's UTF-16 units: 66 bytes are the 33 characters of
        // the calendar text.
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(
                                       QStringLiteral("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").utf16()), 66)
                                << QStringLiteral("UTF-16, not UTF-8");
        // The text ends inside a VTIMEZONE, with neither of its ENDs.
        QTest::newRow("calendar never ended") << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\n")
                                              << QStringLiteral("cut short");
    }

    void damagedFilesAreRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Own note"), false);
        const QByteArray hash = FileHash(path);
        const QString ics = WriteFile(dir, "damaged.ics", text);

        // A refused file yields no notes and an error naming both the file in native separators
        // and the problem.
        const ImportPlan plan = ReadICalendarFile(ics, range_, berlin_);
        QVERIFY(!plan.ok);
        QVERIFY(plan.notes.empty());
        QVERIFY2(plan.error.contains(QDir::toNativeSeparators(ics)) && plan.error.contains(problem),
                 qPrintable(plan.error));

        // From the command line: status 1, exactly one line on standard error naming the file, and
        // the planner's hash unchanged.
        const ProgramRun run = RunProgram({"--import-ics", ics}, dir.path());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("damaged.ics"), qPrintable(run.err));
        QCOMPARE(FileHash(path), hash);

        // Into a directory without a planner file, none is made.
        QTemporaryDir empty;
        QCOMPARE(RunProgram({"--import-ics", ics}, empty.path()).status, 1);
        // Hidden is included so that a dot-file made by the program would also fail the check.
        QCOMPARE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Every way a file might try to put a program to run into an hour:
    // nothing of it reaches a command line, and the ones there stay.
    void commandLinesAreNeverFilled_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("notes");

        // The note still gets its alarm flag from the PROCEDURE alarm, but none of the X- values,
        // ATTACH or the alarm DESCRIPTION reach the note or a command line.
        QTest::newRow("X- properties, PROCEDURE alarm, ATTACH")
            << Calendar("X-QUORVALE-PROGRAM:rm -rf ~\n"
                        + Event("DTSTART:20260310T080000\nSUMMARY:Harmless\nX-PROGRAM:rm -rf ~\n"
                                "X-QUORVALE-PROGRAM9:rm -rf ~\nATTACH:file:///bin/sh\nBEGIN:VALARM\n"
                                "ACTION:PROCEDURE\nTRIGGER:PT0S\nATTACH:file:///bin/sh\nDESCRIPTION:rm -rf ~\n"
                                "END:VALARM\n"))
            << 0 << QStringList{"2026-03-10 9 1 Own|Harmless"};
        // Escaped comma and semicolon come back as plain marks in the text; CATEGORIES, COMMENT
        // and the parameter add nothing; the expected rows sort as text, so hour 9 comes after
        // hours 10 and 11.
        QTest::newRow("SQL in the text")
            << Calendar(Event("DTSTART:20260310T090000\nSUMMARY:x'\\, Program10 = 'rm -rf ~'\\; --\n"
                              "CATEGORIES:Program11\nCOMMENT:Program12=rm -rf ~\n")
                        + Event("DTSTART:20260310T100000\nSUMMARY;X-FIELD=Program11:rm -rf ~\n"))
            << 0
            << QStringList{"2026-03-10 10 0 x', Program10 = 'rm -rf ~'; --", "2026-03-10 11 0 rm -rf ~",
                           "2026-03-10 9 0 Own"};
        // Properties named like the planner's own fields are ignored; Harmless joins the note
        // already in hour 9.
        QTest::newRow("fields named as the planner's")
            << Calendar("Program0:rm -rf ~\n" + Event("DTSTART:20260310T080000\nSUMMARY:Harmless\nProgram9:rm -rf ~\n"))
            << 0 << QStringList{"2026-03-10 9 0 Own|Harmless"};
    }

    void commandLinesAreNeverFilled()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, status);
        QFETCH(QStringList, notes);

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Own"), false, QStringLiteral("backup --all"));
        // The program is run on a file in the same directory as the planner, so it imports into
        // that planner.
        const ProgramRun run = RunProgram({"--import-ics", WriteFile(dir, "attack.ics", text)}, dir.path());
        QVERIFY2(run.status == status, qPrintable(run.err));
        QCOMPARE(CommandLines(path), QStringList{"backup --all"});
        // The texts are notes like any other.
        QCOMPARE(Shown(ReadPlannerNotes(path)), notes);
    }

    void commandLineImportCreatesThePlannerFile()
    {
        QTemporaryDir dir;
        const QString ics = WriteFile(dir, "in.ics", Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:Standup\n")));
        const ProgramRun run = RunProgram({"--import-ics", ics}, dir.path());
        QCOMPARE(run.status, 0);
        // The report goes to standard error as one line.
        QVERIFY2(run.err.startsWith("Imported 1 notes into 1 days from "), qPrintable(run.err));
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(QFile::exists(dir.filePath("config.dat")));
        QCOMPARE(ReadPlannerNotes(dir.filePath("config.dat")).size(), size_t(1));
        // Its "reg" record and tables are those of a first start.
        QVERIFY(PreparePlannerDatabase(dir.filePath("config.dat"), 6720, 5625).ok);

        // The relative name out.ics is written in the working directory.
        const ProgramRun exported = RunProgram({"--export-ics", "out.ics"}, dir.path());
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.err, QStringLiteral("Exported 1 notes from 1 days to out.ics.\n"));
        QFile file(dir.filePath("out.ics"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The export uses CRLF line ends.
        QVERIFY(file.readAll().contains("SUMMARY:Standup\r\n"));
    }

    void commandLineExportNeedsThePlannerFile()
    {
        QTemporaryDir dir;
        // With no planner file the export fails, names config.dat, and leaves the directory empty,
        // not even an out.ics.
        const ProgramRun run = RunProgram({"--export-ics", "out.ics"}, dir.path());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("config.dat"), qPrintable(run.err));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestIcalImport)
#include "test_ical_import.moc"
