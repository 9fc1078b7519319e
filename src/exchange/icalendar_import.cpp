/*
 * Turns iCalendar text into a plan of hour notes and merges that plan into the planner database.
 * Reading goes from the file to the text to a Reader. The Reader walks each VEVENT, turns its
 * text, start and alarm into HourNote entries in local time, expands RRULE and RDATE recurrences
 * inside an ExpansionRange, and lists what it skipped. Any event that cannot be read refuses the
 * whole file. A file holding exactly one calendar is first cut into single events, so libical
 * parses each one alone. MergeIntoPlanner groups the notes by day and appends each to its hour's
 * text unless the text is already there; when writing, it updates or inserts one row per changed
 * day inside one transaction.
 */
#include "exchange/icalendar_import.h"

#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/day_record.h"
#include "store/hour_slot.h"

#include <libical/ical.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace {

// Past these an input is taken for hostile rather than for a calendar.
constexpr qint64 kLargestFile = 256LL * 1024 * 1024;
// kMostSteps counts per RRULE; Expand starts the count again for each rule.
constexpr int kMostSteps = 200000;

// Lets a unique_ptr free a parsed component with libical's own free call, so every return in
// ReadICalendar releases the tree.
struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// CRLF is replaced before a lone CR, so "\r\n" becomes one newline rather than two.
QString Normalised(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}

// Returns the first non-blank line, trimmed, or an empty string when every line is blank.
QString FirstLine(const QString& text)
{
    for (const QString& line : Normalised(text).split('\n')) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return {};
}

// Only SUMMARY and DESCRIPTION are asked for; any other kind is read as a description. A missing
// property or missing text gives an empty string.
QString PropertyText(icalcomponent* event, icalproperty_kind kind)
{
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (!property)
        return {};
    const char* text = kind == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(property)
                                                     : icalproperty_get_description(property);
    return text ? QString::fromUtf8(text) : QString();
}

// SUMMARY, then DESCRIPTION below it when it adds something; a DESCRIPTION
// that begins with the SUMMARY (as this program exports a note of several
// lines) stands for both.
QString EventText(icalcomponent* event)
{
    const QString summary = Normalised(PropertyText(event, ICAL_SUMMARY_PROPERTY)).trimmed();
    QString description = Normalised(PropertyText(event, ICAL_DESCRIPTION_PROPERTY));
    // Only trailing newlines and spaces are cut, so the description keeps its leading indent and
    // its inner lines.
    while (description.endsWith('\n') || description.endsWith(' '))
        description.chop(1);
    QString text;
    // With SUMMARY "Dentist" and DESCRIPTION "Dentist\nBring card", the description begins with
    // the summary and stands alone. With DESCRIPTION "Bring card" the text becomes "Dentist\nBring
    // card".
    if (description.trimmed().isEmpty() || description.trimmed() == summary)
        text = summary;
    else if (summary.isEmpty() || FirstLine(description) == summary)
        text = description;
    else
        text = summary + '\n' + description;
    // Notes are stored with CRLF line ends, so the LF left by Normalised is widened here.
    text.replace('\n', QLatin1String("\r\n"));
    return text;
}

// Gives a 12-hour caption: hour 0, minute 0 gives "12:00am", and hour 13, minute 5 gives "1:05pm".
QString Caption(int hour, int minute)
{
    return QStringLiteral("%1:%2%3")
        .arg(hour % 12 == 0 ? 12 : hour % 12)
        .arg(minute, 2, 10, QChar('0'))
        .arg(hour < 12 ? "am" : "pm");
}

// Names an event in messages by its summary's first line, cut to 60 characters, or as "An event"
// when it has none.
QString Described(icalcomponent* event)
{
    const QString summary = FirstLine(PropertyText(event, ICAL_SUMMARY_PROPERTY));
    return summary.isEmpty() ? QStringLiteral("An event") : QStringLiteral("\"%1\"").arg(summary.left(60));
}

