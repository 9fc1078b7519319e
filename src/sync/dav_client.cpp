#include "sync/dav_client.h"

#include "sync/dav_failure.h"
#include "sync/sync_log.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

constexpr int kMaxRedirects = 5;
// Far above the largest planner's calendar (about 32 MB at 36,500 events
// with their data), and a bound on what a broken server can make us hold.
constexpr qint64 kMaxReplyBytes = qint64(512) * 1024 * 1024;

const QByteArray kXmlType = QByteArrayLiteral("application/xml; charset=utf-8");
const QByteArray kCalendarType = QByteArrayLiteral("text/calendar; charset=utf-8");

// The server as the messages name it: scheme, host and port, no path.
QString ServerName(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

QString Describe(const QByteArray& method, const QUrl& url)
{
    return QString::fromLatin1(method) + u' ' + url.path(QUrl::FullyEncoded);
}

void RequireSecure(const QUrl& url)
{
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
                         .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    const int defaultPort = a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A reply that came with an HTTP status, whatever it was, as opposed to a
// transfer that failed on the way.
bool IsHttpAnswer(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError &&
            error != QNetworkReply::ContentReSendError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

DavFailure TransferFailure(QNetworkReply& reply, const QUrl& url, bool timedOut, bool tooLarge,
                           std::chrono::milliseconds timeout)
{
    const QString server = ServerName(url);
    if (timedOut || reply.error() == QNetworkReply::TimeoutError ||
        reply.error() == QNetworkReply::OperationCanceledError) {
        return {DavFailure::Kind::TimedOut, QStringLiteral("The calendar server %1 did not answer within %2 s.")
                                                .arg(server, QString::number(timeout.count() / 1000.0))};
    }
    if (tooLarge)
        return {DavFailure::Kind::Garbage,
                QStringLiteral("The calendar server %1 sent a reply larger than %2 MB.")
                    .arg(server)
                    .arg(kMaxReplyBytes / (1024 * 1024))};
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return {DavFailure::Kind::Network,
                QStringLiteral("The calendar server %1 refused the connection.").arg(server)};
    case QNetworkReply::HostNotFoundError:
        return {DavFailure::Kind::Network, QStringLiteral("The calendar server %1 was not found.").arg(server)};
    case QNetworkReply::RemoteHostClosedError:
        return {DavFailure::Kind::Network,
                QStringLiteral("The calendar server %1 closed the connection before its reply was complete.")
                    .arg(server)};
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return {DavFailure::Kind::Garbage,
                QStringLiteral("The calendar server %1 sent a reply that is not HTTP.").arg(server)};
    default:
        return {DavFailure::Kind::Network,
                QStringLiteral("The calendar server %1 could not be reached: %2.").arg(server, reply.errorString())};
    }
}

// Xandikos wraps the refusal of a PUT or MKCALENDAR in a multistatus (207):
// the reply stands for the first failing status inside it.
DavReply Unwrapped(const DavReply& reply)
{
    if (reply.status != 207)
        return reply;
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

// The multistatus in reply; a reply that cannot be read is the server's failure.
Multistatus ParseReply(const DavReply& reply)
{
    return ParseMultistatus(reply.body, ServerName(reply.url));
}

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

bool IsLoopbackUrl(const QUrl& url)
{
    const QString host = url.host();
    QHostAddress address;
    if (address.setAddress(host))
        return address.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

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

DavClient::DavClient(const QUrl& url, const QString& user, const QString& password)
    : origin_(url.adjusted(QUrl::RemoveUserInfo))
{
    RequireSecure(origin_);
    if (user.contains(u':'))
        throw DavFailure(DavFailure::Kind::Login,
                         QStringLiteral("The user name \"%1\" holds a colon, which Basic authentication cannot send.")
                             .arg(user));
    if (!user.isEmpty())
        authorization_ = "Basic " + (user + u':' + password).toUtf8().toBase64();
}

QNetworkRequest DavClient::RequestTo(const QUrl& url, const Headers& headers)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quorvale/" QUORVALE_VERSION));
    // Uncompressed, so that a reply shorter than its Content-Length shows:
    // Qt ends such a reply without an error.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!authorization_.isEmpty() && SameOrigin(url, origin_))
        request.setRawHeader("Authorization", authorization_);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // A proxy from the environment has no business with this computer's own server.
    network_.setProxy(IsLoopbackUrl(url) ? QNetworkProxy(QNetworkProxy::NoProxy)
                                         : QNetworkProxy(QNetworkProxy::DefaultProxy));
    return request;
}

// Waits on an event loop of its own until the reply is complete, the
// server falls silent past the time-out, or the run is asked to stop.
DavClient::Waited DavClient::Await(QNetworkReply& reply, QByteArray& body) const
{
    Waited waited;
    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(timeout_);
    QObject::connect(&silence, &QTimer::timeout, &reply, [&] {
        waited.timedOut = true;
        reply.abort();
    });
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, [&] {
        silence.start();
        body += reply.readAll();
        if (body.size() > kMaxReplyBytes) {
            waited.tooLarge = true;
            reply.abort();
        }
    });
    QObject::connect(&reply, &QNetworkReply::uploadProgress, &loop, [&] { silence.start(); });
    QTimer watch;
    if (stop_) {
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, &reply, [&] {
            if (stop_->load()) {
                waited.stopped = true;
                reply.abort();
            }
        });
        watch.start();
    }
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    silence.start();
    if (!reply.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    silence.stop();
    watch.stop();
    return waited;
}

DavReply DavClient::SendOnce(const QByteArray& method, const QUrl& url, const Headers& headers,
                             const QByteArray& body)
{
    const QNetworkRequest request = RequestTo(url, headers);
    ++requestsSent_;
    std::unique_ptr<QNetworkReply> reply(body.isEmpty() ? network_.sendCustomRequest(request, method)
                                                        : network_.sendCustomRequest(request, method, body));
    DavReply result;
    result.url = url;
    const Waited waited = Await(*reply, result.body);
    if (waited.stopped)
        throw DavFailure(DavFailure::Kind::Stopped, QStringLiteral("The sync was stopped."));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (waited.timedOut || waited.tooLarge || !status.isValid() || !IsHttpAnswer(reply->error())) {
        DavFailure failure = TransferFailure(*reply, url, waited.timedOut, waited.tooLarge, timeout_);
        qCWarning(lcSync).noquote() << Describe(method, url) << "failed:" << failure.message();
        throw failure;
    }
    result.body += reply->readAll();
    bool hasLength = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&hasLength);
    if (hasLength && result.body.size() < length && method != "HEAD") {
        DavFailure failure(DavFailure::Kind::Network,
                           QStringLiteral("The calendar server %1 closed the connection before its reply was complete.")
                               .arg(ServerName(url)));
        qCWarning(lcSync).noquote() << Describe(method, url) << "failed:" << failure.message() << result.body.size()
                                    << "of" << length << "bytes";
        throw failure;
    }
    result.status = status.toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    result.etag = reply->rawHeader("ETag");
    result.location = reply->rawHeader("Location");
    return result;
}

DavReply DavClient::Send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body)
{
    QByteArray currentMethod = method;
    QByteArray currentBody = body;
    QUrl current = url.adjusted(QUrl::RemoveUserInfo);
    for (int hop = 0;; ++hop) {
        RequireSecure(current);
        DavReply reply = SendOnce(currentMethod, current, headers, currentBody);
        if (!IsRedirect(reply.status))
            return reply;
        const QUrl next = current.resolved(QUrl::fromEncoded(reply.location.trimmed()));
        if (reply.location.trimmed().isEmpty() || !next.isValid())
            throw DavFailure(DavFailure::Kind::Garbage,
                             QStringLiteral("The calendar server %1 redirected %2 to nowhere.")
                                 .arg(ServerName(current), Describe(method, current)),
                             reply.status);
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
        if (!SameOrigin(next, origin_))
            qCInfo(lcSync).noquote() << Describe(method, current) << "redirected to" << ServerName(next)
                                     << "which gets no credentials";
        current = next;
    }
}

