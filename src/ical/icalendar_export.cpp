#include "ical/icalendar_export.h"

#include "ical/note_uid.h"

#include "ical/ical_time.h"

#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "store/note_text.h"
#include "store/note_walk.h"
#include "system/output_file.h"
#include "system/product.h"

#include <libical/ical.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>

#include <memory>

namespace {

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

void AppendOwned(QByteArray& out, char* text)
{
    out.append(text);
    std::free(text);
}

// Without the characters text may not hold in iCalendar: the controls but
// tab and line ends, and DEL. Written raw they break other readers.
QString Printable(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        const char16_t code = c.unicode();
        if ((code >= 0x20 && code != 0x7F) || code == '\t' || code == '\r' || code == '\n')
            kept.append(c);
    }
    return kept;
}

QStringList NoteLines(const QString& text)
{
    QString normal = Printable(text);
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace('\r', '\n');
    return normal.split('\n');
}

icaltimetype WallTime(const QDate& day, int hour)
{
    icaltimetype time = icaltime_null_time();
    time.year = day.year();
    time.month = day.month();
    time.day = day.day();
    time.hour = hour;
    time.is_date = 0;
    return time;
}

}  // namespace

std::vector<HourNote> ReadPlannerNotes(const QString& databasePath)
{
    SqliteDb db(databasePath, SqliteDb::Mode::ReadOnly);
    // A note of blanks only would make an event without a summary.
    NoteWalk walk(db, [](std::string_view note) { return !NoteIsBlank(note); });
    std::vector<HourNote> notes;
    while (walk.Next()) {
        for (const HourSlot& hour : kHourSlots) {
            if (walk.Hours() & (qint64(1) << (hour.slot - 1)))
                notes.push_back({walk.Day(), hour.slot, walk.Note(hour.slot), walk.Alarm(hour.slot)});
        }
    }
    return notes;
}

QByteArray LocalZoneId()
{
    return QTimeZone::systemTimeZoneId();
}

