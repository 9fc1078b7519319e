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

// One calendar resource (an event) as the server holds it.
struct DavResource {
    QString href;      // as the server wrote it
    QByteArray etag;   // as the server wrote it, quotes and all; sent back unchanged
    QByteArray data;   // the iCalendar text, when it was asked for
    int status = 200;  // 404 when the resource is gone
};

// The members a sync report, a calendar query or a multiget lists.
struct ResourceListing {
    QList<DavResource> resources;  // in the reply's order, the collection itself among them if listed
    QString syncToken;             // a sync report's new token; empty when it gave none
    bool truncated = false;        // a 507 response: the server sent only part of the changes
};

// Reads a multistatus reply. Raises DavFailure (Garbage) when body is not
// well-formed XML or its root is not a DAV:multistatus; server, when given,
// names where it came from in the message.
// For small replies (discovery, a token); lists of resources are read with
// ReadResourceListing.
Multistatus ParseMultistatus(const QByteArray& body, const QString& server = {});

// Reads a multistatus of calendar resources straight into DavResource, one
// response at a time, holding no more of the reply than the response being
// read: a whole calendar's reply is tens of megabytes. A resource's status is
// its response's own, else 200 when a 2xx propstat gave its ETag or data,
// else 404. Raises DavFailure (Garbage) as ParseMultistatus does.
ResourceListing ReadResourceListing(const QByteArray& body, const QString& server = {});

// Removes from body, in place, the characters XML 1.0 does not allow (the
// C0 controls other than TAB, LF and CR; U+FFFE and U+FFFF) and the
// character references to them outside CDATA sections, so that one event
// holding a BEL does not make the whole reply unreadable. Returns how many
// were removed.
qsizetype RemoveCharactersXmlForbids(QByteArray& body);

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
