/*
 * Tests storing and finding the sync password in a real Secret Service keyring that runs on a
 * session bus of the test's own, and tests the environment variable that goes ahead of it. main
 * sets up that bus through RunUnderOwnSessionBus before QTest runs the slots, and each keyring
 * slot skips when no keyring is running. LabelsOf reads items back over plain D-Bus, apart from
 * the code under test, to check what StoreSyncPassword left in the keyring. The last slot starts
 * this same program again with --lookup-only and an unreachable bus address. It reads the lookup's
 * problem text from the child's output and its verdict from the exit code.
 */
#include "sync/sync_password.h"

#include "sync/keyring_session.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>

#include <memory>

using Attributes = QMap<QString, QString>;
// Declared so the attribute map can be wrapped in a QVariant for the SearchItems call;
// initTestCase also registers it with Qt D-Bus, so it is sent as a string-to-string dictionary.
Q_DECLARE_METATYPE(Attributes)

// The sync password in a real keyring (gnome-keyring on a bus of the
// test's own), and the variable that scripts give it by.
class TestSyncPassword : public QObject {
    Q_OBJECT

private:
    // Made in initTestCase and dropped in cleanupTestCase, so one keyring serves every slot in
    // turn.
    std::unique_ptr<KeyringSession> keyring_;

    // The labels of the keyring's items for user at host, read over D-Bus
    // as any Secret Service client would.
    static QStringList LabelsOf(const QString& user, const QString& host)
    {
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage found = service.call(QStringLiteral("SearchItems"),
                                                QVariant::fromValue(Attributes{{"user", user}, {"host", host}}));
        QStringList labels;
        // On an error reply the bus's error text becomes the only label, so a failing QCOMPARE
        // shows the reason instead of an empty list.
        if (found.type() != QDBusMessage::ReplyMessage)
            return {found.errorMessage()};
        // SearchItems answers with two lists of object paths, the unlocked matches and then the
        // locked ones; both are read, and each item's Label is fetched from its own path.
        for (int list = 0; list < 2; ++list) {
            const auto paths = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(list));
            for (const QDBusObjectPath& path : paths) {
                QDBusInterface item(QStringLiteral("org.freedesktop.secrets"), path.path(),
                                    QStringLiteral("org.freedesktop.Secret.Item"));
                labels << item.property("Label").toString();
            }
        }
        return labels;
    }

// Skips the calling slot, rather than failing it, when no keyring could be started, and gives the
// reason Missing() reports.
#define REQUIRE_KEYRING()           \
    if (!keyring_->Running())       \
        QSKIP(qPrintable(keyring_->Missing()))