namespace {

// The zone the events are written in.
struct EventZone {
    QByteArray id;
    icaltimezone* zone = nullptr;
    // Its definition, written once before the events; null for UTC and for
    // floating time.
    Component definition;
    bool inUtc = false;
};

EventZone ZoneNamed(const QByteArray& zoneId)
{
    EventZone zone;
    zone.id = zoneId;
    if (zoneId.isEmpty())
        return zone;
    if (zoneId == "UTC" || zoneId == "Etc/UTC") {
        zone.inUtc = true;
    } else if ((zone.zone = icaltimezone_get_builtin_timezone(zoneId.constData()))) {
        if (icalcomponent* definition = icaltimezone_get_component(zone.zone)) {
            // The zone's own name as TZID rather than libical's prefixed
            // one, since that is what other calendars look up.
            zone.definition.reset(icalcomponent_new_clone(definition));
            if (icalproperty* tzid = icalcomponent_get_first_property(zone.definition.get(), ICAL_TZID_PROPERTY))
                icalproperty_set_tzid(tzid, zoneId.constData());
        }
    }
    return zone;
}

void AppendCalendarHead(QByteArray& out, const EventZone& zone)
{
    out.append("BEGIN:VCALENDAR\r\n");
    icalproperty* version = icalproperty_new_version("2.0");
    AppendOwned(out, icalproperty_as_ical_string_r(version));
    icalproperty_free(version);
    const QByteArray prodId = QByteArray("-//Quorvale//") + kProductTitle + "//EN";
    icalproperty* prodid = icalproperty_new_prodid(prodId.constData());
    AppendOwned(out, icalproperty_as_ical_string_r(prodid));
    icalproperty_free(prodid);
    if (zone.definition)
        AppendOwned(out, icalcomponent_as_ical_string_r(zone.definition.get()));
}

// A note as an event's texts: its first line that is not blank as the
// summary, and the whole note as the description where it says more.
struct EventText {
    QString summary;
    QString description;
};

EventText EventTextOf(const QString& note)
{
    const QStringList lines = NoteLines(note);
    EventText text;
    for (const QString& line : lines) {
        if (!line.trimmed().isEmpty()) {
            text.summary = line.trimmed();
            break;
        }
    }
    const QString whole = lines.join('\n');
    QString bare = whole;
    while (bare.endsWith('\n'))
        bare.chop(1);
    // A note ending in line breaks is still one line; one with blanks at an
    // end, or several lines, is kept whole as the description.
    if (bare != text.summary)
        text.description = whole;
    return text;
}

// DTSTART and DTEND of the hour the note belongs to.
void AddHourTimes(icalcomponent* event, const HourNote& note, const EventZone& zone)
{
    const int hour = note.slot - 1;
    icaltimetype start = WallTime(note.day, hour);
    icaltimetype end = WallTime(note.day.addDays(hour == 23 ? 1 : 0), (hour + 1) % 24);
    // An hour the clock skips has no time of its own: it is written at the
    // instant it would have begun, as the clock then shows it; the UID still
    // names the hour.
    if (zone.definition && InGap(WallSeconds(start), zone.zone)) {
        const qint64 instant = InstantOf(WallSeconds(start), zone.zone);
        start = ::WallTime(instant + OffsetAt(zone.zone, instant), start);
        end = ::WallTime(WallSeconds(start) + 3600, start);
    }
    if (zone.inUtc) {
        start.zone = icaltimezone_get_utc_timezone();
        end.zone = start.zone;
    }
    icalproperty* dtstart = icalproperty_new_dtstart(start);
    icalproperty* dtend = icalproperty_new_dtend(end);
    if (zone.definition) {
        icalproperty_add_parameter(dtstart, icalparameter_new_tzid(zone.id.constData()));
        icalproperty_add_parameter(dtend, icalparameter_new_tzid(zone.id.constData()));
    }
    icalcomponent_add_property(event, dtstart);
    icalcomponent_add_property(event, dtend);
}

// A reminder shown at the start of the hour.
void AddAlarm(icalcomponent* event, const QByteArray& summary)
{
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icaltriggertype trigger{};
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_property(alarm, icalproperty_new_description(summary.constData()));
    icalcomponent_add_component(event, alarm);
}

// The note's summary and description in place of the event's.
void SetEventText(icalcomponent* event, const EventText& text)
{
    for (icalproperty_kind kind : {ICAL_SUMMARY_PROPERTY, ICAL_DESCRIPTION_PROPERTY}) {
        while (icalproperty* old = icalcomponent_get_first_property(event, kind)) {
            icalcomponent_remove_property(event, old);
            icalproperty_free(old);
        }
    }
    const QByteArray summary = text.summary.toUtf8();
    icalcomponent_add_property(event, icalproperty_new_summary(summary.constData()));
    if (!text.description.isNull()) {
        const QByteArray description = text.description.toUtf8();
        icalcomponent_add_property(event, icalproperty_new_description(description.constData()));
    }
}

// The note's VEVENT; nothing for a note of blanks only.
void AppendEvent(QByteArray& out, const HourNote& note, const EventZone& zone, const icaltimetype& dtstamp,
                 const QByteArray& uid)
{
    const EventText text = EventTextOf(note.text);
    if (text.summary.isEmpty())
        return;
    Component event(icalcomponent_new_vevent());
    icalcomponent_add_property(event.get(), icalproperty_new_uid(uid.constData()));
    icalcomponent_add_property(event.get(), icalproperty_new_dtstamp(dtstamp));
    AddHourTimes(event.get(), note, zone);
    SetEventText(event.get(), text);
    if (note.alarm)
        AddAlarm(event.get(), text.summary.toUtf8());
    AppendOwned(out, icalcomponent_as_ical_string_r(event.get()));
}

icaltimetype StampOf(const QDateTime& stamp)
{
    return icaltime_from_timet_with_zone(time_t(stamp.toUTC().toSecsSinceEpoch()), 0,
                                         icaltimezone_get_utc_timezone());
}

}  // namespace

QByteArray WriteICalendar(const std::vector<HourNote>& notes, const QDateTime& stamp, const QByteArray& zoneId)
{
    icalerror_set_errors_are_fatal(0);
    const EventZone zone = ZoneNamed(zoneId);
    QByteArray out;
    out.reserve(int(notes.size()) * 260 + 4096);
    AppendCalendarHead(out, zone);
    const icaltimetype dtstamp = StampOf(stamp);
    for (const HourNote& note : notes)
        AppendEvent(out, note, zone, dtstamp, NoteUid(note.day, note.slot));
    out.append("END:VCALENDAR\r\n");
    return out;
}

