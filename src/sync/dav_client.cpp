/*
 * Sends WebDAV and CalDAV requests through connection_ and turns the replies into results, or into
 * DavFailure exceptions carrying messages a user can read. Every request goes through Send. Send
 * refuses any address outside the origin given to the constructor, follows same-origin redirects
 * up to a limit within one deadline, and calls SendOnce. SendOnce adds the headers and credentials
 * and maps transport errors through TransferFailure. The report, PROPFIND, MKCALENDAR, PUT, GET
 * and DELETE methods build on Send and check statuses with ExpectStatus. Listing replies pass
 * through Listed, which removes characters XML forbids, parses the reply and drops the
 * collection's own entry.
 */
#include "sync/dav_client.h"

#include "sync/calendar_member.h"
#include "sync/dav_failure.h"
#include "sync/sync_log.h"


namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Send follows this many redirects and throws on the next one: with 5, a sixth redirect reply
// fails.
constexpr int kMaxRedirects = 5;
constexpr qint64 kMaxReplyBytes = DavClient::kMaxReplyBytes;

const QByteArray kXmlType = QByteArrayLiteral("application/xml; charset=utf-8");
const QByteArray kCalendarType = QByteArrayLiteral("text/calendar; charset=utf-8");

// The server as the messages name it: scheme, host and port, no path.
QString ServerName(const QUrl& url)
{
    // User info, path, query and fragment are removed, so a message never shows a calendar's path.
    // AddressShown then removes any user part that remains before an "@".
    return AddressShown(
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

// For example, 30000 ms gives "30" and 2500 ms gives "2.5".
QString Seconds(std::chrono::milliseconds length)
{
    return QString::number(length.count() / 1000.0);
}

// Only the encoded path is shown, so the host and any query stay out of log lines.
QString Describe(const QByteArray& method, const QUrl& url)
{
    return QString::fromLatin1(method) + u' ' + url.path(QUrl::FullyEncoded);
}

// https needs a host. Plain http is accepted only where IsLoopbackUrl accepts the address. Any
// other scheme, an empty address or an invalid one throws Insecure. Send calls this before every
// hop, so a redirect cannot switch to plain http for a server that is not on this computer.
void RequireSecure(const QUrl& url)
{
    if (url.isEmpty())
        throw DavFailure(DavFailure::Kind::Insecure, QStringLiteral("The calendar address is empty."));
    if (!url.isValid())
        throw DavFailure(DavFailure::Kind::Insecure, QStringLiteral("The calendar address is not a valid address."));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") && !url.host().isEmpty())
        return;
    if (scheme == QLatin1String("http") && IsLoopbackUrl(url))
        return;
    if (scheme == QLatin1String("http"))
        throw DavFailure(DavFailure::Kind::Insecure,
                         QStringLiteral("The calendar server %1 must be reached over HTTPS: plain HTTP is only "
                                        "for a server on this computer.")
                             .arg(ServerName(url)));
    throw DavFailure(DavFailure::Kind::Insecure,
                     QStringLiteral("The calendar address %1 is not an https:// address.")
                         .arg(AddressShown(url)));
}

// Only these statuses are followed. A 300 or a 304 goes back to the caller as an ordinary reply.
bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Passed to TransferFailure only for the numbers its messages quote.
struct Limits {
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds deadline;
};

// The failure an exchange that gave no reply stands for.
DavFailure TransferFailure(const HttpOutcome& outcome, const QUrl& url, const Limits& limits)
{
    const QString server = ServerName(url);
    using Error = HttpOutcome::Error;
    // Each transport error maps to a Kind that callers branch on: TimedOut, Stopped, Network or
    // Garbage. Other and None fall through to a general Network failure that quotes the outcome's
    // detail.
    switch (outcome.error) {
    case Error::TooLarge:
        // Whole megabytes, rounded down: a cap of 16777216 bytes shows as 16.
        return {DavFailure::Kind::Garbage,
                QStringLiteral("The calendar server %1 sent a reply larger than %2 MB.")
                    .arg(server)
                    .arg(kMaxReplyBytes / (1024 * 1024))};
    case Error::HeadTooLarge:
        return {DavFailure::Kind::Garbage,
                QStringLiteral("The calendar server %1 sent a reply whose headers are larger than %2 KB.")
                    .arg(server)
                    .arg(HttpReplyReader::kMaxHeadBytes / 1024)};
    case Error::PastDeadline:
        return {DavFailure::Kind::TimedOut,
                QStringLiteral("The calendar server %1 did not complete its reply within %2 s.")
                    .arg(server, Seconds(limits.deadline))};
    case Error::Silent:
        return {DavFailure::Kind::TimedOut, QStringLiteral("The calendar server %1 did not answer within %2 s.")
                                                .arg(server, Seconds(limits.timeout))};
    case Error::Stopped:
        return {DavFailure::Kind::Stopped, QStringLiteral("The sync was stopped.")};
    case Error::Refused:
        return {DavFailure::Kind::Network,
                QStringLiteral("The calendar server %1 refused the connection.").arg(server)};
    case Error::HostNotFound:
        return {DavFailure::Kind::Network, QStringLiteral("The calendar server %1 was not found.").arg(server)};
    case Error::CutShort:
        return {DavFailure::Kind::Network,
                QStringLiteral("The calendar server %1 closed the connection before its reply was complete.")
                    .arg(server)};
    case Error::NotHttp:
        return {DavFailure::Kind::Garbage,
                QStringLiteral("The calendar server %1 sent a reply that is not HTTP.").arg(server)};
    case Error::Other:
    case Error::None:
        break;
    }
    return {DavFailure::Kind::Network,
            QStringLiteral("The calendar server %1 could not be reached: %2.").arg(server, outcome.detail)};
}

// Xandikos wraps the refusal of a PUT or MKCALENDAR in a multistatus (207):
// the reply stands for the first failing status inside it.
DavReply Unwrapped(const DavReply& reply)
{
    if (reply.status != 207)
        return reply;
    // Only status and reason change. Body, ETag and location stay those of the 207, so Put can
    // still search the multistatus body for its error condition. A body that cannot be parsed
    // leaves the 207 as it was.
    DavReply inner = reply;
    try {
        for (const DavResponse& response : ParseMultistatus(reply.body).responses) {
            if (response.status >= 300) {
                inner.status = response.status;
                inner.reason.clear();
                break;
            }
        }
    } catch (const DavFailure&) {
    }
    return inner;
}

// Takes out what XML forbids, which one event of another client's can hold.
void MakeReadable(DavReply& reply)
{
    // Removes the characters from the body in place, so later parsing sees the cleaned bytes. The
    // count is logged only when it is not zero.
    if (const qsizetype removed = RemoveCharactersXmlForbids(reply.body))
        qCInfo(lcSync).noquote() << "removed" << removed << "characters that XML does not allow from the reply of"
                                 << reply.url.path(QUrl::FullyEncoded);
}

// The multistatus in reply; a reply that cannot be read is the server's failure.
Multistatus ParseReply(DavReply& reply)
{
    MakeReadable(reply);
    return ParseMultistatus(reply.body, ServerName(reply.url));
}

// Trailing slashes are dropped on both sides. So an entry /cal or /cal/ for the collection /cal/
// counts as the collection itself, and Listed removes it.
bool SameResource(const QUrl& collection, const QString& href)
{
    auto path = [](QString p) {
        while (p.endsWith(u'/'))
            p.chop(1);
        return p;
    };
    return path(collection.resolved(QUrl(href)).path()) == path(collection.path());
}

}  // namespace

// A listed status returns without effect. Otherwise 401 becomes Login, any 5xx becomes
// ServerError, and anything else becomes Refused; each failure carries the status. The argument
// what names the request in the message.
void ExpectStatus(const DavReply& reply, std::initializer_list<int> expected, const QString& what)
{
    for (int status : expected)
        if (reply.status == status)
            return;
    const QString server = ServerName(reply.url);
    const QString statusText = QStringLiteral("%1 %2").arg(reply.status).arg(reply.reason).trimmed();
    if (reply.status == 401)
        throw DavFailure(DavFailure::Kind::Login,
                         QStringLiteral("The calendar server %1 refused the user name or password.").arg(server),
                         reply.status);
    if (reply.status >= 500)
        throw DavFailure(DavFailure::Kind::ServerError,
                         QStringLiteral("The calendar server %1 failed at %2: %3.").arg(server, what, statusText),
                         reply.status);
    throw DavFailure(DavFailure::Kind::Refused,
                     QStringLiteral("The calendar server %1 refused %2: %3.").arg(server, what, statusText),
                     reply.status);
}

// origin_ keeps the address without its user info, for comparison with every later URL. Basic
// authentication joins user and password with a colon, so a colon in the user name would move the
// split; a password may hold one. An empty user sends no Authorization header.
DavClient::DavClient(const QUrl& url, const QString& user, const QString& password)
    : origin_(url.adjusted(QUrl::RemoveUserInfo))
{
    // Adjusted, an address that cannot be parsed is an empty one.
    RequireSecure(url);
    if (user.contains(u':'))
        throw DavFailure(DavFailure::Kind::Login,
                         QStringLiteral("The user name holds a colon, which Basic authentication cannot send."));
    if (!user.isEmpty())
        authorization_ = "Basic " + (user + u':' + password).toUtf8().toBase64();
}

bool DavClient::IsOwnOrigin(const QUrl& url) const
{
    return SameOrigin(url, origin_);
}

// requestsSent_ counts every attempt, including those that fail. The Authorization header goes
// before the caller's headers.
DavReply DavClient::SendOnce(const QByteArray& method, const QUrl& url, const Headers& headers,
                             const QByteArray& body, const QDeadlineTimer& deadline)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"User-Agent", QByteArrayLiteral("Quorvale/" QUORVALE_VERSION)},
                       // Uncompressed: the cap counts what we hold.
                       {"Accept-Encoding", "identity"}};
    // Credentials only to the server first named.
    if (!authorization_.isEmpty() && SameOrigin(url, origin_))
        request.headers.append({"Authorization", authorization_});
    request.headers.append(headers);
    request.body = body;
    HttpLimits limits;
    limits.silence = timeout_;
    limits.deadline = deadline;
    limits.maxBody = kMaxReplyBytes;
    limits.stop = stop_;
    ++requestsSent_;
    HttpOutcome outcome = connection_.Exchange(request, limits);
    // Any transport error throws. Only a complete HTTP reply becomes a DavReply, whatever its
    // status. A Stopped failure is thrown without a log line.
    if (outcome.error != HttpOutcome::Error::None) {
        DavFailure failure = TransferFailure(outcome, url, {timeout_, Deadline()});
        if (failure.kind() != DavFailure::Kind::Stopped)
            qCWarning(lcSync).noquote() << Describe(method, url) << "failed:" << failure.message();
        throw failure;
    }
    DavReply result;
    result.url = url;
    result.status = outcome.reply.status;
    result.reason = QString::fromUtf8(outcome.reply.reason);
    result.etag = outcome.reply.Header("ETag");
    result.location = outcome.reply.Header("Location");
    result.body = std::move(outcome.reply.body);
    return result;
}

