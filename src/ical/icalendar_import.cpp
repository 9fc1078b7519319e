/*
 * Reads iCalendar text into an ImportPlan of hour notes and merges such a plan into the planner
 * file. Text first passes CheckText, then ReadLines splits it into calendars, each a skeleton plus
 * the text of each event. libical parses each skeleton, and ReadEvents hands its events to a
 * Reader, overrides first. ParsedICalendar keeps the parsed components so that Plan can expand
 * them over a new range without parsing again; ReadCalendarText instead parses each event when it
 * is reached. Any limit passed surfaces as OverBudget, which discards the whole plan for a refusal
 * naming the file.
 */
#include "ical/icalendar_import.h"

#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/day_store.h"
#include "store/hour_slot.h"
#include "store/note_text.h"

#include <libical/ical.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "ical/import_reader.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <time.h>

using namespace icalread;

ExpansionRange DefaultExpansionRange(const QDate& today)
{
    // QDate::addYears moves 29 February to 28 February in a year that has none, so the range still
    // has valid ends.
    return {today.addYears(-1), today.addYears(2)};
}

namespace {

QString Refusal(const QString& fileName, const QString& problem)
{
    // Native separators make the message show the path as the platform writes it, with backslashes
    // on Windows.
    return QStringLiteral("\"%1\" cannot be imported: %2.").arg(QDir::toNativeSeparators(fileName), problem);
}

// The checks on the whole text before its lines are read; the text without
// a byte-order mark in `text`.
QString CheckText(const QByteArray& input, QByteArray* text)
{
    // This test runs before the NUL test because UTF-16 text of plain letters is full of zero
    // bytes, and it should be reported as UTF-16 rather than as not text.
    if (LooksUtf16(input))
        return QStringLiteral("it is UTF-16, not UTF-8");
    // libical reads a string up to its first NUL, which no text file holds.
    if (input.contains('\0'))
        return QStringLiteral("it is not a text file");
    *text = input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input;
    // The match ignores case and leading blank space, and it is made after the byte-order mark is
    // stripped, so a marked file is not refused.
    if (!text->trimmed().left(15).toUpper().startsWith("BEGIN:VCALENDAR"))
        return QStringLiteral("it is not an iCalendar file (no BEGIN:VCALENDAR)");
    return {};
}

// One calendar's events as the reader takes them: parsed one at a time from
// their text, or kept parsed with their unreadable properties dropped.
struct CalendarEvents {
    // The calendar whose own properties the Reader takes before any of its events.
    icalcomponent* calendar = nullptr;
    const CalendarText* text = nullptr;
    // When set, the events are already parsed, one per entry of text->events and at the same
    // index, and keptProblems holds their problems; when null, each event is parsed from its text.
    const std::vector<Component>* kept = nullptr;
    const std::vector<QString>* keptProblems = nullptr;
};

// Works in two passes over the same events: the first registers only overrides, the second reads
// every event, so a series never lands an instance that an override replaces. In text mode an
// override is therefore parsed twice.
void ReadEvents(Reader& reader, ImportPlan& plan, const CalendarEvents& part)
{
    const CalendarText& text = *part.text;
    reader.ReadCalendar(part.calendar);
    // The instances that overrides replace are known before any series
    // lands.
    for (size_t i = 0; i < text.events.size(); ++i) {
        // An event that already has a problem registers no override, so a broken override cannot
        // suppress its series' instance.
        if (!text.overrides[i] || !text.eventProblems[i].isEmpty())
            continue;
        reader.CheckTime();
        // parsed owns the component only in text mode; in kept mode it stays null, and event
        // points into the kept vector, which keeps ownership.
        Component parsed(part.kept ? nullptr : icalparser_parse_string(text.events[i].constData()));
        icalcomponent* event = part.kept ? (*part.kept)[i].get() : parsed.get();
        if (event && icalcomponent_isa(event) == ICAL_VEVENT_COMPONENT)
            reader.NoteOverride(event);
    }
    for (size_t i = 0; i < text.events.size(); ++i) {
        reader.CheckTime();
        QString problem = part.kept ? (*part.keptProblems)[i] : text.eventProblems[i];
        Component parsed(part.kept ? nullptr : icalparser_parse_string(text.events[i].constData()));
        icalcomponent* event = part.kept ? (*part.kept)[i].get() : parsed.get();
        if (problem.isEmpty() && (!event || icalcomponent_isa(event) != ICAL_VEVENT_COMPONENT))
            problem = QStringLiteral("it cannot be read");
        // Kept events already had their unreadable properties dropped when they were parsed, so
        // only text mode drops them here.
        if (problem.isEmpty() && !part.kept)
            problem = reader.DropUnreadable(event);
        if (problem.isEmpty()) {
            // The event's raw texts are in scope only while ReadEvent runs on it.
            const RawTextsOf texts(text.texts[i]);
            problem = reader.ReadEvent(event);
        }
        // Each problem becomes one skipped line, prefixed by Described(event), or "An event" when
        // nothing could be parsed.
        if (!problem.isEmpty())
            plan.skipped.push_back(
                QStringLiteral("%1: %2").arg(event ? Described(event) : QStringLiteral("An event"), problem));
    }
}

}  // namespace

