#include "system/single_instance.h"

#include "system/instance_place.h"
#include "system/instance_wire.h"
#include "system/system_log.h"

#include <QApplication>
#include <QPointer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole hand-over, retries included, stays well inside a second.
constexpr int kHandOverBudgetMs = 600;
constexpr int kRetryPauseMs = 50;
constexpr int kActivateDelayMs = 100;

}  // namespace

struct SingleInstance::Held {
    QString key;
    QString lockPath;
    QString socketPath;
    int fd = -1;
    int listener = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

SingleInstance::SingleInstance(const QString& databasePath, QObject* parent)
    : QObject(parent), databasePath_(databasePath)
{
}

SingleInstance::~SingleInstance()
{
    Release();
}

QString SingleInstance::Directory(const QString& sharedTemp)
{
    return GuardDirectory(sharedTemp);
}

QString SingleInstance::DirectoryKeyFor(const QString& databasePath)
{
    return DirectoryKey(databasePath);
}

QString SingleInstance::FileKeyFor(const QString& databasePath)
{
    return FileKey(databasePath);
}

SingleInstance::Role SingleInstance::Claim()
{
    directory_ = Directory(sharedTemp_);
    if (directory_.isEmpty())
        return Role::First;
    QStringList keys{DirectoryKeyFor(databasePath_)};
    const QString fileKey = FileKeyFor(databasePath_);
    if (!fileKey.isEmpty())
        keys << fileKey;
    for (const QString& key : keys) {
        switch (ClaimName(key)) {
        case Outcome::Taken:
            break;
        case Outcome::Unguarded:
            return Role::First;
        case Outcome::HandedOver:
            Release();
            return Role::HandedOver;
        case Outcome::Unreachable:
            Release();
            return Role::Unreachable;
        }
    }
    return Role::First;
}

void SingleInstance::ClaimFile()
{
    if (held_.empty())
        return;  // unguarded, or already logged why
    const QString key = FileKeyFor(databasePath_);
    if (key.isEmpty()) {
        qCWarning(lcInstance) << "the database file" << databasePath_ << "is not there to be named by";
        return;
    }
    for (const auto& held : held_) {
        if (held->key == key)
            return;
    }
    int fd = -1;
    QString why;
    switch (TakeLock(QDir(directory_).filePath(key + ".lock"), &fd, &why)) {
    case LockResult::Taken:
        Hold(key, fd);
        return;
    case LockResult::Held:
        // Only a start through another directory in the moment between the
        // file's making and now gets here; it runs on, as does this one.
        qCWarning(lcInstance) << "another program took the new database file" << databasePath_ << "first";
        return;
    case LockResult::Failed:
        qCWarning(lcInstance) << "cannot lock the database file's own name in" << directory_ << ":" << why;
        return;
    }
}

SingleInstance::Outcome SingleInstance::ClaimName(const QString& key)
{
    const QString lockPath = QDir(directory_).filePath(key + ".lock");
    const QString socketPath = QDir(directory_).filePath(key + ".socket");
    const QDeadlineTimer deadline(kHandOverBudgetMs);
    for (;;) {
        int fd = -1;
        QString why;
        switch (TakeLock(lockPath, &fd, &why)) {
        case LockResult::Taken:
            Hold(key, fd);
            return Outcome::Taken;
        case LockResult::Failed:
            // Refusing to start over a lock we cannot even make would lock
            // the user out of the calendar; run unguarded instead.
            qCWarning(lcInstance) << "cannot take the lock file" << lockPath << ":" << why
                                  << "; starting without the one-program guard";
            return Outcome::Unguarded;
        case LockResult::Held:
            break;
        }
        // The holder may have taken the lock and not yet be listening.
        switch (AskToShow(socketPath)) {
        case Answer::Shown:
            return Outcome::HandedOver;
        case Answer::Stranger:
            qCWarning(lcInstance) << "starting without the one-program guard beside the holder of" << lockPath;
            return Outcome::Unguarded;
        case Answer::Silent:
            break;
        }
        if (deadline.hasExpired()) {
            QFile lock(lockPath);
            const QByteArray pid = lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed() : QByteArray("?");
            qCWarning(lcInstance) << "the program already running on this file (process" << pid
                                  << ") does not answer on" << socketPath;
            return Outcome::Unreachable;
        }
        QThread::msleep(kRetryPauseMs);
    }
}

void SingleInstance::Hold(const QString& key, int lockFd)
{
    auto held = std::make_unique<Held>();
    held->key = key;
    held->lockPath = QDir(directory_).filePath(key + ".lock");
    held->socketPath = QDir(directory_).filePath(key + ".socket");
    held->fd = lockFd;
    Listen(*held);
    held_.push_back(std::move(held));
}

bool SingleInstance::Listen(Held& held)
{
    sockaddr_un address;
    if (!SocketAddress(held.socketPath, &address))
        return false;
    // While we hold the lock, whatever sits at the socket's name was left by
    // a program that died or put there by someone else: it goes.
    if (std::remove(address.sun_path) != 0 && errno != ENOENT)
        qCWarning(lcInstance) << "cannot remove" << held.socketPath << ":" << LastSystemError();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        qCWarning(lcInstance) << "cannot listen on" << held.socketPath << ":" << LastSystemError()
                              << "; a later start on this file will not find this program";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    held.listener = fd;
    held.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    const QString socketPath = held.socketPath;
    connect(held.notifier.get(), &QSocketNotifier::activated, this, [this, fd, socketPath] {
        for (;;) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0)
                return;
            const long long peer = PeerUid(connection);
            if (peer != static_cast<long long>(::geteuid())) {
                qCWarning(lcInstance) << "ignored a connection from user" << peer << "on" << socketPath;
                ::close(connection);
                continue;
            }
            auto* request = new InstanceRequest(connection, this, [this, socketPath](InstanceRequest* request, const QByteArray& word,
                                                                             const QByteArray& question) {
                if (word == kShowRequest) {
                    emit ShowRequested();
                    return false;
                }
                if (word == kCallRequest && !question.isEmpty() && callHandler_) {
                    request->Take();
                    callHandler_(question, [request = QPointer<InstanceRequest>(request)](const QByteArray& answer) {
                        if (request)
                            request->Send(answer);
                    });
                    return true;
                }
                qCWarning(lcInstance) << "ignored an unknown or unanswerable request on" << socketPath;
                return false;
            });
            request->Read();
        }
    });
    return true;
}

