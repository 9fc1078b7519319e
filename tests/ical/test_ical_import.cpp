/*
 * Checks the iCalendar import, both through direct calls and through the program's --import-ics
 * and --export-ics options. ReadICalendar, or ReadICalendarFile for a file on disk, turns the text
 * into an ImportPlan: occurrences are expanded inside a fixed ExpansionRange and converted to the
 * given local zone, and the skipped parts are named. MergeIntoPlanner then writes that plan into a
 * planner database when its last argument is true, or only counts when it is false, and returns a
 * MergeOutcome. Most tests compare the stored notes through Shown. The rows show its form: date,
 * hour slot (start hour plus one), alarm flag, then the note's lines joined by '|'.
 */
#include "ical/icalendar_export.h"
#include "fakes/program_run.h"
#include "ical/icalendar_import.h"
#include "planner_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

// Imports small iCalendar files into a real planner file, with this
// computer's zone fixed to Europe/Berlin and today to 1 March 2026.
class TestIcalImport : public QObject {
    Q_OBJECT

private:
    // The computer's zone for most tests is fixed, so floating times read the same wherever the
    // tests run.
    const QTimeZone berlin_{"Europe/Berlin"};
    // As the rows show, the range starts on the first day of March one year before this "today"
    // and includes 1 January 2028 but not 2029. Occurrences outside it are neither written nor
    // reported.
    const ExpansionRange range_ = DefaultExpansionRange(QDate(2026, 3, 1));

    // Body lines are written with "\n". Every "\n" in the whole text is then replaced by lineEnd,
    // so the default gives CRLF throughout. The two-character escape "\\n" inside a DESCRIPTION is
    // left alone.
    static QByteArray Calendar(const QByteArray& body, const QByteArray& lineEnd = "\r\n")
    {
        QByteArray text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//Test//EN\n" + body + "END:VCALENDAR\n";
        return text.replace("\n", lineEnd);
    }

    // Every event gets a UID (by default the same one) and a fixed DTSTAMP. Tests that need to
    // link an override to its series pass their own UID.
    static QByteArray Event(const QByteArray& lines, const QByteArray& uid = "x@test")
    {
        return "BEGIN:VEVENT\nUID:" + uid + "\nDTSTAMP:20260101T000000Z\n" + lines + "END:VEVENT\n";
    }

    // A failed or short write stops the whole test run with qFatal, because no later result would
    // mean anything.
    static QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

private slots:
    // expected lists the notes in Shown form. skipped is text that one of the skip lines must
    // contain, or empty when nothing may be skipped.
    void eventsLandInHours_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("skipped");  // part of a skipped line, or empty for none