namespace {

ImportPlan ReadCalendarText(const QByteArray& input, const QString& fileName, const ExpansionRange& range,
                            const QTimeZone& local, const ImportLimits& limits, ResourceNotes* resource)
{
    // libical is told to report errors instead of treating them as fatal, so a bad file yields
    // null components that are refused below.
    icalerror_set_errors_are_fatal(0);
    ImportPlan plan;
    // The plan is reset first, so no notes or skips gathered so far go out with the refusal.
    const auto refuse = [&](const QString& problem) {
        plan = {};
        plan.error = Refusal(fileName, problem);
        return plan;
    };
    QByteArray text;
    if (const QString problem = CheckText(input, &text); !problem.isEmpty())
        return refuse(problem);
    const FileText file = ReadLines(text, limits, {});
    if (!file.problem.isEmpty())
        return refuse(file.problem);
    Reader reader{range, local, limits, plan};
    reader.resource = resource;
    // Skips from line reading come first, ahead of those of the events.
    plan.skipped = file.skipped;
    try {
        for (const CalendarText& part : file.calendars) {
            Component calendar(icalparser_parse_string(part.skeleton.constData()));
            if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
                return refuse(QStringLiteral("it holds no calendar (VCALENDAR)"));
            reader.DropUnreadable(calendar.get());
            ReadEvents(reader, plan, {calendar.get(), &part, nullptr, nullptr});
        }
    } catch (const OverBudget& over) {
        // OverBudget is thrown while reading when a limit is passed; refuse clears whatever had
        // landed.
        return refuse(over.problem);
    }
    // Finish runs once, after every calendar has been read.
    reader.Finish();
    plan.ok = true;
    return plan;
}

}  // namespace

ImportPlan ReadICalendar(const QByteArray& input, const QString& fileName, const ExpansionRange& range,
                         const QTimeZone& local, const ImportLimits& limits)
{
    return ReadCalendarText(input, fileName, range, local, limits, nullptr);
}

ResourceNotes ReadEventResource(const QByteArray& text, const QString& name, const ExpansionRange& range,
                                const QTimeZone& local)
{
    ResourceNotes resource;
    // The same resource object receives the Reader's findings and the plan itself, read under the
    // default limits.
    resource.plan = ReadCalendarText(text, name, range, local, {}, &resource);
    return resource;
}

// calendars[c], events[c][i] and problems[c][i] run parallel to file.calendars[c].events[i];
// dropped gathers the tallies of every DropUnreadable call.
struct ParsedICalendar::Data {
    QString fileName;
    ImportLimits limits;
    FileText file;
    std::vector<Component> calendars;
    std::vector<std::vector<Component>> events;
    std::vector<std::vector<QString>> problems;
    std::map<QString, int> dropped;

    // Parses each calendar and each of its events; why the file is refused,
    // or empty.
    QString Parse(const Progress& progress)
    {
        // The total is counted up front so that progress can report done of total.
        qsizetype total = 0;
        for (const CalendarText& part : file.calendars)
            total += qsizetype(part.events.size());
        qsizetype done = 0;
        ReadingClock clock(limits.milliseconds);
        for (const CalendarText& part : file.calendars) {
            Component calendar(icalparser_parse_string(part.skeleton.constData()));
            if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
                return QStringLiteral("it holds no calendar (VCALENDAR)");
            DropUnreadable(calendar.get(), dropped);
            calendars.push_back(std::move(calendar));
            events.emplace_back();
            problems.emplace_back();
            for (size_t i = 0; i < part.events.size(); ++i) {
                // The counter is tested every 256 events, so an event count of 600 asks progress
                // and the clock at 256 and at 512 only.
                if ((++done & 0xFF) == 0) {
                    if (const QString stop = Interrupted(progress, done, total, clock); !stop.isEmpty())
                        return stop;
                }
                ParseEvent(part, i);
            }
        }
        // The final report says that all were parsed, whatever the last multiple of 256 was.
        if (progress)
            progress(total, total);
        return {};
    }

