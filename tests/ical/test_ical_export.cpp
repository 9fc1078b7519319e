/*
 * Checks the iCalendar export end to end: each test builds a planner database with MakePlanner and
 * AddHour, exports it, and then checks the result in two ways. The raw bytes go through
 * VerifyLines, and the parsed tree is read through libical. The static helpers read the first
 * property of a kind from an event, using the typed getters for SUMMARY and DESCRIPTION so that
 * escapes are undone. The Component alias frees each parsed tree on every exit path. Some tests
 * call ExportPlannerFile directly with a fixed clock and zone. Others run the program's own
 * executable, to cover how it reads TZ, which output targets it accepts, and how it refuses to
 * write over its own database files.
 */
#include "ical/icalendar_export.h"
#include "fakes/program_run.h"
#include "planner_file.h"
#include "output_targets.h"

#include <libical/ical.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <memory>

// Exports a real planner file and reads the result back with libical.
class TestIcalExport : public QObject {
    Q_OBJECT

private:
    // Deleter for std::unique_ptr, so a tree returned by icalparser_parse_string is freed with
    // icalcomponent_free even when a QVERIFY or QCOMPARE returns from the test early.
    struct ComponentFree {
        void operator()(icalcomponent* component) const { icalcomponent_free(component); }
    };
    using Component = std::unique_ptr<icalcomponent, ComponentFree>;

    // Returns the first property of the given kind as libical prints its value, for example "PT0S"
    // for a TRIGGER. A missing property gives an empty QString, so absence compares equal to an
    // empty expected value.
    static QString PropertyText(icalcomponent* event, icalproperty_kind kind)
    {
        icalproperty* property = icalcomponent_get_first_property(event, kind);
        return property ? QString::fromUtf8(icalproperty_get_value_as_string(property)) : QString();
    }

    // Uses the SUMMARY-specific getter rather than the printed value, so the text has its
    // iCalendar escapes undone and can be compared with the note as typed.
    static QString Summary(icalcomponent* event)
    {
        icalproperty* property = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY);
        return property ? QString::fromUtf8(icalproperty_get_summary(property)) : QString();
    }

    // Same as Summary but for DESCRIPTION. An absent description yields an empty QString, which is
    // what the data rows use to mean "no description expected".
    static QString Description(icalcomponent* event)
    {
        icalproperty* property = icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY);
        return property ? QString::fromUtf8(icalproperty_get_description(property)) : QString();
    }

    // Empty when either the property or its TZID parameter is missing. A floating time therefore
    // compares equal to the empty zone the test passes for "no zone".
    static QString Tzid(icalcomponent* event, icalproperty_kind kind)
    {
        icalproperty* property = icalcomponent_get_first_property(event, kind);
        icalparameter* tzid = property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr;
        return tzid ? QString::fromUtf8(icalparameter_get_tzid(tzid)) : QString();
    }

    // The raw file's form: CRLF after every line, no line longer than 75
    // octets, and no character cut in two by a fold.
    static void VerifyLines(const QByteArray& text)
    {
        // The last line must end in CRLF too. Dropping the final '\n' before splitting keeps split
        // from yielding an empty trailing piece: "A\r\nB\r\n" becomes "A\r\nB\r", which splits
        // into "A\r" and "B\r".
        QVERIFY(text.endsWith("\r\n"));
        const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
        for (const QByteArray& line : lines) {
            // Each piece was cut at '\n', so a missing '\r' here means a bare LF line end.
            QVERIFY2(line.endsWith('\r'), line.constData());
            const QByteArray bare = line.left(line.size() - 1);
            // A CR left inside the piece means a line ended with CR alone.
            QVERIFY2(!bare.contains('\r'), bare.constData());
            // The 75-octet limit counts bytes, not characters, and includes the leading space of a
            // continuation line.
            QVERIFY2(bare.size() <= 75, bare.constData());
            // The fold's leading space is stripped, and the rest must survive a UTF-8 decode and
            // re-encode unchanged. A multi-byte character split across two lines would decode to
            // replacement characters and so differ.
            const QByteArray content = bare.startsWith(' ') ? bare.mid(1) : bare;
            QVERIFY2(QString::fromUtf8(content).toUtf8() == content, bare.constData());
        }
    }