// The deadline is set once before the loop, so all hops of one call share it. A 303 turns the
// request into a GET with no body. 301, 302, 307 and 308 repeat the same method and body, so a PUT
// redirected with 302 is sent again as a PUT.
DavReply DavClient::Send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body)
{
    QByteArray currentMethod = method;
    QByteArray currentBody = body;
    QUrl current = url.adjusted(QUrl::RemoveUserInfo);
    // Callers check what a server names before they ask for it; this is the
    // last guard should one not have.
    if (!SameOrigin(current, origin_)) {
        DavFailure failure(DavFailure::Kind::Garbage,
                           QStringLiteral("The calendar server %1 named %2, another server; nothing was sent there.")
                               .arg(ServerName(origin_), AddressShown(current)));
        qCWarning(lcSync).noquote() << failure.message();
        throw failure;
    }
    const QDeadlineTimer deadline(Deadline(), Qt::PreciseTimer);
    for (int hop = 0;; ++hop) {
        RequireSecure(current);
        DavReply reply = SendOnce(currentMethod, current, headers, currentBody, deadline);
        if (!IsRedirect(reply.status))
            return reply;
        // Location is resolved against the current hop, so a relative one such as ../x works. Any
        // user info in it is dropped before the origin check.
        const QUrl next = current.resolved(QUrl::fromEncoded(reply.location.trimmed())).adjusted(QUrl::RemoveUserInfo);
        if (reply.location.trimmed().isEmpty() || !next.isValid())
            throw DavFailure(DavFailure::Kind::Garbage,
                             QStringLiteral("The calendar server %1 redirected %2 to nowhere.")
                                 .arg(ServerName(current), Describe(method, current)),
                             reply.status);
        // Where a server sends us is the user's choice to make, not ours:
        // another origin gets no request, neither the notes nor a connection.
        if (!SameOrigin(next, origin_)) {
            DavFailure failure(DavFailure::Kind::OtherServer,
                               QStringLiteral("The calendar server %1 sent the request on to %2, another server; "
                                              "nothing was sent there.")
                                   .arg(ServerName(origin_), AddressShown(next)),
                               reply.status);
            qCWarning(lcSync).noquote() << Describe(method, current) << "failed:" << failure.message();
            throw failure.WithTarget(next);
        }
        // Comes after the emptiness and origin checks, so a redirect to another server fails as
        // OtherServer even on the last hop. The message names the first URL, not the last hop.
        if (hop == kMaxRedirects)
            throw DavFailure(DavFailure::Kind::Refused,
                             QStringLiteral("The calendar server %1 redirected %2 more than %3 times.")
                                 .arg(ServerName(url), Describe(method, url))
                                 .arg(kMaxRedirects),
                             reply.status);
        if (reply.status == 303) {
            currentMethod = "GET";
            currentBody.clear();
        }
        current = next;
    }
}

