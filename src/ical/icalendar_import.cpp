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

#include "ical/ical_time.h"
#include "ical/note_uid.h"
#include "ical/off_hour.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <time.h>

namespace {

// Past this an input is taken for hostile rather than for a calendar.
constexpr qint64 kLargestFile = 256LL * 1024 * 1024;
// libical keeps only this many values of one RDATE or EXDATE line.
constexpr int kMostListValues = 500;
constexpr int kLongestAllDay = 366;

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

QString Normalised(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}

QString FirstLine(const QString& text)
{
    for (const QString& line : Normalised(text).split('\n')) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return {};
}

// UTF-8 text, bytes that are not UTF-8 replaced; notUtf8 set when there
// were such bytes.
QString Decoded(const QByteArray& bytes, bool* notUtf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError() && notUtf8)
        *notUtf8 = true;
    return text;
}

// A TEXT value as written, its escapes undone.
QString Unescaped(const QByteArray& raw, bool* notUtf8)
{
    QByteArray text;
    text.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            text.append(raw[i]);
            continue;
        }
        const char next = raw[++i];
        text.append(next == 'n' || next == 'N' ? '\n' : next);
    }
    return Decoded(text, notUtf8);
}

// SUMMARY and DESCRIPTION of the event being read, as written; null when
// the event has none.
thread_local const std::pair<QByteArray, QByteArray>* rawTexts = nullptr;

// Points rawTexts at one event's texts for as long as it lives: a file
// refused halfway through an event must leave nothing for the next file.
struct RawTextsOf {
    explicit RawTextsOf(const std::pair<QByteArray, QByteArray>& texts) { rawTexts = &texts; }
    ~RawTextsOf() { rawTexts = nullptr; }
    RawTextsOf(const RawTextsOf&) = delete;
    RawTextsOf& operator=(const RawTextsOf&) = delete;
};

QString PropertyText(icalcomponent* event, icalproperty_kind kind, bool* notUtf8 = nullptr)
{
    if (rawTexts && (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY)) {
        const QByteArray& raw = kind == ICAL_SUMMARY_PROPERTY ? rawTexts->first : rawTexts->second;
        // libical reads an empty one as unreadable, and so drops it.
        if (!raw.isNull() && icalcomponent_get_first_property(event, kind))
            return Unescaped(raw, notUtf8);
    }
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (!property)
        return {};
    const char* text = kind == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(property)
                                                     : icalproperty_get_description(property);
    return text ? Decoded(QByteArray(text), notUtf8) : QString();
}

// SUMMARY, then DESCRIPTION below it when it adds something; a DESCRIPTION
// whose first line is the SUMMARY (as this program exports a note of several
// lines, or one with blanks at its ends) stands for both, as written, a
// final line break included. notUtf8 is set when either had bytes that are
// not UTF-8.
QString EventText(icalcomponent* event, bool* notUtf8)
{
    const QString summary = Normalised(PropertyText(event, ICAL_SUMMARY_PROPERTY, notUtf8)).trimmed();
    const QString description = Normalised(PropertyText(event, ICAL_DESCRIPTION_PROPERTY, notUtf8));
    QString text;
    if (description.trimmed().isEmpty())
        text = summary;
    else if (summary.isEmpty() || FirstLine(description) == summary)
        text = description;
    else
        text = summary + '\n' + description;
    text.replace('\n', QLatin1String("\r\n"));
    return text;
}

QString Described(icalcomponent* event)
{
    const QString summary = FirstLine(PropertyText(event, ICAL_SUMMARY_PROPERTY));
    return summary.isEmpty() ? QStringLiteral("An event") : QStringLiteral("\"%1\"").arg(summary.left(60));
}

icaltimezone* ZoneOf(icalproperty* property, icalcomponent* calendar)
{
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!parameter)
        return nullptr;
    const char* tzid = icalparameter_get_tzid(parameter);
    if (!tzid)
        return nullptr;
    if (icaltimezone* zone = calendar ? icalcomponent_get_timezone(calendar, tzid) : nullptr)
        return zone;
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid))
        return zone;
    // Outlook names its zones as Windows does, often without a VTIMEZONE.
    const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(QByteArray(tzid));
    return iana.isEmpty() ? nullptr : icaltimezone_get_builtin_timezone(iana.constData());
}

