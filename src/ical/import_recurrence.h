#pragma once

// Series that libical expands wrongly or slowly, expanded here, and the
// properties it could not read.

#include "ical/ical_component.h"
#include "ical/icalendar_import.h"
#include "ical/import_budget.h"
#include "ical/import_zones.h"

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

namespace icalread {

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
bool NamesNoDay(const icalrecurrencetype& rule);

// Drops each property libical could not read, and says which; the event
// is refused only when what places it is among them.
QString DropUnreadable(icalcomponent* component, std::map<QString, int>& droppedProperties);

}  // namespace icalread