DavReply DavClient::Report(const QUrl& url, int depth, const QByteArray& body)
{
    return Send("REPORT", url, {{"Depth", QByteArray::number(depth)}, {"Content-Type", kXmlType}}, body);
}

Multistatus DavClient::Propfind(const QUrl& url, int depth, const QStringList& properties, QUrl* replyUrl)
{
    const DavReply reply = Send("PROPFIND", url, {{"Depth", QByteArray::number(depth)}, {"Content-Type", kXmlType}},
                                PropfindBody(properties));
    ExpectStatus(reply, {207}, Describe("PROPFIND", reply.url));
    if (replyUrl)
        *replyUrl = reply.url;
    return ParseReply(reply);
}

void DavClient::MkCalendar(const QUrl& url, const QString& displayName)
{
    const DavReply reply = Unwrapped(
        Send("MKCALENDAR", url, {{"Content-Type", kXmlType}}, MkcalendarBody(displayName)));
    ExpectStatus(reply, {200, 201}, Describe("MKCALENDAR", reply.url));
}

QList<DavResource> DavClient::Resources(Multistatus multistatus, const QUrl& collection) const
{
    const QString etagName = dav::DavName("getetag");
    const QString dataName = dav::CalDavName("calendar-data");
    QList<DavResource> resources;
    resources.reserve(multistatus.responses.size());
    for (DavResponse& response : multistatus.responses) {
        if (SameResource(collection, response.href))
            continue;
        DavResource resource;
        resource.href = response.href;
        resource.etag = response.Text(etagName).trimmed().toUtf8();
        resource.data = response.Text(dataName).toUtf8();
        if (response.status != 0)
            resource.status = response.status;
        else
            resource.status = response.Has(etagName) || response.Has(dataName) ? 200 : 404;
        resources << resource;
        response.found.clear();
    }
    return resources;
}

