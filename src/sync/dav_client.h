#pragma once

#include "sync/address_shown.h"
#include "sync/dav_xml.h"
#include "sync/http_connection.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

// What changed in a collection since a sync token, by RFC 6578.
struct SyncChanges {
    // The server no longer knows the token (expired, or from another
    // collection): list the collection's ETags afresh instead.
    bool tokenRefused = false;
    // The server sent only part of the changes: ask again from token.
    bool truncated = false;
    QString token;
    QList<DavResource> changed;  // href and ETag; the data only when the server sends it
    QStringList removed;         // hrefs
};

struct PutResult {
    enum class Outcome {
        Written,
        // 412: with no ETag, a resource of that name exists already; with
        // one, the resource changed (or went) since that ETag was read.
        PreconditionFailed,
        // Another resource of the collection holds the same UID.
        UidTaken
    };
    Outcome outcome = Outcome::Written;
    QByteArray etag;  // the new ETag; empty when the server gave none
};

enum class DeleteOutcome { Deleted, PreconditionFailed, Gone };

// A reply as it came, after any redirects were followed.
struct DavReply {
    int status = 0;
    QString reason;  // the status line's words
    QByteArray body;
    QByteArray etag;
    QByteArray location;
    QUrl url;  // where the final request went; hrefs in body are relative to it
};

// Speaks WebDAV and CalDAV to one server for one user, with Basic
// authentication. Every call blocks on an event loop of its own until the
// reply is complete, and raises DavFailure when no usable reply came: the
// server unreachable, silent past the time-out or slower than the deadline,
// the connection lost, a reply cut short or larger than kMaxReplyBytes, a
// 5xx, or XML that cannot be read.
//
// Plain HTTP is refused except to this computer (loopback addresses).
// Requests go only to the origin (scheme, host and port) of the URL the
// client was made with: a redirect elsewhere is not followed but raised
// (DavFailure, OtherServer, naming where it led).
//
// The client and its calls belong to the thread that made it, which needs
// an event dispatcher (any QThread has one); it needs no display.
class DavClient {
public:
    // Raises DavFailure (Insecure) when url is plain HTTP to another host,
    // empty, or not an address.
    DavClient(const QUrl& url, const QString& user, const QString& password);
    DavClient(const DavClient&) = delete;
    DavClient& operator=(const DavClient&) = delete;

    // How long the server may stay silent, while connecting or within a reply.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }
    // How long one request may take in all, its redirects and the whole
    // reply included, however steadily the server trickles it.
    void SetDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
    // The deadline in force: never less than twice the time-out, since a
    // server may take that long to start a large reply (a whole calendar)
    // and as long again to send it.
    std::chrono::milliseconds Deadline() const { return std::max(deadline_, 2 * timeout_); }
    // Set by another thread, it ends the request under way (DavFailure,
    // Stopped) within a tenth of a second.
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    // Requests sent so far, redirects counted.
    int RequestsSent() const { return requestsSent_; }
    // Connections opened so far: one for all while the server keeps it open.
    int ConnectionsOpened() const { return connection_.ConnectionsOpened(); }
    // The account's URL, without any user name or password written in it.
    QUrl Url() const { return origin_; }
    // Whether url lies at the scheme, host and port requests may go to.
    bool IsOwnOrigin(const QUrl& url) const;

    // One request as it is, redirects within the origin followed: the reply
    // whatever its status, unless there was none to speak of (see above).
    DavReply Send(const QByteArray& method, const QUrl& url,
                  const QList<std::pair<QByteArray, QByteArray>>& headers = {}, const QByteArray& body = {});

    // PROPFIND of the given properties (dav::Name form) at depth 0 or 1.
    Multistatus Propfind(const QUrl& url, int depth, const QStringList& properties, QUrl* replyUrl = nullptr);
    // Creates a calendar collection at url that holds events.
    void MkCalendar(const QUrl& url, const QString& displayName);

    // The changes since token (empty: every member) with their ETags.
    SyncChanges SyncCollection(const QUrl& collection, const QString& token);
    // The ETags and data of the given members, kMultigetBatch to a request.
    QList<DavResource> Multiget(const QUrl& collection, const QStringList& hrefs);
    // The events that touch [start, end) (an invalid end: no end), with
    // their ETags, and with their data when withData.
    QList<DavResource> CalendarQuery(const QUrl& collection, const QDateTime& start, const QDateTime& end,
                                     bool withData);

    // Stores data at url: with an empty ifMatch only if no resource has that
    // name (If-None-Match: *), otherwise only if the resource still has
    // that ETag (If-Match).
    PutResult Put(const QUrl& url, const QByteArray& data, const QByteArray& ifMatch);
    // The resource's data and ETag; status 404 when it is gone.
    DavResource Get(const QUrl& url);
    // Deletes the resource only if it still has that ETag.
    DeleteOutcome Delete(const QUrl& url, const QByteArray& ifMatch);

    static constexpr int kMultigetBatch = 100;
    // The largest reply read. A whole planner's calendar with its data is
    // about 32 MB at 36,500 events; four times that leaves room for longer
    // notes and other clients' richer events, and bounds what a broken
    // server can make us hold.
    static constexpr qint64 kMaxReplyBytes = qint64(128) * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultDeadline{2 * 60 * 1000};

private:
    DavReply SendOnce(const QByteArray& method, const QUrl& url,
                      const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                      const QDeadlineTimer& deadline);
    DavReply Report(const QUrl& url, int depth, const QByteArray& body);
    // The members the reply lists, the collection itself left out; the
    // reply's body is read in place and then let go.
    ResourceListing Listed(DavReply& reply) const;

    // Kept alive between requests where the server allows it.
    HttpConnection connection_;
    QUrl origin_;
    QByteArray authorization_;
    std::chrono::milliseconds timeout_{30000};
    std::chrono::milliseconds deadline_{kDefaultDeadline};
    const std::atomic<bool>* stop_ = nullptr;
    int requestsSent_ = 0;
};

// Raises the DavFailure that reply's status stands for, unless it is one of
// the expected ones. what names the request in the message.
void ExpectStatus(const DavReply& reply, std::initializer_list<int> expected, const QString& what);