private slots:
    void initTestCase()
    {
        // Must come before any call that carries an Attributes value over D-Bus.
        qDBusRegisterMetaType<Attributes>();
        keyring_ = std::make_unique<KeyringSession>();
    }
    // Runs before each slot, so a value left by theVariableComesFirst or inherited from the shell
    // cannot shadow the keyring.
    void init() { qunsetenv(kSyncPasswordVariable); }
    void cleanupTestCase() { keyring_.reset(); }

    void storesAndFindsEachAccount()
    {
        REQUIRE_KEYRING();
        // A non-ASCII password for one user at one host, and a second entry for the same user at
        // another host; the lookups below must keep the two apart.
        const QString problem = StoreSyncPassword(QStringLiteral("alice"), QStringLiteral("127.0.0.1:5232"),
                                                  QStringLiteral("Pässwort 7"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(StoreSyncPassword(QStringLiteral("alice"), QStringLiteral("cal.example.org"),
                                  QStringLiteral("other"))
                    .isEmpty());

        const PasswordLookup found = FindSyncPassword(QStringLiteral("alice"), QStringLiteral("127.0.0.1:5232"));
        QVERIFY2(found.found, qPrintable(found.problem));
        QCOMPARE(found.password, QStringLiteral("Pässwort 7"));
        QCOMPARE(FindSyncPassword(QStringLiteral("alice"), QStringLiteral("cal.example.org")).password,
                 QStringLiteral("other"));
        // A different user at the same host finds nothing.
        QVERIFY(!FindSyncPassword(QStringLiteral("bob"), QStringLiteral("127.0.0.1:5232")).found);

        // The label, read over D-Bus outside the code under test, names the user and the host.
        QCOMPARE(LabelsOf(QStringLiteral("alice"), QStringLiteral("127.0.0.1:5232")),
                 QStringList{"Quorvale calendar sync for alice at 127.0.0.1:5232"});
    }

    void storingAgainReplaces()
    {
        REQUIRE_KEYRING();
        QVERIFY(StoreSyncPassword(QStringLiteral("carol"), QStringLiteral("dav.example.net"), QStringLiteral("old"))
                    .isEmpty());
        // A second store for the same user and host must replace the first: the lookup returns the
        // new value and the search finds one item.
        QVERIFY(StoreSyncPassword(QStringLiteral("carol"), QStringLiteral("dav.example.net"), QStringLiteral("new"))
                    .isEmpty());
        QCOMPARE(FindSyncPassword(QStringLiteral("carol"), QStringLiteral("dav.example.net")).password,
                 QStringLiteral("new"));
        QCOMPARE(LabelsOf(QStringLiteral("carol"), QStringLiteral("dav.example.net")).size(), 1);
    }

    void theVariableComesFirst()
    {
        REQUIRE_KEYRING();
        QVERIFY(StoreSyncPassword(QStringLiteral("dave"), QStringLiteral("h"), QStringLiteral("kept")).isEmpty());
        // The variable is set while the keyring holds a different password, so the value returned
        // shows which source won.
        qputenv(kSyncPasswordVariable, "from the script");
        const PasswordLookup given = FindSyncPassword(QStringLiteral("dave"), QStringLiteral("h"));
        QVERIFY(given.found);
        QCOMPARE(given.password, QStringLiteral("from the script"));
        // Only a variable with a value counts.
        qputenv(kSyncPasswordVariable, "");
        QCOMPARE(FindSyncPassword(QStringLiteral("dave"), QStringLiteral("h")).password, QStringLiteral("kept"));
    }

    void saysWhenThereIsNone()
    {
        REQUIRE_KEYRING();
        const PasswordLookup none = FindSyncPassword(QStringLiteral("erin"), QStringLiteral("nowhere.example"));
        QVERIFY(!none.found);
        QVERIFY(none.password.isEmpty());
        // The problem text names the account as user at host, and the variable a script could set
        // instead.
        QVERIFY2(none.problem.contains(QStringLiteral("erin at nowhere.example")), qPrintable(none.problem));
        QVERIFY2(none.problem.contains(QStringLiteral("QUORVALE_SYNC_PASSWORD")), qPrintable(none.problem));
    }

    void saysWhenThereIsNoKeyringToAsk()
    {
        // A bus that is not there: the lookup runs in a process of its own,
        // since this one keeps its connection to the test's bus.
        QProcess lookup;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An address whose socket path does not exist; removing the variable below leaves the
        // unreachable keyring as the child's only source.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quorvale-bus"));
        env.remove(QString::fromLatin1(kSyncPasswordVariable));
        env.remove(QStringLiteral("DISPLAY"));
        lookup.setProcessEnvironment(env);
        lookup.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--lookup-only")});
        // Bounded at 60 seconds, so a lookup that hangs fails the slot instead of stalling the
        // run.
        QVERIFY(lookup.waitForFinished(60000));
        const QString problem = QString::fromUtf8(lookup.readAllStandardOutput());
        // 4 is LookUpOnly's code for nothing found.
        QCOMPARE(lookup.exitCode(), 4);
        QVERIFY2(problem.contains(QStringLiteral("the keyring could not be asked")), qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("QUORVALE_SYNC_PASSWORD")), qPrintable(problem));
    }
};

// With --lookup-only: one lookup for alice at 127.0.0.1, its problem on
// standard output, and 4 when nothing was found.
int LookUpOnly()
{
    // Runs only in the child process; it prints the problem text alone, without a newline, so the
    // parent reads it whole.
    const PasswordLookup lookup = FindSyncPassword(QStringLiteral("alice"), QStringLiteral("127.0.0.1"));
    std::fputs(lookup.problem.toUtf8().constData(), stdout);
    return lookup.found ? 0 : 4;
}

int main(int argc, char* argv[])
{
    // Checked before RunUnderOwnSessionBus, so the child does not go through it and looks up with
    // the bus address its parent gave it.
    if (argc == 2 && std::strcmp(argv[1], "--lookup-only") == 0)
        return LookUpOnly();
    RunUnderOwnSessionBus(argv);
    QCoreApplication app(argc, argv);
    TestSyncPassword test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sync_password.moc"