    // Why the parsing stops here: cancelled, or over its time.
    QString Interrupted(const Progress& progress, qsizetype done, qsizetype total, ReadingClock& clock) const
    {
        if (progress && !progress(done, total))
            return QStringLiteral("its reading was cancelled");
        if (clock.Spent())
            return OverTime(limits.milliseconds);
        return {};
    }

    void ParseEvent(const CalendarText& part, size_t i)
    {
        // Every event is pushed, even a null or failed one, so the indexes stay aligned with
        // part.events; ReadEvents later skips a null one as unreadable.
        Component event(icalparser_parse_string(part.events[i].constData()));
        QString problem = part.eventProblems[i];
        if (event && problem.isEmpty())
            problem = DropUnreadable(event.get(), dropped);
        events.back().push_back(std::move(event));
        problems.back().push_back(problem);
    }
};

ParsedICalendar::ParsedICalendar() : data_(std::make_unique<Data>()) {}
ParsedICalendar::~ParsedICalendar() = default;

std::shared_ptr<const ParsedICalendar> ParsedICalendar::Read(const QString& path, const ImportLimits& limits,
                                                              const Progress& progress)
{
    icalerror_set_errors_are_fatal(0);
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<ParsedICalendar> parsed(new ParsedICalendar);
    Data& data = *parsed->data_;
    data.fileName = path;
    data.limits = limits;
    // The progress is asked as the file and its lines are read too, for "Cancel".
    const auto cancelled = [&progress] { return progress && !progress(0, 0); };
    QByteArray input;
    if (const QString problem = ReadWholeFile(path, &input, cancelled); !problem.isEmpty()) {
        parsed->error = problem;
        return parsed;
    }
    QByteArray text;
    if (const QString problem = CheckText(input, &text); !problem.isEmpty()) {
        parsed->error = Refusal(path, problem);
        return parsed;
    }
    input.clear();
    data.file = ReadLines(text, limits, cancelled);
    if (!data.file.problem.isEmpty()) {
        parsed->error = Refusal(path, data.file.problem);
        return parsed;
    }
    // A refused file still returns the object, with error set; Plan then returns that error.
    if (const QString problem = data.Parse(progress); !problem.isEmpty())
        parsed->error = Refusal(path, problem);
    return parsed;
}

// Each call builds a fresh Reader over the stored components, so calls with different ranges do
// not affect each other.
ImportPlan ParsedICalendar::Plan(const ExpansionRange& range, const QTimeZone& local,
                                 const Cancelled& cancelled) const
{
    ImportPlan plan;
    if (!error.isEmpty()) {
        plan.error = error;
        return plan;
    }
    const Data& data = *data_;
    Reader reader{range, local, data.limits, plan};
    reader.cancelled = cancelled;
    // The tallies come from parse time, because ReadEvents does not drop properties again from
    // kept events.
    reader.droppedProperties = data.dropped;
    plan.skipped = data.file.skipped;
    try {
        for (size_t c = 0; c < data.calendars.size(); ++c)
            ReadEvents(reader, plan,
                       {data.calendars[c].get(), &data.file.calendars[c], &data.events[c], &data.problems[c]});
    } catch (const OverBudget& over) {
        plan = {};
        plan.error = Refusal(data.fileName, over.problem);
        return plan;
    }
    reader.Finish();
    plan.ok = true;
    return plan;
}

