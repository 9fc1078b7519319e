#pragma once

#include <QString>
#include <QUrl>

class DavClient;

// The calendar that sync keeps the planner's notes in.
struct DiscoveredCalendar {
    QUrl collection;  // its URL, ending in "/"
    QString displayName;
    bool created = false;  // made by this discovery with MKCALENDAR
};

// The display name of the calendar that discovery looks for, and makes.
inline constexpr char kSyncCalendarName[] = "Quorvale";

// Finds the calendar that url leads to. A URL that names a calendar
// collection is that calendar. Any other is taken for the server: its
// /.well-known/caldav (or, failing that, url itself) names the user's
// principal, the principal names the calendar home, and in the home the
// calendar named "Quorvale" is used, made with MKCALENDAR when missing.
// Raises DavFailure, NotCalendar when the server offers no calendar home.
DiscoveredCalendar DiscoverCalendar(DavClient& client, const QUrl& url);
