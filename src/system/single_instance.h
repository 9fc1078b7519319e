#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QByteArray>

#include "system/instance_wire.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

// Keeps one running program per database file. The first start on a file
// holds a lock and listens on a local socket, both in a directory only the
// user can enter; a later start on the same file asks the first to come
// forward and ends.
//
// A file is known by two names: its directory's (every start has one, even
// before the file exists) and, once the file exists, its own device and
// inode (the same through a hard link in another directory). A start takes
// the directory's name first, then the file's, and holds both for the run;
// whichever of them another program holds is where it hands over.
//
// A later start may also call on the running program: hand it a question
// and wait, for as long as that program runs, for its answer (the calendar
// sync from the command line, so that the file has one writer of its links).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,       // this program owns the file, or runs unguarded: go on starting
        HandedOver,  // the running program was asked to come forward: end with 0
        Unreachable  // another program holds the file but cannot be reached
    };

    explicit SingleInstance(const QString& databasePath, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role Claim();
    // Takes the file's own name as well once start-up has created the file,
    // so that a later start through a hard link finds this program.
    void ClaimFile();

    // What answers a call: given the question, it calls reply once, on
    // this object's thread, when the answer is ready. Without one, a call
    // is hung up on.
    using Reply = std::function<void(const QByteArray& answer)>;
    using CallHandler = std::function<void(const QByteArray& question, Reply reply)>;
    void SetCallHandler(CallHandler handler) { callHandler_ = std::move(handler); }

    using CallResult = InstanceCall;
    // Asks the program running on databasePath, if one does, the question
    // and waits for its answer. The program takes the call at once, from
    // its event loop, or within takeBudget counts as not answering; after
    // that the answer is awaited for as long as the program runs. Takes no
    // lock and listens on nothing: this start never becomes the file's
    // program.
    static CallResult Call(const QString& databasePath, const QByteArray& question,
                           const QString& sharedTemp = QStringLiteral("/tmp"),
                           std::chrono::milliseconds takeBudget = std::chrono::seconds(20));

    // The lock files and sockets this program holds; empty when unguarded.
    QStringList OwnFiles() const;

    // The directory the guard keeps its files in: $XDG_RUNTIME_DIR when it
    // is set; else quorvale-<uid> in the shared temporary directory, and
    // when that cannot be used (another user may have made it first),
    // quorvale in $XDG_CACHE_HOME (~/.cache), each made when missing. A
    // directory is used only when it is a directory (a link counts as not
    // one), the user's own and closed to everyone else. Empty, with the
    // reason logged in one line, when none can be used.
    static QString Directory(const QString& sharedTemp = QStringLiteral("/tmp"));
    // The shared temporary directory for Claim; /tmp unless a test gives
    // one of its own.
    void SetSharedTemp(const QString& directory) { sharedTemp_ = directory; }
    // The names the file is known by (see above); FileKeyFor is empty while
    // the file does not exist.
    static QString DirectoryKeyFor(const QString& databasePath);
    static QString FileKeyFor(const QString& databasePath);

signals:
    // Another start on the same file asked this program to come forward.
    void ShowRequested();

private:
    struct Held;
    enum class Outcome { Taken, HandedOver, Unreachable, Unguarded };

    Outcome ClaimName(const QString& key);
    // Keeps the lock taken for key and listens on its socket.
    void Hold(const QString& key, int lockFd);
    bool Listen(Held& held);
    void Release();

    QString databasePath_;
    QString sharedTemp_ = QStringLiteral("/tmp");
    QString directory_;
    std::vector<std::unique_ptr<Held>> held_;
    CallHandler callHandler_;
};

// Shows, un-minimizes, raises and activates the window the user should see:
// an open modal dialog, else the first visible window of `standIns` (windows
// that hide `main` while they are open; null ones are passed over), else
// `main`.
void BringForward(QWidget* main, const QList<QWidget*>& standIns);