SyncChanges DavClient::SyncCollection(const QUrl& collection, const QString& token)
{
    const DavReply reply = Report(collection, 0, SyncCollectionBody(token));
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
    const Multistatus multistatus = ParseReply(reply);
    if (multistatus.syncToken.isEmpty())
        throw DavFailure(DavFailure::Kind::Garbage,
                         QStringLiteral("The calendar server %1 sent a sync report without a new token.")
                             .arg(ServerName(reply.url)));
    changes.token = multistatus.syncToken;
    const QString etagName = dav::DavName("getetag");
    const QString dataName = dav::CalDavName("calendar-data");
    for (const DavResponse& response : multistatus.responses) {
        if (response.status == 507) {
            changes.truncated = true;
        } else if (SameResource(collection, response.href)) {
            continue;
        } else if (response.status == 404 || response.status == 410) {
            changes.removed << response.href;
        } else {
            changes.changed << DavResource{response.href, response.Text(etagName).trimmed().toUtf8(),
                                           response.Text(dataName).toUtf8(), 200};
        }
    }
    return changes;
}

QList<DavResource> DavClient::Multiget(const QUrl& collection, const QStringList& hrefs)
{
    QList<DavResource> resources;
    for (qsizetype first = 0; first < hrefs.size(); first += kMultigetBatch) {
        const DavReply reply = Report(collection, 1, MultigetBody(hrefs.mid(first, kMultigetBatch)));
        ExpectStatus(reply, {207}, QStringLiteral("the multiget report at %1").arg(reply.url.path()));
        resources << Resources(ParseReply(reply), reply.url);
    }
    return resources;
}

QList<DavResource> DavClient::CalendarQuery(const QUrl& collection, const QDateTime& start, const QDateTime& end,
                                            bool withData)
{
    DavReply reply = Report(collection, 1, CalendarQueryBody(start, end, withData));
    ExpectStatus(reply, {207}, QStringLiteral("the calendar query at %1").arg(reply.url.path()));
    // A whole calendar's reply is tens of megabytes: each form of it goes
    // as soon as the next is made.
    Multistatus multistatus = ParseReply(reply);
    reply.body.clear();
    reply.body.squeeze();
    return Resources(std::move(multistatus), reply.url);
}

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
    // Qt ends a chunked reply cut short without an error; an iCalendar
    // object's last line shows whether it came whole.
    if (!reply.body.trimmed().endsWith("END:VCALENDAR"))
        throw DavFailure(DavFailure::Kind::Garbage,
                         QStringLiteral("The calendar server %1 sent %2 cut short or not as iCalendar.")
                             .arg(ServerName(reply.url), reply.url.path()));
    resource.etag = reply.etag;
    resource.data = reply.body;
    return resource;
}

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
