// The alarm notification over a real session bus of the test's own, with a
// notification server of the test's own on it.
#include "log_capture.h"
#include "system/single_instance.h"
#include "system/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

struct Call {
    QString signature;
    QVariantList arguments;
};

// Records every call and answers as a notification server does.
class NotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Call> notifies;
    QList<uint> closes;
    uint nextId = 7;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        notifies << Call{message().signature(), {app, replaces, icon, summary, body, actions, hints, timeout}};
        return replaces != 0 ? replaces : nextId++;
    }
    void CloseNotification(uint id) { closes << id; }
};

}  // namespace

class TestDesktopNotifier : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon (Debian package dbus-daemon) is needed for a session bus of the test's own");
        busProcess_.start(daemon, {"--session", "--nofork", "--print-address=1", "--nosyslog"});
        QVERIFY(busProcess_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(busProcess_.canReadLine(), 10000);
        address_ = QString::fromUtf8(busProcess_.readLine()).trimmed();
        QVERIFY(!address_.isEmpty());
        server_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "server"));
        QVERIFY(server_->isConnected());
        QVERIFY(server_->registerObject("/org/freedesktop/Notifications", &notifications_,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(server_->registerService("org.freedesktop.Notifications"));
    }

    void cleanupTestCase()
    {
        // Every connection is closed before the bus goes: one left open would
        // keep whatever reply was still on its way, and that counts as a leak.
        server_.reset();
        for (const char* name : {"server", "client", "client-nul", "client2", "nowhere"})
            QDBusConnection::disconnectFromBus(name);
        if (busProcess_.state() != QProcess::NotRunning) {
            busProcess_.terminate();
            busProcess_.waitForFinished();
        }
    }

    void showReplaceCloseAndOpen()
    {
        DesktopNotifier notifier(QDBusConnection::connectToBus(address_, "client"));
        QSignalSpy activated(&notifier, &AlarmNotifier::Activated);

        notifier.Show("10:00am, March 10, 2027", NotificationBody("Dentist & <Dr. Ö>\r\ntwo\r\nthree\r\nfour"));
        QTRY_COMPARE(notifications_.notifies.size(), 1);
        const Call& first = notifications_.notifies[0];
        QCOMPARE(first.signature, QString("susssasa{sv}i"));
        QCOMPARE(first.arguments[0].toString(), QString("Quorvale"));
        QCOMPARE(first.arguments[1].toUInt(), 0u);
        QCOMPARE(first.arguments[2].toString(), QString("quorvale"));
        QCOMPARE(first.arguments[3].toString(), QString("10:00am, March 10, 2027"));
        QCOMPARE(first.arguments[4].toString(), QString("Dentist &amp; &lt;Dr. Ö&gt;\ntwo\nthree"));
        QCOMPARE(first.arguments[5].toStringList(), (QStringList{"default", "Open"}));
        const QVariantMap hints = first.arguments[6].toMap();
        QCOMPARE(hints.value("urgency").typeId(), int(QMetaType::UChar));
        QCOMPARE(hints.value("urgency").toInt(), 2);
        QCOMPARE(hints.value("desktop-entry").toString(), QString("quorvale"));
        QCOMPARE(hints.value("category").toString(), QString("x-quorvale.alarm"));
        QCOMPARE(first.arguments[7].toInt(), -1);

        // A repeat in the same hour replaces the one shown.
        notifier.Show("10:00am, March 10, 2027", NotificationBody(""));
        QTRY_COMPARE(notifications_.notifies.size(), 2);
        QCOMPARE(notifications_.notifies[1].arguments[1].toUInt(), 7u);
        QCOMPARE(notifications_.notifies[1].arguments[4].toString(), QString("Alarm"));

        // "Open" brings the alarm's editor forward, as a second start does.
        QWidget calendar;
        QWidget editor;
        editor.setObjectName("DayEditor");
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        connect(&notifier, &AlarmNotifier::Activated, this, [&] { BringForward(&calendar, {&editor}); });
        QDBusMessage invoked = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                          "org.freedesktop.Notifications", "ActionInvoked");
        invoked << 7u << QString("default");
        QVERIFY(server_->send(invoked));
        QTRY_COMPARE(activated.size(), 1);
        QTRY_COMPARE(QApplication::activeWindow(), &editor);

        notifier.Close();
        QTRY_COMPARE(notifications_.closes, QList<uint>{7u});
        // Another program's notification being opened is none of ours.
        QDBusMessage foreign = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                          "org.freedesktop.Notifications", "ActionInvoked");
        foreign << 99u << QString("default");
        QVERIFY(server_->send(foreign));
        // Signals from one sender arrive in order: once the next notification
        // of ours has been opened, the foreign one has been seen and passed by.
        notifier.Show("11:00am, March 10, 2027", NotificationBody("Later"));
        QTRY_COMPARE(notifications_.notifies.size(), 3);
        QDBusMessage ours = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "ActionInvoked");
        ours << 8u << QString("default");
        QVERIFY(server_->send(ours));
        QTRY_COMPARE(activated.size(), 2);
        notifier.Close();
        QTRY_COMPARE(notifications_.closes, (QList<uint>{7u, 8u}));
    }

    void bodyOfANote_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("body");
        QTest::newRow("three lines of four") << "a\r\nb\nc\rd" << "a\nb\nc";
        QTest::newRow("markup escaped") << "<b>&" << "&lt;b&gt;&amp;";
        QTest::newRow("NUL inside a line") << QStringLiteral("Dentist") + QChar(0) + " at ten" << "Dentist at ten";
        QTest::newRow("other control characters")
            << QStringLiteral("Bell\u0007 escape\u001B[1m del\u007F c1\u0085 end") << "Bell escape[1m del c1 end";
        QTest::newRow("a tab parts words") << "Room\t4" << "Room 4";
        QTest::newRow("a line of control characters only ends the body")
            << QStringLiteral("Call\r\n") + QChar(0) + "\u0007" << "Call";
        QTest::newRow("nothing but control characters") << QStringLiteral("\u0000\u0001") << "Alarm";
        QTest::newRow("blank") << "" << "Alarm";
    }
    void bodyOfANote()
    {
        QFETCH(QString, note);
        QFETCH(QString, body);
        QCOMPARE(NotificationBody(note), body);
    }

    // What the server gets is the whole note, not the part before a NUL.
    void bodyWithANulArrivesWhole()
    {
        DesktopNotifier notifier(QDBusConnection::connectToBus(address_, "client-nul"));
        const qsizetype before = notifications_.notifies.size();
        notifier.Show("10:00am, March 10, 2027", NotificationBody(QStringLiteral("Dentist") + QChar(0) + " at ten\r\nRoom 4"));
        QTRY_COMPARE(notifications_.notifies.size(), before + 1);
        QCOMPARE(notifications_.notifies.last().arguments[4].toString(), QString("Dentist at ten\nRoom 4"));
        // The connection closes with the others, not under a call still on
        // its way: closing it then leaves the bus's parting message unfreed.
        const qsizetype closed = notifications_.closes.size();
        notifier.Close();
        QTRY_COMPARE(notifications_.closes.size(), closed + 1);
    }

    void noBusShowsNothingAndSaysSoOnce()
    {
        LogCapture log;
        DesktopNotifier notifier(QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "nowhere"));
        notifier.Show("10:00am, March 10, 2027", "Alarm");
        notifier.Show("10:00am, March 10, 2027", "Alarm");
        notifier.Close();
        // Without a bus nothing is sent, so the line is written at once.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines[0].startsWith("quorvale.reminders: alarms are shown without a desktop notification"),
                 qPrintable(log.lines[0]));
    }

    void noServerOnTheBusSaysSoOnce()
    {
        LogCapture log;
        // A bus where nobody has taken the notification service's name.
        server_->unregisterService("org.freedesktop.Notifications");
        DesktopNotifier notifier(QDBusConnection::connectToBus(address_, "client2"));
        notifier.Show("10:00am, March 10, 2027", "Alarm");
        QTRY_COMPARE(log.lines.size(), 1);
        notifier.Show("10:00am, March 10, 2027", "Alarm");
        // The server comes back: the third notification arrives. The second
        // may still be on its way to the bus when the name is taken again,
        // and then arrives as well; either way the refusal was said once.
        const qsizetype before = notifications_.notifies.size();
        QVERIFY(server_->registerService("org.freedesktop.Notifications"));
        notifier.Show("11:00am, March 10, 2027", "Alarm");
        QTRY_VERIFY(notifications_.notifies.size() > before
                    && notifications_.notifies.last().arguments.value(3).toString().contains("11:00am"));
        QCOMPARE(log.lines.size(), 1);
        notifier.Close();
    }

private:
    QProcess busProcess_;
    QString address_;
    std::unique_ptr<QDBusConnection> server_;
    NotificationServer notifications_;
};

QTEST_MAIN(TestDesktopNotifier)
#include "test_desktop_notifier.moc"
