#pragma once

// The zones an event's times are read in.

#include "ical/icalendar_import.h"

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

icaltimezone* ZoneOf(icalproperty* property, icalcomponent* calendar);

struct ZoneFree {
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};

// The zones that calendars define for themselves, by their definition's
// text. A calendar server sends every event with a copy of the same
// VTIMEZONE, and libical works out each copy's changes over the years anew
// (a millisecond and more); one shared zone per definition works them out
// once.
icaltimezone* SharedZone(icaltimezone* own);

icaltimetype InZone(icaltimetype time, icaltimezone* zone);

// An EXDATE as its series reads it: a floating one in the series' own zone
// (UTC included), a UTC one of a floating series at the wall time it names,
// as other calendars read them. A zoned one stays the instant it names.
icaltimetype InSeriesZone(icaltimetype time, const icaltimetype& start);

}  // namespace icalread