SingleInstance::CallResult SingleInstance::Call(const QString& databasePath, const QByteArray& question,
                                                const QString& sharedTemp, std::chrono::milliseconds takeBudget)
{
    const QString directory = Directory(sharedTemp);
    if (directory.isEmpty())
        return {};  // unguarded: no running program can be found either
    QStringList keys{DirectoryKeyFor(databasePath)};
    const QString fileKey = FileKeyFor(databasePath);
    if (!fileKey.isEmpty())
        keys << fileKey;
    for (const QString& key : keys) {
        const QString lockPath = QDir(directory).filePath(key + ".lock");
        const QString socketPath = QDir(directory).filePath(key + ".socket");
        const QDeadlineTimer deadline(kHandOverBudgetMs);
        for (;;) {
            Answer why = Answer::Silent;
            const int fd = ConnectTo(socketPath, &why);
            if (fd >= 0)
                return CallOver(fd, question, takeBudget);
            // Another user's program is none of ours; nor is a lock nobody holds.
            if (why == Answer::Stranger || !LockHeld(lockPath))
                break;
            // The holder may have taken the lock and not yet be listening.
            if (deadline.hasExpired()) {
                CallResult result;
                result.status = CallResult::Status::Failed;
                result.problem = QStringLiteral("the calendar running on this file does not answer");
                qCWarning(lcInstance) << "the program holding" << lockPath << "does not answer on" << socketPath;
                return result;
            }
            QThread::msleep(kRetryPauseMs);
        }
    }
    return {};
}

QStringList SingleInstance::OwnFiles() const
{
    QStringList files;
    for (const auto& held : held_)
        files << held->lockPath << held->socketPath;
    return files;
}

void SingleInstance::Release()
{
    // Newest first; the socket before the lock, and the lock's name before
    // the lock itself, so that a start seeing the lock free finds no socket
    // of ours and no name on a file about to be unlocked.
    while (!held_.empty()) {
        Held& held = *held_.back();
        if (held.listener >= 0) {
            held.notifier.reset();
            ::close(held.listener);
            if (std::remove(QFile::encodeName(held.socketPath).constData()) != 0 && errno != ENOENT)
                qCWarning(lcInstance) << "cannot remove" << held.socketPath << ":" << LastSystemError();
        }
        if (std::remove(QFile::encodeName(held.lockPath).constData()) != 0 && errno != ENOENT)
            qCWarning(lcInstance) << "cannot remove" << held.lockPath << ":" << LastSystemError();
        ::close(held.fd);
        held_.pop_back();
    }
}

void BringForward(QWidget* main, const QList<QWidget*>& standIns)
{
    QWidget* target = QApplication::activeModalWidget();
    if (!target) {
        for (QWidget* window : standIns) {
            if (window && window->isVisible()) {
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