// The calendar's own VTIMEZONE for the TZID is tried first, then libical's built-in zone of that
// name. The result is null when there is no TZID or when neither source knows the zone.
icaltimezone* ZoneOf(icalproperty* property, icalcomponent* calendar)
{
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!parameter)
        return nullptr;
    const char* tzid = icalparameter_get_tzid(parameter);
    if (!tzid)
        return nullptr;
    if (icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid))
        return zone;
    return icaltimezone_get_builtin_timezone(tzid);
}

// Dates and UTC times keep no zone. A floating time takes the zone only when one was found;
// otherwise it stays floating.
icaltimetype InZone(icaltimetype time, icaltimezone* zone)
{
    if (!time.is_date && !icaltime_is_utc(time) && zone)
        time.zone = zone;
    return time;
}

// Holds the reading state: the range and the local zone to convert into, the plan being filled,
// and the calendar being read. ZoneOf needs that calendar to find VTIMEZONEs, so ReadCalendar sets
// it before any event is read.
struct Reader {
    const ExpansionRange& range;
    const QTimeZone& local;
    ImportPlan& plan;
    icalcomponent* calendar = nullptr;
    // The same zone as libical knows it, which converts many times faster
    // than a QTimeZone; null when libical does not know it.
    icaltimezone* localZone = nullptr;

    Reader(const ExpansionRange& range, const QTimeZone& local, ImportPlan& plan)
        : range(range), local(local), plan(plan)
    {
        // An invalid or unknown local zone leaves localZone null, so LocalMoment then takes the
        // QTimeZone path.
        const QByteArray id = local.isValid() ? local.id() : QByteArray();
        if (id == "UTC" || id == "Etc/UTC")
            localZone = icaltimezone_get_utc_timezone();
        else if (!id.isEmpty())
            localZone = icaltimezone_get_builtin_timezone(id.constData());
    }

    // Where a moment lands in this computer's local time.
    QDateTime LocalMoment(const icaltimetype& time) const
    {
        // This is the fast path: libical converts the time to the local zone, and its wall-clock
        // fields are used as they are.
        if ((time.zone || icaltime_is_utc(time)) && localZone) {
            const icaltimetype there = icaltime_convert_to_zone(time, localZone);
            return QDateTime(QDate(there.year, there.month, there.day), QTime(there.hour, there.minute, there.second));
        }
        // Without a libical zone, the time goes through seconds since the epoch into the
        // QTimeZone, or into the system's local time when that zone is invalid.
        if (time.zone || icaltime_is_utc(time)) {
            const icaltimezone* zone = time.zone ? time.zone : icaltimezone_get_utc_timezone();
            const time_t seconds = icaltime_as_timet_with_zone(time, zone);
            return local.isValid() ? QDateTime::fromSecsSinceEpoch(qint64(seconds), local)
                                   : QDateTime::fromSecsSinceEpoch(qint64(seconds));
        }
        // A floating time has no zone, so it is taken unchanged as local wall-clock time.
        return QDateTime(QDate(time.year, time.month, time.day), QTime(time.hour, time.minute, time.second));
    }

    // A date-only start fills hour slot 1 on each of allDays days. A timed start goes to slot
    // hour+1, so 00:xx is slot 1 and 23:xx is slot 24.
    void Land(const icaltimetype& start, int allDays, const QString& text, bool alarm)
    {
        if (start.is_date) {
            const QDate first(start.year, start.month, start.day);
            for (int i = 0; i < allDays; ++i)
                plan.notes.push_back({first.addDays(i), 1, text, alarm});
            return;
        }
        const QDateTime moment = LocalMoment(start);
        const QTime time = moment.time();
        QString landed = text;
        // A start off the hour keeps its minutes in a caption before the text: 9:30 lands in slot
        // 10 as "9:30am Text". Seconds alone also bring the caption.
        if (time.minute() != 0 || time.second() != 0)
            landed = Caption(time.hour(), time.minute()) + ' ' + text;
        plan.notes.push_back({moment.date(), time.hour() + 1, landed, alarm});
    }

