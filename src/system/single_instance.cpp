#include "system/single_instance.h"

#include "system/system_log.h"

#include <QApplication>
#include <QPointer>
#include <QtEndian>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>


namespace {

constexpr QByteArrayView kShowRequest = "show\n";
// A call: this word, the question's length (4 bytes, big-endian) and the
// question. The program takes it with one byte at once, so that a hung
// program is told from one at work, and answers later, length first.
constexpr QByteArrayView kCallRequest = "call\n";
constexpr char kTaken = '+';
constexpr qsizetype kWordSize = 5;
constexpr qsizetype kLengthSize = 4;
constexpr quint32 kLargestQuestion = 1 << 16;
constexpr quint32 kLargestAnswer = 1 << 26;
// An asker reads its answer at once; one that does not is given up on.
constexpr int kAnswerBudgetMs = 5000;
// The whole hand-over, retries included, stays well inside a second.
constexpr int kHandOverBudgetMs = 600;
constexpr int kRetryPauseMs = 50;
constexpr int kActivateDelayMs = 100;

QString Hashed(const QByteArray& identity)
{
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("quorvale-") + QString::fromLatin1(hash.left(32));
}

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A file nobody holds may sit at a name for any reason (a program that
// died, anything the user or root left there): only a live holder counts.
enum class LockResult { Taken, Held, Failed };

LockResult TakeLock(const QString& path, int* fd, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never through a link, and never waiting on a pipe put there.
        const int opened = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (opened < 0) {
            // Whatever we cannot open as our own file at our own name goes.
            if (std::remove(name.constData()) != 0 && errno != ENOENT) {
                *why = SystemError();
                return LockResult::Failed;
            }
            continue;
        }
        struct stat own {};
        if (::fstat(opened, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::geteuid()) {
            ::close(opened);
            if (std::remove(name.constData()) != 0 && errno != ENOENT) {
                *why = SystemError();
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
            *why = SystemError();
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
            qCWarning(lcInstance) << "cannot write the process id into" << path << ":" << SystemError();
        *fd = opened;
        return LockResult::Taken;
    }
    *why = QStringLiteral("something keeps coming back at that name");
    return LockResult::Failed;
}

// A socket address for path; false when the path is too long for one.
bool SocketAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray name = QFile::encodeName(path);
    *address = {};
    address->sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address->sun_path) {
        qCWarning(lcInstance) << "the socket path" << path << "is too long for a socket";
        return false;
    }
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

enum class Answer { Shown, Silent, Stranger };

// A connection to the program listening at socketPath: the socket, or -1
// when nothing answers there (Silent) or another user's program does
// (Stranger).
int ConnectTo(const QString& socketPath, Answer* why)
{
    *why = Answer::Silent;
    sockaddr_un address;
    if (!SocketAddress(socketPath, &address))
        return -1;
    // Never blocking: a holder too busy to take connections counts as silent.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        qCWarning(lcInstance) << "cannot make a socket:" << SystemError();
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const long long peer = PeerUid(fd);
    if (peer != static_cast<long long>(::geteuid())) {
        qCWarning(lcInstance) << "the socket" << socketPath << "is served by user" << peer
                              << "rather than by this user; nothing was sent to it";
        *why = Answer::Stranger;
        ::close(fd);
        return -1;
    }
    return fd;
}

Answer AskToShow(const QString& socketPath)
{
    Answer answer = Answer::Silent;
    const int fd = ConnectTo(socketPath, &answer);
    if (fd < 0)
        return answer;
    if (::send(fd, kShowRequest.data(), size_t(kShowRequest.size()), MSG_NOSIGNAL) == kShowRequest.size())
        answer = Answer::Shown;
    else
        qCWarning(lcInstance) << "cannot send the request to the running program:" << SystemError();
    ::close(fd);
    return answer;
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

bool SendAll(int fd, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads exactly size bytes from a blocking socket; false on its end.
bool ReadAll(int fd, char* into, qsizetype size)
{
    for (qsizetype got = 0; got < size;) {
        const ssize_t n = ::recv(fd, into + got, size_t(size - got), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

QByteArray WithLength(const QByteArray& bytes)
{
    QByteArray framed(kLengthSize, '\0');
    qToBigEndian<quint32>(quint32(bytes.size()), framed.data());
    return framed + bytes;
}

SingleInstance::CallResult CallOver(int fd, const QByteArray& question, std::chrono::milliseconds takeBudget)
{
    using Status = SingleInstance::CallResult::Status;
    SingleInstance::CallResult result;
    result.status = Status::Failed;
    // The answer may take as long as the work; the running program's end
    // ends the wait too.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !SendAll(fd, kCallRequest.toByteArray() + WithLength(question))) {
        result.problem = QStringLiteral("the calendar running on this file could not be asked: ") + SystemError();
        ::close(fd);
        return result;
    }
    // Taken within the budget, or the program is too busy or hung to answer.
    timeval budget{};
    budget.tv_sec = takeBudget.count() / 1000;
    budget.tv_usec = (takeBudget.count() % 1000) * 1000;
    char taken = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &budget, sizeof budget);
    errno = 0;
    const bool wasTaken = ReadAll(fd, &taken, 1) && taken == kTaken;
    const int error = errno;
    const timeval noLimit{};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &noLimit, sizeof noLimit);
    if (!wasTaken) {
        result.problem = taken == 0 && (error == EAGAIN || error == EWOULDBLOCK)
                             ? QStringLiteral("the calendar running on this file does not answer")
                             : QStringLiteral("the calendar running on this file ended without answering");
        ::close(fd);
        return result;
    }
    char length[kLengthSize];
    if (!ReadAll(fd, length, kLengthSize)) {
        result.problem = QStringLiteral("the calendar running on this file ended without answering");
        ::close(fd);
        return result;
    }
    const quint32 size = qFromBigEndian<quint32>(length);
    if (size > kLargestAnswer) {
        result.problem = QStringLiteral("the calendar running on this file answered nonsense");
        ::close(fd);
        return result;
    }
    result.answer.resize(size);
    if (!ReadAll(fd, result.answer.data(), size)) {
        result.problem = QStringLiteral("the calendar running on this file ended without answering");
        result.answer.clear();
        ::close(fd);
        return result;
    }
    ::close(fd);
    result.status = Status::Answered;
    return result;
}

// One connection to our socket, read until it has sent a request or gone;
// a call stays open until its answer is sent.
class Request : public QObject {
public:
    // done is given the request's word and, for a call, the question; it
    // returns true when it keeps the connection for an answer.
    using Done = std::function<bool(Request* request, const QByteArray& word, const QByteArray& question)>;

    Request(int fd, QObject* parent, Done done)
        : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read), done_(std::move(done))
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
    }
    ~Request() override { ::close(fd_); }

    void Read()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got > 0) {
                received_.append(chunk, got);
                if (!Whole())
                    continue;
            } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;  // more to come
            }
            // A request whole, or a connection gone (a probe that sends
            // nothing asks for nothing).
            notifier_.setEnabled(false);
            const QByteArray word = received_.left(kWordSize);
            QByteArray question;
            if (word == kCallRequest && Whole() && QuestionLength() <= kLargestQuestion)
                question = received_.mid(kWordSize + kLengthSize, QuestionLength());
            if (received_.isEmpty() || !done_(this, word, question))
                deleteLater();
            return;
        }
    }

    // Tells the caller that the call is taken; one byte into an empty
    // socket never waits.
    void Take()
    {
        if (::send(fd_, &kTaken, 1, MSG_NOSIGNAL) != 1)
            qCWarning(lcInstance) << "cannot take the call of another start:" << SystemError();
    }

    // Sends the answer to a call and hangs up.
    void Send(const QByteArray& answer)
    {
        const QByteArray bytes = WithLength(answer);
        const QDeadlineTimer deadline(kAnswerBudgetMs);
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN && !deadline.hasExpired()) {
                pollfd writable{fd_, POLLOUT, 0};
                ::poll(&writable, 1, 100);
                continue;
            }
            qCWarning(lcInstance) << "cannot send the answer to the program that asked:"
                                  << (n < 0 ? SystemError() : QStringLiteral("it stopped reading"));
            break;
        }
        deleteLater();
    }