struct ZoneFree {
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};

// The zones that calendars define for themselves, by their definition's
// text. A calendar server sends every event with a copy of the same
// VTIMEZONE, and libical works out each copy's changes over the years anew
// (a millisecond and more); one shared zone per definition works them out
// once.
icaltimezone* SharedZone(icaltimezone* own)
{
    constexpr size_t kMostKept = 64;
    thread_local std::map<QByteArray, std::unique_ptr<icaltimezone, ZoneFree>> kept;
    icalcomponent* definition = icaltimezone_get_component(own);
    if (!definition)
        return own;
    char* text = icalcomponent_as_ical_string_r(definition);
    const QByteArray key(text ? text : "");
    std::free(text);
    if (const auto found = kept.find(key); found != kept.end())
        return found->second.get();
    if (kept.size() >= kMostKept)
        return own;
    icaltimezone* zone = icaltimezone_new();
    if (!icaltimezone_set_component(zone, icalcomponent_new_clone(definition))) {
        icaltimezone_free(zone, 1);
        return own;
    }
    kept.emplace(key, zone);
    return zone;
}

icaltimetype InZone(icaltimetype time, icaltimezone* zone)
{
    if (!time.is_date && !icaltime_is_utc(time) && zone)
        time.zone = zone;
    return time;
}

// An EXDATE as its series reads it: a floating one in the series' own zone
// (UTC included), a UTC one of a floating series at the wall time it names,
// as other calendars read them. A zoned one stays the instant it names.
icaltimetype InSeriesZone(icaltimetype time, const icaltimetype& start)
{
    if (time.is_date || start.is_date)
        return time;
    if (!time.zone && !icaltime_is_utc(time))
        time.zone = start.zone;
    else if (icaltime_is_utc(time) && !start.zone)
        time.zone = nullptr;
    return time;
}

// The refusal of the whole file, for a budget overrun or a cancel deep
// inside a loop.
struct OverBudget {
    QString problem;
};

QString OverTime(qint64 milliseconds)
{
    return QStringLiteral("reading it takes longer than %1 seconds, the most one file may take")
        .arg(milliseconds / 1000.0);
}

// The CPU time the reading thread spends, against the file's budget: a
// reader paused, or sharing a busy machine, is not charged for its waits.
// That time is a system call away while the wall clock is not, and never
// runs ahead of the wall clock, so it is read only once the wall clock says
// the budget might be spent.
class ReadingClock {
public:
    explicit ReadingClock(qint64 budget) : budget_(budget), cpuStart_(CpuNanoseconds()), nextLook_(budget)
    {
        wall_.start();
    }

    bool Spent()
    {
        if (wall_.elapsed() < nextLook_)
            return false;
        const qint64 used = (CpuNanoseconds() - cpuStart_) / 1000000;
        if (used > budget_)
            return true;
        nextLook_ = wall_.elapsed() + (budget_ - used);
        return false;
    }

private:
    static qint64 CpuNanoseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    qint64 budget_;
    qint64 cpuStart_;
    qint64 nextLook_;  // wall milliseconds
    QElapsedTimer wall_;
};

// The filters of a rule that repeats more often than daily. These rules are
// expanded here rather than by libical, whose iterator walks every second
// from the series' start and can search for ever for a day that never comes.
struct SubDaily {
    qint64 step = 0;
    std::vector<int> months, monthDays, yearDays, weekDays, weekNumbers, hours, minutes, seconds;

