/*
 * Tells whether anyone besides the current user or root could change a file, by looking at the
 * file and its directory and, for a symbolic link, at the link's directory, the file it resolves
 * to and that file's directory. Each check returns the first reason it finds as text, and an empty
 * text means the next check runs.
 */
#include "system/private_file.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray DirectoryOf(const QByteArray& path)
{
    // "db" gives ".", "/db" gives "/", and "a/b/db" gives "a/b".
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.left(slash);
}

QString Decoded(const QByteArray& path)
{
    return QFile::decodeName(path);
}

// Root may write anything whatever the owner, so a root-owned file or
// directory lets in nobody new (the rule sshd keeps for authorized_keys).
QString WhyNotPrivate(const struct stat& status, const QString& what)
{
    // Ownership is checked first, so a file owned by someone else is reported as such even when it
    // is also group-writable.
    if (status.st_uid != geteuid() && status.st_uid != 0)
        return QString("%1 is owned by uid %2").arg(what).arg(status.st_uid);
    if (status.st_mode & S_IWOTH)
        return what + " is writable by others";
    if (status.st_mode & S_IWGRP)
        return what + " is writable by its group";
    return {};
}

QString Examine(const QByteArray& path, const QString& what)
{
    struct stat status {};
    // stat follows links, so a directory reached through a link is judged by what it leads to.
    if (::stat(path.constData(), &status) != 0)
        return QString("%1 cannot be examined: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
    return WhyNotPrivate(status, what);
}

}  // namespace

QString WhyOthersCanChange(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray directory = DirectoryOf(file);
    const QString name = Decoded(file.mid(file.lastIndexOf('/') + 1));

    struct stat link {};
    // lstat looks at the link itself rather than what it leads to.
    if (::lstat(file.constData(), &link) != 0)
        return QString("%1 cannot be examined: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISLNK(link.st_mode)) {
        if (QString why = WhyNotPrivate(link, name); !why.isEmpty())
            return why;
        return Examine(directory, "its directory " + Decoded(directory));
    }

    // A link's own mode means nothing; whoever may replace it, or the file
    // it leads to, may.
    if (QString why = Examine(directory, "its directory " + Decoded(directory)); !why.isEmpty())
        return why;
    // realpath follows the whole chain of links; a dangling link fails here with errno's reason.
    char* resolved = ::realpath(file.constData(), nullptr);
    if (!resolved)
        return QString("%1 cannot be examined: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray target(resolved);
    std::free(resolved);
    if (QString why = Examine(target, Decoded(target)); !why.isEmpty())
        return why;
    return Examine(DirectoryOf(target), "its directory " + Decoded(DirectoryOf(target)));
}
