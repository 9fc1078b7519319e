/*
 * Sends one HTTP/1.1 request and waits for its reply in a local event loop, over a socket kept per
 * origin, feeding the bytes it reads to an HttpReplyReader. Exchange composes the wire bytes once,
 * then calls ExchangeOnce. ExchangeOnce reuses socket_ only when origin_ matches and the idle
 * socket is connected with nothing unread; otherwise it opens a new plain or TLS socket. The
 * silence timer, the whole-exchange deadline and the stop poll all end the loop through one
 * lambda, which keeps only the first outcome. A finished reply keeps the socket when the reader
 * allows it, and every failure drops it.
 */
#include "sync/http_connection.h"

#include "sync/sync_log.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

using Error = HttpOutcome::Error;

bool IsHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QString OriginOf(const QUrl& url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + u':' +
           QString::number(url.port(IsHttps(url) ? 443 : 80));
}

// These methods get no Content-Length when their body is empty; any other method, such as PROPFIND
// or PUT, states its length even when it is 0.
bool IsBodyless(const QByteArray& method)
{
    return method == "GET" || method == "HEAD" || method == "DELETE" || method == "OPTIONS";
}

// The request as it goes on the wire; false when a header would break its
// line (a server's ETag sent back in If-Match, say), which would let it
// add headers or requests of its own.
bool Compose(const HttpRequest& request, QByteArray* bytes)
{
    auto breaksLine = [](const QByteArray& text) {
        return text.contains('\r') || text.contains('\n') || text.contains('\0');
    };
    // The request target is the encoded path plus any query; an empty path becomes "/" so the
    // request line always has a target.
    QByteArray target = request.url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (request.url.hasQuery())
        target += '?' + request.url.query(QUrl::FullyEncoded).toLatin1();
    // User info is stripped so it never goes on the wire. The authority carries a port only when
    // the URL names one.
    const QByteArray host = request.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    // A space in the method or target would add fields to the request line, so it is refused like
    // a line break.
    if (breaksLine(request.method) || request.method.contains(' ') || breaksLine(target) || target.contains(' ') ||
        breaksLine(host))
        return false;
    QByteArray out = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : request.headers) {
        // An empty value stands for no header, as "If-Match" of no ETag.
        if (value.isEmpty())
            continue;
        if (breaksLine(name) || breaksLine(value) || name.contains(':'))
            return false;
        out += name + ": " + value + "\r\n";
    }
    // An empty body of a method that carries one still gets "Content-Length: 0", so the server
    // does not wait for a body.
    if (!request.body.isEmpty() || !IsBodyless(request.method))
        out += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    out += "\r\n";
    out += request.body;
    *bytes = std::move(out);
    return true;
}

// Both None and CutShort map to CutShort, because this is only asked about a reply that ended
// without being whole.
Error ErrorOf(HttpReplyReader::Failure failure)
{
    switch (failure) {
    case HttpReplyReader::Failure::NotHttp:
        return Error::NotHttp;
    case HttpReplyReader::Failure::HeadTooLarge:
        return Error::HeadTooLarge;
    case HttpReplyReader::Failure::TooLarge:
        return Error::TooLarge;
    case HttpReplyReader::Failure::CutShort:
    case HttpReplyReader::Failure::None:
        break;
    }
    return Error::CutShort;
}

}  // namespace

