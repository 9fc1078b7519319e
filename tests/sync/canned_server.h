#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback HTTP server for failures that real servers do not make: it
// reads each request whole and answers it with the next of its canned
// replies (the last one again once they run out), sent as they are, then
// closes the connection. Silent, it reads and never answers; Stall, it
// sends its reply and then holds the connection open without a word more;
// Hang-up, it closes each connection as soon as it comes.
class CannedServer : public QObject {
public:
    enum class Manner { Answer, Silent, Stall, HangUp };

    explicit CannedServer(QList<QByteArray> replies, Manner manner = Manner::Answer,
                          const QHostAddress& address = QHostAddress::LocalHost)
        : replies_(std::move(replies)), manner_(manner)
    {
        server_.listen(address, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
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
    // Each request as it came: request line, headers and body.
    const QList<QByteArray>& Requests() const { return requests_; }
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
        socket->write(reply);
        if (manner_ == Manner::Answer)
            socket->disconnectFromHost();
    }

    QTcpServer server_;
    QList<QByteArray> replies_;
    Manner manner_;
    qsizetype answered_ = 0;
    QList<QByteArray> requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
};
