#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>

// A real calendar server of its own for a test: Radicale with Basic
// authentication (htpasswd, bcrypt) or Xandikos with none, on a free
// loopback port, keeping its data in a temporary directory. It is stopped
// by its process id when the object goes. Where the program is missing,
// Running() is false and Missing() says which package brings it.
class DavServer {
public:
    enum class Kind { Radicale, Xandikos };

    explicit DavServer(Kind kind) : kind_(kind)
    {
        const char* program = kind == Kind::Radicale ? "radicale" : "xandikos";
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() ||
            (kind == Kind::Radicale && QStandardPaths::findExecutable(QStringLiteral("htpasswd")).isEmpty())) {
            missing_ = kind == Kind::Radicale ? QStringLiteral("needs radicale and htpasswd (radicale, apache2-utils)")
                                              : QStringLiteral("needs xandikos (xandikos)");
            return;
        }
        if (!dir_.isValid()) {
            missing_ = QStringLiteral("no temporary directory");
            return;
        }
        // The port is free when asked for; another process may take it
        // before the server binds it, so a server that ends at once gets
        // another port.
        for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
            missing_.clear();
            Start();
        }
    }
    ~DavServer() { Stop(); }
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    bool Running() const { return missing_.isEmpty() && process_ && process_->state() == QProcess::Running; }
    QString Missing() const { return missing_; }

    // The server itself, as a user would give it.
    QUrl Url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_)); }
    // The user's calendar home, where a test makes calendars of its own.
    QUrl Home() const { return Url().resolved(QUrl(kind_ == Kind::Radicale ? "/alice/" : "/user/calendars/")); }
    QString User() const { return QStringLiteral("alice"); }
    // Not ASCII, so that the login's encoding is tested too.
    QString Password() const { return QStringLiteral("Pässwort 7"); }
    // What the server printed: for a test that failed.
    QString Log() const
    {
        QFile log(dir_.filePath(QStringLiteral("log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000)) : QString();
    }

private:
    static quint16 FreePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    void Start()
    {
        Stop();
        port_ = FreePort();
        process_ = std::make_unique<QProcess>();
        process_->setStandardOutputFile(dir_.filePath(QStringLiteral("log")), QIODevice::Append);
        process_->setStandardErrorFile(dir_.filePath(QStringLiteral("log")), QIODevice::Append);
        if (kind_ == Kind::Radicale) {
            if (!WriteRadicaleConfig())
                return;
            process_->start(QStringLiteral("radicale"),
                            {QStringLiteral("--config"), dir_.filePath(QStringLiteral("config"))});
        } else {
            process_->start(QStringLiteral("xandikos"),
                            {QStringLiteral("-d"), dir_.filePath(QStringLiteral("store")), QStringLiteral("--defaults"),
                             QStringLiteral("-l"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(port_)});
        }
        if (!process_->waitForStarted(10000)) {
            missing_ = QStringLiteral("the server did not start: ") + process_->errorString();
            return;
        }
        // Ready once it accepts a connection; Python takes a few seconds to load.
        QElapsedTimer waited;
        waited.start();
        while (process_->state() == QProcess::Running && waited.elapsed() < 30000) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(500))
                return;
            QThread::msleep(100);
        }
        missing_ = QStringLiteral("the server did not answer on port %1: %2").arg(port_).arg(Log());
    }

    bool WriteRadicaleConfig()
    {
        QProcess htpasswd;
        htpasswd.start(QStringLiteral("htpasswd"), {QStringLiteral("-nbB"), User(), Password()});
        if (!htpasswd.waitForFinished(20000) || htpasswd.exitCode() != 0) {
            missing_ = QStringLiteral("htpasswd failed: ") + QString::fromLocal8Bit(htpasswd.readAllStandardError());
            return false;
        }
        QFile users(dir_.filePath(QStringLiteral("users")));
        QFile config(dir_.filePath(QStringLiteral("config")));
        if (!users.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly)) {
            missing_ = QStringLiteral("cannot write the server's configuration");
            return false;
        }
        users.write(htpasswd.readAllStandardOutput().trimmed() + '\n');
        config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n"
                                    "[auth]\ntype = htpasswd\nhtpasswd_filename = %2\nhtpasswd_encryption = bcrypt\n"
                                    "[rights]\ntype = owner_only\n"
                                    "[storage]\nfilesystem_folder = %3\n")
                         .arg(port_)
                         .arg(users.fileName(), dir_.filePath(QStringLiteral("collections")))
                         .toUtf8());
        return true;
    }

    void Stop()
    {
        if (!process_ || process_->state() == QProcess::NotRunning)
            return;
        // A server busy with a long request may not heed SIGTERM.
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }

    Kind kind_;
    QTemporaryDir dir_;
    quint16 port_ = 0;
    std::unique_ptr<QProcess> process_;
    QString missing_;
};
