#include "platform/process_start.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The started program's end of the report pipe; every descriptor above it
// is closed before the program runs.
constexpr int kReportFd = 3;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Between fork and exec only async-signal-safe calls are made: the parent
// may have other threads, whose locks a forked child must never wait for.
[[noreturn]] void RunProgram(const char* file, char* const* argv, int report, long openMax)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, nullptr);

    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
        if (null > 2)
            close(null);
    }
    if (report != kReportFd) {
        dup2(report, kReportFd);
        close(report);
    }
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
#ifdef SYS_close_range
    if (syscall(SYS_close_range, kReportFd + 1, ~0U, 0) != 0)
#endif
    {
        for (long fd = kReportFd + 1; fd < openMax; ++fd)
            close(int(fd));
    }

    execve(file, argv, environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(kReportFd, &error, sizeof error);
    _exit(127);
}

}  // namespace

bool SystemProcessStart::Start(const QString& commandLine, QString* reason)
{
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };

    const QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return fail("the command line names no program");
    const QString program = words.first();
    const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return fail(QString("no program \"%1\" on PATH").arg(program));

    // Everything the child needs is prepared before it exists.
    const QByteArray file = QFile::encodeName(path);
    std::vector<QByteArray> words8;
    words8.reserve(words.size());
    for (const QString& word : words)
        words8.push_back(word.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words8)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const long openMax = sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail("pipe: " + ErrnoText(errno));
    // The child puts the null device on 0 to 2; the report end must lie above.
    if (pipeFds[1] <= 2) {
        const int moved = fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kReportFd);
        close(pipeFds[1]);
        pipeFds[1] = moved;
        if (moved < 0) {
            close(pipeFds[0]);
            return fail("pipe: " + ErrnoText(errno));
        }
    }

    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        return fail("fork: " + ErrnoText(error));
    }
    if (child == 0) {
        // The first child only opens a new session and forks the program, so
        // the program is not ours to reap and has no terminal of ours.
        close(pipeFds[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
            RunProgram(file.constData(), argv.data(), pipeFds[1], openMax);
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(pipeFds[1], &error, sizeof error);
        }
        _exit(0);
    }

    close(pipeFds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a failed one sends its errno.
    int error = 0;
    ssize_t got;
    do {
        got = read(pipeFds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (got == ssize_t(sizeof error))
        return fail(QString("%1: %2").arg(path, ErrnoText(error)));
    return true;
}
