// Exports and imports a hundred years of notes, one a day, through real
// planner files, then imports as many events written the way Google
// Calendar writes them; prints each time in ms, with the CPU time of the
// thread that reads (what the import's 10 s budget counts) and the machine's
// load average.
#include "db/sqlite_db.h"
#include "ical/icalendar_export.h"
#include "ical/icalendar_import.h"
#include "store/day_key.h"
#include "store/planner_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

// Google Calendar's own Europe/Berlin definition.
const char kBerlin[] =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nX-LIC-LOCATION:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

// Wraps `lines`, whose last line must already end in CRLF, in a VEVENT with fixed stamps and empty
// DESCRIPTION and LOCATION. A UID of "weekly" in both the series and its overrides is what ties
// the overrides to that series.
QByteArray GoogleEvent(const QByteArray& uid, const QByteArray& lines)
{
    return "BEGIN:VEVENT\r\n" + lines + "DTSTAMP:20260301T120000Z\r\nUID:" + uid
        + "@google.com\r\nCREATED:20200101T080000Z\r\nDESCRIPTION:\r\nLAST-MODIFIED:20200101T080000Z\r\n"
          "LOCATION:\r\nSEQUENCE:0\r\nTRANSP:OPAQUE\r\nEND:VEVENT\r\n";
}

// Local time with no zone suffix, so the TZID parameter decides the zone: e.g. 2020-01-06 at hour
// 9 gives "20200106T090000".
QByteArray Local(const QDate& day, int hour)
{
    return day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + 'T' + QByteArray::number(hour).rightJustified(2, '0')
        + "0000";
}

// One weekly series with moved and cancelled instances in the import's
// range, and one event a day for the rest: `events` VEVENTs in all. Sets
// expected to the notes a faithful import lands.
QByteArray GoogleCalendar(int events, const ExpansionRange& range, int* expected)
{
    // The first kCancelled of the kOverrides instance overrides are cancellations, and the rest
    // are moves.
    constexpr int kOverrides = 100;
    constexpr int kCancelled = 10;
    QByteArray text = "BEGIN:VCALENDAR\r\nPRODID:-//Google Inc//Google Calendar 70.9054//EN\r\nVERSION:2.0\r\n"
                      "CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\nX-WR-CALNAME:Work\r\nX-WR-TIMEZONE:Europe/Berlin\r\n"
                      "X-WR-CALDESC:\r\n";
    text += kBerlin;
    const QDate seriesStart(2020, 1, 6);  // a Monday
    // The series master: Mondays from 9 to 10, repeating weekly with no end.
    text += GoogleEvent("weekly", "DTSTART;TZID=Europe/Berlin:" + Local(seriesStart, 9)
                                      + "\r\nDTEND;TZID=Europe/Berlin:" + Local(seriesStart, 10)
                                      + "\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\nSTATUS:CONFIRMED\r\nSUMMARY:Weekly sync\r\n");
    int mondays = 0;
    QDate firstMonday;
    // Counts the series' instances inside the range, i.e. the Mondays in it on or after the series
    // start, and keeps the first of them.
    for (QDate day = range.first; day <= range.last; day = day.addDays(1)) {
        if (day.dayOfWeek() == Qt::Monday && day >= seriesStart) {
            if (!firstMonday.isValid())
                firstMonday = day;
            ++mondays;
        }
    }
    // Overrides on consecutive Mondays from the first one in range. Each RECURRENCE-ID names the
    // 9:00 instance it replaces. The confirmed ones move that instance to 15:00 to 16:00, and the
    // cancelled ones keep 9:00 with STATUS CANCELLED.
    for (int i = 0; i < kOverrides; ++i) {
        const QDate day = firstMonday.addDays(7 * i);
        const bool cancelled = i < kCancelled;
        text += GoogleEvent("weekly", "DTSTART;TZID=Europe/Berlin:" + Local(day, cancelled ? 9 : 15)
                                          + "\r\nDTEND;TZID=Europe/Berlin:" + Local(day, cancelled ? 10 : 16)
                                          + "\r\nRECURRENCE-ID;TZID=Europe/Berlin:" + Local(day, 9) + "\r\nSTATUS:"
                                          + (cancelled ? "CANCELLED" : "CONFIRMED") + "\r\nSUMMARY:Weekly sync\r\n");
    }
    // The series and its overrides take 1 + kOverrides VEVENTs, so with 36,500 events there are
    // 36,399 singles and 36,500 VEVENTs in all.
    const int singles = events - 1 - kOverrides;
    const QDate first(1950, 1, 1);
    // One single a day from 1950-01-01, 10:00 to 11:00, each with its own UID and summary.
    for (int i = 0; i < singles; ++i) {
        const QDate day = first.addDays(i);
        text += GoogleEvent("single" + QByteArray::number(i),
                            "DTSTART;TZID=Europe/Berlin:" + Local(day, 10) + "\r\nDTEND;TZID=Europe/Berlin:"
                                + Local(day, 11) + "\r\nSTATUS:CONFIRMED\r\nSUMMARY:Meeting "
                                + QByteArray::number(i) + "\r\n");
    }
    text += "END:VCALENDAR\r\n";
    *expected = singles + mondays - kCancelled;
    return text;
}

