#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The XML of WebDAV, CalDAV and collection sync: request bodies written with
// QXmlStreamWriter, multistatus replies read with QXmlStreamReader.

namespace dav {

inline constexpr QLatin1String kDavNs("DAV:");
inline constexpr QLatin1String kCalDavNs("urn:ietf:params:xml:ns:caldav");
inline constexpr QLatin1String kCalendarServerNs("http://calendarserver.org/ns/");

// An element's name with its namespace, as "{DAV:}getetag": the prefix a
// server chooses (d:, ns0:, none) does not matter.
QString Name(QStringView ns, QStringView local);
QString DavName(const char* local);
QString CalDavName(const char* local);

}  // namespace dav

// One property of a resource as the server gave it.
struct DavProperty {
    QString text;            // the element's own text (an ETag, calendar data, a name)
    QStringList hrefs;       // the DAV:href elements inside it (a principal, a home)
    QStringList children;    // the names of its child elements (a resource type)
    QStringList childNames;  // their "name" attributes (a calendar's component set)
};

// One response of a multistatus: a resource, its own status when the server
// gave one (404 for a deleted item in a sync report), and the properties it
// found. A property the server reports missing (404 propstat) is left out.
struct DavResponse {
    QString href;    // as the server wrote it, percent-encoding kept
    int status = 0;  // the response's own status; 0 when it gave propstats
    QHash<QString, DavProperty> found;

    bool Has(const QString& name) const { return found.contains(name); }
    QString Text(const QString& name) const { return found.value(name).text; }
};

struct Multistatus {
    QList<DavResponse> responses;
    QString syncToken;  // the report's new token; empty when it gave none
};

// Reads a multistatus reply. Raises DavFailure (Garbage) when body is not
// well-formed XML or its root is not a DAV:multistatus; server, when given,
// names where it came from in the message.
Multistatus ParseMultistatus(const QByteArray& body, const QString& server = {});

// The status code in an HTTP status line ("HTTP/1.1 404 Not Found"); 0 when
// there is none.
int StatusLineCode(const QString& line);

// Whether body is a DAV:error naming condition (a precondition such as
// "valid-sync-token", "no-uid-conflict"). Never raises.
bool ErrorNamesCondition(const QByteArray& body, const QString& condition);

// Request bodies. Property names are given as dav::Name gives them.
QByteArray PropfindBody(const QStringList& properties);
QByteArray MkcalendarBody(const QString& displayName);
// RFC 6578; an empty token asks for every member of the collection.
QByteArray SyncCollectionBody(const QString& token);
// getetag and calendar-data of the given members.
QByteArray MultigetBody(const QStringList& hrefs);
// The events that touch [start, end); an invalid start or end leaves that
// side open, and both invalid ask for every event.
// withData asks for calendar-data as well as the ETags.
QByteArray CalendarQueryBody(const QDateTime& start, const QDateTime& end, bool withData);