    // Returns the first problem with the event, or nothing once it landed.
    QString ReadEvent(icalcomponent* event)
    {
        // libical records parse errors as X-LIC-ERROR properties. The first one refuses the event,
        // hence the return inside the loop.
        for (icalproperty* error = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); error;
             error = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
            const char* text = icalproperty_get_xlicerror(error);
            return QStringLiteral("%1 cannot be read: %2").arg(Described(event), QString::fromUtf8(text ? text : "?"));
        }
        icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        if (!startProperty)
            return QStringLiteral("%1 has no start (DTSTART)").arg(Described(event));
        const icaltimetype start = InZone(icalproperty_get_dtstart(startProperty), ZoneOf(startProperty, calendar));
        // A null or invalid start, or one whose fields do not make a real date, refuses the whole
        // file.
        if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)
            || !QDate(start.year, start.month, start.day).isValid())
            return QStringLiteral("%1 has a start that cannot be read").arg(Described(event));

        const QString text = EventText(event);
        // An event with no text is not a refusal; it is listed as skipped under its local date.
        if (text.isEmpty()) {
            const QString day = LocalMoment(start).date().toString(Qt::ISODate);
            plan.skipped.push_back(QStringLiteral("An event on %1: no text").arg(day));
            return {};
        }
        // Any VALARM in the event sets the alarm flag; the alarm's trigger time is not used.
        const bool alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT) != nullptr;

        // Only all-day events span several days; a timed event lands in one hour whatever its end.
        int allDays = 1;
        if (start.is_date) {
            icaltimetype end = icaltime_null_time();
            if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY))
                end = icalproperty_get_dtend(endProperty);
            else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY))
                end = icaltime_add(start, icalproperty_get_duration(duration));
            if (!icaltime_is_null_time(end)) {
                // DTEND is exclusive, so a date event from the 3rd to the 5th covers 2 days. A
                // zero or negative span gives 1, a span over 366 is cut to 366, and no end keeps
                // 1.
                const qint64 days =
                    QDate(start.year, start.month, start.day).daysTo(QDate(end.year, end.month, end.day));
                allDays = int(std::clamp<qint64>(days, 1, 366));
            }
        }

        const bool recurs = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)
            || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
        if (!recurs) {
            Land(start, allDays, text, alarm);
            return {};
        }
        return Expand(event, start, allDays, text, alarm);
    }

    // Date values are compared as they stand; timed values are compared by their local date.
    bool InRange(const icaltimetype& time) const
    {
        const QDate day = time.is_date ? QDate(time.year, time.month, time.day) : LocalMoment(time).date();
        return day >= range.first && day <= range.last;
    }

    QString Expand(icalcomponent* event, const icaltimetype& start, int allDays, const QString& text, bool alarm)
    {
        std::vector<icaltimetype> occurrences;
        bool tooMany = false;
        // A day beyond the range on either side, for the zones between.
        const QDate stopDay = range.last.addDays(2);
        for (icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); rule;
             rule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
            // Each RRULE is iterated from the event's own start.
            icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, start);
            if (!iterator)
                return QStringLiteral("%1 repeats by a rule that cannot be read").arg(Described(event));
            int steps = 0;
            // The loop ends at the iterator's null time, at the first occurrence past stopDay, or
            // once kMostSteps is passed for this rule.
            for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
                 next = icalrecur_iterator_next(iterator)) {
                if (QDate(next.year, next.month, next.day) > stopDay)
                    break;
                if (++steps > kMostSteps) {
                    tooMany = true;
                    break;
                }
                // Occurrences take the start's date-ness and zone, so LocalMoment and InRange read
                // them the same way as the start.
                next.is_date = start.is_date;
                next.zone = start.zone;
                occurrences.push_back(next);
            }
            icalrecur_iterator_free(iterator);
        }
        // When there are only RDATEs, no iterator yields the start, so it is added here.
        if (!icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY))
            occurrences.push_back(start);
        for (icalproperty* rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); rdate;
             rdate = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
            // An RDATE may be a single time or a period; a period contributes its start.
            icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
            if (!icaltime_is_null_time(time))
                occurrences.push_back(InZone(time, ZoneOf(rdate, calendar)));
        }
        std::vector<icaltimetype> excluded;
        for (icalproperty* exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); exdate;
             exdate = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
            excluded.push_back(InZone(icalproperty_get_exdate(exdate), ZoneOf(exdate, calendar)));

        QSet<QString> landed;
        for (const icaltimetype& occurrence : occurrences) {
            bool isExcluded = false;
            for (const icaltimetype& exclusion : excluded) {
                // A date-only EXDATE drops every occurrence on that calendar date; a timed EXDATE
                // drops only an occurrence that compares equal to it.
                if (exclusion.is_date ? (exclusion.year == occurrence.year && exclusion.month == occurrence.month
                                         && exclusion.day == occurrence.day)
                                      : icaltime_compare(exclusion, occurrence) == 0) {
                    isExcluded = true;
                    break;
                }
            }
            if (isExcluded || !InRange(occurrence))
                continue;
            // An RDATE that repeats a rule's date is one occurrence.
            const QString key = QString::fromLatin1(icaltime_as_ical_string(occurrence));
            if (landed.contains(key))
                continue;
            landed.insert(key);
            Land(occurrence, allDays, text, alarm);
        }
        // At the cap, the occurrences found so far still land, and the event is listed as skipped
        // past that count.
        if (tooMany)
            plan.skipped.push_back(
                QStringLiteral("%1: occurrences past the %2th").arg(Described(event)).arg(kMostSteps));
        return {};
    }

    // Reads one VCALENDAR. A calendar-level parse error refuses it, each VEVENT is read in order
    // until the first problem, and other component kinds are only counted and reported once per
    // kind.
    QString ReadCalendar(icalcomponent* root)
    {
        calendar = root;
        for (icalproperty* error = icalcomponent_get_first_property(root, ICAL_XLICERROR_PROPERTY); error;
             error = icalcomponent_get_next_property(root, ICAL_XLICERROR_PROPERTY)) {
            const char* text = icalproperty_get_xlicerror(error);
            return QString::fromUtf8(text ? text : "?");
        }
        // The counts are for VTODO, VJOURNAL and VFREEBUSY, in the same order as the names below.
        int skippedKinds[3] = {0, 0, 0};
        for (icalcomponent* part = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); part;
             part = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
            switch (icalcomponent_isa(part)) {
            case ICAL_VEVENT_COMPONENT:
                if (const QString problem = ReadEvent(part); !problem.isEmpty())
                    return problem;
                break;
            case ICAL_VTODO_COMPONENT:
                ++skippedKinds[0];
                break;
            case ICAL_VJOURNAL_COMPONENT:
                ++skippedKinds[1];
                break;
            case ICAL_VFREEBUSY_COMPONENT:
                ++skippedKinds[2];
                break;
            default:
                break;
            }
        }
        const char* names[3] = {"to-do (VTODO)", "journal entry (VJOURNAL)", "free/busy time (VFREEBUSY)"};
        for (int i = 0; i < 3; ++i) {
            if (skippedKinds[i] > 0)
                plan.skipped.push_back(QStringLiteral("%1 %2: not an event").arg(skippedKinds[i]).arg(names[i]));
        }
        return {};
    }
};