    static std::vector<int> Values(const short* array, int size)
    {
        std::vector<int> values;
        for (int i = 0; i < size && array[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
            values.push_back(array[i]);
        return values;
    }

    static bool Holds(const std::vector<int>& values, int value)
    {
        return values.empty() || std::find(values.begin(), values.end(), value) != values.end();
    }

    // Nothing when libical has to do it (BYSETPOS, or a weekday with a number).
    static std::optional<SubDaily> Of(const icalrecurrencetype& rule)
    {
        SubDaily sub;
        const int interval = std::max<int>(1, rule.interval);
        switch (rule.freq) {
        case ICAL_HOURLY_RECURRENCE:
            sub.step = 3600LL * interval;
            break;
        case ICAL_MINUTELY_RECURRENCE:
            sub.step = 60LL * interval;
            break;
        case ICAL_SECONDLY_RECURRENCE:
            sub.step = interval;
            break;
        default:
            return std::nullopt;
        }
        if (rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX)
            return std::nullopt;
        sub.months = Values(rule.by_month, ICAL_BY_MONTH_SIZE);
        sub.monthDays = Values(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
        sub.yearDays = Values(rule.by_year_day, ICAL_BY_YEARDAY_SIZE);
        sub.weekNumbers = Values(rule.by_week_no, ICAL_BY_WEEKNO_SIZE);
        sub.hours = Values(rule.by_hour, ICAL_BY_HOUR_SIZE);
        sub.minutes = Values(rule.by_minute, ICAL_BY_MINUTE_SIZE);
        sub.seconds = Values(rule.by_second, ICAL_BY_SECOND_SIZE);
        for (int value : Values(rule.by_day, ICAL_BY_DAY_SIZE)) {
            if (icalrecurrencetype_day_position(short(value)) != 0)
                return std::nullopt;
            // libical counts from Sunday = 1, Qt from Monday = 1.
            sub.weekDays.push_back((int(icalrecurrencetype_day_day_of_week(short(value))) + 5) % 7 + 1);
        }
        return sub;
    }

    bool Filtered() const
    {
        return !(months.empty() && monthDays.empty() && yearDays.empty() && weekDays.empty()
                 && weekNumbers.empty() && hours.empty() && minutes.empty() && seconds.empty());
    }

    bool DayHolds(const QDate& day) const
    {
        if (!Holds(months, day.month()) || !Holds(weekDays, day.dayOfWeek()) || !Holds(weekNumbers, day.weekNumber()))
            return false;
        if (!monthDays.empty() && !Holds(monthDays, day.day())
            && !Holds(monthDays, day.day() - day.daysInMonth() - 1))
            return false;
        if (!yearDays.empty() && !Holds(yearDays, day.dayOfYear())
            && !Holds(yearDays, day.dayOfYear() - day.daysInYear() - 1))
            return false;
        return true;
    }
};

// A rule whose BYSETPOS picks among several times of a day
// (FREQ=MONTHLY;BYHOUR=9,17;BYSETPOS=-1): libical applies the positions to
// the days alone and keeps every time of each picked day. The days come from
// libical, the rule's positions and times taken out; the positions are then
// applied here to each period's days and times together.
struct SetPositions {
    icalrecurrencetype days{};  // the rule without its positions, times, COUNT and UNTIL
    std::vector<int> positions;
    std::vector<qint64> times;  // of each day, in seconds from midnight, sorted

    static std::optional<SetPositions> Of(const icalrecurrencetype& rule, const icaltimetype& start)
    {
        if (start.is_date || rule.by_set_pos[0] == ICAL_RECURRENCE_ARRAY_MAX)
            return std::nullopt;
        if (rule.freq != ICAL_DAILY_RECURRENCE && rule.freq != ICAL_WEEKLY_RECURRENCE
            && rule.freq != ICAL_MONTHLY_RECURRENCE && rule.freq != ICAL_YEARLY_RECURRENCE)
            return std::nullopt;
        std::vector<int> hours = SubDaily::Values(rule.by_hour, ICAL_BY_HOUR_SIZE);
        std::vector<int> minutes = SubDaily::Values(rule.by_minute, ICAL_BY_MINUTE_SIZE);
        std::vector<int> seconds = SubDaily::Values(rule.by_second, ICAL_BY_SECOND_SIZE);
        // With one time a day, libical's positions are right.
        if (hours.size() <= 1 && minutes.size() <= 1 && seconds.size() <= 1)
            return std::nullopt;
        if (hours.empty())
            hours = {start.hour};
        if (minutes.empty())
            minutes = {start.minute};
        if (seconds.empty())
            seconds = {start.second};
        SetPositions set;
        for (int hour : hours) {
            for (int minute : minutes) {
                for (int second : seconds)
                    set.times.push_back(hour * 3600LL + minute * 60 + second);
            }
        }
        std::sort(set.times.begin(), set.times.end());
        set.times.erase(std::unique(set.times.begin(), set.times.end()), set.times.end());
        set.positions = SubDaily::Values(rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
        set.days = rule;
        // libical reads past the first unset entry in places: every one is unset.
        std::fill(std::begin(set.days.by_set_pos), std::end(set.days.by_set_pos), ICAL_RECURRENCE_ARRAY_MAX);
        std::fill(std::begin(set.days.by_hour), std::end(set.days.by_hour), ICAL_RECURRENCE_ARRAY_MAX);
        std::fill(std::begin(set.days.by_minute), std::end(set.days.by_minute), ICAL_RECURRENCE_ARRAY_MAX);
        std::fill(std::begin(set.days.by_second), std::end(set.days.by_second), ICAL_RECURRENCE_ARRAY_MAX);
        set.days.count = 0;
        set.days.until = icaltime_null_time();
        return set;
    }

    // The first day of the period (year, month, week or day) the day is in.
    QDate PeriodStart(const QDate& day) const
    {
        switch (days.freq) {
        case ICAL_YEARLY_RECURRENCE:
            return QDate(day.year(), 1, 1);
        case ICAL_MONTHLY_RECURRENCE:
            return QDate(day.year(), day.month(), 1);
        case ICAL_WEEKLY_RECURRENCE: {
            // libical counts from Sunday = 1, Qt from Monday = 1; Monday when unset.
            const int weekStart =
                days.week_start == ICAL_NO_WEEKDAY ? 1 : (int(days.week_start) + 5) % 7 + 1;
            return day.addDays(-((day.dayOfWeek() - weekStart + 7) % 7));
        }
        default:
            return day;
        }
    }

    // The period's times that the positions pick, sorted. The period's set
    // is each of its days at each time, in order, and is never spelled out:
    // a year of every second would not fit in memory.
    std::vector<qint64> Picked(std::vector<qint64> periodDays) const
    {
        std::sort(periodDays.begin(), periodDays.end());
        periodDays.erase(std::unique(periodDays.begin(), periodDays.end()), periodDays.end());
        const qint64 perDay = qint64(times.size());
        const qint64 size = qint64(periodDays.size()) * perDay;
        std::vector<qint64> picked;
        for (int position : positions) {
            const qint64 index = position > 0 ? position - 1 : size + position;
            if (index >= 0 && index < size)
                picked.push_back(periodDays[size_t(index / perDay)] + times[size_t(index % perDay)]);
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        return picked;
    }
};

// A rule with BYMONTHDAY whose months never have such a day (30 February):
// libical searches for it until its last year.
bool NamesNoDay(const icalrecurrencetype& rule)
{
    const std::vector<int> days = SubDaily::Values(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    if (days.empty())
        return false;
    std::vector<int> months = SubDaily::Values(rule.by_month, ICAL_BY_MONTH_SIZE);
    if (months.empty())
        months = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int month : months) {
        const int length = QDate(2024, std::clamp(month, 1, 12), 1).daysInMonth();
        for (int day : days) {
            if (day != 0 && std::abs(day) <= length)
                return false;
        }
    }
    return true;
}

// Drops each property libical could not read, and says which; the event
// is refused only when what places it is among them.
QString DropUnreadable(icalcomponent* component, std::map<QString, int>& droppedProperties)
{
    static const QRegularExpression named(QStringLiteral("(?:for|in) ([A-Za-z0-9-]+) property"));
    std::vector<icalproperty*> errors;
    for (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); error;
         error = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
        errors.push_back(error);
    QString vital;
    for (icalproperty* error : errors) {
        const char* message = icalproperty_get_xlicerror(error);
        const QString text = QString::fromUtf8(message ? message : "?");
        const QRegularExpressionMatch match = named.match(text);
        const QString name = match.hasMatch() ? match.captured(1).toUpper() : QStringLiteral("A line");
        static const QStringList placing{"DTSTART", "DTEND", "DURATION", "RRULE", "RDATE", "EXDATE",
                                         "RECURRENCE-ID"};
        if (placing.contains(name) && vital.isEmpty())
            vital = QStringLiteral("its %1 cannot be read (%2)").arg(name, text.simplified().left(80));
        ++droppedProperties[name];
        icalcomponent_remove_property(component, error);
        icalproperty_free(error);
    }
    for (icalcomponent* part = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); part;
         part = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        DropUnreadable(part, droppedProperties);
    return vital;
}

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

    QString DropUnreadable(icalcomponent* component) { return ::DropUnreadable(component, droppedProperties); }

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

// One calendar of the file as libical gets it: the calendar without its
// events, and each event on its own. A calendar parsed whole takes time that
// grows faster than its size (three times as long at 36,500 events).
struct CalendarText {
    QByteArray skeleton;
    std::vector<QByteArray> events;
    std::vector<QString> eventProblems;  // per event: why it is skipped unread, or empty
    std::vector<bool> overrides;         // per event: whether it moves an instance (RECURRENCE-ID)
    // Per event: SUMMARY and DESCRIPTION as written, for libical drops the
    // blanks at either end of a value, which are part of a note.
    std::vector<std::pair<QByteArray, QByteArray>> texts;
};

struct FileText {
    QString problem;  // why the whole file is refused
    std::vector<CalendarText> calendars;
    std::vector<QString> skipped;
};

// Where the name of a content line ends: at its first ';' or ':'; -1 for the
// colon when there is none. Parameters may quote ':'.
struct LineName {
    qsizetype colon = -1;
    qsizetype end = -1;
};

LineName FindLineName(const QByteArray& whole)
{
    LineName found;
    bool quoted = false;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted) {
            found.colon = i;
            break;
        }
    }
    if (found.colon < 0)
        return found;
    found.end = whole.indexOf(';');
    if (found.end < 0 || found.end > found.colon)
        found.end = found.colon;
    return found;
}

// Sorts the unfolded lines of a file into its calendars and their events,
// counting what is left out; false from Take ends the reading, with the
// file's problem set.
class LineSorter {
public:
    explicit LineSorter(const ImportLimits& limits) : limits_(limits) {}

    bool Take(const QByteArray& whole)
    {
        if (whole.trimmed().isEmpty())
            return true;
        damagedEnd_.clear();  // a damaged END is forgiven only as the file's last line
        const LineName found = FindLineName(whole);
        if (found.colon < 0) {
            ++colonless_;
            return true;
        }
        const QByteArray name = whole.left(found.end).trimmed().toUpper();
        const bool structural = name == "BEGIN" || name == "END" || name == "RRULE";
        const QByteArray value = structural ? whole.mid(found.colon + 1).trimmed().toUpper() : QByteArray();
        if (name == "BEGIN") {
            if (!Begin(value))
                return false;
        } else if (name == "END") {
            End(whole, value);
            return true;
        } else if (open_.size() >= 2 && open_[open_.size() - 2] == "VTIMEZONE" && name == "RRULE"
                   && !value.contains("FREQ=YEARLY") && !value.contains("FREQ=MONTHLY")) {
            // Zone rules change twice a year; libical expands a finer one
            // from its start to the year needed, entry by entry.
            ++zoneRules_;
            return true;
        } else if (event_) {
            NoteEventLine(whole, name, found.colon);
        }
        Keep(whole);
        return true;
    }

    // The refusal of a file that ends badly, or its skipped lines counted.
    FileText Finish()
    {
        if (open_.size() == 1 && !damagedEnd_.isEmpty()) {
            // After complete events, a damaged closing line (END:VCALENDARD)
            // cannot hide anything: the calendar is closed as it should have been.
            calendar_->skeleton.truncate(damagedEndAt_);
            calendar_->skeleton.append("END:" + open_.back() + "\r\n");
            file_.skipped.push_back(
                QStringLiteral("\"%1\": a damaged closing line, left out").arg(QString::fromUtf8(damagedEnd_.left(60))));
            open_.clear();
        }
        if (std::find(open_.begin(), open_.end(), "VEVENT") != open_.end()) {
            file_.problem = QStringLiteral("it ends inside an event");
        } else if (!open_.empty()) {
            file_.problem = QStringLiteral("it is cut short inside its %1").arg(QString::fromLatin1(open_.back()));
        } else if (file_.calendars.empty()) {
            file_.problem = QStringLiteral("it holds no calendar (VCALENDAR)");
        } else {
            if (colonless_ > 0)
                file_.skipped.push_back(
                    QStringLiteral("%L1 line(s) without a colon: not a property, left out").arg(colonless_));
            if (zoneRules_ > 0)
                file_.skipped.push_back(
                    QStringLiteral("%L1 time zone rule(s) repeating more often than monthly: left out").arg(zoneRules_));
        }
        return std::move(file_);
    }

    FileText Refuse(const QString& problem)
    {
        file_.problem = problem;
        return std::move(file_);
    }
    FileText Refused() { return std::move(file_); }

private:
    bool Begin(const QByteArray& value)
    {
        open_.push_back(value);
        if (int(open_.size()) > limits_.nesting) {
            file_.problem = QStringLiteral("it nests components more than %1 levels deep, the most one file may")
                                .arg(limits_.nesting);
            return false;
        }
        if (open_.size() == 1 && value == "VCALENDAR") {
            file_.calendars.emplace_back();
            calendar_ = &file_.calendars.back();
        } else if (calendar_ && open_.size() == 2 && value == "VEVENT") {
            calendar_->events.emplace_back();
            calendar_->eventProblems.emplace_back();
            calendar_->overrides.push_back(false);
            calendar_->texts.emplace_back();
            event_ = &calendar_->events.back();
        }
        return true;
    }

    void End(const QByteArray& whole, const QByteArray& value)
    {
        if (open_.size() == 1 && open_.back() != value && calendar_) {
            damagedEnd_ = whole.trimmed();
            damagedEndAt_ = calendar_->skeleton.size();
        }
        Keep(whole);
        // An END that closes nothing open is left to libical.
        if (!open_.empty() && open_.back() == value) {
            open_.pop_back();
            if (open_.size() == 1)
                event_ = nullptr;
            if (open_.empty())
                calendar_ = nullptr;
        }
    }

    void NoteEventLine(const QByteArray& whole, const QByteArray& name, qsizetype colon)
    {
        if (open_.size() == 2 && (name == "SUMMARY" || name == "DESCRIPTION")) {
            QByteArray& raw = name == "SUMMARY" ? calendar_->texts.back().first : calendar_->texts.back().second;
            if (raw.isNull())
                raw = whole.mid(colon + 1).isNull() ? QByteArray("") : whole.mid(colon + 1);
        } else if (name == "RECURRENCE-ID") {
            calendar_->overrides.back() = true;
        } else if (name == "RDATE" || name == "EXDATE") {
            const qsizetype values = whole.count(',') + 1;
            if (values > kMostListValues && calendar_->eventProblems.back().isEmpty())
                calendar_->eventProblems.back() =
                    QStringLiteral("an %1 line lists %L2 values, more than the %3 one line may hold")
                        .arg(QString::fromLatin1(name))
                        .arg(values)
                        .arg(kMostListValues);
        }
    }

    void Keep(const QByteArray& whole)
    {
        if (!calendar_)
            return;
        QByteArray& into = event_ ? *event_ : calendar_->skeleton;
        into.append(whole);
        into.append("\r\n");
    }

    const ImportLimits& limits_;
    FileText file_;
    std::vector<QByteArray> open_;  // the components around the line, upper case
    int colonless_ = 0;
    int zoneRules_ = 0;
    QByteArray damagedEnd_;  // the last line, an END that closes nothing, with only the calendar open
    qsizetype damagedEndAt_ = 0;
    CalendarText* calendar_ = nullptr;
    QByteArray* event_ = nullptr;
};

// Whether a property is one that this program or libical reads to place an
// event or to make its note. Any other (ATTACH, ATTENDEE, X-...) may be of
// any length: past the line budget it is left out before libical sees it.
bool IsReadProperty(const QByteArray& name)
{
    static const QSet<QByteArray> read{"BEGIN", "END", "DTSTART", "DTEND", "DURATION", "RRULE", "RDATE",
                                       "EXDATE", "EXRULE", "RECURRENCE-ID", "SUMMARY", "DESCRIPTION", "UID",
                                       "STATUS", "ACTION", "TRIGGER", "TZID", "TZOFFSETFROM", "TZOFFSETTO",
                                       "TZNAME", "X-LIC-LOCATION"};
    return read.contains(name);
}

// The file's lines, unfolded, checked against the limits before libical sees
// any of them: libical's own line reading takes time growing with the square
// of a line's length, and it frees nested components by recursion.
FileText ReadLines(const QByteArray& text, const ImportLimits& limits, const ParsedICalendar::Cancelled& cancelled)
{
    LineSorter sorter(limits);
    QByteArray line;
    bool leftOut = false;  // the line is a long property we never read
    qsizetype lines = 0;
    for (qsizetype at = 0; at < text.size();) {
        if ((++lines & 0xFFFF) == 0 && cancelled && cancelled())
            return sorter.Refuse(QStringLiteral("its reading was cancelled"));
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        qsizetype stop = end;
        if (stop > at && text[stop - 1] == '\r')
            --stop;
        const char first = at < stop ? text[at] : '\0';
        if (first == ' ' || first == '\t') {
            if (!leftOut)
                line.append(text.constData() + at + 1, stop - at - 1);
        } else {
            if (!leftOut && !sorter.Take(line))
                return sorter.Refused();
            leftOut = false;
            line = QByteArray(text.constData() + at, stop - at);
        }
        if (!leftOut && line.size() > limits.lineBytes) {
            const LineName found = FindLineName(line);
            const QByteArray name = found.colon < 0 ? QByteArray() : line.left(found.end).trimmed().toUpper();
            if (name.isEmpty() || IsReadProperty(name))
                return sorter.Refuse(QStringLiteral("a line is longer than %1 MiB, the longest one file may hold")
                                         .arg(limits.lineBytes / double(1 << 20)));
            leftOut = true;
            line.clear();
        }
        at = end + 1;
    }
    if (!leftOut && !sorter.Take(line))
        return sorter.Refused();
    return sorter.Finish();
}

bool LooksUtf16(const QByteArray& text)
{
    if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF"))
        return true;
    // "BEGIN" in either byte order, without a byte-order mark.
    return text.size() >= 4 && ((text[0] == 0 && text[1] != 0 && text[2] == 0) || (text[0] != 0 && text[1] == 0 && text[3] == 0));
}

}  // namespace

ExpansionRange DefaultExpansionRange(const QDate& today)
{
    return {today.addYears(-1), today.addYears(2)};
}

namespace {

QString Refusal(const QString& fileName, const QString& problem)
{
    return QStringLiteral("\"%1\" cannot be imported: %2.").arg(QDir::toNativeSeparators(fileName), problem);
}

// The checks on the whole text before its lines are read; the text without
// a byte-order mark in `text`.
QString CheckText(const QByteArray& input, QByteArray* text)
{
    if (LooksUtf16(input))
        return QStringLiteral("it is UTF-16, not UTF-8");
    // libical reads a string up to its first NUL, which no text file holds.
    if (input.contains('\0'))
        return QStringLiteral("it is not a text file");
    *text = input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input;
    if (!text->trimmed().left(15).toUpper().startsWith("BEGIN:VCALENDAR"))
        return QStringLiteral("it is not an iCalendar file (no BEGIN:VCALENDAR)");
    return {};
}

// One calendar's events as the reader takes them: parsed one at a time from
// their text, or kept parsed with their unreadable properties dropped.
struct CalendarEvents {
    icalcomponent* calendar = nullptr;
    const CalendarText* text = nullptr;
    const std::vector<Component>* kept = nullptr;
    const std::vector<QString>* keptProblems = nullptr;
};

void ReadEvents(Reader& reader, ImportPlan& plan, const CalendarEvents& part)
{
    const CalendarText& text = *part.text;
    reader.ReadCalendar(part.calendar);
    // The instances that overrides replace are known before any series
    // lands.
    for (size_t i = 0; i < text.events.size(); ++i) {
        if (!text.overrides[i] || !text.eventProblems[i].isEmpty())
            continue;
        reader.CheckTime();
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
        if (problem.isEmpty() && !part.kept)
            problem = reader.DropUnreadable(event);
        if (problem.isEmpty()) {
            const RawTextsOf texts(text.texts[i]);
            problem = reader.ReadEvent(event);
        }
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
    icalerror_set_errors_are_fatal(0);
    ImportPlan plan;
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
        return refuse(over.problem);
    }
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
    resource.plan = ReadCalendarText(text, name, range, local, {}, &resource);
    return resource;
}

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
                if ((++done & 0xFF) == 0) {
                    if (const QString stop = Interrupted(progress, done, total, clock); !stop.isEmpty())
                        return stop;
                }
                ParseEvent(part, i);
            }
        }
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
    if (const QString problem = data.Parse(progress); !problem.isEmpty())
        parsed->error = Refusal(path, problem);
    return parsed;
}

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
    if (info.size() > kLargestFile)
        return Refusal(path, QStringLiteral("it is larger than %1 MB").arg(kLargestFile >> 20));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Refusal(path, file.errorString());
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
    const QByteArray start = file.read(4096);
    const QString problem = CheckText(start, &text);
    // A NUL past the first bytes is found when the whole file is read.
    return problem.isEmpty() ? QString() : Refusal(path, problem);
}