// Depth 0 asks about the collection itself, as the sync report does. Depth 1 covers its members,
// as multiget and the calendar query do.
DavReply DavClient::Report(const QUrl& url, int depth, const QByteArray& body)
{
    return Send("REPORT", url, {{"Depth", QByteArray::number(depth)}, {"Content-Type", kXmlType}}, body);
}

// replyUrl receives the URL after redirects, so the caller can resolve the multistatus hrefs
// against the place the reply came from.
Multistatus DavClient::Propfind(const QUrl& url, int depth, const QStringList& properties, QUrl* replyUrl)
{
    DavReply reply = Send("PROPFIND", url, {{"Depth", QByteArray::number(depth)}, {"Content-Type", kXmlType}},
                                PropfindBody(properties));
    ExpectStatus(reply, {207}, Describe("PROPFIND", reply.url));
    if (replyUrl)
        *replyUrl = reply.url;
    return ParseReply(reply);
}

// The status is checked after Unwrapped, so a refusal wrapped in a multistatus fails with its
// inner status.
void DavClient::MkCalendar(const QUrl& url, const QString& displayName)
{
    const DavReply reply = Unwrapped(
        Send("MKCALENDAR", url, {{"Content-Type", kXmlType}}, MkcalendarBody(displayName)));
    ExpectStatus(reply, {200, 201}, Describe("MKCALENDAR", reply.url));
}

