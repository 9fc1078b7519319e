#include "sync/dav_client.h"
#include "sync/sync_run.h"

#include "sync/hostile_server.h"
#include "sync/peak_memory.h"
#include "sync/sync_desk.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <chrono>

namespace {

const QDate kToday(2026, 12, 14);
const QDate kDay(2026, 12, 16);  // where the servers' events fall

// What a row does to the desk and the server before the run it checks.
enum class Before {
    Nothing,
    // Two notes here that the run is to send.
    NotesToSend,
    // Two phone events with paths for UIDs, pulled; then edited here and
    // gone from the server, so that the run sends them again.
    PhoneUidsWithPathsGone,
    // A note synced, then edited here while its server copy took a NUL.
    EditedWhileTheCopyTookANul,
};

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Shortens the waits of a run where the request can say so, for a row
// that meets a server slower than any deadline worth waiting for in a test.
template <typename Request>
bool ShortenWaits(Request& request)
{
    if constexpr (requires { request.timeout = std::chrono::milliseconds(1500); request.deadline = request.timeout; }) {
        // A byte a second is never silent for 1.5 s.
        request.timeout = std::chrono::milliseconds(1500);
        request.deadline = std::chrono::milliseconds(3000);
        return true;
    } else {
        return false;
    }
}

// Whether a request's path lies in the calendar /cal/: the collection
// itself, or one name directly inside it.
bool InsideCalendar(const QString& path)
{
    static const QRegularExpression member(QStringLiteral("^/cal/([^/?#]*)$"));
    const QRegularExpressionMatch match = member.match(path);
    if (!match.hasMatch())
        return false;
    const QString name = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    return name != QLatin1String(".") && name != QLatin1String("..");
}

QString Texts(const SyncDesk& desk)
{
    QStringList texts;
    for (int slot = 1; slot <= 24; ++slot) {
        const QString text = desk.At(kDay, slot).text;
        if (!text.isEmpty())
            texts << QStringLiteral("%1: %2").arg(slot).arg(text);
    }
    return texts.join(QLatin1String(" | "));
}

}  // namespace

Q_DECLARE_METATYPE(Before)

// Servers that misbehave, on purpose or not: a run against each ends as it
// should, leaves the planner file as it should, and sends nothing outside
// the calendar's collection and nothing to any other origin.
class TestHostileServers : public QObject {
    Q_OBJECT

private slots:
    void aServerCannotTurnTheSyncAgainstTheDesk_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("discover");       // the account names the server, not the calendar
        QTest::addColumn<Before>("before");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("summary");     // a pattern for the summary line
        QTest::addColumn<QString>("texts");       // the day's notes after the run; "unchanged": the file's bytes
        QTest::addColumn<QStringList>("allowed");  // paths asked for besides the calendar's own

