/*
 * Finds the calendar collection that a URL leads to, through a chain of PROPFIND requests on one
 * DavClient. The given URL is asked first: a calendar there is returned at once, and otherwise the
 * principal it names is kept as a fallback. Then /.well-known/caldav is asked for the principal,
 * the principal for its calendar home, and the home's members for a calendar with the wanted
 * display name, which is made with MKCALENDAR when none matches. Each URL the server names passes
 * OwnOrigin before it is asked or returned. A 4xx, a 5xx or an unreadable reply at either of the
 * first two ways only moves discovery on.
 */
#include "sync/dav_discovery.h"

#include "sync/dav_client.h"
#include "sync/dav_failure.h"
#include "sync/sync_log.h"

namespace {

QString ResourceType()
{
    return dav::DavName("resourcetype");
}

QString DisplayName()
{
    return dav::DavName("displayname");
}

QString Principal()
{
    return dav::DavName("current-user-principal");
}

bool IsCalendar(const DavResponse& response)
{
    // A property missing from the 2xx propstats comes back default-constructed with no children,
    // so a response without resourcetype is never taken for a calendar.
    return response.found.value(ResourceType()).children.contains(dav::CalDavName("calendar"));
}

QUrl AsCollection(QUrl url)
{
    // The trailing slash matters for resolving relative names against the collection: "/dav/home"
    // resolved with "x/" gives "/dav/x/", while "/dav/home/" gives "/dav/home/x/".
    if (!url.path().endsWith(u'/'))
        url.setPath(url.path() + u'/');
    return url;
}

// The first href of property in the response for the resource asked about.
QUrl HrefOf(const Multistatus& multistatus, const QUrl& replyUrl, const QString& property)
{
    // Relative hrefs are resolved against replyUrl, the URL after redirects, not the one first
    // asked. An empty URL means no response named the property.
    for (const DavResponse& response : multistatus.responses) {
        const QStringList hrefs = response.found.value(property).hrefs;
        if (!hrefs.isEmpty() && !hrefs.first().isEmpty())
            return replyUrl.resolved(QUrl(hrefs.first()));
    }
    return {};
}

// A URL the server named, to be asked next: only at the origin the user
// gave. Another one is the user's to accept, and gets no request from us.
QUrl OwnOrigin(const DavClient& client, const QUrl& named, const char* what)
{
    // An empty URL passes through, so the callers' own emptiness checks decide what a missing name
    // means.
    if (named.isEmpty() || client.IsOwnOrigin(named))
        return named;
    // User info is dropped before the URL goes into the message and the failure's target, so any
    // credentials written in it are not shown.
    const QUrl target = named.adjusted(QUrl::RemoveUserInfo);
    DavFailure failure(DavFailure::Kind::OtherServer,
                       QStringLiteral("The calendar server %1 named %2 as the %3, another server; nothing was sent "
                                      "there.")
                           .arg(AddressShown(client.Url().adjusted(QUrl::RemovePath)), AddressShown(target),
                                QLatin1String(what)));
    qCWarning(lcSync).noquote() << failure.message();
    throw failure.WithTarget(target);
}

// Whether a failure at one way in means only that this way is closed, so
// that discovery may try the next.
bool OnlyThisWayFailed(const DavFailure& failure)
{
    // These kinds come from a reply that this one URL gave. The others (login, network, time-out,
    // stop, another server, insecure) are rethrown and end discovery.
    switch (failure.kind()) {
    case DavFailure::Kind::Refused:
    case DavFailure::Kind::ServerError:
    case DavFailure::Kind::Garbage:
        return true;
    default:
        return false;
    }
}

}  // namespace

DiscoveredCalendar DiscoverCalendar(DavClient& client, const QUrl& given)
{
    // Only scheme, host, port and path are kept. An empty path becomes "/" so that the PROPFIND
    // names the server's root.
    QUrl url = given.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));

    QUrl ownPrincipal;
    try {
        QUrl replyUrl;
        // Asking for all three properties in one depth-0 request both tests for a calendar and
        // gets the fallback principal.
        const Multistatus own = client.Propfind(url, 0, {ResourceType(), DisplayName(), Principal()}, &replyUrl);
        for (const DavResponse& response : own.responses) {
            if (IsCalendar(response))
                return {OwnOrigin(client, AsCollection(replyUrl.resolved(QUrl(response.href))), "calendar"),
                        response.Text(DisplayName()), false};
        }
        ownPrincipal = OwnOrigin(client, HrefOf(own, replyUrl, Principal()), "user's principal");
    } catch (const DavFailure& failure) {
        if (!OnlyThisWayFailed(failure))
            throw;
        qCInfo(lcSync).noquote() << "No calendar at" << AddressShown(url) << "-" << failure.message();
    }

    QUrl principal;
    try {
        QUrl replyUrl;
        const QUrl wellKnown = url.resolved(QUrl(QStringLiteral("/.well-known/caldav")));
        principal = OwnOrigin(client, HrefOf(client.Propfind(wellKnown, 0, {Principal()}, &replyUrl), replyUrl, Principal()),
                              "user's principal");
    } catch (const DavFailure& failure) {
        if (!OnlyThisWayFailed(failure))
            throw;
        qCInfo(lcSync).noquote() << "No CalDAV service at /.well-known/caldav -" << failure.message();
    }
    if (principal.isEmpty())
        principal = ownPrincipal;
    if (principal.isEmpty())
        throw DavFailure(DavFailure::Kind::NotCalendar,
                         QStringLiteral("%1 is neither a calendar nor a CalDAV server.").arg(AddressShown(url)));

    QUrl replyUrl;
    const QString homeSet = dav::CalDavName("calendar-home-set");
    // From here on there is no try: any failure to read the principal or the home ends discovery.
    QUrl home = OwnOrigin(client, HrefOf(client.Propfind(principal, 0, {homeSet}, &replyUrl), replyUrl, homeSet),
                          "calendar home");
    if (home.isEmpty())
        throw DavFailure(DavFailure::Kind::NotCalendar,
                         QStringLiteral("The calendar server %1 names no calendar home for this user.")
                             .arg(AddressShown(principal.adjusted(QUrl::RemovePath))));
    home = AsCollection(home);

    const QString wanted = QString::fromLatin1(kSyncCalendarName);
    // Depth 1 lists the home's members. The match is exact and case-sensitive, and the first
    // calendar with that display name wins.
    const Multistatus members = client.Propfind(home, 1, {ResourceType(), DisplayName()}, &replyUrl);
    for (const DavResponse& response : members.responses) {
        if (IsCalendar(response) && response.Text(DisplayName()) == wanted)
            return {OwnOrigin(client, AsCollection(replyUrl.resolved(QUrl(response.href))), "calendar"), wanted,
                    false};
    }
    // The new collection is named by the lower-cased display name plus "/" under the home, which
    // already passed OwnOrigin; it is returned with created set.
    const QUrl made = home.resolved(QUrl(wanted.toLower() + u'/'));
    client.MkCalendar(made, wanted);
    return {made, wanted, true};
}