// Each member is its own QByteArray copy, so each piece ends in the NUL that libical's string
// parser reads up to.
struct Pieces {
    QByteArray skeleton;              // the calendar without its events
    std::vector<QByteArray> events;  // each VEVENT, BEGIN to END
};

// Cuts each VEVENT out of a file of one calendar, so that libical parses it
// alone: a calendar parsed whole takes time that grows faster than its size
// (three times as long at 36,500 events). Nothing when the file is not that
// simple; it is then parsed whole.
std::optional<Pieces> SplitEvents(const QByteArray& text)
{
    Pieces pieces;
    // calendars counts BEGIN:VCALENDAR lines outside events; the split is used only when exactly
    // one is found.
    int calendars = 0;
    qsizetype eventStart = -1;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = text.indexOf('\n', at);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        // Lines are cut at LF and a trailing CR is dropped, so CRLF and LF files split alike.
        // Folded continuation lines stay inside their event, because only exact BEGIN and END
        // lines are matched.
        QByteArrayView line(text.constData() + at, (end < 0 ? text.size() : end) - at);
        if (line.endsWith('\r'))
            line.chop(1);
        if (eventStart < 0) {
            if (line.compare("BEGIN:VCALENDAR", Qt::CaseInsensitive) == 0)
                ++calendars;
            // Lines inside an event are not copied to the skeleton. The whole block, END line
            // included, is cut out at END:VEVENT.
            if (line.compare("BEGIN:VEVENT", Qt::CaseInsensitive) == 0)
                eventStart = at;
            else
                pieces.skeleton.append(text.constData() + at, next - at);
        } else if (line.compare("END:VEVENT", Qt::CaseInsensitive) == 0) {
            pieces.events.push_back(text.mid(eventStart, next - eventStart));
            eventStart = -1;
        }
        at = next;
    }
    // An unclosed event, or zero or several calendars, gives nothing, and the caller then parses
    // the text whole.
    if (eventStart >= 0 || calendars != 1)
        return std::nullopt;
    return pieces;
}

}  // namespace

