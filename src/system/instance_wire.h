#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <functional>

struct sockaddr_un;

// What one start of the program says to another over the guard's local
// socket: the socket half of SingleInstance.

// A request to come forward.
inline constexpr QByteArrayView kShowRequest = "show\n";
// A call: this word, the question's length (4 bytes, big-endian) and the
// question. The program takes it with one byte at once, so that a hung
// program is told from one at work, and answers later, length first.
inline constexpr QByteArrayView kCallRequest = "call\n";

// The outcome of a call to the running program.
struct InstanceCall {
    enum class Status {
        NoneRunning,  // no program holds the file: do the work here
        Answered,
        Failed        // one holds it, but did not answer; problem says why
    };
    Status status = Status::NoneRunning;
    QByteArray answer;
    QString problem;
};

// The uid of the process at the other end of a connected local socket, or
// -1 when it cannot be read.
long long PeerUid(qintptr socketDescriptor);

// A socket address for path; false when the path is too long for one.
bool SocketAddress(const QString& path, sockaddr_un* address);

enum class Answer { Shown, Silent, Stranger };
// A connection to the program listening at socketPath: the socket, or -1
// when nothing answers there (Silent) or another user's program does
// (Stranger).
int ConnectTo(const QString& socketPath, Answer* why);
// Asks the program listening at socketPath to come forward.
Answer AskToShow(const QString& socketPath);
// Puts the question to the program at the other end of fd, which it closes,
// and waits for the answer: taken within takeBudget, then for as long as
// that program runs.
InstanceCall CallOver(int fd, const QByteArray& question, std::chrono::milliseconds takeBudget);

// One connection to our socket, read until it has sent a request or gone;
// a call stays open until its answer is sent.
class InstanceRequest : public QObject {
public:
    // done is given the request's word and, for a call, the question; it
    // returns true when it keeps the connection for an answer.
    using Done = std::function<bool(InstanceRequest* request, const QByteArray& word, const QByteArray& question)>;

    InstanceRequest(int fd, QObject* parent, Done done);
    ~InstanceRequest() override;

    void Read();
    // Tells the caller that the call is taken; one byte into an empty
    // socket never waits.
    void Take();
    // Sends the answer to a call and hangs up.
    void Send(const QByteArray& answer);

private:
    quint32 QuestionLength() const;
    // A call is whole with its question; any other word alone. A question
    // longer than any real one counts as whole and is refused.
    bool Whole() const;

    int fd_;
    QSocketNotifier notifier_;
    Done done_;
    QByteArray received_;
};
