/*
 * Resolves the zone named by a time property and attaches zones to times. ZoneOf looks up a TZID
 * in three places. SharedZone swaps a calendar's own zone for one kept per thread for each
 * distinct definition. InZone and InSeriesZone then give floating times a zone.
 */
#include "ical/import_zones.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <time.h>

namespace icalread {

icaltimezone* ZoneOf(icalproperty* property, icalcomponent* calendar)
{
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!parameter)
        return nullptr;
    const char* tzid = icalparameter_get_tzid(parameter);
    if (!tzid)
        return nullptr;
    // The lookup order is the calendar's VTIMEZONE, then libical's built-in zones by name, then a
    // Windows zone name mapped to its default IANA ID.
    if (icaltimezone* zone = calendar ? icalcomponent_get_timezone(calendar, tzid) : nullptr)
        return zone;
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid))
        return zone;
    // Outlook names its zones as Windows does, often without a VTIMEZONE.
    const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(QByteArray(tzid));
    return iana.isEmpty() ? nullptr : icaltimezone_get_builtin_timezone(iana.constData());
}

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
    // Once 64 definitions are kept, new ones are not cached and the caller keeps its own zone.
    if (kept.size() >= kMostKept)
        return own;
    icaltimezone* zone = icaltimezone_new();
    // The kept zone holds a clone, so it does not depend on the calendar it came from; the map
    // owns it and frees it through ZoneFree.
    if (!icaltimezone_set_component(zone, icalcomponent_new_clone(definition))) {
        icaltimezone_free(zone, 1);
        return own;
    }
    kept.emplace(key, zone);
    return zone;
}

icaltimetype InZone(icaltimetype time, icaltimezone* zone)
{
    // Dates and UTC times are left unchanged, and a null zone leaves the time floating.
    if (!time.is_date && !icaltime_is_utc(time) && zone)
        time.zone = zone;
    return time;
}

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

}  // namespace icalread