QString ReadWholeFile(const QString& path, QByteArray* contents, const std::function<bool()>& cancelled)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Refusal(path, QStringLiteral("there is no such file"));
    // A FIFO would block the reading, a device never end.
    if (!info.isFile())
        return Refusal(path, QStringLiteral("it is not a regular file"));
    // kLargestFile >> 20 turns its bytes into whole megabytes for the message.
    if (info.size() > kLargestFile)
        return Refusal(path, QStringLiteral("it is larger than %1 MB").arg(kLargestFile >> 20));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Refusal(path, file.errorString());
    // Without a cancel callback, the file is read in one call.
    if (!cancelled) {
        *contents = file.readAll();
        return {};
    }
    // In parts, for a window closed meanwhile.
    constexpr qint64 kPart = 8 << 20;
    contents->clear();
    contents->reserve(info.size());
    while (!file.atEnd()) {
        if (cancelled())
            return Refusal(path, QStringLiteral("its reading was cancelled"));
        const QByteArray part = file.read(kPart);
        // An empty part means a read error when the file reports one, and otherwise the end.
        if (part.isEmpty() && file.error() != QFileDevice::NoError)
            return Refusal(path, file.errorString());
        if (part.isEmpty())
            break;
        contents->append(part);
    }
    return {};
}

ImportPlan ReadICalendarFile(const QString& path, const ExpansionRange& range, const QTimeZone& local,
                             const ImportLimits& limits)
{
    QByteArray contents;
    if (const QString problem = ReadWholeFile(path, &contents); !problem.isEmpty()) {
        ImportPlan plan;
        plan.error = problem;
        return plan;
    }
    return ReadICalendar(contents, path, range, local, limits);
}

