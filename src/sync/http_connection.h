#pragma once

#include "sync/http_reply_reader.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

class QTcpSocket;

// Whether plain HTTP may go to url: only to this computer.
bool IsLoopbackUrl(const QUrl& url);

struct HttpRequest {
    QByteArray method;
    QUrl url;  // its scheme, host and port say where it goes; no user info
    // Sent as they are after Host, but for those with an empty value;
    // Content-Length is added for the body.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct HttpLimits {
    std::chrono::milliseconds silence{30000};          // while connecting, sending or reading
    QDeadlineTimer deadline{QDeadlineTimer::Forever};  // for the whole exchange
    qint64 maxBody = 0;                                // of the decoded body
    const std::atomic<bool>* stop = nullptr;           // polled every tenth of a second
};

// How an exchange ended.
struct HttpOutcome {
    enum class Error {
        None,
        Refused,       // the connection was refused
        HostNotFound,
        CutShort,      // the connection closed before the reply was whole
        NotHttp,
        HeadTooLarge,  // the head or trailers past HttpReplyReader::kMaxHeadBytes
        TooLarge,      // the body past the cap
        Silent,        // nothing came or went for the silence time-out
        PastDeadline,
        Stopped,
        Other  // anything else the socket reports, or a request that cannot be sent
    };
    Error error = Error::None;
    QString detail;  // the socket's own words, for Other
    HttpReply reply;
};

// One HTTP/1.1 request and its reply at a time, over a connection kept to
// the origin while the server keeps it open. Plain HTTP over TCP, or TLS
// with the system's certificate authorities and no way round them. The
// socket's read buffer is bounded, so what the server sends waits in the
// kernel until the reply reader has taken the bytes before it.
//
// Each exchange runs an event loop of its own, so a server in the same
// thread is served meanwhile. The connection belongs to the thread that
// uses it.
class HttpConnection {
public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    HttpOutcome Exchange(const HttpRequest& request, const HttpLimits& limits);

    // Connections opened so far: a server that keeps them alive needs one.
    int ConnectionsOpened() const { return opened_; }

    static constexpr qint64 kReadBufferBytes = 256 * 1024;

private:
    HttpOutcome ExchangeOnce(const HttpRequest& request, const QByteArray& bytes, const HttpLimits& limits,
                             bool* reused);
    void Drop();

    std::unique_ptr<QTcpSocket> socket_;
    QString origin_;  // scheme, host and port of socket_
    int opened_ = 0;
};