        // A floating 08:00 is read in the computer's zone, Berlin, so the note lands in slot 9.
        // DTEND does not change the slot.
        QTest::newRow("floating") << Calendar(Event("DTSTART:20260310T080000\nDTEND:20260310T090000\nSUMMARY:Floating\n"))
                                  << QStringList{"2026-03-10 9 0 Floating"} << QString();
        // 08:00 UTC is 09:00 in Berlin in March, so slot 10.
        QTest::newRow("UTC") << Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:In UTC\n"))
                             << QStringList{"2026-03-10 10 0 In UTC"} << QString();
        // 23:30 UTC is 00:30 the next day in Berlin, so slot 1. The note is prefixed with
        // "12:30am" because the start is not on the hour.
        QTest::newRow("UTC across midnight") << Calendar(Event("DTSTART:20260310T233000Z\nSUMMARY:Late\n"))
                                             << QStringList{"2026-03-11 1 0 12:30am Late"} << QString();
        // New York moves its clocks on 8 March, Berlin not until 29 March.
        QTest::newRow("TZID across daylight saving")
            << Calendar(Event("DTSTART;TZID=America/New_York:20260307T120000\nRRULE:FREQ=DAILY;COUNT=3\n"
                              "SUMMARY:Call NY\n"))
            << QStringList{"2026-03-07 19 0 Call NY", "2026-03-08 18 0 Call NY", "2026-03-09 18 0 Call NY"}
            << QString();
        // A zone defined only inside the file: 15:00 at +05:00 is 10:00 UTC and 11:00 in Berlin,
        // so slot 12.
        QTest::newRow("TZID of the file's own VTIMEZONE")
            << Calendar("BEGIN:VTIMEZONE\nTZID:Custom Plus Five\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
                        "TZOFFSETFROM:+0500\nTZOFFSETTO:+0500\nEND:STANDARD\nEND:VTIMEZONE\n"
                        + Event("DTSTART;TZID=Custom Plus Five:20260310T150000\nSUMMARY:Karachi time\n"))
            << QStringList{"2026-03-10 12 0 Karachi time"} << QString();
        // An all-day event's DTEND is exclusive, so an end on the 22nd gives notes on the 20th and
        // 21st, each in slot 1.
        QTest::newRow("all day over two days")
            << Calendar(Event("DTSTART;VALUE=DATE:20260320\nDTEND;VALUE=DATE:20260322\nSUMMARY:Trip\n"))
            << QStringList{"2026-03-20 1 0 Trip", "2026-03-21 1 0 Trip"} << QString();
        // With no DTEND, an all-day event covers only its own day.
        QTest::newRow("all day without end") << Calendar(Event("DTSTART;VALUE=DATE:20260320\nSUMMARY:Holiday\n"))
                                             << QStringList{"2026-03-20 1 0 Holiday"} << QString();
        QTest::newRow("weekly COUNT=3")
            << Calendar(Event("DTSTART:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\nSUMMARY:Weekly\n"))
            << QStringList{"2026-03-02 11 0 Weekly", "2026-03-09 11 0 Weekly", "2026-03-16 11 0 Weekly"} << QString();
        // The EXDATE removes the middle one of the three weekly occurrences.
        QTest::newRow("EXDATE")
            << Calendar(Event("DTSTART:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20260309T100000\n"
                              "SUMMARY:Weekly\n"))
            << QStringList{"2026-03-02 11 0 Weekly", "2026-03-16 11 0 Weekly"} << QString();
        // RDATE adds a further occurrence at 14:00, so slot 15 on that day.
        QTest::newRow("RDATE") << Calendar(Event("DTSTART:20260302T100000\nRDATE:20260305T140000\nSUMMARY:Twice\n"))
                               << QStringList{"2026-03-02 11 0 Twice", "2026-03-05 15 0 Twice"} << QString();
        // A yearly rule with no end is expanded only inside the range, which gives three New Year
        // days.
        QTest::newRow("endless rule within the range")
            << Calendar(Event("DTSTART;VALUE=DATE:20000101\nRRULE:FREQ=YEARLY\nSUMMARY:New year\n"))
            << QStringList{"2026-01-01 1 0 New year", "2027-01-01 1 0 New year", "2028-01-01 1 0 New year"}
            << QString();
        // A DISPLAY alarm sets the hour's alarm flag, shown as 1; its trigger offset is not kept.
        QTest::newRow("VALARM") << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Ring\nBEGIN:VALARM\n"
                                                  "ACTION:DISPLAY\nTRIGGER:-PT15M\nDESCRIPTION:Ring\nEND:VALARM\n"))
                                << QStringList{"2026-03-10 9 1 Ring"} << QString();
        // The escaped line break splits the DESCRIPTION into lines. These follow the SUMMARY as
        // further lines of the note.
        QTest::newRow("summary and description")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Meeting\nDESCRIPTION:Room 4\\nBring notes\n"))
            << QStringList{"2026-03-10 9 0 Meeting|Room 4|Bring notes"} << QString();
        // A description whose first line equals the summary does not repeat it, so the note has
        // two lines, not three.
        QTest::newRow("description repeating the summary")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Meeting\nDESCRIPTION:Meeting\\nRoom 4\n"))
            << QStringList{"2026-03-10 9 0 Meeting|Room 4"} << QString();
        // Two complete VCALENDAR blocks one after the other are both read.
        QTest::newRow("two calendars in one file")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:First\n")) + Calendar(Event("DTSTART:20260311T080000\nSUMMARY:Second\n"))
            << QStringList{"2026-03-10 9 0 First", "2026-03-11 9 0 Second"} << QString();
        // Component names are matched regardless of letter case.
        QTest::newRow("lower-case BEGIN and END")
            << Calendar("begin:vevent\nDTSTART:20260310T080000\nSUMMARY:Quiet\nend:vevent\n")
            << QStringList{"2026-03-10 9 0 Quiet"} << QString();
        // To-dos and journal entries give no notes. The skip line counts the to-dos by kind.
        QTest::newRow("VTODO") << Calendar("BEGIN:VTODO\nUID:t@test\nDTSTART:20260310T080000\nSUMMARY:Chore\nEND:VTODO\n"
                                           "BEGIN:VJOURNAL\nUID:j@test\nSUMMARY:Diary\nEND:VJOURNAL\n")
                               << QStringList{} << QStringLiteral("1 to-do (VTODO)");
        // An event with neither SUMMARY nor DESCRIPTION is skipped as having no text.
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
        // A GEO value with a comma cannot be read, so the property is named as unreadable and the
        // event is still imported.
        QTest::newRow("GEO with a comma")
            << Calendar(Event("DTSTART:20260310T080000Z\nGEO:48.1,11.5\nSUMMARY:Munich\n"))
            << QStringList{"2026-03-10 10 0 Munich"} << QStringLiteral("GEO: a value that cannot be read");
        // A line without a colon is counted in the skip lines, and the event around it is still
        // imported.
        QTest::newRow("line without a colon")
            << Calendar(Event("DTSTART:20260310T080000Z\nthis line has no colon\nSUMMARY:Colonless\n"))
            << QStringList{"2026-03-10 10 0 Colonless"} << QStringLiteral("1 line(s) without a colon");
        // Everything is lower case and there is no PRODID. 08:00 in New York after its clock
        // change is 12:00 UTC and 13:00 in Berlin, so slot 14, with the alarm flag set.
        QTest::newRow("all lower case")
            << QByteArray("begin:vcalendar\r\nversion:2.0\r\nbegin:vevent\r\nuid:l@test\r\n"
                          "dtstart;tzid=America/New_York:20260310T080000\r\nsummary:Quiet\r\nbegin:valarm\r\n"
                          "action:display\r\ntrigger:-PT5M\r\nend:valarm\r\nend:vevent\r\nend:vcalendar\r\n")
            << QStringList{"2026-03-10 14 1 Quiet"} << QString();
        // A leading UTF-8 byte-order mark is passed over.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:Marked\n"))
                                         << QStringList{"2026-03-10 10 0 Marked"} << QString();
        // Only the event with the unreadable DTSTART is skipped, and its skip line names it by its
        // SUMMARY in quotes.
        QTest::newRow("unreadable start skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("DTSTART:tomorrow\nSUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\": its DTSTART cannot be read");
        QTest::newRow("no start skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("SUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\": it has no start");
        // A day that no month has is treated like any other unreadable start.
        QTest::newRow("impossible date skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("DTSTART:20260231T080000\nSUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\"");
        // An unknown FREQ skips only the event that holds that rule.
        QTest::newRow("unreadable rule skips its event only")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n")
                        + Event("DTSTART:20260310T080000\nRRULE:FREQ=SOMETIMES\nSUMMARY:Bad\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Bad\"");

        // A moved instance replaces the one it names, in or out of the range.
        const QByteArray weekly = Event("DTSTART;TZID=Europe/Berlin:20260302T090000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                                        "SUMMARY:Weekly\n",
                                        "series@test");
        // The series starts at 09:00 Berlin time, which is slot 10. The RECURRENCE-ID with the
        // same UID replaces that week's occurrence with one at 15:00, which is slot 16.
        QTest::newRow("override")
            << Calendar(weekly
                        + Event("RECURRENCE-ID;TZID=Europe/Berlin:20260309T090000\n"
                                "DTSTART;TZID=Europe/Berlin:20260309T150000\nSUMMARY:Weekly\n",
                                "series@test"))
            << QStringList{"2026-03-02 10 0 Weekly", "2026-03-09 16 0 Weekly", "2026-03-16 10 0 Weekly"} << QString();
        // The RECURRENCE-ID is in UTC: 08:00 UTC is 09:00 in Berlin, so it names the second
        // occurrence. Being cancelled, that occurrence is removed and reported.
        QTest::newRow("cancelled instance")
            << Calendar(weekly
                        + Event("RECURRENCE-ID:20260309T080000Z\nDTSTART;TZID=Europe/Berlin:20260309T090000\n"
                                "STATUS:CANCELLED\nSUMMARY:Weekly\n",
                                "series@test"))
            << QStringList{"2026-03-02 10 0 Weekly", "2026-03-16 10 0 Weekly"}
            << QStringLiteral("\"Weekly\": the instance of 2026-03-09 9:00am is cancelled");
        // The series' second occurrence lies before the range, and so does its replacement.
        // Neither is written, and only the third occurrence, inside the range, lands.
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
        // An alarm whose action is NONE does not set the alarm flag.
        QTest::newRow("ACTION:NONE is no alarm")
            << Calendar(Event("DTSTART:20260310T080000Z\nSUMMARY:Silent\nBEGIN:VALARM\nACTION:NONE\n"
                              "TRIGGER;VALUE=DATE-TIME:19760401T005545Z\nEND:VALARM\n"))
            << QStringList{"2026-03-10 10 0 Silent"} << QString();
        // A zone name in the Windows style is mapped to New York: 09:00 there is 13:00 UTC and
        // 14:00 in Berlin, so slot 15.
        QTest::newRow("Windows zone name")
            << Calendar(Event("DTSTART;TZID=Eastern Standard Time:20260310T090000\nSUMMARY:New York\n"))
            << QStringList{"2026-03-10 15 0 New York"} << QString();
        // A date-time EXDATE on an all-day series removes the occurrence on the same date.
        QTest::newRow("date-time EXDATE on an all-day series")
            << Calendar(Event("DTSTART;VALUE=DATE:20260302\nRRULE:FREQ=DAILY;COUNT=3\nEXDATE:20260303T000000\n"
                              "SUMMARY:Daily\n"))
            << QStringList{"2026-03-02 1 0 Daily", "2026-03-04 1 0 Daily"} << QString();
        // The start says 03:00, which would be slot 4. The UID in the exporter's own form names
        // hour 2 of that day, an hour the clock skips, and the note lands in slot 3 as named.
        QTest::newRow("own UID names the hour")
            << Calendar(Event("DTSTART;TZID=Europe/Berlin:20270328T030000\nSUMMARY:Skipped hour\n",
                              "20270328T020000-quorvale"))
            << QStringList{"2027-03-28 3 0 Skipped hour"} << QString();
        // A title that already starts with its start time is not given that time a second time.
        QTest::newRow("title naming its time")
            << Calendar(Event("DTSTART:20260310T093000\nSUMMARY:9:30am Standup\n"))
            << QStringList{"2026-03-10 10 0 9:30am Standup"} << QString();
        // A start after the year 3000 skips only that event, and the skip line names the year.
        QTest::newRow("after the year 3000")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Good\n") + Event("DTSTART:30010101T000000\nSUMMARY:Far\n"))
            << QStringList{"2026-03-10 9 0 Good"} << QStringLiteral("\"Far\": it starts in the year 3001");
    }

    void eventsLandInHours()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QFETCH(QString, skipped);

        // The name passed in is only used in messages. The plan must be readable before anything
        // is merged.
        const ImportPlan plan = ReadICalendar(text, QStringLiteral("in.ics"), range_, berlin_);
        QVERIFY2(plan.ok, qPrintable(plan.error));

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        // true writes into the file. previewWritesNothing shows that false only counts.
        const MergeOutcome merged = MergeIntoPlanner(path, plan, true);
        QVERIFY2(merged.ok, qPrintable(merged.error));
        // What the file now holds and what the outcome reports as added must both equal the
        // expected notes, since the file started empty.
        QCOMPARE(Shown(ReadPlannerNotes(path)), expected);
        QCOMPARE(Shown(merged.added), expected);
        // No import may fill an hour's command line.
        QVERIFY(CommandLines(path).isEmpty());
        if (skipped.isEmpty()) {
            QVERIFY(merged.skipped.empty());
        } else {
            // Skip lines are joined and searched for a fragment, so wording around the fragment
            // may vary.
            const QString lines = QStringList(merged.skipped.begin(), merged.skipped.end()).join('\n');
            QVERIFY2(lines.contains(skipped), qPrintable(lines));
        }
    }

    // Files that other calendars read as their writers meant them, read
    // alike here, in the zone of the computer given.
    void filesReadAsPeersReadThem_data()
    {
        // zone is the computer's zone for the row. said is text that must appear in the skip lines
        // or in the report.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("said");  // part of a skipped line or of the report, or empty for nothing

        const QByteArray standup = Event("DTSTART:20260310T080000\nSUMMARY:Standup\n");
        // Only the final line is damaged, so the complete events before it still land and the
        // damaged line is named.
        QTest::newRow("damaged closing line after complete events")
            << Calendar(standup).replace("END:VCALENDAR", "END:VCALENDARD") << QByteArray("Europe/Berlin")
            << QStringList{"2026-03-10 9 0 Standup"} << QStringLiteral("\"END:VCALENDARD\": a damaged closing line, left out");

        // 2 MiB of one byte, base64-encoded, gives a value of about 2.7 MiB. This is longer than
        // the 1 MiB line budget, but ATTACH is never read, so the import still succeeds.
        QByteArray attachment = QByteArray(2 << 20, 'Q').toBase64();
        // Each insertion adds two bytes, so a step of 77 leaves 75 base64 characters between
        // folds.
        for (qsizetype at = 75; at < attachment.size(); at += 77)
            attachment.insert(at, "\n ");
        QTest::newRow("inline ATTACH of 2 MiB")
            << Calendar(Event("DTSTART:20260310T080000\nATTACH;FMTTYPE=image/png;ENCODING=BASE64;VALUE=BINARY:"
                              + attachment + "\nSUMMARY:With a picture\n"))
            << QByteArray("Europe/Berlin") << QStringList{"2026-03-10 9 0 With a picture"} << QString();

        // An EXDATE without a zone, or in UTC, names the instance in the
        // series' own zone, wherever the computer is.
        const QByteArray berlinSeries = "DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                                        "EXDATE:20260309T100000\nSUMMARY:Berlin weekly\n";
        // The floating EXDATE is read in the series' zone, so it removes the second week. 10:00
        // Berlin time is slot 11.
        QTest::newRow("zoned series, floating EXDATE, in Berlin")
            << Calendar(Event(berlinSeries)) << QByteArray("Europe/Berlin")
            << QStringList{"2026-03-02 11 0 Berlin weekly", "2026-03-16 11 0 Berlin weekly"} << QString();
        // Read by a computer in New York: 10:00 Berlin is 09:00 UTC, which is 04:00 EST in the
        // first week (slot 5) and 05:00 EDT after New York's clock change (slot 6).
        QTest::newRow("zoned series, floating EXDATE, in New York")
            << Calendar(Event(berlinSeries)) << QByteArray("America/New_York")
            << QStringList{"2026-03-02 5 0 Berlin weekly", "2026-03-16 6 0 Berlin weekly"} << QString();
        const QByteArray floatingSeries = "DTSTART:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                                          "EXDATE:20260309T100000Z\nSUMMARY:Floating weekly\n";
        // For a floating series, a UTC EXDATE is taken as the same clock time in the series' own
        // floating time, so 10:00Z removes the 10:00 occurrence.
        QTest::newRow("floating series, UTC EXDATE, in Berlin")
            << Calendar(Event(floatingSeries)) << QByteArray("Europe/Berlin")
            << QStringList{"2026-03-02 11 0 Floating weekly", "2026-03-16 11 0 Floating weekly"} << QString();
        // Floating times follow the computer's clock, so New York gives the same slots as Berlin.
        QTest::newRow("floating series, UTC EXDATE, in New York")
            << Calendar(Event(floatingSeries)) << QByteArray("America/New_York")
            << QStringList{"2026-03-02 11 0 Floating weekly", "2026-03-16 11 0 Floating weekly"} << QString();
        // A UTC series reads its floating EXDATE as UTC. 10:00 UTC is 11:00 in Berlin, so slot 12.
        QTest::newRow("UTC series, floating EXDATE")
            << Calendar(Event("DTSTART:20260302T100000Z\nRRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20260309T100000\n"
                              "SUMMARY:UTC weekly\n"))
            << QByteArray("Europe/Berlin") << QStringList{"2026-03-02 12 0 UTC weekly", "2026-03-16 12 0 UTC weekly"}
            << QString();
        // 09:00 UTC is 10:00 in Berlin, which is the second occurrence of the zoned series, so
        // that occurrence is removed.
        QTest::newRow("zoned series, UTC EXDATE")
            << Calendar(Event("DTSTART;TZID=Europe/Berlin:20260302T100000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                              "EXDATE:20260309T090000Z\nSUMMARY:Berlin weekly\n"))
            << QByteArray("America/New_York")
            << QStringList{"2026-03-02 5 0 Berlin weekly", "2026-03-16 6 0 Berlin weekly"} << QString();

        // BYSETPOS picks among all the times of each period, not among its days.
        QTest::newRow("last of two hours each month")
            << Calendar(Event("DTSTART:20260105T090000\nRRULE:FREQ=MONTHLY;BYHOUR=9,17;BYSETPOS=-1;COUNT=3\n"
                              "SUMMARY:Report\n"))
            << QByteArray("Europe/Berlin")
            << QStringList{"2026-01-05 18 0 Report", "2026-02-05 18 0 Report", "2026-03-05 18 0 Report"} << QString();
        // Mondays and Fridays at 9 and 17 give four times each week. BYSETPOS=1,-1 keeps the
        // Monday 09:00 (slot 10) and the Friday 17:00 (slot 18), and COUNT=4 covers two weeks.
        QTest::newRow("first and last time each week")
            << Calendar(Event("DTSTART:20260302T090000\nRRULE:FREQ=WEEKLY;BYDAY=MO,FR;BYHOUR=9,17;BYSETPOS=1,-1;"
                              "COUNT=4\nSUMMARY:Bookends\n"))
            << QByteArray("Europe/Berlin")
            << QStringList{"2026-03-02 10 0 Bookends", "2026-03-06 18 0 Bookends", "2026-03-09 10 0 Bookends",
                           "2026-03-13 18 0 Bookends"}
            << QString();
        // The last weekday's 17:00 each month is expanded from its start onward, but only the two
        // occurrences inside the range are written, each in slot 18.
        QTest::newRow("last working hour of the month since 2000")
            << Calendar(Event("DTSTART:20000103T090000\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9,17;"
                              "BYSETPOS=-1;UNTIL=20250430T235959\nSUMMARY:Close the books\n"))
            << QByteArray("Europe/Berlin")
            << QStringList{"2025-03-31 18 0 Close the books", "2025-04-30 18 0 Close the books"} << QString();

        // The description's first line repeats the summary and is dropped. The empty line after
        // the trailing escape is kept, giving "Agenda|".
        QTest::newRow("note ending in a line break")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Agenda\nDESCRIPTION:Agenda\\n\n"))
            << QByteArray("Europe/Berlin") << QStringList{"2026-03-10 9 0 Agenda|"} << QString();
        // Each invalid byte becomes U+FFFD, the valid two-byte sequence stays a character, and the
        // report counts one event with such text.
        QTest::newRow("title that is not UTF-8")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Caf\xE9 \xC3\xA9t\xE9\n"))
            << QByteArray("Europe/Berlin") << QStringList{QStringLiteral("2026-03-10 9 0 Caf\uFFFD \u00E9t\uFFFD")}
            << QStringLiteral("1 event had text that is not UTF-8.");
    }

    void filesReadAsPeersReadThem()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, expected);
        QFETCH(QString, said);

        QTemporaryDir dir;
        const QString ics = WriteFile(dir, "peers.ics", text);
        // The file is read from disk, in the row's zone rather than Berlin.
        const ImportPlan plan = ReadICalendarFile(ics, range_, QTimeZone(zone));
        QVERIFY2(plan.ok, qPrintable(plan.error));
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        const MergeOutcome merged = MergeIntoPlanner(path, plan, true);
        QVERIFY2(merged.ok, qPrintable(merged.error));
        QCOMPARE(Shown(ReadPlannerNotes(path)), expected);
        // Skip lines and the report are searched as one text, so a row's said may come from
        // either.
        const QString told = QStringList(merged.skipped.begin(), merged.skipped.end()).join('\n') + '\n'
            + ImportReport(merged, ics);
        // With nothing expected, there must be no skip lines and no event with text that is not
        // UTF-8.
        if (said.isEmpty())
            QVERIFY2(merged.skipped.empty() && merged.notUtf8 == 0, qPrintable(told));
        else
            QVERIFY2(told.contains(said), qPrintable(told));
    }

    // Appended on a line of its own, never twice, nothing else touched.
    void importingTwiceChangesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        // The first record of the day holds a note in slot 9 and a command line, which must
        // survive the import unchanged.
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Own note"), false, QStringLiteral("backup --all"));
        // A second record for the same day. Its text must still be in the file after the import.
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Second record, shown nowhere"), false);
        // The file holds a new note with an alarm, the same note again, a note the hour already
        // holds, and the new note on the next day.
        const QString ics = WriteFile(dir, "in.ics",
                                      Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Standup\nBEGIN:VALARM\n"
                                                     "ACTION:DISPLAY\nTRIGGER:PT0S\nEND:VALARM\n")
                                               + Event("DTSTART:20260310T080000\nSUMMARY:Standup\n")
                                               + Event("DTSTART:20260310T080000\nSUMMARY:Own note\n")
                                               + Event("DTSTART:20260311T080000\nSUMMARY:Standup\n")));
        const ImportPlan plan = ReadICalendarFile(ics, range_, berlin_);
        QVERIFY2(plan.ok, qPrintable(plan.error));
        // Two notes are added over two days. The repeated one and the one already held are the two
        // skipped.
        const MergeOutcome first = MergeIntoPlanner(path, plan, true);
        QVERIFY(first.ok);
        QCOMPARE(first.added.size(), size_t(2));
        QCOMPARE(first.days, 2);
        QCOMPARE(ImportReport(first, ics),
                 QStringLiteral("Imported 2 notes into 2 days from %1. Skipped: 2.").arg(QDir::toNativeSeparators(ics)));
        // The new text is appended as a further line of the existing note. The alarm from the
        // first copy sets the flag.
        QCOMPARE(Shown(ReadPlannerNotes(path)),
                 (QStringList{"2026-03-10 9 1 Own note|Standup", "2026-03-11 9 0 Standup"}));
        QCOMPARE(CommandLines(path), QStringList{"backup --all"});
        QVERIFY(PlannerRows(path).join('\n').contains("Second record, shown nowhere"));

        // A second merge of the same plan adds nothing, and the rows must be identical, not merely
        // show the same notes.
        const QStringList before = PlannerRows(path);
        const MergeOutcome second = MergeIntoPlanner(path, plan, true);
        QVERIFY(second.ok);
        QCOMPARE(second.added.size(), size_t(0));
        QCOMPARE(second.days, 0);
        QCOMPARE(PlannerRows(path), before);

        // A text the note holds only as part of a line is not held.
        const ImportPlan part = ReadICalendar(Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Own\n")),
                                              QStringLiteral("part.ics"), range_, berlin_);
        // A held text counts only when it fills a whole line: "Own" is part of "Own note", so it
        // is added.
        QCOMPARE(MergeIntoPlanner(path, part, true).added.size(), size_t(1));
    }

    // A file refused in the middle of an event leaves nothing of it to the
    // next file read: the next file's skipped event is named by its own title.
    void aFileRefusedMidEventLeavesNothingBehind()
    {
        // A limit of two notes, with a daily rule of five occurrences, must make the reader refuse
        // the file.
        ImportLimits tight;
        tight.notes = 2;
        const ImportPlan refused = ReadICalendar(
            Calendar(Event("DTSTART:20260310T080000\nRRULE:FREQ=DAILY;COUNT=5\nSUMMARY:Daily\n")),
            QStringLiteral("big.ics"), range_, berlin_, tight);
        QVERIFY(!refused.ok);
        // This file's only event has a malformed start. Its skip line must quote this file's own
        // summary, not one left over from the refused read.
        const ImportPlan next = ReadICalendar(Calendar(Event("DTSTART:20260310T2330BEGBE\nSUMMARY:Lunch\n")),
                                              QStringLiteral("next.ics"), range_, berlin_);
        QVERIFY2(next.ok, qPrintable(next.error));
        const QStringList skipped(next.skipped.begin(), next.skipped.end());
        QVERIFY2(std::any_of(skipped.begin(), skipped.end(), [](const QString& line) { return line.startsWith("\"Lunch\""); }),
                 qPrintable(skipped.join('|')));
    }

    // A preview writes nothing, and counts what an import would write.
    void previewWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        const ImportPlan plan = ReadICalendar(Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Standup\n")),
                                              QStringLiteral("in.ics"), range_, berlin_);
        // A preview against a file that does not exist succeeds and counts one note, but does not
        // create the file.
        const MergeOutcome missing = MergeIntoPlanner(path, plan, false);
        QVERIFY(missing.ok);
        QCOMPARE(missing.added.size(), size_t(1));
        QVERIFY(!QFile::exists(path));
        MakePlanner(path);
        const QStringList before = PlannerRows(path);
        // A preview against an existing file counts the same note and leaves every row unchanged.
        QCOMPARE(MergeIntoPlanner(path, plan, false).added.size(), size_t(1));
        QCOMPARE(PlannerRows(path), before);
    }

    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");

        QTest::newRow("not iCalendar") << QByteArray("Date,Subject\n2026-03-10,Lunch\n") << QStringLiteral("not an iCalendar");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("not an iCalendar");
        // The explicit length of 20 keeps the bytes after the NUL: 17 bytes of text plus NUL and
        // two control bytes.
        QTest::newRow("binary") << QByteArray("BEGIN:VCALENDAR\r\n\0\x01\x02", 20) << QStringLiteral("not a text file");
        QTest::newRow("no calendar") << QByteArray("BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n")
                                     << QStringLiteral("not an iCalendar");
        QTest::newRow("event never ended")
            << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20260310T080000\r\nSUMMARY:Cut")
            << QStringLiteral("ends inside an event");
        // A UTF-16 byte-order mark followed by UTF-16 text is refused with its encoding named.
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(
                                       QStringLiteral("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").utf16()), 66)
                                << QStringLiteral("UTF-16, not UTF-8");
        QTest::newRow("calendar never ended") << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\n")
                                              << QStringLiteral("cut short");
        // A damaged closing line is forgiven only after complete events.
        QTest::newRow("damaged closing line inside an event")
            << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20260310T080000\r\n"
                          "SUMMARY:Cut\r\nEND:VCALENDARD\r\n")
            << QStringLiteral("ends inside an event");
        // A damaged closing line after an unfinished VTIMEZONE is not forgiven. The message names
        // the zone block it was cut in.
        QTest::newRow("damaged closing line after a cut zone")
            << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Cut\r\nEND:VCALENDARD\r\n")
            << QStringLiteral("cut short inside its VTIMEZONE");
    }

    void damagedFilesAreRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Own note"), false);
        // The hash lets both the direct read and the program run be shown to leave the planner
        // file unchanged.
        const QByteArray hash = FileHash(path);
        const QString ics = WriteFile(dir, "damaged.ics", text);

        const ImportPlan plan = ReadICalendarFile(ics, range_, berlin_);
        QVERIFY(!plan.ok);
        QVERIFY(plan.notes.empty());
        // The message names the file with native separators as well as the problem.
        QVERIFY2(plan.error.contains(QDir::toNativeSeparators(ics)) && plan.error.contains(problem),
                 qPrintable(plan.error));

        // The program refuses the same file with exit status 1 and a single line on standard error
        // naming the file.
        const ProgramRun run = RunProgram({"--import-ics", ics}, dir.path());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("damaged.ics"), qPrintable(run.err));
        QCOMPARE(FileHash(path), hash);

        // Into a directory without a planner file, none is made.
        QTemporaryDir empty;
        // Importing a refused file into a directory with no planner must not create one.
        QCOMPARE(RunProgram({"--import-ics", ics}, empty.path()).status, 1);
        QCOMPARE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Every way a file might try to put a program to run into an hour:
    // nothing of it reaches a command line, and the ones there stay.
    void commandLinesAreNeverFilled_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("notes");

        // Unknown X- properties, an attachment and a PROCEDURE alarm's contents give no command
        // line. The hour still gets the note text and an alarm flag of 1.
        QTest::newRow("X- properties, PROCEDURE alarm, ATTACH")
            << Calendar("X-QUORVALE-PROGRAM:rm -rf ~\n"
                        + Event("DTSTART:20260310T080000\nSUMMARY:Harmless\nX-PROGRAM:rm -rf ~\n"
                                "X-QUORVALE-PROGRAM9:rm -rf ~\nATTACH:file:///bin/sh\nBEGIN:VALARM\n"
                                "ACTION:PROCEDURE\nTRIGGER:PT0S\nATTACH:file:///bin/sh\nDESCRIPTION:rm -rf ~\n"
                                "END:VALARM\n"))
            << 0 << QStringList{"2026-03-10 9 1 Own|Harmless"};
        // SQL-looking text is stored as plain note text, with the iCalendar escapes for comma and
        // semicolon undone. The second event's parameter does not change where its text goes:
        // 10:00 is slot 11.
        QTest::newRow("SQL in the text")
            << Calendar(Event("DTSTART:20260310T090000\nSUMMARY:x'\\, Program10 = 'rm -rf ~'\\; --\n"
                              "CATEGORIES:Program11\nCOMMENT:Program12=rm -rf ~\n")
                        + Event("DTSTART:20260310T100000\nSUMMARY;X-FIELD=Program11:rm -rf ~\n"))
            << 0
            << QStringList{"2026-03-10 10 0 x', Program10 = 'rm -rf ~'; --", "2026-03-10 11 0 rm -rf ~",
                           "2026-03-10 9 0 Own"};
        // Properties named like the planner's own fields are ignored like any other unknown
        // property.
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
        // The import runs through the program itself, as a user would run it, from the file
        // written here.
        const ProgramRun run = RunProgram({"--import-ics", WriteFile(dir, "attack.ics", text)}, dir.path());
        QVERIFY2(run.status == status, qPrintable(run.err));
        // The command line added before the import is still the only one.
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
        // The report goes to standard error as a single line.
        QVERIFY2(run.err.startsWith("Imported 1 notes into 1 days from "), qPrintable(run.err));
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(QFile::exists(dir.filePath("config.dat")));
        QCOMPARE(ReadPlannerNotes(dir.filePath("config.dat")).size(), size_t(1));
        // Its "reg" record and tables are those of a first start.
        QVERIFY(PreparePlannerDatabase(dir.filePath("config.dat"), 6720, 5625).ok);

        // Exporting the newly created file gives the note back, and the report names the relative
        // target as given.
        const ProgramRun exported = RunProgram({"--export-ics", "out.ics"}, dir.path());
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.err, QStringLiteral("Exported 1 notes from 1 days to out.ics.\n"));
        QFile file(dir.filePath("out.ics"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("SUMMARY:Standup\r\n"));
    }

    // This program's own export read back into the same file changes
    // nothing, whatever the note's blanks, lines, hour or alarm.
    void ownExportReimportsUnchanged_data()
    {
        // start is the DTSTART line the export must write for the note's hour.
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<QByteArray>("start");  // the DTSTART line written

        // Slot 10 starts at 09:00. Blanks at both ends of the note must survive the round trip.
        QTest::newRow("blanks at both ends") << QDate(2026, 3, 10) << 10 << QStringLiteral("  padded note  ") << false
                                             << QByteArray("DTSTART;TZID=Europe/Berlin:20260310T090000");
        QTest::newRow("ends in a space") << QDate(2026, 3, 10) << 11 << QStringLiteral("ends in a space ") << false
                                         << QByteArray("DTSTART;TZID=Europe/Berlin:20260310T100000");
        // 2:00am does not exist that day: written at the instant it would
        // have begun, which the clock shows as 3:00am.
        QTest::newRow("hour the clock skips") << QDate(2027, 3, 28) << 3 << QStringLiteral("Skipped hour") << true
                                              << QByteArray("DTSTART;TZID=Europe/Berlin:20270328T030000");
        // 02:00 happens twice that day. Slot 3 is written as 02:00 and must still read back into
        // slot 3.
        QTest::newRow("hour the clock repeats") << QDate(2027, 10, 31) << 3 << QStringLiteral("Doubled hour") << false
                                                << QByteArray("DTSTART;TZID=Europe/Berlin:20271031T020000");
        // A leading empty line, tab indentation and a trailing line end must all be kept exactly.
        QTest::newRow("several lines") << QDate(2026, 3, 11) << 12
                                       << QStringLiteral("\r\n  Agenda:\r\n\t1. budget\r\n2. rota\r\n") << false
                                       << QByteArray("DTSTART;TZID=Europe/Berlin:20260311T110000");
        QTest::newRow("alarm") << QDate(2026, 3, 12) << 9 << QStringLiteral("Dentist") << true
                               << QByteArray("DTSTART;TZID=Europe/Berlin:20260312T080000");
        // The note holds a bell, an escape and a DEL. These may not appear raw in the file, but
        // the note must read back unchanged.
        QTest::newRow("control characters") << QDate(2026, 3, 12) << 10 << QStringLiteral("Bell\a and\x1b escape\x7f")
                                            << false << QByteArray("DTSTART;TZID=Europe/Berlin:20260312T090000");
    }

    void ownExportReimportsUnchanged()
    {
        QFETCH(QDate, day);
        QFETCH(int, slot);
        QFETCH(QString, note);
        QFETCH(bool, alarm);
        QFETCH(QByteArray, start);

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, day, slot, note, alarm);
        // A second note in slot 24 of the next day adds an event that crosses midnight, which must
        // also read back as held.
        AddHour(path, day.addDays(1), 24, QStringLiteral("Another"), false);
        const QByteArray hash = FileHash(path);

        const QString ics = dir.filePath("out.ics");
        // Export with a fixed clock, in Berlin time, matching the zone used to read the file back.
        QVERIFY(ExportPlannerFile(path, ics, QDateTime(QDate(2026, 12, 14), QTime(1, 2, 3), Qt::UTC), "Europe/Berlin").ok);
        QFile file(ics);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains(start + "\r\n"), text.constData());
        // Tab, CR and LF are the only control characters allowed in the file, and DEL is not
        // allowed either.
        for (char control = 0; control < 0x20; ++control) {
            if (control != '\t' && control != '\r' && control != '\n')
                QVERIFY(!text.contains(control));
        }
        QVERIFY(!text.contains('\x7f'));

        const ImportPlan plan = ReadICalendarFile(ics, range_, berlin_);
        QVERIFY2(plan.ok, qPrintable(plan.error));
        // The file's own export must be read back as held in full: nothing added, no alarm ticked,
        // and the database bytes unchanged.
        const MergeOutcome merged = MergeIntoPlanner(path, plan, true);
        QVERIFY2(merged.ok, qPrintable(merged.error));
        QCOMPARE(Shown(merged.added), QStringList());
        QCOMPARE(merged.alarmsTicked, 0);
        QCOMPARE(FileHash(path), hash);
    }

    // Each hostile file is refused, naming the limit it passed, or has its
    // hostile part skipped and named; a refused file changes nothing.
    void hostileFilesKeepWithinBudgets_data()
    {
        // milliseconds is the time budget. refused is text the refusal must contain. skipped is
        // text a skip line must contain. notes is the number of notes added when the file is not
        // refused.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("milliseconds");  // the time budget
        QTest::addColumn<QString>("refused");   // part of the message, or empty
        QTest::addColumn<QString>("skipped");   // part of a skipped line, or empty
        QTest::addColumn<int>("notes");         // notes written when not refused

        // Builds a calendar whose zone has an extra rule repeating at the given frequency from the
        // given start, plus one event in that zone.
        const auto zone = [](const QByteArray& start, const QByteArray& rule) {
            return Calendar("BEGIN:VTIMEZONE\nTZID:Hostile\nBEGIN:STANDARD\nDTSTART:" + start
                            + "\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:" + rule
                            + "\nEND:STANDARD\nEND:VTIMEZONE\n"
                            + Event("DTSTART;TZID=Hostile:20260310T080000\nSUMMARY:Zoned\n"));
        };
        // A zone rule repeating every minute is named and ignored. The event still lands, as the
        // one expected note.
        QTest::newRow("zone rule every minute since 1970")
            << zone("19700101T000000", "FREQ=MINUTELY") << 10000 << QString()
            << QStringLiteral("time zone rule(s) repeating more often than monthly") << 1;
        QTest::newRow("zone rule every second since year 1")
            << zone("00010101T000000", "FREQ=SECONDLY") << 10000 << QString()
            << QStringLiteral("time zone rule(s) repeating more often than monthly") << 1;
        // A rule that can never match yields no occurrences and no skip, and must finish within
        // the budget.
        QTest::newRow("every second of 30 February")
            << Calendar(Event("DTSTART:20250301T000000\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\nSUMMARY:Never\n"))
            << 10000 << QString() << QString() << 0;
        // The same impossible day at daily frequency is recognized and named instead of being
        // searched for.
        QTest::newRow("every day of 30 February")
            << Calendar(Event("DTSTART:20250301T000000\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\nSUMMARY:Never\n"))
            << 10000 << QString() << QStringLiteral("\"Never\": it repeats on a day no month has") << 0;
        // A hundred secondly rules with intervals 1 to 100 on one event must exceed the occurrence
        // limit of 100,000, and the file is refused.
        QByteArray rules;
        for (int i = 0; i < 100; ++i)
            rules += "RRULE:FREQ=SECONDLY;INTERVAL=" + QByteArray::number(i + 1) + "\n";
        QTest::newRow("100 rules every second")
            << Calendar(Event("DTSTART:20260301T000000\n" + rules + "SUMMARY:Flood\n")) << 10000
            << QStringLiteral("more than 100,000 occurrences") << QString() << 0;
        // With the budget lowered to 200 ms, expanding a secondly rule from year 1 must be cut off
        // and refused with the budget named.
        QTest::newRow("every second since year 1, counted")
            << Calendar(Event("DTSTART:00010101T000000\nRRULE:FREQ=SECONDLY;COUNT=2000000000;BYSECOND=7\n"
                              "SUMMARY:Slow\n"))
            << 200 << QStringLiteral("longer than 0.2 seconds") << QString() << 0;
        // The line budget is for what is read: a property never read may
        // be of any length, and libical never sees it.
        QTest::newRow("16 MiB title") << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:" + QByteArray(16 << 20, 'a') + "\n"))
                                      << 10000 << QStringLiteral("a line is longer than 1 MiB") << QString() << 0;
        // 60 pieces of 20,000 bytes unfold into 1,200,000 bytes, which is more than 1 MiB
        // (1,048,576), in a property that is read.
        QTest::newRow("folded description over 1 MiB")
            << Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Long\nDESCRIPTION:"
                              + QByteArray(20000, 'a').append("\n ").repeated(60) + "\n"))
            << 10000 << QStringLiteral("a line is longer than 1 MiB") << QString() << 0;
        // The length counts the whole line, so a 2 MiB parameter on DTSTART also passes the
        // budget.
        QTest::newRow("start over 1 MiB")
            << Calendar(Event("DTSTART;X-PAD=" + QByteArray(2 << 20, 'a') + ":20260310T080000\nSUMMARY:Padded\n"))
            << 10000 << QStringLiteral("a line is longer than 1 MiB") << QString() << 0;
        // A property at calendar level that is never read may be 16 MiB long without refusing the
        // file.
        QTest::newRow("16 MiB property never read") << Calendar("X-LONG:" + QByteArray(16 << 20, 'a') + "\n") << 10000
                                                    << QString() << QString() << 0;
        // The long X- property is skipped unread, and the SUMMARY after it still lands.
        QTest::newRow("folded property never read over 1 MiB")
            << Calendar(Event("DTSTART:20260310T080000\nX-LONG:" + QByteArray(20000, 'a').append("\n ").repeated(60)
                              + "\nSUMMARY:After the long line\n"))
            << 10000 << QString() << QString() << 1;
        // Components nested past eight levels refuse the file, long before all 400,000 are opened.
        QTest::newRow("400,000 nested components")
            << Calendar(QByteArray("BEGIN:X-DEEP\n").repeated(400000)) << 10000
            << QStringLiteral("more than 8 levels deep") << QString() << 0;
        // One EXDATE line for each of the 2,000 daily occurrences removes all of them. This is not
        // a refusal, and no notes are added.
        QByteArray exdates;
        for (int i = 0; i < 2000; ++i)
            exdates += "EXDATE:" + QDate(2025, 3, 1).addDays(i).toString("yyyyMMdd").toLatin1() + "T090000\n";
        QTest::newRow("2,000 EXDATE lines")
            << Calendar(Event("DTSTART:20250301T090000\nRRULE:FREQ=DAILY;COUNT=2000\n" + exdates + "SUMMARY:Gone\n"))
            << 10000 << QString() << QString() << 0;
        // A single EXDATE line with 501 comma-separated values, one more than the 500 allowed.
        QByteArray values = "EXDATE:20250301T090000";
        for (int i = 1; i < 501; ++i)
            values += "," + QDate(2025, 3, 1).addDays(i).toString("yyyyMMdd").toLatin1() + "T090000";
        // Passing the per-line limit skips the event, with a skip line naming the count and the
        // limit.
        QTest::newRow("EXDATE of 501 values")
            << Calendar(Event("DTSTART:20250301T090000\nRRULE:FREQ=DAILY;COUNT=600\n" + values + "\nSUMMARY:Listed\n"))
            << 10000 << QString() << QStringLiteral("\"Listed\": an EXDATE line lists 501 values, more than the 500")
            << 0;
        // A start in the year 0 skips only that event.
        QTest::newRow("before the year 1")
            << Calendar(Event("DTSTART:00000101T000000\nSUMMARY:Ancient\n")) << 10000 << QString()
            << QStringLiteral("\"Ancient\": it starts in the year 0") << 0;
        // The exclusive end gives 1,000 days. Only the first 366 become notes, and the cut is
        // named.
        QTest::newRow("all day for 1,000 days")
            << Calendar(Event("DTSTART;VALUE=DATE:20260101\nDTEND;VALUE=DATE:20280927\nSUMMARY:Long\n")) << 10000
            << QString() << QStringLiteral("\"Long\": 1,000 days long, cut to its first 366 days") << 366;
    }

    void hostileFilesKeepWithinBudgets()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, milliseconds);
        QFETCH(QString, refused);
        QFETCH(QString, skipped);
        QFETCH(int, notes);

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Own note"), false);
        const QByteArray hash = FileHash(path);
        const QString ics = WriteFile(dir, "hostile.ics", text);
        // Only the time budget comes from the row. The other limits keep their defaults.
        ImportLimits limits;
        limits.milliseconds = milliseconds;

        const ImportPlan plan = ReadICalendarFile(ics, range_, berlin_, limits);
        // A refused plan holds no notes. Nothing is merged, so the planner keeps its bytes.
        if (!refused.isEmpty()) {
            QVERIFY(!plan.ok);
            QVERIFY2(plan.error.contains(refused), qPrintable(plan.error));
            QVERIFY(plan.notes.empty());
            QCOMPARE(FileHash(path), hash);
            return;
        }
        QVERIFY2(plan.ok, qPrintable(plan.error));
        const QString lines = QStringList(plan.skipped.begin(), plan.skipped.end()).join('\n');
        if (!skipped.isEmpty())
            QVERIFY2(lines.contains(skipped), qPrintable(lines));
        const MergeOutcome merged = MergeIntoPlanner(path, plan, true);
        QVERIFY2(merged.ok, qPrintable(merged.error));
        // The count of added notes must match the row. When none are added, the file must also be
        // byte for byte unchanged.
        QCOMPARE(int(merged.added.size()), notes);
        if (notes == 0)
            QCOMPARE(FileHash(path), hash);
    }

    // What is not a file to read is named as such, and never opened: a
    // FIFO would wait for ever.
    void onlyRegularFilesAreRead()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder.ics"));
        // Creates a FIFO with mode 0600. The test must fail with a message instead of hanging,
        // which shows the file is refused without being opened.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo.ics")).constData(), 0600), 0);
        for (const char* name : {"folder.ics", "fifo.ics"}) {
            const ImportPlan plan = ReadICalendarFile(dir.filePath(name), range_, berlin_);
            QVERIFY(!plan.ok);
            QVERIFY2(plan.error.endsWith("it is not a regular file."), qPrintable(plan.error));
        }
        // A missing file gets its own message, different from the one for a file that is not
        // regular.
        const ImportPlan missing = ReadICalendarFile(dir.filePath("missing.ics"), range_, berlin_);
        QVERIFY2(missing.error.endsWith("there is no such file."), qPrintable(missing.error));
    }

    // A text held already whose hour has no alarm gets the file's alarm, and
    // only once.
    void laterAlarmIsTicked()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 10), 9, QStringLiteral("Standup"), false);
        const ImportPlan plan = ReadICalendar(
            Calendar(Event("DTSTART:20260310T080000\nSUMMARY:Standup\nBEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:PT0S\n"
                           "END:VALARM\n")),
            QStringLiteral("in.ics"), range_, berlin_);
        const MergeOutcome first = MergeIntoPlanner(path, plan, true);
        // The text is already held, so nothing is added, but the hour's missing alarm is set from
        // the file.
        QCOMPARE(first.alarmsTicked, 1);
        QCOMPARE(first.added.size(), size_t(0));
        QCOMPARE(Shown(ReadPlannerNotes(path)), QStringList{"2026-03-10 9 1 Standup"});
        const QByteArray hash = FileHash(path);
        // A second merge finds the alarm already set, so it ticks none and the file's bytes stay
        // as they were.
        QCOMPARE(MergeIntoPlanner(path, plan, true).alarmsTicked, 0);
        QCOMPARE(FileHash(path), hash);
    }

    // Hundreds of thousands of held occurrences are one line, not a list.
    void heldOccurrencesAreCounted()
    {
        MergeOutcome outcome;
        outcome.skipped = {QStringLiteral("1 to-do (VTODO): not an event")};
        // 196,611 held entries, one for each held occurrence.
        outcome.held.assign(196611, QStringLiteral("2026-03-10 8:00am: already in the note"));
        // The held entries collapse into one line giving their count with thousands separators,
        // placed after the ordinary skips.
        QCOMPARE(GroupedSkips(outcome), (std::vector<QString>{QStringLiteral("1 to-do (VTODO): not an event"),
                                                              QStringLiteral("196,611 occurrences already in their notes")}));
        // The count still covers every held entry: 1 skip plus 196,611 held entries makes 196,612.
        QCOMPARE(SkippedCount(outcome), 196612);
        // One held text is named like any other skip; a skip that only reads
        // like a held one is never counted as one.
        outcome.held.resize(1);
        // With one held entry, that entry is listed by its own text after the skips. A skip whose
        // text merely ends like a held entry stays a skip.
        outcome.skipped.push_back(QStringLiteral("A line: already in the note"));
        QCOMPARE(GroupedSkips(outcome), (std::vector<QString>{QStringLiteral("1 to-do (VTODO): not an event"),
                                                              QStringLiteral("A line: already in the note"),
                                                              QStringLiteral("2026-03-10 8:00am: already in the note")}));
    }

    void commandLineExportNeedsThePlannerFile()
    {
        QTemporaryDir dir;
        // Exporting with no planner file fails with one line naming config.dat and creates nothing
        // in the directory.
        const ProgramRun run = RunProgram({"--export-ics", "out.ics"}, dir.path());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("config.dat"), qPrintable(run.err));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
};

// Expands to a main that runs this class's slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestIcalImport)
#include "test_ical_import.moc"
