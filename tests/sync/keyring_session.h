#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <vector>
#include <unistd.h>

// Runs this test program again inside a session bus of its own (Debian
// dbus-run-session), which ends with it, so that the keyring the test
// starts never meets the user's. Call first thing in main(); it returns
// only when there is no dbus-run-session to run under, or when already
// running under it.
inline void RunUnderOwnSessionBus(char** argv)
{
    constexpr const char* kMarker = "QUORVALE_TEST_OWN_BUS";
    if (std::getenv(kMarker))
        return;
    // This program by its own path: /proc/self/exe would name dbus-run-session's child.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return;
    setenv(kMarker, "1", 1);
    std::vector<char*> arguments{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
    for (char** argument = argv + 1; *argument; ++argument)
        arguments.push_back(*argument);
    arguments.push_back(nullptr);
    execvp("dbus-run-session", arguments.data());
    // No dbus-run-session: the tests say why they skip.
    unsetenv(kMarker);
}

// A throwaway gnome-keyring on the test's own session bus: its keyrings in
// a temporary directory, its login keyring made and unlocked at start. It
// is stopped by its process id when the object goes. Where anything is
// missing, Running() is false and Missing() says what.
class KeyringSession {
public:
    KeyringSession()
    {
        if (!qEnvironmentVariableIsSet("QUORVALE_TEST_OWN_BUS") ||
            !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            missing_ = QStringLiteral("needs dbus-run-session (dbus-daemon) to give the test a bus of its own");
            return;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
            missing_ = QStringLiteral("needs gnome-keyring-daemon (gnome-keyring)");
            return;
        }
        QDir home(dir_.path());
        for (const char* sub : {"data", "config", "run"})
            home.mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner |
                                                                         QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        daemon_.setProcessEnvironment(env);
        daemon_.setStandardOutputFile(home.filePath(QStringLiteral("log")));
        daemon_.setStandardErrorFile(home.filePath(QStringLiteral("log")), QIODevice::Append);
        daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        if (!daemon_.waitForStarted(10000)) {
            missing_ = QStringLiteral("gnome-keyring-daemon did not start");
            return;
        }
        // The login keyring's password, read once from standard input.
        daemon_.write("throwaway keyring");
        daemon_.waitForBytesWritten(5000);
        daemon_.closeWriteChannel();

        // Until the daemon holds the Secret Service's name, a request would
        // have the bus start another keyring, one without a login keyring.
        QElapsedTimer waited;
        waited.start();
        while (daemon_.state() == QProcess::Running && waited.elapsed() < 20000) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.secrets")))
                return;
            QThread::msleep(50);
        }
        QFile log(home.filePath(QStringLiteral("log")));
        log.open(QIODevice::ReadOnly);
        missing_ = QStringLiteral("gnome-keyring-daemon did not take the Secret Service: ") +
                   QString::fromLocal8Bit(log.readAll());
    }
    ~KeyringSession()
    {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    bool Running() const { return missing_.isEmpty(); }
    QString Missing() const { return missing_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString missing_;
};