QString RefusalAtSight(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Refusal(path, QStringLiteral("there is no such file"));
    if (!info.isFile())
        return Refusal(path, QStringLiteral("it is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Refusal(path, file.errorString());
    QByteArray text;
    // Only the first 4096 bytes are judged, enough for the byte-order mark, the UTF-16 test and
    // BEGIN:VCALENDAR.
    const QByteArray start = file.read(4096);
    const QString problem = CheckText(start, &text);
    // A NUL past the first bytes is found when the whole file is read.
    return problem.isEmpty() ? QString() : Refusal(path, problem);
}

namespace {

// In milliseconds: both the busy timeout and the cap that OnBusy applies.
constexpr int kLockWait = 10000;

// The wait for another program's lock on the planner file, asking the
// caller on each step whether to go on: a window being closed must not sit
// out the whole wait.
struct LockWait {
    // A reference to the caller's function, so LockWait must not outlive the argument it was built
    // from.
    const std::function<bool()>& keepWaiting;
    QElapsedTimer waited;

    // SQLite calls this with count 0 at the start of each wait; returning 0 gives up with the file
    // busy, and returning 1 retries after a 10 ms sleep.
    static int OnBusy(void* self, int count)
    {
        auto* wait = static_cast<LockWait*>(self);
        if (count == 0)
            wait->waited.start();
        if (wait->waited.elapsed() >= kLockWait || !wait->keepWaiting())
            return 0;
        sqlite3_sleep(10);
        return 1;
    }
};

// The plan's notes that can land, by day, in file order within each day.
std::map<QDate, std::vector<const HourNote*>> NotesByDay(const ImportPlan& plan)
{
    // Days that are invalid, slots outside 1 to kHourSlotCount and empty texts are dropped;
    // std::map orders the days from earliest.
    std::map<QDate, std::vector<const HourNote*>> byDay;
    for (const HourNote& note : plan.notes) {
        if (note.day.isValid() && note.slot >= 1 && note.slot <= kHourSlotCount && !note.text.isEmpty())
            byDay[note.day].push_back(&note);
    }
    return byDay;
}

// Merges one day's notes into its hours; true when the day changes.
bool MergeDay(DayRecord& day, const std::vector<const HourNote*>& notes, MergeOutcome& outcome)
{
    bool changed = false;
    for (const HourNote* note : notes) {
        // Slots are 1-based, the hours array 0-based.
        HourEntry& hour = day.hours[note->slot - 1];
        if (NoteHolds(hour.text, note->text)) {
            // An alarm the file gives later is not lost.
            if (note->alarm && !hour.alarm) {
                hour.alarm = true;
                ++outcome.alarmsTicked;
                changed = true;
            }
            outcome.held.push_back(QStringLiteral("%1 %2: already in the note")
                                          .arg(day.day.toString(Qt::ISODate), HourSlotAt(note->slot).caption));
            continue;
        }
        // New text is joined onto the hour's text, and its alarm only ever ticks an hour, never
        // clears one.
        hour.text = NoteJoined(hour.text, note->text);
        if (note->alarm)
            hour.alarm = true;
        outcome.added.push_back(*note);
        changed = true;
    }
    return changed;
}

}  // namespace

MergeOutcome MergeIntoPlanner(const QString& databasePath, const ImportPlan& plan, bool write,
                              const std::function<bool()>& keepWaiting)
{
    MergeOutcome outcome;
    outcome.skipped = plan.skipped;
    outcome.notUtf8 = plan.notUtf8;
    LockWait wait{keepWaiting, {}};
    const std::map<QDate, std::vector<const HourNote*>> byDay = NotesByDay(plan);

    // A preview of a missing file opens nothing, and every day then reads as empty.
    const bool exists = QFileInfo(databasePath).isFile();
    try {
        SqliteDb db;
        std::unique_ptr<DayStore> store;
        std::optional<Transaction> transaction;
        if (exists || write) {
            db = SqliteDb(databasePath, write ? SqliteDb::Mode::ReadWrite : SqliteDb::Mode::ReadOnly);
            db.SetBusyTimeout(kLockWait);
            if (keepWaiting)
                sqlite3_busy_handler(db.Handle(), &LockWait::OnBusy, &wait);
            if (write) {
                db.RequireUndamaged();
                transaction.emplace(db);
            }
            store = std::make_unique<DayStore>(db);
        }
        for (const auto& [day, notes] : byDay) {
            // Without a store, each day starts from a record with no hours filled.
            const DayRecord read = store ? store->Read(day) : DayRecord{day, false, {}, {}};
            // The record as read is kept unchanged, so Write receives both the old and the new
            // state.
            DayRecord merged = read;
            // A day that the notes leave unchanged is neither counted nor written.
            if (!MergeDay(merged, notes, outcome))
                continue;
            ++outcome.days;
            if (write)
                store->Write(read, merged);
        }
        // The statements let go of the file before the commit.
        store.reset();
        // Only a writing merge has a transaction; an exception thrown before this line means
        // Commit is never reached.
        if (transaction)
            transaction->Commit();
    } catch (const DatabaseError& error) {
        // Counts gathered before the failure are cleared, so the error goes out alone.
        outcome = {};
        outcome.error = QStringLiteral("Cannot import into \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(databasePath), QString::fromUtf8(error.what()));
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

std::vector<QString> GroupedSkips(const MergeOutcome& outcome)
{
    std::vector<QString> grouped = outcome.skipped;
    // One held text is listed as it is; with three, a single line reads "3 occurrences already in
    // their notes", %L1 grouping digits by the locale.
    if (outcome.held.size() <= 1)
        grouped.insert(grouped.end(), outcome.held.begin(), outcome.held.end());
    else
        grouped.push_back(QStringLiteral("%L1 occurrences already in their notes").arg(outcome.held.size()));
    return grouped;
}

qsizetype SkippedCount(const MergeOutcome& outcome)
{
    return qsizetype(outcome.skipped.size() + outcome.held.size());
}

QString NotUtf8Notice(int events)
{
    // Zero or a negative count gives an empty string, which ImportReport uses to leave the notice
    // out.
    if (events <= 0)
        return {};
    return events == 1 ? QStringLiteral("1 event had text that is not UTF-8")
                       : QStringLiteral("%L1 events had text that is not UTF-8").arg(events);
}

QString ImportReport(const MergeOutcome& outcome, const QString& fileName)
{
    // With 5 added over 2 days, 1 skipped and 2 held, this reads "Imported 5 notes into 2 days
    // from F. Skipped: 3."
    QString report = QStringLiteral("Imported %1 notes into %2 days from %3.")
                         .arg(outcome.added.size())
                         .arg(outcome.days)
                         .arg(QDir::toNativeSeparators(fileName));
    if (SkippedCount(outcome) > 0)
        report += QStringLiteral(" Skipped: %1.").arg(SkippedCount(outcome));
    if (outcome.alarmsTicked > 0)
        report += QStringLiteral(" Alarms ticked for %1 notes held already.").arg(outcome.alarmsTicked);
    if (!NotUtf8Notice(outcome.notUtf8).isEmpty())
        report += ' ' + NotUtf8Notice(outcome.notUtf8) + '.';
    return report;
}
