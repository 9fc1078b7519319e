#pragma once

// The reading of parsed events into hour notes: placing, expanding series
// within the range, and what is skipped and why.

#include "ical/ical_component.h"
#include "ical/ical_time.h"
#include "ical/icalendar_import.h"
#include "ical/import_budget.h"
#include "ical/import_lines.h"
#include "ical/import_recurrence.h"
#include "ical/import_text.h"
#include "ical/import_zones.h"
#include "ical/note_uid.h"
#include "ical/off_hour.h"
#include "store/hour_slot.h"
#include "store/note_text.h"

#include <libical/ical.h>

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTimeZone>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

namespace icalread {

struct Reader {
    const ExpansionRange& range;
    const QTimeZone& local;
    const ImportLimits& limits;
    ImportPlan& plan;
    ReadingClock clock{limits.milliseconds};
    ParsedICalendar::Cancelled cancelled;
    icalcomponent* calendar = nullptr;
    // The same zone as libical knows it, which converts many times faster
    // than a QTimeZone; null when libical does not know it.
    icaltimezone* localZone = nullptr;
    // Each landing once: a series that lands twice in one hour is one note.
    QSet<QString> landed;
    // The instances that overrides and cancellations stand for, by UID.
    std::map<QString, QSet<QString>> replaced;
    std::map<QString, int> droppedProperties;
    int landings = 0;
    // Read as one resource of a calendar server: what the events are is
    // noted here, and this program's own events land where they start.
    ResourceNotes* resource = nullptr;
    // The calendar's own zones as shared ones (see SharedZone).
    QHash<icaltimezone*, icaltimezone*> sharedZones;

    // The zone of a property's TZID: the calendar's own definition where it
    // has one, shared with every calendar that defines it alike.
    icaltimezone* Zone(icalproperty* property)
    {
        icaltimezone* zone = ZoneOf(property, calendar);
        if (!zone || !calendar || !icaltimezone_get_component(zone)
            || icaltimezone_get_builtin_timezone(icaltimezone_get_location(zone)) == zone)
            return zone;
        const auto found = sharedZones.constFind(zone);
        if (found != sharedZones.constEnd())
            return *found;
        return sharedZones[zone] = SharedZone(zone);
    }

    Reader(const ExpansionRange& range, const QTimeZone& local, const ImportLimits& limits, ImportPlan& plan)
        : range(range), local(local), limits(limits), plan(plan)
    {
        const QByteArray id = local.isValid() ? local.id() : QByteArray();
        if (id == "UTC" || id == "Etc/UTC")
            localZone = icaltimezone_get_utc_timezone();
        else if (!id.isEmpty())
            localZone = icaltimezone_get_builtin_timezone(id.constData());
    }

    void CheckTime()
    {
        if (cancelled && cancelled())
            throw OverBudget{QStringLiteral("its reading was cancelled")};
        if (clock.Spent())
            throw OverBudget{OverTime(limits.milliseconds)};
    }

    // The UTC instant of a time, floating times in this computer's zone.
    qint64 Instant(const icaltimetype& time) const
    {
        const qint64 wall = WallSeconds(time);
        if (icaltime_is_utc(time))
            return wall;
        if (time.zone)
            return InstantOf(wall, const_cast<icaltimezone*>(time.zone));
        if (localZone)
            return InstantOf(wall, localZone);
        return local.isValid() ? QDateTime(QDate(time.year, time.month, time.day),
                                           QTime(time.hour, time.minute, time.second), local)
                                     .toSecsSinceEpoch()
                               : wall;
    }

    // Where a moment lands in this computer's local time; only its date and
    // time count.
    QDateTime LocalMoment(const icaltimetype& time) const
    {
        if (time.zone || icaltime_is_utc(time)) {
            const qint64 instant = Instant(time);
            if (localZone) {
                const icaltimetype there = WallTime(instant + OffsetAt(localZone, instant), time);
                return QDateTime(QDate(there.year, there.month, there.day), QTime(there.hour, there.minute, there.second),
                                 Qt::UTC);
            }
            return local.isValid() ? QDateTime::fromSecsSinceEpoch(instant, local)
                                   : QDateTime::fromSecsSinceEpoch(instant);
        }
        // A wall time as such: in local time, Qt would look the zone up on
        // every one.
        return QDateTime(QDate(time.year, time.month, time.day), QTime(time.hour, time.minute, time.second), Qt::UTC);
    }

