#include "system/instance_place.h"

#include "system/system_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Hashed(const QByteArray& identity)
{
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("quorvale-") + QString::fromLatin1(hash.left(32));
}

// Why the guard cannot keep its files in directory; nothing when it can.
// Anyone who can write there could stand in for the running program.
const char* Refusal(const QByteArray& directory, uid_t uid)
{
    struct stat info {};
    if (!directory.startsWith('/'))
        return "is not an absolute path";
    if (::lstat(directory.constData(), &info) != 0)
        return "cannot be read";
    if (!S_ISDIR(info.st_mode))
        return "is not a directory";
    if (info.st_uid != uid)
        return "belongs to another user";
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return "is open to other users";
    return nullptr;
}

// directory, made private to the user when missing; empty, with why, when
// it cannot be made or used.
QByteArray PrivateDirectory(const QByteArray& directory, uid_t uid, QString* why)
{
    if (directory.startsWith('/') && ::mkdir(directory.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("the directory %1 cannot be made: %2").arg(QFile::decodeName(directory), LastSystemError());
        return {};
    }
    if (const char* refusal = Refusal(directory, uid)) {
        *why = QStringLiteral("the directory %1 %2").arg(QFile::decodeName(directory), QString::fromLatin1(refusal));
        return {};
    }
    return directory;
}

// The user's cache directory: $XDG_CACHE_HOME when it is an absolute path,
// else .cache in the home directory; empty when there is no home.
QByteArray CacheHome()
{
    const QByteArray set = qgetenv("XDG_CACHE_HOME");
    if (set.startsWith('/'))
        return set;
    QByteArray home = qgetenv("HOME");
    if (!home.startsWith('/')) {
        const passwd* user = ::getpwuid(::geteuid());
        home = user && user->pw_dir ? QByteArray(user->pw_dir) : QByteArray();
    }
    return home.startsWith('/') ? home + "/.cache" : QByteArray();
}

}  // namespace

QString LastSystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

LockResult TakeLock(const QString& path, int* fd, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never through a link, and never waiting on a pipe put there.
        const int opened = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (opened < 0) {
            // Whatever we cannot open as our own file at our own name goes.
            if (std::remove(name.constData()) != 0 && errno != ENOENT) {
                *why = LastSystemError();
                return LockResult::Failed;
            }
            continue;
        }
        struct stat own {};
        if (::fstat(opened, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::geteuid()) {
            ::close(opened);
            if (std::remove(name.constData()) != 0 && errno != ENOENT) {
                *why = LastSystemError();
                return LockResult::Failed;
            }
            continue;
        }
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(opened);
            if (error == EWOULDBLOCK)
                return LockResult::Held;
            errno = error;
            *why = LastSystemError();
            return LockResult::Failed;
        }
        // The holder before us removes the file at its end: a lock on a
        // file already gone from its name would keep nobody out.
        struct stat named {};
        if (::stat(name.constData(), &named) != 0 || named.st_dev != own.st_dev || named.st_ino != own.st_ino) {
            ::close(opened);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(opened, 0) != 0 || ::write(opened, pid.constData(), size_t(pid.size())) != pid.size())
            qCWarning(lcInstance) << "cannot write the process id into" << path << ":" << LastSystemError();
        *fd = opened;
        return LockResult::Taken;
    }
    *why = QStringLiteral("something keeps coming back at that name");
    return LockResult::Failed;
}

// Whether a live program holds the lock at path. A shared lock taken for a
// moment tells, without the file's name ever changing hands.
bool LockHeld(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QString GuardDirectory(const QString& sharedTemp)
{
    const uid_t uid = ::geteuid();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        if (const char* refusal = Refusal(runtime, uid)) {
            qCWarning(lcInstance).nospace() << "the directory " << runtime << " " << refusal
                                            << "; starting without the one-program guard";
            return {};
        }
        return QFile::decodeName(runtime);
    }
    // Not the temporary directory of the environment: two starts with
    // different TMPDIR must meet in one place.
    QString sharedWhy;
    const QByteArray shared = PrivateDirectory(
        QFile::encodeName(sharedTemp) + "/quorvale-" + QByteArray::number(qulonglong(uid)), uid, &sharedWhy);
    if (!shared.isEmpty())
        return QFile::decodeName(shared);
    // Another user can take that name first; a place under the user's own
    // home cannot be taken so.
    QString cacheWhy = QStringLiteral("there is no home directory for a cache");
    const QByteArray cacheHome = CacheHome();
    QByteArray cache;
    if (!cacheHome.isEmpty()) {
        if (::mkdir(cacheHome.constData(), 0700) != 0 && errno != EEXIST)
            cacheWhy = QStringLiteral("the directory %1 cannot be made: %2").arg(QFile::decodeName(cacheHome), LastSystemError());
        else
            cache = PrivateDirectory(cacheHome + "/quorvale", uid, &cacheWhy);
    }
    if (cache.isEmpty()) {
        qCWarning(lcInstance).noquote()
            << QStringLiteral("%1, and %2; starting without the one-program guard").arg(sharedWhy, cacheWhy);
        return {};
    }
    qCWarning(lcInstance).noquote()
        << QStringLiteral("%1; keeping the one-program guard in %2 instead").arg(sharedWhy, QFile::decodeName(cache));
    return QFile::decodeName(cache);
}

QString DirectoryKey(const QString& databasePath)
{
    const QFileInfo info(databasePath);
    const QString canonical = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString directory = canonical.isEmpty() ? QDir::cleanPath(info.absolutePath()) : canonical;
    return Hashed(QByteArray("directory") + '\0' + QFile::encodeName(directory) + '\0' + QFile::encodeName(info.fileName()));
}

QString FileKey(const QString& databasePath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(databasePath).constData(), &info) != 0)
        return {};
    return Hashed(QByteArray("file") + '\0' + QByteArray::number(qulonglong(info.st_dev)) + ':'
                  + QByteArray::number(qulonglong(info.st_ino)));
}
