#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A loopback HTTP server for failures that real servers do not make: it
// reads each request whole and answers it with the next of its canned
// replies (the last one again once they run out), sent as they are, then
// closes the connection. Silent, it reads and never answers; Stall, it
// sends its reply and then holds the connection open without a word more;
// Hang-up, it closes each connection as soon as it comes; Trickle, it sends
// its reply's head and then its body a byte every 100 ms; Keep-alive, it
// answers each request and waits for the next on the same connection;
// Endless, it sends its reply and then 64 KB chunks for as long as the
// client reads them, never more than a megabyte ahead of it.
class CannedServer : public QObject {
public:
    enum class Manner { Answer, Silent, Stall, HangUp, Trickle, KeepAlive, Endless };

    explicit CannedServer(QList<QByteArray> replies, Manner manner = Manner::Answer,
                          const QHostAddress& address = QHostAddress::LocalHost)
        : replies_(std::move(replies)), manner_(manner)
    {
        server_.listen(address, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                if (manner_ == Manner::HangUp) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 Port() const { return server_.serverPort(); }
    // Replies that name the server's own port are set once it listens.
    void SetReplies(QList<QByteArray> replies) { replies_ = std::move(replies); }
    // Each request as it came: request line, headers and body.
    const QList<QByteArray>& Requests() const { return requests_; }
    // Connections accepted so far.
    int Connections() const { return connections_; }
    bool HeardAuthorization(int request) const
    {
        return requests_.value(request).toLower().contains("\r\nauthorization:");
    }

private:
    void Read(QTcpSocket* socket)
    {
        QByteArray& buffer = pending_[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        requests_ << buffer.left(headEnd + 4 + length);
        pending_.remove(socket);
        if (manner_ == Manner::Silent)
            return;
        const QByteArray reply = replies_.value(std::min<qsizetype>(answered_++, replies_.size() - 1));
        if (manner_ == Manner::Trickle) {
            const qsizetype head = reply.indexOf("\r\n\r\n") + 4;
            socket->write(reply.left(head));
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket, reply, sent = head]() mutable {
                if (sent < reply.size())
                    socket->write(reply.mid(sent++, 1));
            });
            timer->start(100);
            return;
        }
        if (manner_ == Manner::Endless) {
            socket->write(reply);
            static const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
            auto topUp = [socket] {
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
                    socket->write(chunk);
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
            topUp();
            return;
        }
        socket->write(reply);
        if (manner_ == Manner::Answer)
            socket->disconnectFromHost();
    }

    QTcpServer server_;
    QList<QByteArray> replies_;
    Manner manner_;
    qsizetype answered_ = 0;
    int connections_ = 0;
    QList<QByteArray> requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
};