// CPU time of the calling thread only, in ms, e.g. 2 s and 500,000,000 ns give 2,500 ms.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The first three fields of /proc/loadavg, the 1, 5 and 15 minute averages, or "?" when the file
// cannot be opened.
QByteArray Load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kDays = 36500;
    QTemporaryDir dir;
    const QString source = dir.filePath("source.dat");
    const QString target = dir.filePath("target.dat");
    for (const QString& path : {source, target}) {
        if (!PreparePlannerDatabase(path, 6720, 5625).ok)
            return 1;
    }
    {
        SqliteDb db(source, SqliteDb::Mode::ReadWrite);
        // All the inserts go in one transaction, so the file is committed once rather than per
        // record.
        db.Exec("BEGIN");
        // The odd column names stand as the planner schema has them: the note goes in "a9", and
        // "10" gets 1 on every seventh day and an empty QVariant on the rest.
        SqliteStatement insert(db, "INSERT INTO planner (\"Date\", \"a9\", \"10\") VALUES (?1, ?2, ?3)");
        const QDate first(1950, 1, 1);
        for (int i = 0; i < kDays; ++i) {
            // The statement is reset before each binding so that it can be reused.
            insert.Reset();
            insert.Bind(1, DateText(first.addDays(i)));
            insert.Bind(2, QStringLiteral("Meeting %1\r\nRoom 4").arg(i));
            insert.Bind(3, i % 7 == 0 ? QVariant(1) : QVariant());
            insert.Step();
        }
        db.Exec("COMMIT");
    }
    const QString ics = dir.filePath("notes.ics");

    QElapsedTimer timer;
    timer.start();
    const ExportOutcome exported = ExportPlannerFile(source, ics, QDateTime::currentDateTimeUtc(), "Europe/Berlin");
    const double exportMs = timer.nsecsElapsed() / 1e6;
    // One note is expected for each inserted record.
    if (!exported.ok || exported.notes != kDays) {
        std::fprintf(stderr, "%s\n", qPrintable(exported.message));
        return 1;
    }

    timer.restart();
    // Thread CPU time covers only the reading of the file; the merge counts only in the wall time
    // `importMs`.
    double cpu = ThreadCpuMs();
    const ImportPlan plan =
        ReadICalendarFile(ics, DefaultExpansionRange(QDate::currentDate()), QTimeZone("Europe/Berlin"));
    const double importReadCpuMs = ThreadCpuMs() - cpu;
    // Only a plan that was read successfully is merged.
    const MergeOutcome merged = plan.ok ? MergeIntoPlanner(target, plan, true) : MergeOutcome{};
    const double importMs = timer.nsecsElapsed() / 1e6;
    // Every exported note must come back into the empty target file.
    if (!merged.ok || merged.added.size() != size_t(kDays)) {
        // Both messages are printed back to back; either one may be empty.
        std::fprintf(stderr, "%s%s\n", qPrintable(plan.error), qPrintable(merged.error));
        return 1;
    }
    std::printf("ics_export_%d: %.1f ms\n", kDays, exportMs);
    std::printf("ics_import_%d: %.1f ms (reading %.1f ms of CPU; load %s)\n", kDays, importMs, importReadCpuMs,
                Load().constData());
    std::fflush(stdout);

    // Into an empty planner file, with today fixed so that the series has
    // the same instances in range at every run.
    const ExpansionRange range = DefaultExpansionRange(QDate(2026, 3, 1));
    int expected = 0;
    const QString google = dir.filePath("google.ics");
    {
        QFile file(google);
        // The file is closed at the end of this scope, before it is read; a failed open or write
        // ends the program.
        if (!file.open(QIODevice::WriteOnly) || file.write(GoogleCalendar(kDays, range, &expected)) < 0)
            return 1;
    }
    // A fresh empty planner file, so the added count is every note the import lands.
    const QString empty = dir.filePath("google.dat");
    if (!PreparePlannerDatabase(empty, 6720, 5625).ok)
        return 1;
    timer.restart();
    cpu = ThreadCpuMs();
    const ImportPlan googlePlan = ReadICalendarFile(google, range, QTimeZone("Europe/Berlin"));
    const double googleReadCpuMs = ThreadCpuMs() - cpu;
    const MergeOutcome googleMerged = googlePlan.ok ? MergeIntoPlanner(empty, googlePlan, true) : MergeOutcome{};
    const double googleMs = timer.nsecsElapsed() / 1e6;
    // The time is printed before the result is checked, so it appears even for a wrong answer.
    std::printf("ics_import_google_%d: %.1f ms (reading %.1f ms of CPU; load %s)\n", kDays, googleMs, googleReadCpuMs,
                Load().constData());
    // A refusal, or notes that are not the file's, is a fast wrong answer.
    if (!googleMerged.ok) {
        std::fprintf(stderr, "ics_import_google_%d: refused: %s%s\n", kDays, qPrintable(googlePlan.error),
                     qPrintable(googleMerged.error));
        return 1;
    }
    // The count must match what GoogleCalendar computed for the same range.
    if (googleMerged.added.size() != size_t(expected)) {
        std::fprintf(stderr, "ics_import_google_%d: %zu notes landed, %d expected\n", kDays,
                     googleMerged.added.size(), expected);
        return 1;
    }
    return 0;
}