QByteArray WriteNoteResource(const HourNote& note, const QByteArray& uid, const QDateTime& stamp,
                             const QByteArray& zoneId)
{
    icalerror_set_errors_are_fatal(0);
    const EventZone zone = ZoneNamed(zoneId);
    QByteArray out;
    AppendCalendarHead(out, zone);
    AppendEvent(out, note, zone, StampOf(stamp), uid);
    out.append("END:VCALENDAR\r\n");
    return out;
}

namespace {

// The event a resource is about: the one that is not a moved instance.
icalcomponent* MainEvent(icalcomponent* calendar)
{
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        if (!icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY))
            return event;
    }
    return nullptr;
}

void SetAlarm(icalcomponent* event, bool alarm, const QString& summary)
{
    const bool rings = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT) != nullptr;
    if (alarm && !rings)
        AddAlarm(event, summary.toUtf8());
    if (alarm)
        return;
    while (icalcomponent* old = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT)) {
        icalcomponent_remove_component(event, old);
        icalcomponent_free(old);
    }
}

// libical writes a UTC time that came with a TZID (Etc/UTC, say) as the
// TZID and a "Z" both, which other calendars refuse: the time alone says it.
void DropUtcZoneNames(icalcomponent* event)
{
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
        icalvalue* value = icalproperty_get_value(property);
        if (!tzid || !value || icalvalue_isa(value) != ICAL_DATETIME_VALUE)
            continue;
        if (icaltime_is_utc(icalvalue_get_datetime(value)))
            icalproperty_remove_parameter_by_kind(property, ICAL_TZID_PARAMETER);
    }
}

}  // namespace

QByteArray RewriteNoteResource(const QByteArray& resource, const QString& text, bool alarm, const QDateTime& stamp)
{
    icalerror_set_errors_are_fatal(0);
    const EventText eventText = EventTextOf(text);
    Component calendar(icalparser_parse_string(resource.constData()));
    if (!calendar || eventText.summary.isEmpty() || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
        return {};
    icalcomponent* event = MainEvent(calendar.get());
    if (!event)
        return {};
    SetEventText(event, eventText);
    SetAlarm(event, alarm, eventText.summary);
    for (icalcomponent* each = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT); each;
         each = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT))
        DropUtcZoneNames(each);
    if (icalproperty* dtstamp = icalcomponent_get_first_property(event, ICAL_DTSTAMP_PROPERTY))
        icalproperty_set_dtstamp(dtstamp, StampOf(stamp));
    QByteArray out;
    AppendOwned(out, icalcomponent_as_ical_string_r(calendar.get()));
    return out;
}

ExportOutcome ExportPlannerFile(const QString& databasePath, const QString& icsPath, const QDateTime& now,
                                const QByteArray& zoneId)
{
    ExportOutcome outcome;
    const QString shownIcs = QDir::toNativeSeparators(icsPath);
    if (!QFileInfo(databasePath).isFile()) {
        outcome.message = QStringLiteral("There is no database file \"%1\" to export.")
                              .arg(QDir::toNativeSeparators(databasePath));
        return outcome;
    }
    // Saved over the database or a file that goes with it, the export would
    // destroy every note.
    if (IsAnyOf(icsPath, DatabaseFiles(databasePath))) {
        outcome.message = QStringLiteral("Cannot write \"%1\": it is the database's own file.").arg(shownIcs);
        return outcome;
    }
    std::vector<HourNote> notes;
    try {
        notes = ReadPlannerNotes(databasePath);
    } catch (const DatabaseError& error) {
        outcome.message = QStringLiteral("Cannot read \"%1\": %2.")
                              .arg(QDir::toNativeSeparators(databasePath), QString::fromUtf8(error.what()));
        return outcome;
    }
    const QByteArray text = WriteICalendar(notes, now, zoneId);

    OutputFile file(icsPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.Commit()) {
        outcome.message = QStringLiteral("Cannot write \"%1\": %2.").arg(shownIcs, file.errorString());
        return outcome;
    }
    QSet<QDate> days;
    for (const HourNote& note : notes)
        days.insert(note.day);
    outcome.ok = true;
    outcome.notes = int(notes.size());
    outcome.days = int(days.size());
    outcome.message =
        QStringLiteral("Exported %1 notes from %2 days to %3.").arg(outcome.notes).arg(outcome.days).arg(shownIcs);
    return outcome;
}
