#pragma once

#include "system/alarm_notifier.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// The alarm notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous, so a slow or silent server never holds up a tick; without a
// bus or a server nothing is shown and one line is logged for the run.
class DesktopNotifier : public AlarmNotifier {
    Q_OBJECT
public:
    // On the session bus, reached at the first notification rather than at
    // start-up.
    explicit DesktopNotifier(QObject* parent = nullptr);
    DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    void Show(const QString& summary, const QString& body) override;
    void Close() override;

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    void Send(const QString& summary, const QString& body);
    void Replied(QDBusPendingCallWatcher* watcher);
    bool Available();
    void Unavailable(const QString& reason);

    std::optional<QDBusConnection> bus_;
    bool connected_ = false;
    bool reported_ = false;
    // The id the server gave the notification shown; 0 when none is.
    uint id_ = 0;
    // Whether a Notify is still without its reply, and what to do once it
    // comes: the id to replace or close is not known before.
    enum class Pending { Nothing, Reply, ReplyThenClose, ReplyThenResend };
    Pending pending_ = Pending::Nothing;
    QString summary_;
    QString body_;
};

// The first three lines of a note, for a notification's body, with the
// characters that the body's markup would take for tags escaped and the
// control characters (NUL among them) left out, a tab as a blank; "Alarm"
// for a blank note.
QString NotificationBody(const QString& note);