    // What an instance is known by, for EXDATE and RECURRENCE-ID: its day
    // when it is all-day, else its instant.
    QString Key(const icaltimetype& time) const
    {
        if (time.is_date)
            return QStringLiteral("D%1").arg(QDate(time.year, time.month, time.day).toJulianDay());
        return QStringLiteral("T%1").arg(Instant(time));
    }

    static QString DayKey(const icaltimetype& time)
    {
        return QStringLiteral("D%1").arg(QDate(time.year, time.month, time.day).toJulianDay());
    }

    void Push(const QDate& day, int slot, const QString& text, bool alarm)
    {
        const QString key = QString::number(day.toJulianDay() * 64 + slot * 2 + (alarm ? 1 : 0)) + ' ' + text;
        // Every occurrence counts, as each took its time to expand.
        if (++landings > limits.notes)
            throw OverBudget{QStringLiteral("it has more than %L1 occurrences to add, the most one file may add")
                                 .arg(limits.notes)};
        if (landed.contains(key))
            return;
        landed.insert(key);
        plan.notes.push_back({day, slot, text, alarm});
    }

    void Land(const icaltimetype& start, int allDays, const QString& text, bool alarm)
    {
        if (start.is_date) {
            const QDate first(start.year, start.month, start.day);
            for (int i = 0; i < allDays; ++i)
                Push(first.addDays(i), 1, text, alarm);
            return;
        }
        const QDateTime moment = LocalMoment(start);
        const QTime time = moment.time();
        Push(moment.date(), time.hour() + 1, WithStartTime(time, text), alarm);
    }

    QString DropUnreadable(icalcomponent* component) { return icalread::DropUnreadable(component, droppedProperties); }

    static bool RingsAlarm(icalcomponent* event)
    {
        for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
             alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
            // ACTION:NONE is a placeholder that rings nothing.
            icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
            const char* value = action ? icalproperty_get_value_as_string(action) : nullptr;
            if (!value || qstricmp(value, "NONE") != 0)
                return true;
        }
        return false;
    }

    static bool Cancelled(icalcomponent* event)
    {
        icalproperty* status = icalcomponent_get_first_property(event, ICAL_STATUS_PROPERTY);
        const char* value = status ? icalproperty_get_value_as_string(status) : nullptr;
        return value && qstricmp(value, "CANCELLED") == 0;
    }

    static QString Uid(icalcomponent* event)
    {
        icalproperty* uid = icalcomponent_get_first_property(event, ICAL_UID_PROPERTY);
        const char* value = uid ? icalproperty_get_uid(uid) : nullptr;
        return value ? QString::fromUtf8(value) : QString();
    }

    icalproperty* RecurrenceId(icalcomponent* event) const
    {
        return icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    }

