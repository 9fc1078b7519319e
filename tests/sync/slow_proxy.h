#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

// A proxy on loopback in front of a server on another loopback port: what
// the client sends goes on at once, and what the server answers is held for
// the delay set before the client gets it, so that every reply comes that
// much late. It runs on a thread of its own, so that a test's busy event loop
// neither slows it nor is needed by it.
class SlowProxy {
public:
    explicit SlowProxy(quint16 serverPort) : serverPort_(serverPort)
    {
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                listener_ = new QTcpServer;
                listener_->listen(QHostAddress::LocalHost, 0);
                port_ = listener_->serverPort();
                QObject::connect(listener_, &QTcpServer::newConnection, listener_, [this] {
                    while (QTcpSocket* client = listener_->nextPendingConnection())
                        Relay(client);
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~SlowProxy()
    {
        // The sockets are children of the listener and go with it, told
        // nothing more as they go.
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                for (QTcpSocket* socket : listener_->findChildren<QTcpSocket*>())
                    socket->disconnect();
                delete listener_;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    SlowProxy(const SlowProxy&) = delete;
    SlowProxy& operator=(const SlowProxy&) = delete;

    quint16 Port() const { return port_; }
    // How long each piece of a reply is held from now on; none at first.
    void SetDelay(std::chrono::milliseconds delay) { delayMs_ = int(delay.count()); }
    // Pieces of replies held back so far.
    int HeldPieces() const { return held_; }

private:
    // One client's connection and the one it made to the server. The reply
    // is passed on in the order it came: each piece has a timer of its own,
    // and the timers end in the order they were started.
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray unsent;  // from the client, until the server's connection is up
        std::deque<QByteArray> held;
        bool serverClosed = false;
    };

    void Relay(QTcpSocket* client)
    {
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->server = new QTcpSocket(listener_);
        QTcpSocket* server = pair->server;
        QObject::connect(client, &QTcpSocket::readyRead, client, [pair] {
            if (!pair->server)
                return;
            const QByteArray bytes = pair->client->readAll();
            if (pair->server->state() == QAbstractSocket::ConnectedState)
                pair->server->write(bytes);
            else
                pair->unsent += bytes;
        });
        QObject::connect(server, &QTcpSocket::connected, server, [pair] {
            pair->server->write(pair->unsent);
            pair->unsent.clear();
        });
        QObject::connect(server, &QTcpSocket::readyRead, server, [this, pair] {
            pair->held.push_back(pair->server->readAll());
            ++held_;
            QTimer::singleShot(delayMs_.load(), Qt::PreciseTimer, pair->server, [pair] {
                if (pair->held.empty())
                    return;
                if (pair->client)
                    pair->client->write(pair->held.front());
                pair->held.pop_front();
                CloseWhenPassedOn(*pair);
            });
        });
        // The server's end of the connection reaches the client only after
        // the last of the reply; the client's end closes the server's at once.
        QObject::connect(server, &QTcpSocket::disconnected, server, [pair] {
            pair->serverClosed = true;
            CloseWhenPassedOn(*pair);
        });
        QObject::connect(server, &QTcpSocket::errorOccurred, server, [pair](QAbstractSocket::SocketError) {
            if (pair->server && pair->server->state() == QAbstractSocket::UnconnectedState) {
                pair->serverClosed = true;
                CloseWhenPassedOn(*pair);
            }
        });
        QObject::connect(client, &QTcpSocket::disconnected, client, [pair] {
            if (pair->server)
                pair->server->abort();
            pair->client->deleteLater();
        });
        server->connectToHost(QHostAddress::LocalHost, serverPort_);
    }

    static void CloseWhenPassedOn(Pair& pair)
    {
        if (pair.serverClosed && pair.held.empty()) {
            if (pair.client)
                pair.client->disconnectFromHost();
            if (pair.server)
                pair.server->deleteLater();
        }
    }

    quint16 serverPort_;
    QThread thread_;
    QObject context_;
    QTcpServer* listener_ = nullptr;
    std::atomic<quint16> port_{0};
    std::atomic<int> delayMs_{0};
    std::atomic<int> held_{0};
};