namespace {

constexpr int kLockWait = 10000;

// The wait for another program's lock on the planner file, asking the
// caller on each step whether to go on: a window being closed must not sit
// out the whole wait.
struct LockWait {
    const std::function<bool()>& keepWaiting;
    QElapsedTimer waited;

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
        HourEntry& hour = day.hours[note->slot - 1];
        if (NoteHolds(hour.text, note->text)) {
            // An alarm the file gives later is not lost.
            if (note->alarm && !hour.alarm) {
                hour.alarm = true;
                ++outcome.alarmsTicked;
                changed = true;
            }
            outcome.skipped.push_back(QStringLiteral("%1 %2: already in the note")
                                          .arg(day.day.toString(Qt::ISODate), HourSlotAt(note->slot).caption));
            continue;
        }
        hour.text = NoteAppended(hour.text, note->text);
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
            const DayRecord read = store ? store->Read(day) : DayRecord{day};
            DayRecord merged = read;
            if (!MergeDay(merged, notes, outcome))
                continue;
            ++outcome.days;
            if (write)
                store->Write(read, merged);
        }
        // The statements let go of the file before the commit.
        store.reset();
        if (transaction)
            transaction->Commit();
    } catch (const DatabaseError& error) {
        outcome = {};
        outcome.error = QStringLiteral("Cannot import into \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(databasePath), QString::fromUtf8(error.what()));
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

std::vector<QString> GroupedSkips(const std::vector<QString>& skipped)
{
    static const QString held = QStringLiteral(": already in the note");
    qsizetype heldCount = 0;
    for (const QString& line : skipped)
        heldCount += line.endsWith(held) ? 1 : 0;
    if (heldCount <= 1)
        return skipped;
    std::vector<QString> grouped;
    for (const QString& line : skipped) {
        if (!line.endsWith(held))
            grouped.push_back(line);
    }
    grouped.push_back(QStringLiteral("%L1 occurrences already in their notes").arg(heldCount));
    return grouped;
}

QString NotUtf8Notice(int events)
{
    if (events <= 0)
        return {};
    return events == 1 ? QStringLiteral("1 event had text that is not UTF-8")
                       : QStringLiteral("%L1 events had text that is not UTF-8").arg(events);
}

QString ImportReport(const MergeOutcome& outcome, const QString& fileName)
{
    QString report = QStringLiteral("Imported %1 notes into %2 days from %3.")
                         .arg(outcome.added.size())
                         .arg(outcome.days)
                         .arg(QDir::toNativeSeparators(fileName));
    if (!outcome.skipped.empty())
        report += QStringLiteral(" Skipped: %1.").arg(outcome.skipped.size());
    if (outcome.alarmsTicked > 0)
        report += QStringLiteral(" Alarms ticked for %1 notes held already.").arg(outcome.alarmsTicked);
    if (!NotUtf8Notice(outcome.notUtf8).isEmpty())
        report += ' ' + NotUtf8Notice(outcome.notUtf8) + '.';
    return report;
}
