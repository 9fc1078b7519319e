#include "system/process_start.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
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

// g_shell_parse_argv keeps the newline of a backslash-newline inside double
// quotes, where a shell drops both; the pairs a shell would drop go first.
// Single quotes and comments keep theirs, as in a shell. Going through the
// quotes anyway, this also says which one is left open, in words of ours.
struct Continued {
    QString text;
    QString unbalanced;
};

Continued WithoutLineContinuations(const QString& line)
{
    Continued result;
    QString& kept = result.text;
    kept.reserve(line.size());
    enum { Bare, Single, Double, Comment } state = Bare;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        switch (state) {
        case Single:
            if (c == '\'')
                state = Bare;
            break;
        case Comment:
            if (c == '\n')
                state = Bare;
            break;
        case Bare:
        case Double:
            if (c == '\\') {
                // A shell keeps a final backslash; GLib calls it an error.
                if (i + 1 == line.size()) {
                    if (state == Bare)
                        kept += c;
                    break;
                }
                if (line[i + 1] == '\n') {
                    ++i;
                    continue;
                }
                kept += c;
                kept += line[++i];
                continue;
            }
            if (c == '"')
                state = state == Double ? Bare : Double;
            else if (state == Bare && c == '\'')
                state = Single;
            else if (state == Bare && c == '#' && (kept.isEmpty() || QStringView(u" \t\n").contains(kept.back())))
                state = Comment;
            break;
        }
        kept += c;
    }
    if (state == Single)
        result.unbalanced = "a single quote is not closed";
    else if (state == Double)
        result.unbalanced = "a double quote is not closed";
    return result;
}

}  // namespace

std::optional<QStringList> SplitCommandLine(const QString& commandLine, QString* reason)
{
    // GLib's splitting is the shell's, comments included, and it expands
    // nothing; it calls a line of blanks an error where we see no words.
    const Continued continued = WithoutLineContinuations(commandLine);
    if (!continued.unbalanced.isEmpty()) {
        if (reason)
            *reason = "the command line cannot be split into words: " + continued.unbalanced;
        return std::nullopt;
    }
    const QByteArray text = continued.text.toUtf8();
    int count = 0;
    gchar** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(text.constData(), &count, &argv, &error)) {
        const bool empty = g_error_matches(error, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING);
        if (!empty && reason)
            *reason = "the command line cannot be split into words: " + QString::fromUtf8(error->message);
        g_error_free(error);
        if (empty)
            return QStringList();
        return std::nullopt;
    }
    QStringList words;
    words.reserve(count);
    for (int i = 0; i < count; ++i)
        words << QString::fromUtf8(argv[i]);
    g_strfreev(argv);
    return words;
}

namespace {

// The words of a command line and the file of the program they name.
struct ProgramToRun {
    QStringList words;
    QString path;
};

// Nothing, with *why, when the command line names no program that can be found.
std::optional<ProgramToRun> FindProgram(const QString& commandLine, QString* why)
{
    std::optional<QStringList> split = SplitCommandLine(commandLine, why);
    if (!split)
        return std::nullopt;
    if (split->isEmpty()) {
        *why = "the command line names no program";
        return std::nullopt;
    }
    const QString program = split->first();
    const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *why = QString("no program \"%1\" on PATH").arg(program);
        return std::nullopt;
    }
    return ProgramToRun{std::move(*split), path};
}

// Everything the started program's exec needs, prepared before any fork:
// the child may not allocate. argv points into words.
struct ExecImage {
    QByteArray file;
    std::vector<QByteArray> words;
    std::vector<char*> argv;
    long openMax = 1024;
};

void PrepareExec(ExecImage& image, const ProgramToRun& program)
{
    image.file = QFile::encodeName(program.path);
    image.words.reserve(program.words.size());
    for (const QString& word : program.words)
        image.words.push_back(word.toLocal8Bit());
    for (QByteArray& word : image.words)
        image.argv.push_back(word.data());
    image.argv.push_back(nullptr);
    image.openMax = sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024;
}

// The pipe that carries a failed exec's errno back, both ends close-on-exec.
bool OpenReportPipe(int pipeFds[2], QString* why)
{
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = "pipe: " + ErrnoText(errno);
        return false;
    }
    // The child puts the null device on 0 to 2; the report end must lie above.
    if (pipeFds[1] <= 2) {
        const int moved = fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kReportFd);
        close(pipeFds[1]);
        pipeFds[1] = moved;
        if (moved < 0) {
            *why = "pipe: " + ErrnoText(errno);
            close(pipeFds[0]);
            return false;
        }
    }
    return true;
}

// Reaps the first child and reads the report pipe, which closes on a
// successful exec and carries errno from a failed one; 0 on success.
int WaitForReport(pid_t child, int readFd)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(readFd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(readFd);
    return got == ssize_t(sizeof error) ? error : 0;
}

}  // namespace

bool SystemProcessStart::Start(const QString& commandLine, QString* reason)
{
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };

    QString why;
    const std::optional<ProgramToRun> program = FindProgram(commandLine, &why);
    if (!program)
        return fail(why);
    ExecImage image;
    PrepareExec(image, *program);
    int pipeFds[2];
    if (!OpenReportPipe(pipeFds, &why))
        return fail(why);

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
            RunProgram(image.file.constData(), image.argv.data(), pipeFds[1], image.openMax);
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(pipeFds[1], &error, sizeof error);
        }
        _exit(0);
    }

    close(pipeFds[1]);
    if (const int error = WaitForReport(child, pipeFds[0]))
        return fail(QString("%1: %2").arg(program->path, ErrnoText(error)));
    return true;
}
