#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// tests/sync/hostile_server.py as a process of the test's own: a small
// CalDAV server on a free loopback port that misbehaves as its scenario
// says, and logs every request it gets. Stopped by its process id when the
// object goes. Where python3 is missing, Running() is false and Missing()
// says so.
class HostileServer {
public:
    explicit HostileServer(const QString& scenario, quint16 otherPort = 0)
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty() || !dir_.isValid()) {
            missing_ = QStringLiteral("needs python3 (python3)");
            return;
        }
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->setStandardErrorFile(dir_.filePath(QStringLiteral("stderr")));
        QStringList arguments{QStringLiteral(QUORVALE_TESTS_DIR "/sync/hostile_server.py"), scenario, LogPath()};
        if (otherPort)
            arguments << QString::number(otherPort);
        process_->start(python, arguments);
        QElapsedTimer waited;
        waited.start();
        QByteArray said;
        while (!said.contains('\n') && waited.elapsed() < 30000 && process_->state() != QProcess::NotRunning) {
            process_->waitForReadyRead(1000);
            said += process_->readAllStandardOutput();
        }
        if (said.startsWith("PORT "))
            port_ = quint16(said.mid(5).trimmed().toUInt());
        if (!port_)
            missing_ = QStringLiteral("the server did not start: ") + QString::fromUtf8(said) + Stderr();
    }
    ~HostileServer()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    bool Running() const { return port_ != 0 && process_->state() == QProcess::Running; }
    QString Missing() const { return missing_; }
    quint16 Port() const { return port_; }
    QUrl Url(const QString& path = QStringLiteral("/cal/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
    }
    // Each request it got, as "METHOD PATH", the path as sent.
    QStringList Requests() const
    {
        QFile log(LogPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString Stderr() const
    {
        QFile log(dir_.filePath(QStringLiteral("stderr")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QString();
    }

    // Changes the calendar as a phone would (see the script); whether it did.
    bool Control(const QString& command) const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("POST /control/" + QUrl::toPercentEncoding(command, "/?=&") +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        QByteArray reply;
        while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply.startsWith("HTTP/1.1 204") || reply.startsWith("HTTP/1.0 204");
    }

private:
    QString LogPath() const { return dir_.filePath(QStringLiteral("requests.log")); }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString missing_;
};
