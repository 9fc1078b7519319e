#include "platform/single_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcInstance, "quorvale.instance")

namespace {

constexpr QByteArrayView kShowRequest = "show\n";
// The whole hand-over, retries included, stays well inside a second.
constexpr int kHandOverBudgetMs = 600;
constexpr int kConnectTimeoutMs = 200;
constexpr int kRetryPauseMs = 50;
constexpr int kActivateDelayMs = 100;

QString UserName()
{
#ifdef Q_OS_UNIX
    if (const passwd* entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

// The file may not exist yet, so a missing file is named through its
// directory's canonical path.
QString CanonicalFile(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString directory = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir(directory.isEmpty() ? info.absolutePath() : directory).filePath(info.fileName());
}

}  // namespace

SingleInstance::SingleInstance(const QString& databasePath, QObject* parent)
    : QObject(parent), key_(KeyFor(databasePath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::KeyFor(const QString& databasePath)
{
    const QByteArray identity = (UserName() + QChar(0) + CanonicalFile(databasePath)).toUtf8();
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("quorvale-") + QString::fromLatin1(hash.left(32));
}

SingleInstance::Role SingleInstance::Claim()
{
    const QString lockPath = QDir(QDir::tempPath()).filePath(key_ + ".lock");
    lock_ = std::make_unique<QLockFile>(lockPath);
    // A live holder keeps its lock however long it runs; only a holder that
    // is gone (its process ended) leaves a lock to take over.
    lock_->setStaleLockTime(0);

    const QDeadlineTimer deadline(kHandOverBudgetMs);
    for (;;) {
        if (lock_->tryLock(0)) {
            Listen();
            return Role::First;
        }
        if (lock_->error() != QLockFile::LockFailedError) {
            // Refusing to start over a lock we cannot even create would lock
            // the user out of the calendar; run unguarded instead.
            qCWarning(lcInstance) << "cannot create the lock file" << lockPath
                                  << "error" << lock_->error() << "; starting without the one-program guard";
            return Role::First;
        }
        // The holder may have taken the lock and not yet be listening.
        if (AskRunningToShow())
            return Role::HandedOver;
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host, app;
            lock_->getLockInfo(&pid, &host, &app);
            qCWarning(lcInstance) << "the program already running on this file (process" << pid
                                  << ") does not answer on" << key_;
            return Role::Unreachable;
        }
        QThread::msleep(kRetryPauseMs);
    }
}

bool SingleInstance::Listen()
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Only a program that died leaves a socket behind while we hold the lock.
    QLocalServer::removeServer(key_);
    if (!server_.listen(key_)) {
        qCWarning(lcInstance) << "cannot listen on" << key_ << ":" << server_.errorString()
                              << "; a later start on this file will not find this program";
        return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto take = [this, socket] {
                if (socket->property("answered").toBool())
                    return;
                if (socket->bytesAvailable() < kShowRequest.size())
                    return;
                socket->setProperty("answered", true);
                if (socket->read(kShowRequest.size()) == kShowRequest)
                    emit ShowRequested();
                else
                    qCWarning(lcInstance) << "ignored an unknown request on" << key_;
            };
            connect(socket, &QLocalSocket::readyRead, this, take);
            take();
        }
    });
    return true;
}

bool SingleInstance::AskRunningToShow()
{
    QLocalSocket socket;
    socket.connectToServer(key_);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kShowRequest.data(), kShowRequest.size());
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(kConnectTimeoutMs)) {
        qCWarning(lcInstance) << "cannot send the request to the running program:" << socket.errorString();
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

void BringForward(QWidget* main, const QStringList& standIns)
{
    QWidget* target = QApplication::activeModalWidget();
    if (!target) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && standIns.contains(window->objectName())) {
                target = window;
                break;
            }
        }
    }
    if (!target)
        target = main;
    if (!target) {
        qCWarning(lcInstance) << "asked to come forward before any window exists";
        return;
    }
    target->setWindowState((target->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    target->show();
    target->raise();
    // X ignores a focus request stamped before the last focus change, and
    // the request carries the time of this program's last X event, which may
    // be long past. A property changed and changed back brings the server's
    // present time back with its notice; the request waits a moment for it.
    const QString iconText = target->windowIconText();
    target->setWindowIconText(iconText + QLatin1Char(' '));
    target->setWindowIconText(iconText);
    QTimer::singleShot(kActivateDelayMs, target, [target] { target->activateWindow(); });
}
