#pragma once

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// A private Xvfb for a test that needs real pointer input, started before
// the application object so that the test itself runs on it (xcb) and
// xdotool's events reach it through the X server. Where Xvfb or xdotool is
// missing, the test runs offscreen and Running() says why not.
class PrivateXServer {
public:
    explicit PrivateXServer(const char* dpi = "96")
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            missing_ = "needs Xvfb (xvfb) and xdotool (xdotool)";
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            missing_ = "no pipe for Xvfb";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const QByteArray fd = QByteArray::number(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x1024x24", "-dpi", dpi,
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        QByteArray number;
        pollfd wait{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.isEmpty()) {
            missing_ = "Xvfb did not start";
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return;
        }
        qputenv("DISPLAY", ":" + number);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    ~PrivateXServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Running() const { return missing_.isEmpty(); }
    QString Missing() const { return missing_; }

private:
    pid_t pid_ = -1;
    QString missing_;
};
