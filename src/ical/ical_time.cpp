#include "ical/ical_time.h"

#include <libical/ical.h>

#include <QDate>

namespace {

constexpr qint64 kDay = 86400;
constexpr qint64 kEpochJulianDay = 2440588;

struct Candidates {
    qint64 before = 0;  // read with the offset of the day before
    qint64 after = 0;   // read with the offset of the day after
    bool beforeHolds = false;
    bool afterHolds = false;
};

Candidates Read(qint64 wall, icaltimezone* zone)
{
    // No zone changes its offset twice within two days.
    const int offsetBefore = OffsetAt(zone, wall - kDay);
    const int offsetAfter = OffsetAt(zone, wall + kDay);
    Candidates read;
    read.before = wall - offsetBefore;
    read.after = wall - offsetAfter;
    read.beforeHolds = OffsetAt(zone, read.before) == offsetBefore;
    read.afterHolds = OffsetAt(zone, read.after) == offsetAfter;
    return read;
}

}  // namespace

qint64 WallSeconds(const icaltimetype& time)
{
    // A file may name a 53rd month or a 42nd day: those count as libical
    // carries them over, and a time that still names no day as the epoch.
    const QDate named(time.year, time.month, time.day);
    const icaltimetype carried = named.isValid() ? time : icaltime_normalize(time);
    const QDate date = named.isValid() ? named : QDate(carried.year, carried.month, carried.day);
    const qint64 day = date.isValid() ? date.toJulianDay() - kEpochJulianDay : 0;
    return day * kDay + (carried.is_date ? 0 : carried.hour * 3600 + carried.minute * 60 + carried.second);
}

icaltimetype WallTime(qint64 seconds, const icaltimetype& like)
{
    const qint64 days = seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
    const qint64 rest = seconds - days * kDay;
    const QDate date = QDate::fromJulianDay(days + kEpochJulianDay);
    icaltimetype time = like;
    time.year = date.year();
    time.month = date.month();
    time.day = date.day();
    if (!like.is_date) {
        time.hour = int(rest / 3600);
        time.minute = int(rest / 60 % 60);
        time.second = int(rest % 60);
    }
    return time;
}

int OffsetAt(icaltimezone* zone, qint64 utcSeconds)
{
    if (!zone || zone == icaltimezone_get_utc_timezone())
        return 0;
    icaltimetype utc = WallTime(utcSeconds, icaltime_null_time());
    utc.is_date = 0;
    utc.zone = icaltimezone_get_utc_timezone();
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &utc, &daylight);
}

qint64 InstantOf(qint64 wall, icaltimezone* zone)
{
    if (!zone || zone == icaltimezone_get_utc_timezone())
        return wall;
    // Away from a change of offset, as nearly every time is, the one offset
    // of the days around it holds.
    const int offsetBefore = OffsetAt(zone, wall - kDay);
    if (offsetBefore == OffsetAt(zone, wall + kDay))
        return wall - offsetBefore;
    const Candidates read = Read(wall, zone);
    if (read.beforeHolds && read.afterHolds)
        return std::min(read.before, read.after);
    if (read.afterHolds)
        return read.after;
    // Either it holds, or the time is in a gap: the offset before it counts.
    return read.before;
}

bool InGap(qint64 wall, icaltimezone* zone)
{
    if (!zone || zone == icaltimezone_get_utc_timezone())
        return false;
    if (OffsetAt(zone, wall - kDay) == OffsetAt(zone, wall + kDay))
        return false;
    const Candidates read = Read(wall, zone);
    return !read.beforeHolds && !read.afterHolds;
}