    // Before any event lands: which instances the overrides stand for.
    void NoteOverride(icalcomponent* event)
    {
        icalproperty* id = RecurrenceId(event);
        if (!id)
            return;
        const icaltimetype time = InZone(icalproperty_get_recurrenceid(id), Zone(id));
        if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)
            || !QDate(time.year, time.month, time.day).isValid())
            return;
        replaced[Uid(event)].insert(Key(time));
    }

    // The event's start, read into start; why it cannot be used, or empty.
    QString ReadStart(icalcomponent* event, icaltimetype* start)
    {
        icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        if (!startProperty)
            return QStringLiteral("it has no start (DTSTART)");
        *start = InZone(icalproperty_get_dtstart(startProperty), Zone(startProperty));
        if (icaltime_is_null_time(*start))
            return QStringLiteral("its start cannot be read");
        if (start->year < 1 || start->year > 3000)
            return QStringLiteral("it starts in the year %1, outside the years 1 to 3000").arg(start->year);
        if (!icaltime_is_valid_time(*start))
            return QStringLiteral("its start cannot be read");
        if (!QDate(start->year, start->month, start->day).isValid())
            return QStringLiteral("its start cannot be read");
        return {};
    }

    // How many days an all-day event covers, from its end or duration; one
    // when neither can be read, and at most kLongestAllDay, the cut noted.
    int AllDayLength(icalcomponent* event, const icaltimetype& start)
    {
        icaltimetype end = icaltime_null_time();
        if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY))
            end = icalproperty_get_dtend(endProperty);
        else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY))
            end = icaltime_add(start, icalproperty_get_duration(duration));
        if (icaltime_is_null_time(end) || !QDate(end.year, end.month, end.day).isValid())
            return 1;
        const qint64 days = QDate(start.year, start.month, start.day).daysTo(QDate(end.year, end.month, end.day));
        if (days > kLongestAllDay)
            plan.skipped.push_back(QStringLiteral("%1: %L2 days long, cut to its first %3 days")
                                       .arg(Described(event))
                                       .arg(days)
                                       .arg(kLongestAllDay));
        return int(std::clamp<qint64>(days, 1, kLongestAllDay));
    }

    void NoteResource(icalcomponent* event, const icaltimetype& start, bool isOverride)
    {
        if (isOverride) {
            resource->recurs = true;
            return;
        }
        if (resource->uid.isEmpty())
            resource->uid = Uid(event);
        else
            resource->recurs = true;  // two events in one resource
        resource->allDay = start.is_date;
        if (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)
            || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY))
            resource->recurs = true;
    }

    // Whether an event of this program's own starts where its hour would,
    // were that hour not skipped by the clock: the export writes such an
    // hour at the instant it would have begun, which the clock shows as the
    // next hour.
    bool IsOwnSkippedHour(const icaltimetype& start, const QDate& ownDay, int ownHour) const
    {
        const QDateTime named(ownDay, QTime(ownHour, 0), local.isValid() ? local : QTimeZone::systemTimeZone());
        if (named.isValid() && named.time().hour() == ownHour)
            return false;
        const QDateTime moment = LocalMoment(start);
        return moment.date() == ownDay && moment.time() == QTime(ownHour + 1, 0);
    }

    // Returns why the event is skipped, or nothing once it landed; its
    // unreadable properties are dropped already.
    QString ReadEvent(icalcomponent* event)
    {
        icaltimetype start = icaltime_null_time();
        if (const QString problem = ReadStart(event, &start); !problem.isEmpty())
            return problem;

        const bool isOverride = RecurrenceId(event) != nullptr;
        if (resource)
            NoteResource(event, start, isOverride);
        if (Cancelled(event))
            return isOverride ? QStringLiteral("the instance of %1 is cancelled")
                                    .arg(LocalMoment(start).toString(QStringLiteral("yyyy-MM-dd h:mmap")))
                              : QStringLiteral("it is cancelled");

        bool notUtf8 = false;
        const QString text = EventText(event, &notUtf8);
        if (notUtf8)
            ++plan.notUtf8;
        if (text.isEmpty())
            return QStringLiteral("it has no text");
        const bool alarm = RingsAlarm(event);

        const int allDays = start.is_date ? AllDayLength(event, start) : 1;

        // An instance moved elsewhere lands where it was moved to, if that
        // is inside the range, as its series would.
        if (isOverride) {
            if (InRange(start))
                Land(start, allDays, text, alarm);
            return {};
        }
        // This program's own export: the UID names the day and hour, which a
        // time the clock skips cannot.
        const bool recurs = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)
            || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
        const std::optional<NamedHour> own = recurs || start.is_date ? std::nullopt : HourOfNoteUid(Uid(event));
        if (own && (!resource || IsOwnSkippedHour(start, own->day, own->slot - 1))) {
            Push(own->day, own->slot, text, alarm);
            return {};
        }
        if (!recurs) {
            Land(start, allDays, text, alarm);
            return {};
        }
        return Expand(event, start, allDays, text, alarm);
    }

    bool InRange(const icaltimetype& time) const
    {
        const QDate day = time.is_date ? QDate(time.year, time.month, time.day) : LocalMoment(time).date();
        return day >= range.first && day <= range.last;
    }

    // The last wall second of the start's clock that a rule's UNTIL lets
    // through; no bound when it has none.
    qint64 RuleUntil(const icalrecurrencetype& rule, const icaltimetype& start) const
    {
        if (icaltime_is_null_time(rule.until))
            return std::numeric_limits<qint64>::max();
        icaltimetype end = rule.until;
        if (icaltime_is_utc(end) && start.zone)
            end = WallTime(Instant(end) + OffsetAt(const_cast<icaltimezone*>(start.zone), Instant(end)), end);
        return WallSeconds(end) + (end.is_date ? 86399 : 0);
    }

    // A rule repeating within the day, stepped through by hand: libical's
    // iterator takes every candidate second in turn.
    template <typename Take>
    void SubDailyOccurrences(const SubDaily& sub, const icalrecurrencetype& rule, const icaltimetype& start,
                             qint64 first, qint64 until, Take&& take)
    {
        qint64 at = WallSeconds(start);
        long long counted = 0;
        // Straight to the range when nothing before it needs counting.
        if (at < first && (rule.count <= 0 || !sub.Filtered())) {
            qint64 steps = (first - at + sub.step - 1) / sub.step;
            if (rule.count > 0)
                steps = std::min<qint64>(steps, rule.count);
            at += steps * sub.step;
            counted = steps;
        }
        const auto skipTo = [&](qint64 boundary) {
            at += std::max<qint64>(1, (boundary - at + sub.step - 1) / sub.step) * sub.step;
        };
        for (long long tries = 0; at <= until; ++tries) {
            if ((tries & 0xFFF) == 0)
                CheckTime();
            if (rule.count > 0 && counted >= rule.count)
                break;
            const qint64 day = at >= 0 ? at / 86400 : -((-at + 86399) / 86400);
            const qint64 second = at - day * 86400;
            if (!sub.DayHolds(QDate::fromJulianDay(day + 2440588))) {
                skipTo((day + 1) * 86400);
                continue;
            }
            if (!SubDaily::Holds(sub.hours, int(second / 3600))) {
                skipTo(day * 86400 + (second / 3600 + 1) * 3600);
                continue;
            }
            if (!SubDaily::Holds(sub.minutes, int(second / 60 % 60))) {
                skipTo(day * 86400 + (second / 60 + 1) * 60);
                continue;
            }
            if (!SubDaily::Holds(sub.seconds, int(second % 60))) {
                at += sub.step;
                continue;
            }
            ++counted;
            if (at >= first)
                take(WallTime(at, start));
            at += sub.step;
        }
    }

    // A rule whose positions pick among times of a day (see SetPositions).
    template <typename Take>
    QString SetPositionOccurrences(const SetPositions& set, const icalrecurrencetype& rule, const icaltimetype& start,
                                   qint64 first, qint64 until, Take&& take)
    {
        const std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> owned(
            icalrecur_iterator_new(set.days, start), &icalrecur_iterator_free);
        icalrecur_iterator* iterator = owned.get();
        if (!iterator)
            return QStringLiteral("it repeats by a rule that cannot be read");
        const qint64 startAt = WallSeconds(start);
        const auto dayOf = [](qint64 wall) {
            return QDate::fromJulianDay((wall >= 0 ? wall : wall - 86399) / 86400 + 2440588);
        };
        // Without COUNT, the days start with the period the range starts in.
        if (rule.count <= 0 && first > startAt) {
            icalrecur_iterator_set_start(iterator,
                                         WallTime((set.PeriodStart(dayOf(first)).toJulianDay() - 2440588) * 86400, start));
        }
        long long counted = 0;
        bool stopped = false;
        std::vector<qint64> periodDays;
        QDate period;
        const auto flush = [&] {
            for (qint64 at : set.Picked(periodDays)) {
                if (at < startAt)
                    continue;
                if ((rule.count > 0 && ++counted > rule.count) || at > until) {
                    stopped = true;
                    return;
                }
                if (at >= first)
                    take(WallTime(at, start));
            }
            periodDays.clear();
        };
        int tries = 0;
        for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
             next = icalrecur_iterator_next(iterator)) {
            if ((++tries & 0xFF) == 0)
                CheckTime();
            const QDate day(next.year, next.month, next.day);
            const qint64 dayAt = (day.toJulianDay() - 2440588) * 86400;
            if (set.PeriodStart(day) != period) {
                flush();
                if (stopped || dayAt > until)
                    return {};
                period = set.PeriodStart(day);
            }
            periodDays.push_back(dayAt);
        }
        flush();
        return {};
    }

    // Each occurrence of one rule between first and last (wall seconds of
    // the start's clock), handed to take.
    template <typename Take>
    QString Occurrences(const icalrecurrencetype& rule, const icaltimetype& start, qint64 first, qint64 last,
                        Take&& take)
    {
        const qint64 until = std::min(last, RuleUntil(rule, start));
        if (const std::optional<SubDaily> sub = SubDaily::Of(rule)) {
            SubDailyOccurrences(*sub, rule, start, first, until, take);
            return {};
        }
        if (NamesNoDay(rule))
            return QStringLiteral("it repeats on a day no month has");
        if (const std::optional<SetPositions> set = SetPositions::Of(rule, start))
            return SetPositionOccurrences(*set, rule, start, first, until, take);
        // Freed however the expansion ends, a budget's refusal included.
        const std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> owned(
            icalrecur_iterator_new(rule, start), &icalrecur_iterator_free);
        icalrecur_iterator* iterator = owned.get();
        if (!iterator)
            return QStringLiteral("it repeats by a rule that cannot be read");
        // libical starts an endless rule at the range; one with COUNT has to
        // count from the series' start.
        if (rule.count <= 0 && first > WallSeconds(start))
            icalrecur_iterator_set_start(iterator, WallTime(first, start));
        int tries = 0;
        for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
             next = icalrecur_iterator_next(iterator)) {
            if ((++tries & 0xFF) == 0)
                CheckTime();
            const qint64 at = WallSeconds(next);
            if (at > until)
                break;
            if (at >= first)
                take(next);
        }
        return {};
    }

    QString Expand(icalcomponent* event, const icaltimetype& start, int allDays, const QString& text, bool alarm)
    {
        // A day beyond the range on either side, for the zones between.
        const qint64 first = (range.first.addDays(-2).toJulianDay() - 2440588) * 86400;
        const qint64 last = (range.last.addDays(2).toJulianDay() - 2440588) * 86400 + 86399;
        const QSet<QString> moved = replaced.count(Uid(event)) ? replaced[Uid(event)] : QSet<QString>();
        QSet<QString> excluded;     // days and instants
        QSet<QString> excludedDays; // the day each date-time EXDATE names, for all-day series
        for (icalproperty* exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); exdate;
             exdate = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
            const icaltimetype time = InSeriesZone(InZone(icalproperty_get_exdate(exdate), Zone(exdate)), start);
            if (icaltime_is_null_time(time) || !QDate(time.year, time.month, time.day).isValid())
                continue;
            excluded.insert(Key(time));
            excludedDays.insert(DayKey(time));
        }
        QSet<QString> done;
        const auto take = [&](icaltimetype occurrence) {
            occurrence.is_date = start.is_date;
            occurrence.zone = start.zone;
            const QString key = Key(occurrence);
            if (done.contains(key) || excluded.contains(key) || moved.contains(key)
                || (occurrence.is_date && excludedDays.contains(key)) || !InRange(occurrence))
                return;
            // An RDATE that repeats a rule's date is one occurrence.
            done.insert(key);
            Land(occurrence, allDays, text, alarm);
        };
        for (icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); rule;
             rule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
            if (const QString problem = Occurrences(icalproperty_get_rrule(rule), start, first, last, take);
                !problem.isEmpty())
                return problem;
        }
        if (!icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY))
            take(start);
        for (icalproperty* rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); rdate;
             rdate = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
            icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
            if (icaltime_is_null_time(time) || time.year < 1 || time.year > 3000
                || !QDate(time.year, time.month, time.day).isValid())
                continue;
            time = InZone(time, Zone(rdate));
            const QString key = Key(time);
            if (done.contains(key) || excluded.contains(key) || moved.contains(key) || !InRange(time))
                continue;
            done.insert(key);
            Land(time, allDays, text, alarm);
        }
        return {};
    }

    void ReadCalendar(icalcomponent* root)
    {
        calendar = root;
        sharedZones.clear();
        int skippedKinds[3] = {0, 0, 0};
        for (icalcomponent* part = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); part;
             part = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
            switch (icalcomponent_isa(part)) {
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
    }

    void Finish()
    {
        for (const auto& [name, count] : droppedProperties)
            plan.skipped.push_back(count == 1 ? QStringLiteral("%1: a value that cannot be read, left out").arg(name)
                                              : QStringLiteral("%1 (%L2 times): a value that cannot be read, left out")
                                                    .arg(name)
                                                    .arg(count));
    }
};

}  // namespace icalread
