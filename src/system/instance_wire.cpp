/*
 * Carries requests between two starts of the program over the guard's local Unix socket. On the
 * asking side, ConnectTo opens a non-blocking connection and refuses a peer of another user,
 * AskToShow sends the show word, and CallOver sends the call word with a length-framed question,
 * waits a bounded time for the one-byte take, then reads the length-framed answer with no time
 * limit. On the serving side, an InstanceRequest collects bytes from one connection until Whole
 * says a request is complete and hands the word and question to its done callback. A callback that
 * keeps the connection must later call Take and then Send, which ends the request.
 */
#include "system/instance_wire.h"

#include "system/instance_place.h"
#include "system/system_log.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The single byte Take sends and CallOver waits for; any other first byte is read as the program
// having ended without answering.
constexpr char kTaken = '+';
// The length of both request words, "show\n" and "call\n".
constexpr qsizetype kWordSize = 5;
constexpr qsizetype kLengthSize = 4;
// 65536 bytes for a question; a larger announced length counts as whole and is answered with an
// empty question.
constexpr quint32 kLargestQuestion = 1 << 16;
// 67,108,864 bytes, checked before the buffer is sized, so a bogus length cannot make a huge
// allocation.
constexpr quint32 kLargestAnswer = 1 << 26;
// An asker reads its answer at once; one that does not is given up on.
constexpr int kAnswerBudgetMs = 5000;

// Loops over short sends; MSG_NOSIGNAL turns a vanished peer into an EPIPE failure rather than a
// SIGPIPE, and a send of zero bytes also fails.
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
    // A recv of 0 means the peer closed. Under SO_RCVTIMEO a timeout returns -1 with EAGAIN, which
    // CallOver reads from errno.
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

// Three bytes "abc" become 00 00 00 03 followed by "abc".
QByteArray WithLength(const QByteArray& bytes)
{
    QByteArray framed(kLengthSize, '\0');
    qToBigEndian<quint32>(quint32(bytes.size()), framed.data());
    return framed + bytes;
}

}  // namespace

long long PeerUid(qintptr socketDescriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    // -1 covers both a bad descriptor and a failed query, and it never matches this user in
    // ConnectTo.
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        qCWarning(lcInstance) << "cannot read who is at the other end of a socket:" << LastSystemError();
        return -1;
    }
    return credentials.uid;
}

bool SocketAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray name = QFile::encodeName(path);
    *address = {};
    address->sun_family = AF_UNIX;
    // sun_path must keep room for the terminating NUL, which the zeroed address supplies, so a
    // name of exactly sun_path's size is refused.
    if (size_t(name.size()) >= sizeof address->sun_path) {
        qCWarning(lcInstance) << "the socket path" << path << "is too long for a socket";
        return false;
    }
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

int ConnectTo(const QString& socketPath, Answer* why)
{
    *why = Answer::Silent;
    sockaddr_un address;
    if (!SocketAddress(socketPath, &address))
        return -1;
    // Never blocking: a holder too busy to take connections counts as silent.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        qCWarning(lcInstance) << "cannot make a socket:" << LastSystemError();
        return -1;
    }
    // Because the socket is non-blocking, a missing listener or a full backlog fails here at once
    // and reads as Silent.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const long long peer = PeerUid(fd);
    // A uid that cannot be read also counts as Stranger.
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
    // Shown only means the five bytes went into the socket, not that the other program acted on
    // them.
    if (::send(fd, kShowRequest.data(), size_t(kShowRequest.size()), MSG_NOSIGNAL) == kShowRequest.size())
        answer = Answer::Shown;
    else
        qCWarning(lcInstance) << "cannot send the request to the running program:" << LastSystemError();
    ::close(fd);
    return answer;
}

InstanceCall CallOver(int fd, const QByteArray& question, std::chrono::milliseconds takeBudget)
{
    using Status = InstanceCall::Status;
    InstanceCall result;
    result.status = Status::Failed;
    // The answer may take as long as the work; the running program's end
    // ends the wait too.
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears the O_NONBLOCK that ConnectTo set, so the sends and the answer's reads block.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !SendAll(fd, kCallRequest.toByteArray() + WithLength(question))) {
        result.problem = QStringLiteral("the calendar running on this file could not be asked: ") + LastSystemError();
        ::close(fd);
        return result;
    }
    // Taken within the budget, or the program is too busy or hung to answer.
    timeval budget{};
    // For example, 2500 ms becomes tv_sec 2 and tv_usec 500000.
    budget.tv_sec = takeBudget.count() / 1000;
    budget.tv_usec = (takeBudget.count() % 1000) * 1000;
    char taken = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &budget, sizeof budget);
    // Cleared so that a plain close by the peer is not mistaken for a timeout. A timeout leaves
    // taken at 0 and errno at EAGAIN.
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

InstanceRequest::InstanceRequest(int fd, QObject* parent, Done done)
    : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read), done_(std::move(done))
{
    // Each time the descriptor becomes readable, Read drains it.
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
}

InstanceRequest::~InstanceRequest()
{
    ::close(fd_);
}

void InstanceRequest::Read()
{
    char chunk[4096];
    for (;;) {
        // Reads until EAGAIN ends this turn; the notifier calls again when more arrives. A recv of
        // 0 or another error falls through and ends the request.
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
        // Only a whole call within the size limit yields a question; every other case gives done
        // an empty question.
        if (word == kCallRequest && Whole() && QuestionLength() <= kLargestQuestion)
            question = received_.mid(kWordSize + kLengthSize, QuestionLength());
        // A connection that closed without sending anything is dropped without calling done, and
        // so is one whose done returns false. When done returns true, the object stays alive for
        // Take and Send.
        if (received_.isEmpty() || !done_(this, word, question))
            deleteLater();
        return;
    }
}

void InstanceRequest::Take()
{
    if (::send(fd_, &kTaken, 1, MSG_NOSIGNAL) != 1)
        qCWarning(lcInstance) << "cannot take the call of another start:" << LastSystemError();
}

void InstanceRequest::Send(const QByteArray& answer)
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
        // While the 5000 ms budget lasts, a full socket is waited on in polls of up to 100 ms.
        if (n < 0 && errno == EAGAIN && !deadline.hasExpired()) {
            pollfd writable{fd_, POLLOUT, 0};
            ::poll(&writable, 1, 100);
            continue;
        }
        qCWarning(lcInstance) << "cannot send the answer to the program that asked:"
                              << (n < 0 ? LastSystemError() : QStringLiteral("it stopped reading"));
        break;
    }
    // The request is always deleted, whether or not the answer went through, so Send is called
    // once.
    deleteLater();
}

quint32 InstanceRequest::QuestionLength() const
{
    // The caller must already hold at least 9 bytes: the word plus the length.
    return qFromBigEndian<quint32>(received_.constData() + kWordSize);
}

bool InstanceRequest::Whole() const
{
    if (received_.size() < kWordSize)
        return false;
    // A word other than the call word is whole with its five bytes alone; anything after it is
    // ignored.
    if (received_.left(kWordSize) != kCallRequest)
        return true;
    if (received_.size() < kWordSize + kLengthSize)
        return false;
    // For example, an announced length of 10 becomes whole at 5 + 4 + 10 = 19 bytes.
    return QuestionLength() > kLargestQuestion
           || received_.size() >= kWordSize + kLengthSize + qsizetype(QuestionLength());
}
