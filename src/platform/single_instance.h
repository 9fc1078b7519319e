#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// Keeps one running program per database file. The first start on a file
// holds a lock and listens on a local socket, both named from the file's
// canonical path and the user; a later start on the same file asks the first
// to come forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,       // this program owns the file: go on starting
        HandedOver,  // the running program was asked to come forward: end with 0
        Unreachable  // another program holds the file but cannot be reached
    };

    explicit SingleInstance(const QString& databasePath, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role Claim();
    // The lock file that Claim made or found; empty before Claim.
    QString LockFilePath() const { return lock_ ? lock_->fileName() : QString(); }

    // The name shared by the lock and the socket; equal for every path that
    // leads to the same file, whether it exists yet or not.
    static QString KeyFor(const QString& databasePath);

signals:
    // Another start on the same file asked this program to come forward.
    void ShowRequested();

private:
    bool Listen();
    bool AskRunningToShow();

    QString key_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

// Shows, un-minimizes, raises and activates the window the user should see:
// an open modal dialog, else a visible top-level window whose object name is
// one of `standIns` (a window that hides `main` while it is open), else `main`.
void BringForward(QWidget* main, const QStringList& standIns);