        const QString unchanged = QStringLiteral("unchanged");
        QTest::newRow("a redirect to another origin")
            << "redirect-elsewhere" << true << Before::Nothing << 2
            << R"(^The calendar server http://127\.0\.0\.1:\d+ sent the request on to http://127\.0\.0\.1:\d+/cal/, )"
               R"(another server; nothing was sent there\.$)"
            << unchanged << QStringList{"/"};
        QTest::newRow("a calendar home at another origin")
            << "home-elsewhere" << true << Before::Nothing << 2
            << R"(^The calendar server http://127\.0\.0\.1:\d+ named http://127\.0\.0\.1:\d+/home/ as the calendar )"
               R"(home, another server; nothing was sent there\.$)"
            << unchanged << QStringList{"/", "/.well-known/caldav", "/p/"};
        QTest::newRow("hrefs outside the calendar")
            << "hrefs-outside" << false << Before::Nothing << 0
            << R"(^Synced: 1 pulled, 0 pushed, 0 deleted, 0 pending\.$)" << "16: Own event" << QStringList{};
        QTest::newRow("a UID with a path")
            << "plain" << false << Before::PhoneUidsWithPathsGone << 0 << R"(^Synced: \d+ pulled, 2 pushed, )"
            << "10: Edited here one | 11: Edited here two" << QStringList{};
        QTest::newRow("a duplicated href")
            << "duplicate-href" << false << Before::Nothing << 0
            << R"(^Synced: 1 pulled, 0 pushed, 0 deleted, 0 pending\.$)" << "10: First of two" << QStringList{};
        QTest::newRow("a byte a second")
            << "trickle" << false << Before::Nothing << 2
            << R"(^The calendar server http://127\.0\.0\.1:\d+ did not complete its reply within 3 s\.$)"
            << unchanged << QStringList{};
        QTest::newRow("an endless chunked reply")
            << "endless" << false << Before::Nothing << 2
            << R"(^The calendar server http://127\.0\.0\.1:\d+ sent a reply larger than 128 MB\.$)" << unchanged
            << QStringList{};
        QTest::newRow("a 200,000-href multistatus")
            << "flood" << false << Before::Nothing << 0
            << R"(^Synced: 0 pulled, 0 pushed, 0 deleted, 0 pending(, 200000 skipped)?\.$)" << "" << QStringList{};
        QTest::newRow("an event with control characters")
            << "control-characters" << false << Before::Nothing << 0
            << R"(^Synced: 2 pulled, 0 pushed, 0 deleted, 0 pending\.$)" << "10: Ring [1mnow | 11: Plain event"
            << QStringList{};
        QTest::newRow("412 on every PUT")
            << "refuse-puts" << false << Before::NotesToSend << 2 << R"(\b2 not sent\b)"
            << "9: Desk one | 14: Desk two" << QStringList{};
        QTest::newRow("a NUL in a server copy")
            << "plain" << false << Before::EditedWhileTheCopyTookANul << 2 << R"(\b1 (not sent|skipped)\b)"
            << "9: Edited here" << QStringList{};
    }
    void aServerCannotTurnTheSyncAgainstTheDesk()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, discover);
        QFETCH(Before, before);
        QFETCH(int, exitCode);
        QFETCH(QString, summary);
        QFETCH(QString, texts);
        QFETCH(QStringList, allowed);

        HostileServer other(QStringLiteral("other"));
        if (!other.Running())
            QSKIP(qPrintable(other.Missing()));
        HostileServer server(scenario, other.Port());
        QVERIFY2(server.Running(), qPrintable(server.Missing()));

        SyncDesk desk(QStringLiteral("desk"));
        desk.SetUp(server.Url(discover ? QStringLiteral("/") : QStringLiteral("/cal/")), QStringLiteral("alice"), {},
                   !discover);
        SyncRequest request;
        request.databasePath = desk.Path();
        request.password = QStringLiteral("secret");
        request.today = kToday;
        if (scenario == QLatin1String("trickle") && !ShortenWaits(request))
            QSKIP("SyncRequest cannot shorten the time-out and deadline yet");
        auto run = [&] { return RunSync(request); };
        switch (before) {
        case Before::Nothing:
            break;
        case Before::NotesToSend:
            desk.Set(kDay, 9, QStringLiteral("Desk one"));
            desk.Set(kDay, 14, QStringLiteral("Desk two"));
            break;
        case Before::PhoneUidsWithPathsGone: {
            QVERIFY(server.Control(QStringLiteral("phone-event?href=/cal/p1.ics&uid=../../etc/passwd&day=20261216"
                                                  "&hour=09&text=Phone one")));
            QVERIFY(server.Control(QStringLiteral("phone-event?href=/cal/p2.ics&uid=a/b/c&day=20261216&hour=10"
                                                  "&text=Phone two")));
            const SyncOutcome first = run();
            QCOMPARE(first.summary, QStringLiteral("Synced: 2 pulled, 0 pushed, 0 deleted, 0 pending."));
            desk.Set(kDay, 10, QStringLiteral("Edited here one"));
            desk.Set(kDay, 11, QStringLiteral("Edited here two"));
            QVERIFY(server.Control(QStringLiteral("drop?href=/cal/p1.ics")));
            QVERIFY(server.Control(QStringLiteral("drop?href=/cal/p2.ics")));
            break;
        }
        case Before::EditedWhileTheCopyTookANul: {
            desk.Set(kDay, 9, QStringLiteral("Desk one"));
            const SyncOutcome first = run();
            QCOMPARE(first.summary, QStringLiteral("Synced: 0 pulled, 1 pushed, 0 deleted, 0 pending."));
            desk.Set(kDay, 9, QStringLiteral("Edited here"));
            QVERIFY(server.Control(QStringLiteral("nul-all")));
            break;
        }
        }
        if (QTest::currentTestFailed())
            return;

        const QByteArray file = Contents(desk.Path());
        const long peakBefore = PeakKb();
        const SyncOutcome outcome = run();
        const long peakGrowthMb = (PeakKb() - peakBefore) / 1024;

        QVERIFY2(QRegularExpression(summary).match(outcome.summary).hasMatch(), qPrintable(outcome.summary));
        QCOMPARE(ExitStatusOf(outcome.end), exitCode);
        if (texts == QLatin1String("unchanged"))
            QVERIFY(Contents(desk.Path()) == file);
        else
            QCOMPARE(Texts(desk), texts);

        const QStringList requests = server.Requests();
        for (const QString& request : requests) {
            const QString path = request.section(u' ', 1);
            QVERIFY2(InsideCalendar(path) || allowed.contains(path), qPrintable(request));
        }
        QVERIFY2(other.Requests().isEmpty(), qPrintable(other.Requests().join(u'\n')));

        if (scenario == QLatin1String("redirect-elsewhere") || scenario == QLatin1String("home-elsewhere")) {
            QCOMPARE(outcome.end, SyncEnd::OtherServer);
            QCOMPARE(outcome.otherServer.port(), int(other.Port()));
        }
        if (scenario == QLatin1String("flood")) {
            // Counted by cause, with a few named; and memory within four
            // times the reply (47 MB, from the script) and 64 MB more.
            QVERIFY2(outcome.skipped.size() <= 25, qPrintable(QString::number(outcome.skipped.size())));
            QVERIFY2(!kPeakIsTheProgramsOwn || peakGrowthMb < 4 * 47 + 64,
                     qPrintable(QStringLiteral("%1 MB").arg(peakGrowthMb)));
        }
        // The reply is held up to the cap and no further.
        if (scenario == QLatin1String("endless"))
            QVERIFY2(!kPeakIsTheProgramsOwn || peakGrowthMb < DavClient::kMaxReplyBytes / (1024 * 1024) + 32,
                     qPrintable(QStringLiteral("%1 MB").arg(peakGrowthMb)));
    }
};

QTEST_GUILESS_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