// Covers one year before today through two years after, both ends included by InRange.
ExpansionRange DefaultExpansionRange(const QDate& today)
{
    return {today.addYears(-1), today.addYears(2)};
}

ImportPlan ReadICalendar(const QByteArray& text, const QString& fileName, const ExpansionRange& range,
                         const QTimeZone& local)
{
    // libical then reports errors instead of aborting, and the checks below rely on that.
    icalerror_set_errors_are_fatal(0);
    ImportPlan plan;
    const QString shown = QDir::toNativeSeparators(fileName);
    // refuse clears anything already planned, so a refused file never returns partial notes.
    const auto refuse = [&](const QString& problem) {
        plan = {};
        plan.error = QStringLiteral("\"%1\" cannot be imported: %2.").arg(shown, problem);
        return plan;
    };
    // libical reads a string up to its first NUL, which no text file holds.
    if (text.contains('\0'))
        return refuse(QStringLiteral("it is not a text file"));
    if (!text.trimmed().startsWith("BEGIN:VCALENDAR"))
        return refuse(QStringLiteral("it is not an iCalendar file (no BEGIN:VCALENDAR)"));

    Reader reader{range, local, plan};
    if (const std::optional<Pieces> pieces = SplitEvents(text)) {
        // The skeleton keeps the VTIMEZONEs and other calendar parts. reader.calendar stays
        // pointed at it, so each event's TZID is looked up there even though the event is parsed
        // separately.
        Component calendar(icalparser_parse_string(pieces->skeleton.constData()));
        if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
            return refuse(QStringLiteral("it holds no calendar (VCALENDAR)"));
        if (const QString problem = reader.ReadCalendar(calendar.get()); !problem.isEmpty())
            return refuse(problem);
        // Each event is parsed from its own piece and freed after reading. A piece that does not
        // parse to one VEVENT refuses the file.
        for (const QByteArray& piece : pieces->events) {
            Component event(icalparser_parse_string(piece.constData()));
            if (!event || icalcomponent_isa(event.get()) != ICAL_VEVENT_COMPONENT)
                return refuse(QStringLiteral("an event cannot be read"));
            if (const QString problem = reader.ReadEvent(event.get()); !problem.isEmpty())
                return refuse(problem);
        }
        plan.ok = true;
        return plan;
    }

    // In a whole parse the root is either a VCALENDAR or another kind whose VCALENDAR children are
    // read in turn.
    Component root(icalparser_parse_string(text.constData()));
    if (!root)
        return refuse(QStringLiteral("it is not an iCalendar file, or it is cut short"));
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root.get());
    } else {
        for (icalcomponent* part = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); part;
             part = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(part);
    }
    if (calendars.empty())
        return refuse(QStringLiteral("it holds no calendar (VCALENDAR)"));
    for (icalcomponent* calendar : calendars) {
        if (const QString problem = reader.ReadCalendar(calendar); !problem.isEmpty())
            return refuse(problem);
    }
    plan.ok = true;
    return plan;
}

