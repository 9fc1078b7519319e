#include "system/output_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file as the file system knows it: an existing file by its device and
// inode, a file not there yet by its folder's device and inode and its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray name;
    bool operator==(const FileIdentity& other) const
    {
        return std::tie(device, inode, name) == std::tie(other.device, other.inode, other.name);
    }
};

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    // Made absolute by hand: cleaning "dir/.." away as text would be wrong
    // when dir is a symbolic link.
    QByteArray current = QFile::encodeName(path);
    if (!current.startsWith('/'))
        current = QFile::encodeName(QDir::currentPath()) + '/' + current;
    // A symbolic link that leads to no file yet names the file that
    // writing through it would create.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::stat(current.constData(), &info) == 0)
            return FileIdentity{info.st_dev, info.st_ino, {}};
        const qsizetype slash = current.lastIndexOf('/');
        const QByteArray folder = slash == 0 ? QByteArray("/") : current.left(slash);
        if (::lstat(current.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            QByteArray target(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
            const ssize_t length = ::readlink(current.constData(), target.data(), target.size());
            if (length <= 0 || length >= target.size())
                return std::nullopt;
            target.truncate(length);
            current = target.startsWith('/') ? target : folder + '/' + target;
            continue;
        }
        if (::stat(folder.constData(), &info) != 0)
            return std::nullopt;
        return FileIdentity{info.st_dev, info.st_ino, current.mid(slash + 1)};
    }
    return std::nullopt;
}

QString SystemError(int error)
{
    return qt_error_string(error);
}

// Writes all of data to fd; the errno of the write that failed, 0 when all
// went. A reader that has gone is EPIPE here rather than a SIGPIPE that
// would end the program.
int WriteAll(int fd, const char* data, qint64 length)
{
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    int failure = 0;
    qint64 done = 0;
    while (done < length) {
        const ssize_t written = ::write(fd, data + done, size_t(length - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        if (written == 0) {
            failure = EIO;
            break;
        }
        done += written;
    }
    if (failure == EPIPE) {
        // The SIGPIPE that came with it is taken here, while it is blocked.
        const timespec now{};
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return failure;
}

}  // namespace

OutputTarget JudgeOutputTarget(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // No file yet, or one that cannot be looked at: opening it says why.
        return {OutputKind::Replaceable, {}};
    }
    if (S_ISREG(info.st_mode))
        return {OutputKind::Replaceable, {}};
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))
        return {OutputKind::Stream, {}};
    if (S_ISDIR(info.st_mode))
        return {OutputKind::Refused, QStringLiteral("it is a directory")};
    if (S_ISSOCK(info.st_mode))
        return {OutputKind::Refused, QStringLiteral("it is a socket")};
    if (S_ISBLK(info.st_mode))
        return {OutputKind::Refused, QStringLiteral("it is a block device")};
    return {OutputKind::Refused, QStringLiteral("it is not a file that can be written")};
}

OutputFile::OutputFile(const QString& path) : path_(path) {}

OutputFile::~OutputFile()
{
    Cancel();
}

bool OutputFile::Fail(const QString& reason)
{
    setErrorString(reason);
    return false;
}

bool OutputFile::open(OpenMode mode)
{
    if (isOpen() || !(mode & QIODevice::WriteOnly) || (mode & QIODevice::ReadOnly))
        return Fail(QStringLiteral("the file can only be opened once, for writing"));
    const OutputTarget target = JudgeOutputTarget(path_);
    kind_ = target.kind;
    switch (target.kind) {
    case OutputKind::Refused:
        return Fail(target.refusal);
    case OutputKind::Replaceable:
        save_ = std::make_unique<QSaveFile>(path_);
        if (!save_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            const QString reason = save_->errorString();
            save_.reset();
            return Fail(reason);
        }
        break;
    case OutputKind::Stream: {
        // Not waiting for a reader of a FIFO: with none, the user hears so
        // at once rather than the window hanging.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return Fail(error == ENXIO ? QStringLiteral("no program reads from it") : SystemError(error));
        }
        // What was judged is what was opened, and it takes writes as they come.
        struct stat info {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) || flags < 0
            || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return Fail(QStringLiteral("it changed while it was opened"));
        }
        fd_ = fd;
        break;
    }
    }
    handedOver_ = 0;
    allTaken_ = true;
    failure_.clear();
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 OutputFile::writeData(const char* data, qint64 length)
{
    handedOver_ += length;
    if (fd_ >= 0) {
        if (const int error = WriteAll(fd_, data, length)) {
            allTaken_ = false;
            failure_ = SystemError(error);
            setErrorString(failure_);
            return -1;
        }
        return length;
    }
    if (!save_) {
        allTaken_ = false;
        return -1;
    }
    qint64 done = 0;
    while (done < length) {
        const qint64 written = save_->write(data + done, length - done);
        if (written <= 0)
            break;
        done += written;
    }
    if (done < length) {
        allTaken_ = false;
        failure_ = save_->errorString();
        setErrorString(failure_);
        return -1;
    }
    return length;
}

bool OutputFile::Commit()
{
    if (!isOpen())
        return Fail(errorString().isEmpty() ? QStringLiteral("the file was not opened") : errorString());
    QIODevice::close();
    if (fd_ >= 0) {
        const int closed = ::close(std::exchange(fd_, -1));
        const int error = errno;
        if (!allTaken_)
            return Fail(failure_);
        if (closed != 0 && error != EINTR)
            return Fail(SystemError(error));
        return true;
    }
    // A write can fall short without an error; the size tells.
    struct stat info {};
    const bool whole = allTaken_ && ::fstat(save_->handle(), &info) == 0 && info.st_size == handedOver_;
    if (!whole) {
        save_->cancelWriting();
        save_.reset();
        return Fail(allTaken_ ? QStringLiteral("not every byte reached the file") : failure_);
    }
    const bool committed = save_->commit();
    const QString reason = save_->errorString();
    save_.reset();
    return committed || Fail(reason);
}

void OutputFile::Cancel()
{
    if (isOpen())
        QIODevice::close();
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (save_) {
        save_->cancelWriting();
        save_.reset();
    }
}

bool IsAnyOf(const QString& path, const QStringList& files)
{
    const std::optional<FileIdentity> chosen = IdentityOf(path);
    if (!chosen)
        return false;
    for (const QString& file : files) {
        if (!file.isEmpty() && IdentityOf(file) == chosen)
            return true;
    }
    return false;
}
