#pragma once

// Names of every kind a document can be sent to, made in a directory of the
// test's own: a FIFO with or without a reader, a character device that is
// always full or always empty, a directory, a socket.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace output_targets {

// What the file system holds at path now: "file", "fifo", "char", "dir",
// "socket", "none" or "other".
inline QString TypeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "none";
    if (S_ISREG(info.st_mode))
        return "file";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (S_ISCHR(info.st_mode))
        return "char";
    if (S_ISDIR(info.st_mode))
        return "dir";
    if (S_ISSOCK(info.st_mode))
        return "socket";
    return "other";
}

// A target of `kind` in directory: "fifo read", "fifo unread", "full",
// "null", "dir" or "socket". For "fifo read", *reader is the reading end,
// open before any writer comes; for "socket", *listener the bound socket.
// The devices are nodes of their own where the test may make them (as
// root), so that a fault that replaces one cannot touch /dev.
inline QString Make(const QString& kind, const QString& directory, int* reader, int* listener)
{
    *reader = -1;
    *listener = -1;
    const QString path = QDir(directory).filePath("target-" + QString(kind).replace(' ', '-'));
    const QByteArray name = QFile::encodeName(path);
    if (kind.startsWith("fifo")) {
        if (::mkfifo(name.constData(), 0600) != 0)
            return {};
        if (kind == "fifo read")
            *reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return path;
    }
    if (kind == "full" || kind == "null") {
        const dev_t device = kind == "full" ? makedev(1, 7) : makedev(1, 3);
        if (::mknod(name.constData(), S_IFCHR | 0666, device) == 0)
            return path;
        return kind == "full" ? "/dev/full" : "/dev/null";
    }
    if (kind == "dir")
        return QDir(directory).mkdir(path) ? path : QString();
    if (kind == "socket") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path)
            return {};
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        *listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (*listener < 0 || ::bind(*listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return {};
        return path;
    }
    return {};
}

// Everything the reading end of a FIFO has received, once every writer is
// gone. A FIFO no writer has opened yet reads as ended too: for a reader
// that starts before the writer, waitMs is how long it waits for the first
// bytes.
inline QByteArray Drain(int reader, int waitMs = 0)
{
    QByteArray got;
    char chunk[65536];
    int waited = 0;
    for (;;) {
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const bool writerToCome = n == 0 && got.isEmpty() && waited < waitMs;
        if ((n < 0 && errno == EAGAIN) || writerToCome) {
            ::usleep(10000);
            waited += 10;
            continue;
        }
        return got;  // end of file: the writer has closed
    }
}

}  // namespace output_targets