// Empties the body once it is parsed. The collection entry is matched against the reply's URL
// after redirects.
ResourceListing DavClient::Listed(DavReply& reply) const
{
    MakeReadable(reply);
    ResourceListing listing = ReadResourceListing(reply.body, ServerName(reply.url));
    reply.body = QByteArray();
    listing.resources.removeIf([&](const DavResource& resource) { return SameResource(reply.url, resource.href); });
    return listing;
}

// A token refusal is recognised only when a token was sent. A failed first pull with an empty
// token goes to ExpectStatus instead. A refused token returns with tokenRefused set and no
// changes. Every other listed entry is marked 200 whatever its listed status; 404 and 410 entries
// are reported as removed hrefs.
SyncChanges DavClient::SyncCollection(const QUrl& collection, const QString& token)
{
    DavReply reply = Report(collection, 0, SyncCollectionBody(token));
    SyncChanges changes;
    // Radicale answers 403 valid-sync-token, sabre 400, others 409; Xandikos
    // fails with a 500 on a token it cannot read.
    const bool refusal = reply.status == 400 || reply.status == 403 || reply.status == 409 || reply.status == 500;
    if (!token.isEmpty() && reply.status != 207 &&
        (refusal || ErrorNamesCondition(reply.body, QStringLiteral("valid-sync-token")))) {
        qCInfo(lcSync).noquote() << Describe("REPORT", reply.url) << "refused the sync token with" << reply.status;
        changes.tokenRefused = true;
        return changes;
    }
    ExpectStatus(reply, {207}, QStringLiteral("the sync report at %1").arg(reply.url.path()));
    ResourceListing listing = Listed(reply);
    // A 207 without a new token leaves nothing to store for the next pull, so it counts as a
    // broken reply.
    if (listing.syncToken.isEmpty())
        throw DavFailure(DavFailure::Kind::Garbage,
                         QStringLiteral("The calendar server %1 sent a sync report without a new token.")
                             .arg(ServerName(reply.url)));
    changes.token = listing.syncToken;
    changes.truncated = listing.truncated;
    for (DavResource& resource : listing.resources) {
        if (resource.status == 404 || resource.status == 410) {
            changes.removed << resource.href;
        } else {
            resource.status = 200;
            changes.changed << std::move(resource);
        }
    }
    return changes;
}