private slots:
    // Each row gives an hour slot from 1 to 24, where the start hour is slot minus one. Slot 1 is
    // midnight and slot 24 starts at 11pm.
    void notesRoundTrip_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<QString>("summary");      // empty: no event at all
        QTest::addColumn<QString>("description");  // empty: none

        // 120 copies of a two-byte character plus 80 ASCII bytes make 320 octets in one line. That
        // forces several folds, some of which would fall inside a character if folding counted
        // bytes carelessly.
        const QString longLine = QString(120, QChar(0x00E9)) + QString(80, 'x');
        QTest::newRow("unicode") << 9 << QStringLiteral("Café ☕ 日本語 — naïve 😀") << false
                                 << QStringLiteral("Café ☕ 日本語 — naïve 😀") << QString();
        QTest::newRow("200-character line") << 10 << longLine << false << longLine << QString();
        // Only the first line becomes the SUMMARY. The DESCRIPTION keeps every line, with each
        // CRLF turned into LF, and keeps the semicolon and comma that must be escaped in the file.
        QTest::newRow("CR LF inside") << 11 << QStringLiteral("First\r\nSecond; with, marks\r\nThird") << false
                                      << QStringLiteral("First")
                                      << QStringLiteral("First\nSecond; with, marks\nThird");
        // The summary is the first non-blank line with its blanks trimmed. The description keeps
        // the note exactly, including the empty first line and the spaces.
        QTest::newRow("blank first line") << 12 << QStringLiteral("\r\n Call Bob \r\nabout the car") << false
                                          << QStringLiteral("Call Bob")
                                          << QStringLiteral("\n Call Bob \nabout the car");
        // A single line followed by a line end counts as one line, so there is no description.
        QTest::newRow("trailing line end is one line") << 12 << QStringLiteral("Lunch\r\n") << false
                                                       << QStringLiteral("Lunch") << QString();
        // A note holding only blanks produces no event at all. The test then expects zero events
        // and outcome.notes equal to zero.
        QTest::newRow("blanks only") << 13 << QStringLiteral("  \r\n\t ") << false << QString() << QString();
        QTest::newRow("alarm") << 14 << QStringLiteral("Dentist") << true << QStringLiteral("Dentist") << QString();
        // Slot 1 must start at hour 0 of the same day.
        QTest::newRow("midnight") << 1 << QStringLiteral("Night train") << false << QStringLiteral("Night train")
                                  << QString();
        // Slot 24 starts at 23:00, so its end lands on hour 0 of the next day. The test at
        // end.hour checks this as slot % 24.
        QTest::newRow("11:00pm") << 24 << QStringLiteral("Last call") << true << QStringLiteral("Last call")
                                 << QString();
    }

    void notesRoundTrip()
    {
        QFETCH(int, slot);
        QFETCH(QString, note);
        QFETCH(bool, alarm);
        QFETCH(QString, summary);
        QFETCH(QString, description);

        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        // Hour slots on this day are checked with a zone whose offset changes during the day, so a
        // one-hour event must still last exactly 3600 real seconds.
        const QDate day(2026, 10, 25);  // the day Europe's summer time ends
        // The last argument fills the hour's command line. The check below requires that none of
        // its text appears anywhere in the exported file.
        AddHour(path, day, slot, note, alarm, QStringLiteral("rm -rf /tmp/never-exported"));

        // The same planner is exported twice. An empty zone must give floating times with no TZID,
        // and a named zone must give TZID parameters plus a matching VTIMEZONE.
        for (const QByteArray& zone : {QByteArray(), QByteArray("Europe/Berlin")}) {
            const QString ics = dir.filePath("out.ics");
            // A fixed "now" makes DTSTAMP predictable, so it can be compared exactly further down.
            const QDateTime now(QDate(2026, 12, 14), QTime(1, 2, 3), Qt::UTC);
            const ExportOutcome outcome = ExportPlannerFile(path, ics, now, zone);
            QVERIFY2(outcome.ok, qPrintable(outcome.message));
            QFile file(ics);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            VerifyLines(text);
            // A failure inside VerifyLines returns only from that helper, so the test checks the
            // failure flag itself before going on to parse malformed text.
            if (QTest::currentTestFailed())
                return;
            QVERIFY(!text.contains("never-exported"));

            // Ownership passes to Component, so the tree is freed on every exit from this
            // iteration.
            Component calendar(icalparser_parse_string(text.constData()));
            QVERIFY(calendar);
            QCOMPARE(icalcomponent_isa(calendar.get()), ICAL_VCALENDAR_COMPONENT);
            QCOMPARE(PropertyText(calendar.get(), ICAL_VERSION_PROPERTY), QStringLiteral("2.0"));
            // The product identifier is compared byte for byte against a fixed string.
            QCOMPARE(PropertyText(calendar.get(), ICAL_PRODID_PROPERTY), QStringLiteral("-//Quorvale//Quorvale v1.02//EN"));
            // libical records parse problems as error properties inside the tree, so a count of
            // zero means every line parsed cleanly.
            QCOMPARE(icalcomponent_count_errors(calendar.get()), 0);

            const int events = icalcomponent_count_components(calendar.get(), ICAL_VEVENT_COMPONENT);
            // An empty expected summary means the note must not be exported. There is nothing more
            // to check for this zone, so the loop moves to the next one.
            if (summary.isEmpty()) {
                QCOMPARE(events, 0);
                QCOMPARE(outcome.notes, 0);
                continue;
            }
            QCOMPARE(events, 1);
            QCOMPARE(outcome.notes, 1);
            QCOMPARE(outcome.days, 1);
            // The report names the output path with native separators and counts notes and days
            // separately.
            QCOMPARE(outcome.message, QStringLiteral("Exported 1 notes from 1 days to %1.").arg(QDir::toNativeSeparators(ics)));
            icalcomponent* event = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
            QCOMPARE(Summary(event), summary);
            QCOMPARE(Description(event), description);

            const icaltimetype start = icalcomponent_get_dtstart(event);
            const icaltimetype end = icalcomponent_get_dtend(event);
            QCOMPARE(QDate(start.year, start.month, start.day), day);
            QCOMPARE(start.hour, slot - 1);
            QCOMPARE(start.minute, 0);
            // Neither export may write UTC times: without a zone the time is floating, and with a
            // zone it carries a TZID.
            QCOMPARE(icaltime_is_utc(start), false);
            QCOMPARE(Tzid(event, ICAL_DTSTART_PROPERTY), QString::fromLatin1(zone));
            QCOMPARE(Tzid(event, ICAL_DTEND_PROPERTY), QString::fromLatin1(zone));
            // For slot 24 the end date moves on by one day. For slot 9 it stays the same day and
            // ends at hour 9.
            QCOMPARE(QDate(end.year, end.month, end.day), slot == 24 ? day.addDays(1) : day);
            QCOMPARE(end.hour, slot % 24);
            if (!zone.isEmpty()) {
                // The zone named in TZID must be defined by a VTIMEZONE inside the same calendar.
                // The duration is then measured with those rules rather than from wall-clock
                // hours.
                QVERIFY(icalcomponent_get_timezone(calendar.get(), zone.constData()));
                QCOMPARE(icaltime_as_timet_with_zone(end, end.zone) - icaltime_as_timet_with_zone(start, start.zone),
                         time_t(3600));
            }

            const icaltimetype stamp = icalcomponent_get_dtstamp(event);
            // DTSTAMP is the only UTC time in the event, and it equals the fixed "now" to the
            // second.
            QVERIFY(icaltime_is_utc(stamp));
            QCOMPARE(icaltime_as_timet(stamp), time_t(now.toSecsSinceEpoch()));
            // The UID is built from the day and the start hour as six digits, followed by a fixed
            // suffix. Slot 10 starts at 9:00, so the hour part is 9 × 10000 = 090000.
            QCOMPARE(PropertyText(event, ICAL_UID_PROPERTY),
                     QStringLiteral("%1T%2-quorvale").arg(DateText(day)).arg((slot - 1) * 10000, 6, 10, QChar('0')));

            // An event has a VALARM exactly when the hour has its alarm set. The alarm is a
            // DISPLAY that fires at the start (PT0S) and shows the summary.
            icalcomponent* valarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
            QCOMPARE(valarm != nullptr, alarm);
            if (valarm) {
                QCOMPARE(PropertyText(valarm, ICAL_ACTION_PROPERTY), QStringLiteral("DISPLAY"));
                QCOMPARE(PropertyText(valarm, ICAL_TRIGGER_PROPERTY), QStringLiteral("PT0S"));
                QCOMPARE(Description(valarm), summary);
            }
        }
    }

    // The same notes give the same UIDs at any time, so that another
    // calendar updates rather than duplicates them; one UID per hour.
    void uidsAreStableAndUnique()
    {
        // Slots 1, 9 and 24 are added on one day. The export test's earlier comment notes that
        // only the first record of a day is shown.
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        // Each AddHour call on the same day is one of several records for that day. Only the first
        // record's hours are exported.
        for (int slot : {1, 9, 24})
            AddHour(path, QDate(2026, 3, 1), slot, QStringLiteral("Note %1").arg(slot), false);
        {
            // Every hour of one record, as the editor stores a full day.
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            // The statement sets a further hour on the day's record, so that more than one hour of
            // a single record is filled. Its scope ends at the closing brace, before the export
            // opens the file.
            SqliteStatement update(db, "UPDATE planner SET a10 = ?1 WHERE Date = ?2");
            update.Bind(1, QStringLiteral("Second hour"));
            update.Bind(2, QStringLiteral("20260301"));
            update.Step();
        }
        QList<QStringList> runs;
        for (int run = 0; run < 2; ++run) {
            const QString ics = dir.filePath(QStringLiteral("out%1.ics").arg(run));
            // The two runs use clocks one hour apart. Equal UIDs therefore show that the UID does
            // not depend on DTSTAMP or on the current time.
            QVERIFY(ExportPlannerFile(path, ics, QDateTime::currentDateTimeUtc().addSecs(run * 3600), {}).ok);
            QFile file(ics);
            QVERIFY(file.open(QIODevice::ReadOnly));
            Component calendar(icalparser_parse_string(file.readAll().constData()));
            QStringList uids;
            for (icalcomponent* event = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
                 event; event = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT))
                uids << PropertyText(event, ICAL_UID_PROPERTY);
            runs << uids;
        }
        // UIDs are collected in file order, so this checks both their values and the order of the
        // events.
        QCOMPARE(runs[0], runs[1]);
        // The later records of a day are shown by no window: the first holds 12:00am and 10:00am.
        QCOMPARE(runs[0].size(), 2);
        // Building a set removes duplicates, so equal sizes prove that no two events share a UID.
        QCOMPARE(QSet<QString>(runs[0].begin(), runs[0].end()).size(), runs[0].size());
    }

    // The program itself takes its zone from TZ, with or without the
    // leading colon; a zone given only by its rules has no name to give.
    void zoneComesFromTheEnvironment_data()
    {
        // tz is the value given to TZ. start is the exact DTSTART line expected for an 08:00 start
        // (slot 9). definition says whether a VTIMEZONE block must be written.
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<bool>("definition");

        QTest::newRow("Europe/Berlin") << "Europe/Berlin" << QByteArray("DTSTART;TZID=Europe/Berlin:20260310T080000\r\n") << true;
        QTest::newRow(":America/New_York") << ":America/New_York"
                                           << QByteArray("DTSTART;TZID=America/New_York:20260310T080000\r\n") << true;
        // UTC is written as a time with a Z suffix and needs no zone definition.
        QTest::newRow("UTC") << "UTC" << QByteArray("DTSTART:20260310T080000Z\r\n") << false;
        // A TZ string made only of rules gives no zone name, so the export falls back to floating
        // times.
        QTest::newRow("rules only: floating") << "<+03>-3" << QByteArray("DTSTART:20260310T080000\r\n") << false;
    }

    void zoneComesFromTheEnvironment()
    {
        QFETCH(QString, tz);
        QFETCH(QByteArray, start);
        QFETCH(bool, definition);

        QTemporaryDir dir;
        MakePlanner(dir.filePath("config.dat"));
        AddHour(dir.filePath("config.dat"), QDate(2026, 3, 10), 9, QStringLiteral("Standup"), false);
        QProcess process;
        // The environment from EnvironmentWithoutDisplay is used, with only TZ replaced by the
        // row's value.
        QProcessEnvironment env = EnvironmentWithoutDisplay();
        env.insert("TZ", tz);
        process.setProcessEnvironment(env);
        // The program is started in the temporary directory, so its planner file and the relative
        // name out.ics both resolve there.
        process.setWorkingDirectory(dir.path());
        process.start(QUORVALE_EXE, {"--export-ics", "out.ics"});
        // Waits up to 60 seconds; a program that never exits fails here instead of hanging the
        // test.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QFile file(dir.filePath("out.ics"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains(start), text.constData());
        QCOMPARE(text.contains("BEGIN:VTIMEZONE"), definition);
    }

    // With no planner file, the export must fail with a one-line message naming config.dat. The
    // directory must stay empty: no output file and no new database.
    void missingPlannerFileCreatesNothing()
    {
        QTemporaryDir dir;
        const ExportOutcome outcome =
            ExportPlannerFile(dir.filePath("config.dat"), dir.filePath("out.ics"), QDateTime::currentDateTimeUtc(), {});
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.message.contains("config.dat"));
        QVERIFY(!outcome.message.contains('\n'));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // A file that cannot be written is reported by name, and the old
    // file of that name is kept whole.
    void failedWriteLeavesNoHalfFile()
    {
        // The first target lies in a subdirectory that does not exist, so opening the output fails
        // before anything is written.
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 1), 9, QStringLiteral("Note"), false);
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const ExportOutcome outcome =
            ExportPlannerFile(path, dir.filePath("missing/out.ics"), QDateTime::currentDateTimeUtc(), {});
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.message.contains("out.ics"), qPrintable(outcome.message));
        // The directory listing, hidden entries included, must match the listing taken before, so
        // no temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);

        // A folder in the way of the file: the rename fails at the end.
        QVERIFY(QDir(dir.path()).mkdir("taken.ics"));
        // With a directory already at the target name, writing succeeds but the final rename onto
        // that name fails.
        const ExportOutcome blocked =
            ExportPlannerFile(path, dir.filePath("taken.ics"), QDateTime::currentDateTimeUtc(), {});
        QVERIFY(!blocked.ok);
        QVERIFY(QFileInfo(dir.filePath("taken.ics")).isDir());
        // The only regular file left is the database, so the temporary file written before the
        // failed rename has been removed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.dat"});
    }

    // The program as a user runs it, to every kind of name: a pipe or a
    // device is written in place and stays what it was, every write checked;
    // anything else is refused, saying what it is.
    void exportToEveryKindOfTarget_data()
    {
        // status is the program's exit code, said is text that standard error must contain, and
        // type is what the target is afterwards. An empty type skips that check.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        // What standard error says: the report, or why nothing was written.
        QTest::addColumn<QString>("said");
        // What the name holds afterwards.
        QTest::addColumn<QString>("type");
        QTest::newRow("FIFO with a reader") << "fifo read" << 0 << "Exported 1 notes" << "fifo";
        // A FIFO with no reader must fail with a message instead of blocking the export for ever.
        QTest::newRow("FIFO nobody reads") << "fifo unread" << 1 << "no program reads from it" << "fifo";
        QTest::newRow("standard output, a pipe") << "stdout" << 0 << "Exported 1 notes" << "";
        QTest::newRow("the always-empty device") << "null" << 0 << "Exported 1 notes" << "char";
        // Writes to this device fail for lack of space, so the export only fails if each write is
        // checked.
        QTest::newRow("the always-full device") << "full" << 1 << "No space left on device" << "char";
        QTest::newRow("a directory") << "dir" << 1 << "it is a directory" << "dir";
        QTest::newRow("a socket") << "socket" << 1 << "it is a socket" << "socket";
    }

    void exportToEveryKindOfTarget()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, said);
        QFETCH(QString, type);
        QTemporaryDir dir;
        MakePlanner(dir.filePath("config.dat"));
        AddHour(dir.filePath("config.dat"), QDate(2026, 3, 10), 9, QStringLiteral("Standup"), false);
        // Both stay -1 unless output_targets::Make opens a reading end of a FIFO or a listening
        // socket for the row.
        int reader = -1;
        int listener = -1;
        // For the stdout row, /dev/stdout is given as the file name. The row's data expects
        // standard output to be a pipe here, and its output is read from run.out.
        const QString target = kind == "stdout" ? QStringLiteral("/dev/stdout")
                                                : output_targets::Make(kind, dir.path(), &reader, &listener);
        QVERIFY(!target.isEmpty());

        const ProgramRun run = RunProgram({"--export-ics", target}, dir.path());
        // The FIFO's reading end is read only after the program has finished. Every descriptor
        // this test opened is then closed.
        const QByteArray piped = reader >= 0 ? output_targets::Drain(reader) : QByteArray();
        if (reader >= 0)
            ::close(reader);
        if (listener >= 0)
            ::close(listener);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        // Both success and failure messages must name the target as it was given.
        QVERIFY2(run.err.contains(target), qPrintable(run.err));
        if (!type.isEmpty())
            QCOMPARE(output_targets::TypeOf(target), type);
        // Nothing beside the target: no temporary file left, none made.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                 target.startsWith(dir.path()) ? 2 : 1);
        // The reader must receive the whole calendar, from its first line through the CRLF after
        // END:VCALENDAR.
        if (kind == "fifo read")
            QVERIFY2(piped.startsWith("BEGIN:VCALENDAR") && piped.contains("SUMMARY:Standup")
                         && piped.endsWith("END:VCALENDAR\r\n"),
                     piped.constData());
        if (kind == "stdout")
            QVERIFY2(run.out.startsWith("BEGIN:VCALENDAR") && run.out.contains("SUMMARY:Standup"), qPrintable(run.out));
    }

    // Never over the database or its journal, by any name.
    void databaseIsNeverOverwritten_data()
    {
        // Each row names the database file or one of its companions in some other form. Every one
        // must be refused.
        QTest::addColumn<QString>("target");
        QTest::newRow("itself") << "config.dat";
        // A different spelling of the same path, through a subdirectory and "..".
        QTest::newRow("another spelling") << "sub/../config.dat";
        QTest::newRow("a link to it") << "link.ics";
        QTest::newRow("its journal") << "config.dat-journal";
        QTest::newRow("its write-ahead log") << "config.dat-wal";
        // A hard link shares the database's contents under another name, so a check that only
        // compared names would not catch it.
        QTest::newRow("a hard link to it") << "hard.ics";
        // A symbolic link to the write-ahead log file, which does not exist yet. Writing through
        // it would create that file.
        QTest::newRow("a link to its log, not there yet") << "wal-link.ics";
    }

    void databaseIsNeverOverwritten()
    {
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.dat");
        MakePlanner(path);
        AddHour(path, QDate(2026, 3, 1), 9, QStringLiteral("Note"), false);
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        QVERIFY(QFile::link(path, dir.filePath("link.ics")));
        // ::link returns 0 on success, making hard.ics a second name for the database file.
        QCOMPARE(::link(qPrintable(path), qPrintable(dir.filePath("hard.ics"))), 0);
        QVERIFY(QFile::link(path + "-wal", dir.filePath("wal-link.ics")));
        // A hash taken before the export shows the database bytes are unchanged afterwards.
        const QByteArray hash = FileHash(path);
        const ExportOutcome outcome = ExportPlannerFile(path, dir.filePath(target), QDateTime::currentDateTimeUtc(), {});
        QVERIFY(!outcome.ok);
        // The refusal message must say that the target is the database.
        QVERIFY2(outcome.message.contains("database"), qPrintable(outcome.message));
        QCOMPARE(FileHash(path), hash);
        // Neither a journal nor a write-ahead log may be created, not even through the dangling
        // link.
        QVERIFY(!QFile::exists(dir.filePath("config.dat-journal")));
        QVERIFY(!QFile::exists(dir.filePath("config.dat-wal")));
    }
};

// Expands to a main that runs this class's slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestIcalExport)
#include "test_ical_export.moc"