private:
    quint32 QuestionLength() const { return qFromBigEndian<quint32>(received_.constData() + kWordSize); }

    // A call is whole with its question; any other word alone. A question
    // longer than any real one counts as whole and is refused.
    bool Whole() const
    {
        if (received_.size() < kWordSize)
            return false;
        if (received_.left(kWordSize) != kCallRequest)
            return true;
        if (received_.size() < kWordSize + kLengthSize)
            return false;
        return QuestionLength() > kLargestQuestion
               || received_.size() >= kWordSize + kLengthSize + qsizetype(QuestionLength());
    }

    int fd_;
    QSocketNotifier notifier_;
    Done done_;
    QByteArray received_;
};

}  // namespace

struct SingleInstance::Held {
    QString key;
    QString lockPath;
    QString socketPath;
    int fd = -1;
    int listener = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

long long PeerUid(qintptr socketDescriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        qCWarning(lcInstance) << "cannot read who is at the other end of a socket:" << SystemError();
        return -1;
    }
    return credentials.uid;
}

SingleInstance::SingleInstance(const QString& databasePath, QObject* parent)
    : QObject(parent), databasePath_(databasePath)
{
}

SingleInstance::~SingleInstance()
{
    Release();
}

namespace {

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
        *why = QStringLiteral("the directory %1 cannot be made: %2").arg(QFile::decodeName(directory), SystemError());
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

QString SingleInstance::Directory(const QString& sharedTemp)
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
            cacheWhy = QStringLiteral("the directory %1 cannot be made: %2").arg(QFile::decodeName(cacheHome), SystemError());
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

QString SingleInstance::DirectoryKeyFor(const QString& databasePath)
{
    const QFileInfo info(databasePath);
    const QString canonical = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString directory = canonical.isEmpty() ? QDir::cleanPath(info.absolutePath()) : canonical;
    return Hashed(QByteArray("directory") + '\0' + QFile::encodeName(directory) + '\0' + QFile::encodeName(info.fileName()));
}

QString SingleInstance::FileKeyFor(const QString& databasePath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(databasePath).constData(), &info) != 0)
        return {};
    return Hashed(QByteArray("file") + '\0' + QByteArray::number(qulonglong(info.st_dev)) + ':'
                  + QByteArray::number(qulonglong(info.st_ino)));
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
        qCWarning(lcInstance) << "cannot remove" << held.socketPath << ":" << SystemError();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        qCWarning(lcInstance) << "cannot listen on" << held.socketPath << ":" << SystemError()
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
            auto* request = new Request(connection, this, [this, socketPath](Request* request, const QByteArray& word,
                                                                             const QByteArray& question) {
                if (word == kShowRequest) {
                    emit ShowRequested();
                    return false;
                }
                if (word == kCallRequest && !question.isEmpty() && callHandler_) {
                    request->Take();
                    callHandler_(question, [request = QPointer<Request>(request)](const QByteArray& answer) {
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
                qCWarning(lcInstance) << "cannot remove" << held.socketPath << ":" << SystemError();
        }
        if (std::remove(QFile::encodeName(held.lockPath).constData()) != 0 && errno != ENOENT)
            qCWarning(lcInstance) << "cannot remove" << held.lockPath << ":" << SystemError();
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