// A literal address is checked with QHostAddress::isLoopback. Any other host counts only when it
// is the name "localhost" in any case; no name lookup is made.
bool IsLoopbackUrl(const QUrl& url)
{
    const QString host = url.host();
    QHostAddress address;
    if (address.setAddress(host))
        return address.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection()
{
    Drop();
}

// abort closes at once and discards unsent data; the reset deletes the socket, so the next
// exchange connects anew.
void HttpConnection::Drop()
{
    if (!socket_)
        return;
    socket_->abort();
    socket_.reset();
}

HttpOutcome HttpConnection::Exchange(const HttpRequest& request, const HttpLimits& limits)
{
    QByteArray bytes;
    // A request that cannot be composed is refused before any connection is made or reused.
    if (!Compose(request, &bytes)) {
        HttpOutcome refused;
        refused.error = Error::Other;
        refused.detail = QStringLiteral("a header of the request holds a line break");
        return refused;
    }
    bool retry = false;
    HttpOutcome outcome = ExchangeOnce(request, bytes, limits, &retry);
    // A kept connection the server closed while idle shows only once it is
    // used: the request goes again, once, on a new one.
    if (retry) {
        qCInfo(lcSync).noquote() << "the kept connection to" << origin_ << "was closed; connecting again";
        Drop();
        // ExchangeOnce clears retry first, so the request is repeated at most once.
        outcome = ExchangeOnce(request, bytes, limits, &retry);
    }
    return outcome;
}

HttpOutcome HttpConnection::ExchangeOnce(const HttpRequest& request, const QByteArray& bytes,
                                         const HttpLimits& limits, bool* retry)
{
    *retry = false;
    HttpOutcome outcome;
    // A stop already requested ends the exchange before any socket is touched.
    if (limits.stop && limits.stop->load()) {
        outcome.error = Error::Stopped;
        return outcome;
    }
    const QString origin = OriginOf(request.url);
    // Unread bytes on an idle kept socket would be taken as the start of the next reply, so such a
    // socket is replaced.
    const bool reused = socket_ && origin_ == origin && socket_->state() == QAbstractSocket::ConnectedState &&
                        socket_->bytesAvailable() == 0;
    if (!reused) {
        Drop();
        if (IsHttps(request.url))
            socket_ = std::make_unique<QSslSocket>();
        else
            socket_ = std::make_unique<QTcpSocket>();
        // A proxy from the environment has no business with this computer's own server.
        socket_->setProxy(IsLoopbackUrl(request.url) ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                     : QNetworkProxy(QNetworkProxy::DefaultProxy));
        socket_->setReadBufferSize(kReadBufferBytes);
        origin_ = origin;
        ++opened_;
    }

    HttpReplyReader reader(request.method == "HEAD", limits.maxBody);
    {
        QTcpSocket* socket = socket_.get();
        // Every connection below names guard as its context, so each is cut when guard dies at the
        // end of this block. The kept socket then cannot call lambdas that refer to these locals.
        QObject guard;  // ends every connection below with this exchange
        QEventLoop loop;
        bool ended = false;
        // Only the first call counts: a timer or a disconnect that fires after the reply is done
        // leaves the recorded outcome unchanged.
        auto end = [&](Error error, const QString& detail = {}) {
            if (ended)
                return;
            ended = true;
            outcome.error = error;
            outcome.detail = detail;
            loop.quit();
        };
        QTimer silence;
        silence.setSingleShot(true);
        silence.setInterval(limits.silence);
        QObject::connect(&silence, &QTimer::timeout, &guard, [&] { end(Error::Silent); });
        // Each sign of progress restarts the silence timer; after the end it is left alone.
        auto heard = [&] {
            if (!ended)
                silence.start();
        };
        auto readAvailable = [&] {
            // Read in pieces into the reader, so that the reply grows only
            // by what it keeps and stops at its cap.
            char buffer[64 * 1024];
            // The loop stops once the reader is done or failed, leaving any later bytes in the
            // socket. got <= 0 means nothing is buffered now.
            while (!ended && reader.state() != HttpReplyReader::State::Done &&
                   reader.state() != HttpReplyReader::State::Failed) {
                const qint64 got = socket->read(buffer, sizeof buffer);
                if (got <= 0)
                    break;
                heard();
                reader.Feed(buffer, qsizetype(got));
            }
            if (reader.state() == HttpReplyReader::State::Done)
                end(Error::None);
            else if (reader.state() == HttpReplyReader::State::Failed)
                end(ErrorOf(reader.failure()));
        };
        // The socket's last buffered bytes are read before the reader is told of the close, so a
        // body framed by the close gets all of its bytes. Closed then either finishes that body or
        // fails with CutShort.
        auto closed = [&] {
            readAvailable();
            if (ended)
                return;
            reader.Closed();
            if (reader.state() == HttpReplyReader::State::Done)
                end(Error::None);
            else
                end(ErrorOf(reader.failure()));
        };
        auto send = [&] {
            heard();
            // The whole request is queued at once; a shorter count, or -1, ends the exchange as
            // Other with the socket's words.
            if (socket->write(bytes) != bytes.size())
                end(Error::Other, socket->errorString());
        };
        QObject::connect(socket, &QIODevice::readyRead, &guard, readAvailable);
        QObject::connect(socket, &QIODevice::bytesWritten, &guard, heard);
        QObject::connect(socket, &QAbstractSocket::disconnected, &guard, closed);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &guard, [&](QAbstractSocket::SocketError error) {
            switch (error) {
            // The server closing is handled as a close, not as an error, so a reply framed by the
            // close can still complete.
            case QAbstractSocket::RemoteHostClosedError:
                closed();
                break;
            case QAbstractSocket::ConnectionRefusedError:
                end(Error::Refused);
                break;
            case QAbstractSocket::HostNotFoundError:
                end(Error::HostNotFound);
                break;
            default:
                end(Error::Other, socket->errorString());
                break;
            }
        });
        // A new TLS socket sends only after its handshake, and a new plain one only once it is
        // connected. A reused one sends at once further down.
        if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, &guard, heard);
            if (!reused)
                QObject::connect(tls, &QSslSocket::encrypted, &guard, send);
        } else if (!reused) {
            QObject::connect(socket, &QAbstractSocket::connected, &guard, send);
        }

        QTimer whole;
        whole.setSingleShot(true);
        whole.setTimerType(Qt::PreciseTimer);
        QObject::connect(&whole, &QTimer::timeout, &guard, [&] { end(Error::PastDeadline); });
        QTimer watch;
        if (limits.stop) {
            watch.setInterval(100);
            QObject::connect(&watch, &QTimer::timeout, &guard, [&] {
                if (limits.stop->load())
                    end(Error::Stopped);
            });
            watch.start();
        }
        silence.start();
        if (!limits.deadline.isForever())
            whole.start(std::chrono::milliseconds(std::max<qint64>(limits.deadline.remainingTime(), 0)));

        const QString host = request.url.host(QUrl::FullyEncoded);
        const quint16 port = quint16(request.url.port(IsHttps(request.url) ? 443 : 80));
        if (reused)
            send();
        else if (auto* tls = qobject_cast<QSslSocket*>(socket))
            tls->connectToHostEncrypted(host, port);
        else
            socket->connectToHost(host, port);
        // send on a reused socket can end the exchange before the loop starts; running the loop
        // then would only wait for a timer.
        if (!ended)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    if (outcome.error == Error::None) {
        // Whether to keep the socket is read from the reader's state and headers before the reply
        // is taken out of it.
        const bool keep = reader.KeepAlive();
        outcome.reply = reader.Take();
        if (!keep)
            Drop();
        return outcome;
    }
    *retry = reused && !reader.Started() && (outcome.error == Error::CutShort || outcome.error == Error::Other);
    Drop();
    return outcome;
}