// Sends kMultigetBatch hrefs per report. With a batch of 100, for example, 250 hrefs take reports
// of 100, 100 and 50, and an empty list sends none. A failing batch throws, and the resources
// gathered from earlier batches go with the exception.
QList<DavResource> DavClient::Multiget(const QUrl& collection, const QStringList& hrefs)
{
    QList<DavResource> resources;
    for (qsizetype first = 0; first < hrefs.size(); first += kMultigetBatch) {
        DavReply reply = Report(collection, 1, MultigetBody(hrefs.mid(first, kMultigetBatch)));
        ExpectStatus(reply, {207}, QStringLiteral("the multiget report at %1").arg(reply.url.path()));
        resources.append(std::move(Listed(reply).resources));
    }
    return resources;
}

// One depth-1 report limited by start and end; the reply is listed the same way as a multiget.
QList<DavResource> DavClient::CalendarQuery(const QUrl& collection, const QDateTime& start, const QDateTime& end,
                                            bool withData)
{
    DavReply reply = Report(collection, 1, CalendarQueryBody(start, end, withData));
    ExpectStatus(reply, {207}, QStringLiteral("the calendar query at %1").arg(reply.url.path()));
    return Listed(reply).resources;
}

// An empty ifMatch sends If-None-Match: *, so the PUT only creates. A given ETag sends If-Match,
// so the PUT only replaces that version. The UID tests come before the plain 412 test because a
// 412 inside a multistatus means a UID clash. For example, a bare 412 gives PreconditionFailed,
// while a 207 whose first failing status is 412 gives UidTaken.
PutResult DavClient::Put(const QUrl& url, const QByteArray& data, const QByteArray& ifMatch)
{
    const Headers headers{{"Content-Type", kCalendarType},
                          ifMatch.isEmpty() ? std::pair<QByteArray, QByteArray>{"If-None-Match", "*"}
                                            : std::pair<QByteArray, QByteArray>{"If-Match", ifMatch}};
    const DavReply sent = Send("PUT", url, headers, data);
    const DavReply reply = Unwrapped(sent);
    PutResult result;
    // Radicale refuses a UID held by another resource with 409 no-uid-conflict;
    // Xandikos with a 412 inside a multistatus, which is not the 412 of the
    // precondition.
    if ((reply.status == 403 || reply.status == 409) &&
        ErrorNamesCondition(reply.body, QStringLiteral("no-uid-conflict")))
        result.outcome = PutResult::Outcome::UidTaken;
    else if (sent.status == 207 && (reply.status == 409 || reply.status == 412))
        result.outcome = PutResult::Outcome::UidTaken;
    else if (reply.status == 412)
        result.outcome = PutResult::Outcome::PreconditionFailed;
    else
        ExpectStatus(reply, {200, 201, 204}, Describe("PUT", reply.url));
    result.etag = reply.etag;
    return result;
}

// href is the encoded path of the URL after redirects. A 404 or a 410 returns a resource with
// status 404 and no data instead of throwing.
DavResource DavClient::Get(const QUrl& url)
{
    const DavReply reply = Send("GET", url);
    DavResource resource;
    resource.href = reply.url.path(QUrl::FullyEncoded);
    if (reply.status == 404 || reply.status == 410) {
        resource.status = 404;
        return resource;
    }
    ExpectStatus(reply, {200}, Describe("GET", reply.url));
    // A reply whole by its framing may still not be a whole iCalendar
    // object: its last line shows.
    if (!reply.body.trimmed().endsWith("END:VCALENDAR"))
        throw DavFailure(DavFailure::Kind::Garbage,
                         QStringLiteral("The calendar server %1 sent %2 cut short or not as iCalendar.")
                             .arg(ServerName(reply.url), reply.url.path()));
    resource.etag = reply.etag;
    resource.data = reply.body;
    return resource;
}

// ifMatch is sent as If-Match as given. A 412 returns PreconditionFailed, and a resource already
// gone returns Gone; neither throws.
DeleteOutcome DavClient::Delete(const QUrl& url, const QByteArray& ifMatch)
{
    const DavReply reply = Send("DELETE", url, {{"If-Match", ifMatch}});
    if (reply.status == 412)
        return DeleteOutcome::PreconditionFailed;
    if (reply.status == 404 || reply.status == 410)
        return DeleteOutcome::Gone;
    ExpectStatus(reply, {200, 204}, Describe("DELETE", reply.url));
    return DeleteOutcome::Deleted;
}
