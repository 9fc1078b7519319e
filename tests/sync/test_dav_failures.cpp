#include "sync/dav_client.h"
#include "sync/dav_discovery.h"
#include "sync/dav_failure.h"

#include "sync/canned_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using Kind = DavFailure::Kind;

namespace {

QByteArray Reply(const QByteArray& statusLine, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

const QByteArray kMultistatus =
    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/cal/a.ics</d:href>"
    "<d:propstat><d:prop><d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
    "</d:response></d:multistatus>";

const QByteArray kEventStart = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMM";

enum class Call { Propfind, SyncFromEmpty, Put, Get };

// This process's peak resident memory in kB.
long PeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(CannedServer::Manner)

// Servers that fail: every failure is one DavFailure of the right kind,
// never a crash or a hang; requests stay at the origin the user named; and
// no message repeats a login.
class TestDavFailures : public QObject {
    Q_OBJECT

private:
    static QUrl At(const CannedServer& server, const char* host = "127.0.0.1", const char* path = "/cal/")
    {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(QString::fromLatin1(host)).arg(server.Port()).arg(
            QString::fromLatin1(path)));
    }

    // Runs call against url; the kind of the failure it raised.
    static std::optional<Kind> FailureOf(DavClient& client, Call call, const QUrl& url, QString* message = nullptr)
    {
        try {
            switch (call) {
            case Call::Propfind:
                client.Propfind(url, 0, {dav::DavName("getetag")});
                break;
            case Call::SyncFromEmpty:
                client.SyncCollection(url, {});
                break;
            case Call::Get:
                client.Get(url.resolved(QUrl(QStringLiteral("a.ics"))));
                break;
            case Call::Put:
                client.Put(url.resolved(QUrl(QStringLiteral("a.ics"))), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", {});
                break;
            }
        } catch (const DavFailure& failure) {
            if (message)
                *message = failure.message();
            return failure.kind();
        }
        return std::nullopt;
    }

private slots:
    void failuresAreReported_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<CannedServer::Manner>("manner");
        QTest::addColumn<Call>("call");
        QTest::addColumn<Kind>("kind");
        using M = CannedServer::Manner;
        const QByteArray half = kMultistatus.left(kMultistatus.size() / 2);

        QTest::newRow("not XML") << QList<QByteArray>{Reply("207 Multi-Status", "this is not XML")} << M::Answer
                                 << Call::Propfind << Kind::Garbage;
        QTest::newRow("a web page") << QList<QByteArray>{Reply("207 Multi-Status", "<html><body>Hi</body></html>")}
                                    << M::Answer << Call::Propfind << Kind::Garbage;
        QTest::newRow("multistatus cut, no length")
            << QList<QByteArray>{"HTTP/1.0 207 Multi-Status\r\nContent-Type: text/xml\r\n\r\n" + half} << M::Answer
            << Call::Propfind << Kind::Garbage;
        QTest::newRow("shorter than its length")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 QByteArray::number(kMultistatus.size()) + "\r\n\r\n" + half}
            << M::Answer << Call::Propfind << Kind::Network;
        // Qt may end a chunked reply cut short without an error: what is
        // left of it cannot be read.
        QTest::newRow("chunks cut")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n" +
                                 QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n"}
            << M::Answer << Call::Propfind << Kind::Garbage;
        QTest::newRow("event cut in chunks")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n" +
                                 QByteArray::number(kEventStart.size(), 16) + "\r\n" + kEventStart + "\r\n"}
            << M::Answer << Call::Get << Kind::Garbage;
        // Qt takes a reply that is not HTTP for a connection lost.
        QTest::newRow("not HTTP") << QList<QByteArray>{"SSH-2.0-OpenSSH_9.2\r\n"} << M::Answer << Call::Propfind
                                  << Kind::Network;
        QTest::newRow("hung up") << QList<QByteArray>{} << M::HangUp << Call::Propfind << Kind::Network;
        QTest::newRow("silent") << QList<QByteArray>{} << M::Silent << Call::Propfind << Kind::TimedOut;
        QTest::newRow("stalls within its reply")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 QByteArray::number(kMultistatus.size()) + "\r\n\r\n" + half}
            << M::Stall << Call::Propfind << Kind::TimedOut;
        QTest::newRow("500") << QList<QByteArray>{Reply("500 Internal Server Error", "Traceback")} << M::Answer
                             << Call::Propfind << Kind::ServerError;
        QTest::newRow("503 to a put") << QList<QByteArray>{Reply("503 Service Unavailable", {})} << M::Answer
                                      << Call::Put << Kind::ServerError;
        QTest::newRow("500 to a first sync, which sent no token")
            << QList<QByteArray>{Reply("500 Internal Server Error", {})} << M::Answer << Call::SyncFromEmpty
            << Kind::ServerError;
        QTest::newRow("sync report without a token")
            << QList<QByteArray>{Reply("207 Multi-Status", kMultistatus)} << M::Answer << Call::SyncFromEmpty
            << Kind::Garbage;
        QTest::newRow("login refused")
            << QList<QByteArray>{Reply("401 Unauthorized", {}, "WWW-Authenticate: Basic realm=\"cal\"\r\n")}
            << M::Answer << Call::Propfind << Kind::Login;
        QTest::newRow("403") << QList<QByteArray>{Reply("403 Forbidden", {})} << M::Answer << Call::Propfind
                             << Kind::Refused;
        QTest::newRow("redirect to nowhere") << QList<QByteArray>{Reply("301 Moved Permanently", {})} << M::Answer
                                             << Call::Propfind << Kind::Garbage;
        QTest::newRow("redirects without end")
            << QList<QByteArray>{Reply("302 Found", {}, "Location: /cal/\r\n")} << M::Answer << Call::Propfind
            << Kind::Refused;
    }
    void failuresAreReported()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(CannedServer::Manner, manner);
        QFETCH(Call, call);
        QFETCH(Kind, kind);
        CannedServer server(replies, manner);
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        client.SetTimeout(std::chrono::milliseconds(300));
        QString message;
        const std::optional<Kind> failure = FailureOf(client, call, At(server), &message);
        QVERIFY2(failure.has_value(), "no failure");
        // Whether Qt takes a chunked reply cut short for a lost connection or
        // for a reply that ended early depends on which it reads first, and
        // so on the machine's load; either way it is no reply.
        const bool cutChunks = QByteArray(QTest::currentDataTag()).contains("cut") && replies.value(0).contains("chunked");
        QVERIFY2(*failure == kind || (cutChunks && *failure == Kind::Network), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())));
        QVERIFY(!message.contains(QStringLiteral("secret")));
    }

    void aClosedPortIsANetworkFailure()
    {
        quint16 port = 0;
        {
            QTcpServer gone;
            gone.listen(QHostAddress::LocalHost, 0);
            port = gone.serverPort();
        }
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/cal/").arg(port));
        DavClient client(url, QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(FailureOf(client, Call::Propfind, url), std::optional<Kind>(Kind::Network));
    }

    void answersOnAWorkerThread()
    {
        CannedServer server({Reply("207 Multi-Status", kMultistatus)});
        qsizetype responses = -1;
        QString failure;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            try {
                DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
                responses = client.Propfind(At(server), 0, {dav::DavName("getetag")}).responses.size();
            } catch (const DavFailure& error) {
                failure = error.message();
            }
        }));
        QEventLoop loop;
        connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
        worker->start();
        loop.exec();
        worker->wait();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(responses, 1);
    }

    // Requests go only to the origin the client was made with: a redirect
    // elsewhere is raised with where it led, and nothing is sent there.
    void redirectsStayAtTheOrigin_data()
    {
        QTest::addColumn<QByteArray>("location");  // %1: the other server's port
        QTest::addColumn<QString>("target");       // empty: followed
        QTest::newRow("within the origin") << QByteArray("/moved/") << QString();
        QTest::newRow("within the origin, named whole") << QByteArray("http://127.0.0.1:%0/moved/") << QString();
        QTest::newRow("another port") << QByteArray("http://127.0.0.1:%1/elsewhere/")
                                      << QStringLiteral("http://127.0.0.1:%1/elsewhere/");
        // 127.0.0.2 is this computer too, but another host by name.
        QTest::newRow("another host") << QByteArray("http://127.0.0.2:%0/cal/")
                                      << QStringLiteral("http://127.0.0.2:%0/cal/");
        QTest::newRow("https elsewhere, never connected")
            << QByteArray("https://other-host.invalid/cal/") << QStringLiteral("https://other-host.invalid/cal/");
        QTest::newRow("https at the same host") << QByteArray("https://127.0.0.1:%0/cal/")
                                                << QStringLiteral("https://127.0.0.1:%0/cal/");
        QTest::newRow("plain HTTP to another computer")
            << QByteArray("http://0.0.0.0:9/cal/") << QStringLiteral("http://0.0.0.0:9/cal/");
        QTest::newRow("a login in the address")
            << QByteArray("http://probe:S3cr3tPW@127.0.0.1:%1/x/") << QStringLiteral("http://127.0.0.1:%1/x/");
        QTest::newRow("a file") << QByteArray("file:///etc/passwd") << QStringLiteral("file:///etc/passwd");
    }
    void redirectsStayAtTheOrigin()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, target);
        CannedServer other({Reply("207 Multi-Status", kMultistatus)});
        CannedServer own({});
        auto ports = [&](QString text) {
            return text.replace(QLatin1String("%0"), QString::number(own.Port()))
                .replace(QLatin1String("%1"), QString::number(other.Port()));
        };
        own.SetReplies({Reply("307 Temporary Redirect", {},
                              "Location: " + ports(QString::fromLatin1(location)).toLatin1() + "\r\n"),
                        Reply("207 Multi-Status", kMultistatus)});
        DavClient client(At(own), QStringLiteral("alice"), QStringLiteral("secret"));
        try {
            QUrl replyUrl;
            const Multistatus answer = client.Propfind(At(own), 0, {dav::DavName("getetag")}, &replyUrl);
            QVERIFY2(target.isEmpty(), "followed a redirect to another origin");
            QCOMPARE(answer.responses.size(), 1);
            QCOMPARE(replyUrl, At(own, "127.0.0.1", "/moved/"));
            QCOMPARE(own.Requests().size(), 2);
            QVERIFY(own.HeardAuthorization(1));
        } catch (const DavFailure& failure) {
            QVERIFY2(!target.isEmpty(), qPrintable(failure.message()));
            QCOMPARE(failure.kind(), Kind::OtherServer);
            QCOMPARE(failure.target(), QUrl(ports(target)));
            QCOMPARE(failure.message(),
                     QStringLiteral("The calendar server http://127.0.0.1:%1 sent the request on to %2, another "
                                    "server; nothing was sent there.")
                         .arg(own.Port())
                         .arg(ports(target)));
            QCOMPARE(own.Requests().size(), 1);
        }
        QCOMPARE(other.Requests().size(), 0);
    }

    // A URL at another origin handed to the client is never asked for.
    void asksNothingOfAnotherOrigin()
    {
        CannedServer other({Reply("200 OK", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")});
        CannedServer own({Reply("200 OK", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")});
        DavClient client(At(own), QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(FailureOf(client, Call::Get, At(other)), std::optional<Kind>(Kind::Garbage));
        QCOMPARE(other.Requests().size() + own.Requests().size(), 0);
    }

    // Discovery asks only the origin it was given; a principal, a calendar
    // home or a calendar named elsewhere is raised with its address.
    void discoveryStaysAtTheOrigin_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies");  // %1: the other server's port
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("what");
        const QByteArray notFound = Reply("404 Not Found", {});
        auto found = [](const QByteArray& props) {
            return Reply("207 Multi-Status",
                         "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + props +
                             "</d:multistatus>");
        };
        auto response = [](const QByteArray& href, const QByteArray& prop) {
            return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + prop +
                   "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        const QByteArray principalHere =
            found(response("/", "<d:current-user-principal><d:href>/p/</d:href></d:current-user-principal>"));
        QTest::newRow("principal")
            << QList<QByteArray>{found(response("/", "<d:current-user-principal><d:href>http://127.0.0.1:%1/p/"
                                                     "</d:href></d:current-user-principal>"))}
            << "http://127.0.0.1:%1/p/" << "user's principal";
        QTest::newRow("calendar home")
            << QList<QByteArray>{principalHere, notFound,
                                 found(response("/p/", "<c:calendar-home-set><d:href>http://127.0.0.1:%1/home/"
                                                       "</d:href></c:calendar-home-set>"))}
            << "http://127.0.0.1:%1/home/" << "calendar home";
        QTest::newRow("calendar")
            << QList<QByteArray>{principalHere, notFound,
                                 found(response("/p/", "<c:calendar-home-set><d:href>/home/</d:href>"
                                                       "</c:calendar-home-set>")),
                                 found(response("http://127.0.0.1:%1/home/q/",
                                                "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                                                "<d:displayname>Quorvale</d:displayname>"))}
            << "http://127.0.0.1:%1/home/q/" << "calendar";
    }
    void discoveryStaysAtTheOrigin()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(QString, target);
        QFETCH(QString, what);
        CannedServer other({Reply("207 Multi-Status", kMultistatus)});
        const QByteArray port = QByteArray::number(other.Port());
        for (QByteArray& reply : replies) {
            const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4).replace("%1", port);
            reply = Reply(reply.left(reply.indexOf("\r\n")).mid(9), body);
        }
        target = target.arg(other.Port());
        CannedServer own(replies);
        DavClient client(At(own, "127.0.0.1", "/"), QStringLiteral("alice"), QStringLiteral("secret"));
        try {
            DiscoverCalendar(client, At(own, "127.0.0.1", "/"));
            QFAIL("discovery ended elsewhere");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), Kind::OtherServer);
            QCOMPARE(failure.target(), QUrl(target));
            QCOMPARE(failure.message(),
                     QStringLiteral("The calendar server http://127.0.0.1:%1 named %2 as the %3, another server; "
                                    "nothing was sent there.")
                         .arg(own.Port())
                         .arg(target, what));
        }
        QCOMPARE(own.Requests().size(), replies.size());
        QCOMPARE(other.Requests().size(), 0);
    }

    // However steadily a server trickles, a request ends at its deadline;
    // a reply announced past the cap is refused before it comes.
    void slowAndLargeRepliesEnd_data()
    {
        QTest::addColumn<CannedServer::Manner>("manner");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("named");
        QTest::newRow("a byte at a time")
            << CannedServer::Manner::Trickle
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n" +
                          QByteArray(100000, ' '))
            << Kind::TimedOut << QStringLiteral("within 1.5 s");
        QTest::newRow("a length past the cap")
            << CannedServer::Manner::Stall
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: 999999999999\r\n\r\n<")
            << Kind::Garbage << QStringLiteral("larger than 128 MB");
    }
    void slowAndLargeRepliesEnd()
    {
        QFETCH(CannedServer::Manner, manner);
        QFETCH(QByteArray, head);
        QFETCH(Kind, kind);
        QFETCH(QString, named);
        CannedServer server({head}, manner);
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        client.SetTimeout(std::chrono::milliseconds(500));
        client.SetDeadline(std::chrono::milliseconds(1500));
        QCOMPARE(client.Deadline(), std::chrono::milliseconds(1500));
        const long peakBefore = PeakKb();
        QElapsedTimer waited;
        waited.start();
        QString message;
        QCOMPARE(FailureOf(client, Call::Propfind, At(server), &message), std::optional<Kind>(kind));
        QVERIFY2(message.contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())), qPrintable(message));
        QVERIFY2(message.contains(named), qPrintable(message));
        QVERIFY2(waited.elapsed() < 10000, qPrintable(QString::number(waited.elapsed())));
        // The reply is held up to the cap and no further; its growth may
        // take a copy of it once.
        QVERIFY2(PeakKb() - peakBefore < 2 * DavClient::kMaxReplyBytes / 1024 + 32 * 1024,
                 qPrintable(QString::number(PeakKb() - peakBefore)));
    }

    void theDeadlineIsAtLeastTwiceTheTimeOut()
    {
        DavClient client(QUrl(QStringLiteral("http://127.0.0.1:9/cal/")), {}, {});
        QCOMPARE(client.Deadline(), DavClient::kDefaultDeadline);
        client.SetTimeout(std::chrono::minutes(5));
        QCOMPARE(client.Deadline(), std::chrono::milliseconds(std::chrono::minutes(10)));
        client.SetTimeout(std::chrono::seconds(1));
        client.SetDeadline(std::chrono::seconds(3));
        QCOMPARE(client.Deadline(), std::chrono::milliseconds(3000));
    }

    // One event with a BEL or an ESC in it, raw or as a reference, does not
    // make the whole reply unreadable: the characters go, the rest stays.
    void repliesLoseWhatXmlForbids()
    {
        const QByteArray event = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Ring\x07 \x1b[1mnow&#7;&#x1B;"
                                 "\xef\xbf\xbe!\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const QByteArray body =
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/cal/a.ics"
            "</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag><c:calendar-data>" +
            event +
            "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>/cal/b.ics</d:href><d:propstat><d:prop><d:getetag>\"2\"</d:getetag>"
            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        CannedServer server({Reply("207 Multi-Status", body)});
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        const QList<DavResource> listed = client.CalendarQuery(At(server), {}, {}, true);
        QCOMPARE(listed.size(), 2);
        // XML reads each CR LF as a LF.
        QCOMPARE(listed[0].data, QByteArray("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nSUMMARY:Ring [1mnow!\n"
                                            "END:VEVENT\nEND:VCALENDAR\n"));
        QCOMPARE(listed[1].etag, QByteArray("\"2\""));
    }

    // No message repeats the user name and password written in an address,
    // even one that cannot be parsed.
    void messagesHideTheLogin_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");
        QTest::newRow("cannot be parsed")
            << "https://probe:S3cr3tPW@exa%mple.com/" << "https://exa%mple.com/"
            << "The calendar address is not a valid address.";
        QTest::newRow("cannot be parsed, @ in the path")
            << "https://probe:S3cr3tPW@[::1/a@b" << "https://b" << "The calendar address is not a valid address.";
        QTest::newRow("empty") << "" << "" << "The calendar address is empty.";
        QTest::newRow("plain HTTP elsewhere")
            << "http://probe:S3cr3tPW@0.0.0.0:9/cal/" << "http://0.0.0.0:9/cal/"
            << "The calendar server http://0.0.0.0:9 must be reached over HTTPS: plain HTTP is only for a server "
               "on this computer.";
        QTest::newRow("no scheme") << "probe:S3cr3tPW@example.invalid/cal/" << "example.invalid/cal/"
                                   << "The calendar address example.invalid/cal/ is not an https:// address.";
        QTest::newRow("another scheme") << "ftp://probe:S3cr3tPW@example.invalid/cal/"
                                        << "ftp://example.invalid/cal/"
                                        << "The calendar address ftp://example.invalid/cal/ is not an https:// address.";
    }
    void messagesHideTheLogin()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        QCOMPARE(AddressShown(address), shown);
        QVERIFY(!AddressShown(QUrl(address)).contains(QLatin1String("S3cr3tPW")));
        try {
            DavClient client(QUrl(address), QStringLiteral("probe"), QStringLiteral("S3cr3tPW"));
            QFAIL("accepted");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), Kind::Insecure);
            QCOMPARE(failure.message(), message);
        }
    }
};

QTEST_GUILESS_MAIN(TestDavFailures)
#include "test_dav_failures.moc"
