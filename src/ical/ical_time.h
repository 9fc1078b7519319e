#pragma once

#include <QtGlobal>

struct _icaltimezone;
struct icaltimetype;

// Wall-clock times as seconds since 1970-01-01 00:00 of the same clock, free
// of time_t's range, for times from year 1 to 9999.
qint64 WallSeconds(const icaltimetype& time);
// The wall time at `seconds`, keeping `like`'s zone and kind.
icaltimetype WallTime(qint64 seconds, const icaltimetype& like);

// The UTC offset in seconds in force in zone at the UTC instant.
int OffsetAt(_icaltimezone* zone, qint64 utcSeconds);

// The UTC instant of a wall time in zone. A time the clock skips (the
// spring-forward gap) is read with the offset in force before the gap, and so
// moves forward by the gap's length; a time that occurs twice (fall back)
// takes its first occurrence.
qint64 InstantOf(qint64 wallSeconds, _icaltimezone* zone);

// Whether the wall time does not exist in zone.
bool InGap(qint64 wallSeconds, _icaltimezone* zone);