// A missing path, something that is not a file, or a file over kLargestFile is refused before
// reading. The file is then read all at once, so memory is bounded by that size.
ImportPlan ReadICalendarFile(const QString& path, const ExpansionRange& range, const QTimeZone& local)
{
    QFile file(path);
    ImportPlan plan;
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile()) {
        plan.error = QStringLiteral("\"%1\" cannot be imported: there is no such file.").arg(shown);
        return plan;
    }
    if (QFileInfo(path).size() > kLargestFile) {
        plan.error =
            QStringLiteral("\"%1\" cannot be imported: it is larger than %2 MB.").arg(shown).arg(kLargestFile >> 20);
        return plan;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        plan.error = QStringLiteral("\"%1\" cannot be imported: %2.").arg(shown, file.errorString());
        return plan;
    }
    return ReadICalendar(file.readAll(), path, range, local);
}

namespace {

// Whether the note holds the text already as whole lines of its own.
bool Holds(const QString& note, const QString& text)
{
    // Wrapping both in newlines makes "Call" match a line "Call" but not "Call back". Normalising
    // lets CRLF notes match LF text.
    const QString lines = "\n" + Normalised(note) + "\n";
    return lines.contains("\n" + Normalised(text) + "\n");
}

// Adds the text as a new CRLF line, unless the note is empty or already ends with a line break.
QString Appended(const QString& note, const QString& text)
{
    if (note.isEmpty())
        return text;
    if (note.endsWith('\n') || note.endsWith('\r'))
        return note + text;
    return note + QLatin1String("\r\n") + text;
}

}  // namespace

