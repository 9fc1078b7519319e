/*
 * Shows alarm notifications through the freedesktop Notifications service on the session bus,
 * keeping the id the server returns so that the next Show replaces that notification in place and
 * Close removes it. Only one Notify call is outstanding at a time: a Show or Close that arrives
 * while its reply is awaited is recorded in pending_ and carried out by Replied once the id is
 * known. Available takes the session bus lazily and subscribes to the server's action and closed
 * signals once; signals are matched against the current id. A missing bus or failed call is logged
 * at most once per run.
 */
#include "system/desktop_notifier.h"

#include "system/system_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QVariantMap>

#include <utility>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

QString NotificationBody(const QString& note)
{
    // Splits on any line-ending style, so both "a\r\nb" and "a\rb" give two lines.
    QStringList lines = note.split(QRegularExpression("\r\n|\r|\n"));
    // The bus carries the body as a C string, which ends at a NUL, and the
    // server draws other control characters as boxes or not at all. A tab
    // still parts the words it stood between.
    for (QString& line : lines) {
        line.replace(QLatin1Char('\t'), QLatin1Char(' '));
        line.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    }
    // Trailing blank lines are dropped so they do not use up the three kept lines; a note of only
    // blanks yields "Alarm".
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return QStringLiteral("Alarm");
    // At most the first three lines; mid takes them all when there are fewer.
    QString body = lines.mid(0, 3).join('\n');
    // The spec lets servers read markup in the body; '&' goes first so the entities made for '<'
    // and '>' are not escaped again.
    body.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return body;
}

// With no bus given, Available takes the session bus on first use.
DesktopNotifier::DesktopNotifier(QObject* parent) : AlarmNotifier(parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent) : AlarmNotifier(parent), bus_(bus)
{
}

bool DesktopNotifier::Available()
{
    if (!bus_)
        bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected()) {
        Unavailable(bus_->lastError().message().isEmpty() ? QStringLiteral("no session bus")
                                                          : bus_->lastError().message());
        return false;
    }
    // Subscribes once per notifier, on the first call that finds the bus connected.
    if (!connected_) {
        connected_ = true;
        bus_->connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(OnActionInvoked(uint, QString)));
        bus_->connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(OnClosed(uint, uint)));
    }
    return true;
}

void DesktopNotifier::Unavailable(const QString& reason)
{
    // Once for the run: the beep and the editor still tell of every alarm.
    if (reported_)
        return;
    reported_ = true;
    qCWarning(lcNotifications).noquote() << "alarms are shown without a desktop notification:" << reason;
}

void DesktopNotifier::Show(const QString& summary, const QString& body)
{
    summary_ = summary;
    body_ = body;
    // Until the reply arrives id_ is stale, so sending now would open a second notification; the
    // latest text is sent once the reply comes.
    if (pending_ != Pending::Nothing) {
        pending_ = Pending::ReplyThenResend;
        return;
    }
    Send(summary, body);
}

void DesktopNotifier::Send(const QString& summary, const QString& body)
{
    if (!Available())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    const QVariantMap hints{{"urgency", QVariant::fromValue<uchar>(2)},
                            {"desktop-entry", QStringLiteral("quorvale")},
                            {"category", QStringLiteral("x-quorvale.alarm")}};
    // Notify's arguments in the spec's order: app name, the id to replace (0 opens a new one),
    // icon, summary, body, action key/label pairs, hints, and -1 to leave the timeout to the
    // server.
    call << QStringLiteral("Quorvale") << id_ << QStringLiteral("quorvale") << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
    // Set before the call, so a Show or Close made before the reply is deferred.
    pending_ = Pending::Reply;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::Replied);
}

void DesktopNotifier::Replied(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    // Cleared before acting, so the Close or Send below finds no reply awaited and goes ahead.
    const Pending then = std::exchange(pending_, Pending::Nothing);
    const QDBusPendingReply<uint> reply = *watcher;
    // On failure id_ keeps its old value.
    if (reply.isError()) {
        Unavailable(reply.error().message());
    } else {
        id_ = reply.value();
    }
    if (then == Pending::ReplyThenClose)
        Close();
    else if (then == Pending::ReplyThenResend)
        Send(summary_, body_);
}

void DesktopNotifier::Close()
{
    if (pending_ != Pending::Nothing) {
        pending_ = Pending::ReplyThenClose;
        return;
    }
    if (id_ == 0 || !bus_ || !bus_->isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    call << id_;
    // Cleared at once, so signals for the old id are ignored and the next Show opens a new
    // notification.
    id_ = 0;
    // Nothing waits for the answer: a server that has lost it already is no fault.
    bus_->asyncCall(call);
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action)
{
    // An id of 0 names no notification, so a cleared id_ matches nothing.
    if (id != 0 && id == id_ && action == QLatin1String("default"))
        emit Activated();
}

void DesktopNotifier::OnClosed(uint id, uint)
{
    // Dismissed by the user or expired: a repeat starts a new one.
    if (id != 0 && id == id_)
        id_ = 0;
}