MergeOutcome MergeIntoPlanner(const QString& databasePath, const ImportPlan& plan, bool write)
{
    MergeOutcome outcome;
    outcome.skipped = plan.skipped;
    // Notes with an invalid day, a slot outside 1 to kHourSlotCount, or empty text are dropped
    // without a report. std::map keeps the days in date order.
    std::map<QDate, std::vector<const HourNote*>> byDay;
    for (const HourNote& note : plan.notes) {
        if (note.day.isValid() && note.slot >= 1 && note.slot <= kHourSlotCount && !note.text.isEmpty())
            byDay[note.day].push_back(&note);
    }

    // A dry run against a missing file opens nothing, so every day counts as new.
    const bool exists = QFileInfo(databasePath).isFile();
    try {
        SqliteDb db;
        std::unique_ptr<Transaction> transaction;
        std::unique_ptr<SqliteStatement> find, update, insert;
        if (exists || write) {
            db = SqliteDb(databasePath, write ? SqliteDb::Mode::ReadWrite : SqliteDb::Mode::ReadOnly);
            // Waits up to ten seconds for a lock held by another connection before failing.
            db.SetBusyTimeout(10000);
            if (write) {
                // Writing first refuses a damaged file, and all days are written inside one
                // transaction that is committed at the end.
                db.RequireUndamaged();
                transaction = std::make_unique<Transaction>(db);
            }
            QStringList columns, assignments, marks;
            for (const HourSlot& slot : kHourSlots)
                columns << QuoteIdentifier(slot.textField);
            for (const HourSlot& slot : kHourSlots)
                columns << QuoteIdentifier(slot.alarmField);
            // The numbering differs per statement. UPDATE binds the columns as ?1 to ?n and the
            // rowid as ?n+1. INSERT binds the date as ?1 and the columns as ?2 to ?n+1.
            for (int i = 0; i < columns.size(); ++i) {
                assignments << columns[i] + " = ?" + QString::number(i + 1);
                marks << "?" + QString::number(i + 2);
            }
            const QString table = QuoteIdentifier(kPlannerTable);
            // Only the first row for the date, by rowid, is read and merged into.
            find = std::make_unique<SqliteStatement>(
                db, "SELECT rowid, " + columns.join(", ") + " FROM " + table + " WHERE "
                        + QuoteIdentifier(kDateField) + " = ?1 ORDER BY rowid LIMIT 1");
            if (write) {
                update = std::make_unique<SqliteStatement>(db, "UPDATE " + table + " SET " + assignments.join(", ")
                                                                   + " WHERE rowid = ?"
                                                                   + QString::number(columns.size() + 1));
                insert = std::make_unique<SqliteStatement>(db, "INSERT INTO " + table + " ("
                                                                   + QuoteIdentifier(kDateField) + ", "
                                                                   + columns.join(", ") + ") VALUES (?1, "
                                                                   + marks.join(", ") + ")");
            }
        }

        for (const auto& [day, notes] : byDay) {
            const QString key = day.toString(QStringLiteral("yyyyMMdd"));
            // The values are the hour texts followed by the alarm flags, in the column order
            // above; they stay null for a day with no row.
            QVariant values[2 * kHourSlotCount];
            qint64 rowid = -1;
            if (find) {
                find->Reset();
                find->Bind(1, key);
                if (find->Step()) {
                    rowid = find->ColumnInt64(0);
                    for (int i = 0; i < 2 * kHourSlotCount; ++i)
                        values[i] = find->Column(1 + i);
                }
                // Reset again so the finished read does not keep the statement active during the
                // write.
                find->Reset();
            }
            bool changed = false;
            for (const HourNote* note : notes) {
                QVariant& text = values[note->slot - 1];
                // A value that IsEntry does not accept is treated as an empty hour.
                const QString held = IsEntry(text) ? text.toString() : QString();
                // Text already present is listed as skipped rather than added twice, so importing
                // the same file again adds nothing.
                if (Holds(held, note->text)) {
                    outcome.skipped.push_back(QStringLiteral("%1 %2: already in the note")
                                                  .arg(day.toString(Qt::ISODate), HourSlotAt(note->slot).caption));
                    continue;
                }
                text = Appended(held, note->text);
                // An alarm can only turn the flag on; a note without one leaves the stored flag as
                // it was.
                if (note->alarm)
                    values[kHourSlotCount + note->slot - 1] = 1;
                outcome.added.push_back(*note);
                changed = true;
            }
            if (!changed)
                continue;
            // days counts days that got at least one note, in dry runs too.
            ++outcome.days;
            if (!write)
                continue;
            SqliteStatement& statement = rowid >= 0 ? *update : *insert;
            statement.Reset();
            // The offset is 1 for UPDATE, and 2 for INSERT, where ?1 is taken by the date key.
            const int offset = rowid >= 0 ? 1 : 2;
            for (int i = 0; i < 2 * kHourSlotCount; ++i)
                statement.Bind(offset + i, values[i]);
            // The last bind is the rowid at ?n+1 for UPDATE, or the yyyyMMdd key at ?1 for INSERT.
            statement.Bind(rowid >= 0 ? 2 * kHourSlotCount + 1 : 1, rowid >= 0 ? QVariant(rowid) : QVariant(key));
            // Steps until the statement is done; these statements return no rows.
            while (statement.Step()) {
            }
            statement.Reset();
        }
        // The statements are released before the commit and before db leaves scope.
        find.reset();
        update.reset();
        insert.reset();
        if (transaction)
            transaction->Commit();
    } catch (const RecordsetError& error) {
        outcome = {};
        outcome.error = QStringLiteral("Cannot import into \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(databasePath), QString::fromUtf8(error.what()));
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

// Counts notes added, not events: one all-day event over three days adds three notes on three
// days.
QString ImportReport(const MergeOutcome& outcome, const QString& fileName)
{
    QString report = QStringLiteral("Imported %1 notes into %2 days from %3.")
                         .arg(outcome.added.size())
                         .arg(outcome.days)
                         .arg(QDir::toNativeSeparators(fileName));
    if (!outcome.skipped.empty())
        report += QStringLiteral(" Skipped: %1.").arg(outcome.skipped.size());
    return report;
}
