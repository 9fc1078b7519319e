#include "sync/dav_client.h"
#include "sync/dav_discovery.h"
#include "sync/dav_failure.h"
#include "sync/http_reply_reader.h"

#include "sync/canned_server.h"
#include "sync/peak_memory.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <atomic>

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

// A self-signed certificate for localhost and 127.0.0.1 and its key, made
// for these tests alone: no system trusts it.
const char kUntrustedCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmzCCAUGgAwIBAgIUevKyF7wG3EMwdUh7AGymXn83ZdwwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNDIxMzc0OVoYDzIxMjYxMTIw\n"
    "MjEzNzQ5WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAATMe1Hnj8v0FdjtEBwBO16JMkfFT+u9TiRP4QRBhsxwdclVxwOpNGqN\n"
    "SnXRz6fRSNRgRkmpPFt6irvod3Njs2LYo28wbTAdBgNVHQ4EFgQUN5GQGtt3a8vH\n"
    "zTa684SLV7oQMmMwHwYDVR0jBBgwFoAUN5GQGtt3a8vHzTa684SLV7oQMmMwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI\n"
    "zj0EAwIDSAAwRQIhAKlI5MnKDNCqFwEEI00TvDone2cNn3a8IOeNo+CYGlOSAiBm\n"
    "LhU6HtseApCB6J1lIj1vbNVb1wgV5ZCJDP63XlJpow==\n"
    "-----END CERTIFICATE-----\n";
const char kUntrustedKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgJzmr0Z7eRmbX6pYl\n"
    "kXfhK5NiMzgyhTmkPEReYNh4t3ChRANCAATMe1Hnj8v0FdjtEBwBO16JMkfFT+u9\n"
    "TiRP4QRBhsxwdclVxwOpNGqNSnXRz6fRSNRgRkmpPFt6irvod3Njs2LY\n"
    "-----END PRIVATE KEY-----\n";

enum class Call { Propfind, SyncFromEmpty, Put, Get };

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
        // A chunked body without its last chunk was cut short.
        QTest::newRow("chunks cut")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n" +
                                 QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n"}
            << M::Answer << Call::Propfind << Kind::Network;
        QTest::newRow("event cut in chunks")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Type: text/calendar\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n" +
                                 QByteArray::number(kEventStart.size(), 16) + "\r\n" + kEventStart + "\r\n"}
            << M::Answer << Call::Get << Kind::Network;
        QTest::newRow("cut within the headers")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Le"} << M::Answer
            << Call::Propfind << Kind::Network;
        QTest::newRow("not HTTP") << QList<QByteArray>{"SSH-2.0-OpenSSH_9.2\r\n"} << M::Answer << Call::Propfind
                                  << Kind::Garbage;
        QTest::newRow("not HTTP, held open") << QList<QByteArray>{"SSH-2.0-OpenSSH_9.2\r\n"} << M::Stall
                                             << Call::Propfind << Kind::Garbage;
        QTest::newRow("a status that is no number")
            << QList<QByteArray>{"HTTP/1.1 2x7 Multi-Status\r\nContent-Length: 0\r\n\r\n"} << M::Answer
            << Call::Propfind << Kind::Garbage;
        QTest::newRow("a chunk size that is no number")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}
            << M::Stall << Call::Propfind << Kind::Garbage;
        // Headers without end are refused at 64 KB, whether or not they come
        // in lines.
        QTest::newRow("endless headers")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\n" +
                                 QByteArray("X-Filler: ").append(QByteArray(100, 'y')).append("\r\n").repeated(1000)}
            << M::Stall << Call::Propfind << Kind::Garbage;
        QTest::newRow("endless trailers")
            << QList<QByteArray>{"HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
                                 QByteArray("X-Filler: ").append(QByteArray(100, 'y')).append("\r\n").repeated(1000)}
            << M::Stall << Call::Propfind << Kind::Garbage;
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
        QVERIFY2(*failure == kind, qPrintable(message));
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
    // a reply announced past the cap is refused before it comes, and one
    // that never ends is refused as it reaches the cap.
    void slowAndLargeRepliesEnd_data()
    {
        QTest::addColumn<CannedServer::Manner>("manner");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("deadline");  // ms
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("named");
        QTest::newRow("a byte at a time")
            << CannedServer::Manner::Trickle
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n" +
                          QByteArray(100000, ' '))
            << 1500 << Kind::TimedOut << QStringLiteral("within 1.5 s");
        QTest::newRow("a length past the cap")
            << CannedServer::Manner::Stall
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: 999999999999\r\n\r\n<")
            << 1500 << Kind::Garbage << QStringLiteral("larger than 128 MB");
        QTest::newRow("a chunk past the cap")
            << CannedServer::Manner::Stall
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "8000001\r\n<")
            << 1500 << Kind::Garbage << QStringLiteral("larger than 128 MB");
        // The deadline is far: the cap is what ends it.
        QTest::newRow("an endless chunked reply")
            << CannedServer::Manner::Endless
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "6\r\n<d:m>\n\r\n")
            << 120000 << Kind::Garbage << QStringLiteral("larger than 128 MB");
        QTest::newRow("an endless reply until the connection closes")
            << CannedServer::Manner::Endless
            << QByteArray("HTTP/1.0 207 Multi-Status\r\nContent-Type: text/xml\r\n\r\n<d:m>\n")
            << 120000 << Kind::Garbage << QStringLiteral("larger than 128 MB");
    }
    void slowAndLargeRepliesEnd()
    {
        QFETCH(CannedServer::Manner, manner);
        QFETCH(QByteArray, head);
        QFETCH(int, deadline);
        QFETCH(Kind, kind);
        QFETCH(QString, named);
        CannedServer server({head}, manner);
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        client.SetTimeout(std::chrono::milliseconds(500));
        client.SetDeadline(std::chrono::milliseconds(deadline));
        QCOMPARE(client.Deadline(), std::chrono::milliseconds(deadline));
        const long peakBefore = PeakKb();
        QElapsedTimer waited;
        waited.start();
        QString message;
        QCOMPARE(FailureOf(client, Call::Propfind, At(server), &message), std::optional<Kind>(kind));
        QVERIFY2(message.contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())), qPrintable(message));
        QVERIFY2(message.contains(named), qPrintable(message));
        QVERIFY2(waited.elapsed() < deadline + 10000, qPrintable(QString::number(waited.elapsed())));
        // The reply is held up to the cap and no further.
        QVERIFY2(!kPeakIsTheProgramsOwn || PeakKb() - peakBefore < DavClient::kMaxReplyBytes / 1024 + 32 * 1024,
                 qPrintable(QString::number(PeakKb() - peakBefore)));
    }

    // Replies as servers frame them, read whole: by length, in chunks with
    // extensions and trailers, until the connection closes, after an
    // interim 100, with headers in any case; none where there is no body.
    void repliesAreRead_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("by length") << QByteArray("HTTP/1.1 200 OK\r\nETag: \"7\"\r\nContent-Length: 5\r\n\r\nhello")
                                   << QByteArray("GET") << 200 << QByteArray("hello") << QByteArray("\"7\"");
        QTest::newRow("chunked, with extensions and trailers")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\ntransfer-encoding: Chunked\r\netag: \"8\"\r\n\r\n"
                          "3;name=value\r\nhel\r\n2\r\nlo\r\n0\r\nX-Checksum: 1\r\n\r\n")
            << QByteArray("REPORT") << 207 << QByteArray("hello") << QByteArray("\"8\"");
        QTest::newRow("until the connection closes")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello") << QByteArray("GET") << 200
            << QByteArray("hello") << QByteArray();
        QTest::newRow("after 100 Continue")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nETag: \"9\"\r\n"
                          "Content-Length: 0\r\n\r\n")
            << QByteArray("PUT") << 201 << QByteArray() << QByteArray("\"9\"");
        QTest::newRow("no body for HEAD")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") << QByteArray("HEAD") << 200
            << QByteArray() << QByteArray();
        QTest::newRow("no body for 204")
            << QByteArray("HTTP/1.1 204 No Content\r\nETag: \"a\"\r\n\r\n") << QByteArray("DELETE") << 204
            << QByteArray() << QByteArray("\"a\"");
        QTest::newRow("no body for 304")
            << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n") << QByteArray("GET") << 304
            << QByteArray() << QByteArray();
        QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nhi") << QByteArray("GET")
                                         << 200 << QByteArray("hi") << QByteArray();
    }
    void repliesAreRead()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        // Held open, so that only the reply's own framing ends it.
        const bool untilClose = !reply.contains("ength:") && !reply.contains("hunked") && status != 204;
        CannedServer server({reply}, untilClose ? CannedServer::Manner::Answer : CannedServer::Manner::Stall);
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        client.SetTimeout(std::chrono::milliseconds(2000));
        const DavReply got = client.Send(method, At(server), {}, method == "PUT" ? QByteArray("x") : QByteArray());
        QCOMPARE(got.status, status);
        QCOMPARE(got.body, body);
        QCOMPARE(got.etag, etag);

        // The same a byte at a time, as a slow network may hand it over.
        HttpReplyReader reader(method == "HEAD", DavClient::kMaxReplyBytes);
        for (const char byte : std::as_const(reply))
            reader.Feed(&byte, 1);
        if (untilClose)
            reader.Closed();
        QCOMPARE(reader.state(), HttpReplyReader::State::Done);
        QCOMPARE(reader.KeepAlive(), !untilClose);
        const HttpReply read = reader.Take();
        QCOMPARE(read.status, status);
        QCOMPARE(read.body, body);
        QCOMPARE(read.Header("ETAG"), etag);
    }

    // A request as it goes out: the encoded path, Host, the login to the own
    // origin, no compression, the caller's headers and the body's length.
    void requestsAreWritten()
    {
        CannedServer server({Reply("207 Multi-Status", kMultistatus), Reply("201 Created", {})});
        const QUrl url = At(server, "127.0.0.1", "/cal/a%20b/");
        DavClient client(url, QStringLiteral("alice"), QStringLiteral("secret"));
        client.Propfind(url, 1, {dav::DavName("getetag")});
        QCOMPARE(server.Requests().size(), 1);
        const QByteArray request = server.Requests().first();
        const QByteArray head = request.left(request.indexOf("\r\n\r\n") + 2);
        const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
        QVERIFY2(head.startsWith("PROPFIND /cal/a%20b/ HTTP/1.1\r\n"), head.constData());
        for (const QByteArray& line :
             {QByteArray("Host: 127.0.0.1:") + QByteArray::number(server.Port()), QByteArray("Depth: 1"),
              QByteArray("Accept-Encoding: identity"), "Authorization: Basic " + QByteArray("alice:secret").toBase64(),
              "Content-Length: " + QByteArray::number(body.size())})
            QVERIFY2(head.contains("\r\n" + line + "\r\n"), qPrintable(line + " not in\n" + head));
        QVERIFY(body.contains("getetag"));
        // A value that would break its line, an ETag from a server sent back
        // say, is never sent.
        QCOMPARE(FailureOf(client, Call::Put, url), std::nullopt);
        try {
            client.Put(url.resolved(QUrl(QStringLiteral("b.ics"))), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                       "\"1\"\r\nX-Injected: yes");
            QFAIL("sent");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), Kind::Network);
        }
        QCOMPARE(server.Requests().size(), 2);
    }

    // One connection for every request while the server keeps it open; a
    // new one where it closes, or after an exchange that failed.
    void connectionsAreKept_data()
    {
        QTest::addColumn<CannedServer::Manner>("manner");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<QList<bool>>("succeeds");
        QTest::addColumn<int>("connections");
        const QByteArray kept = "HTTP/1.1 207 Multi-Status\r\nContent-Length: " +
                                QByteArray::number(kMultistatus.size()) + "\r\n\r\n" + kMultistatus;
        const QByteArray old = "HTTP/1.0 207 Multi-Status\r\nContent-Length: " +
                               QByteArray::number(kMultistatus.size()) + "\r\n\r\n" + kMultistatus;
        using M = CannedServer::Manner;
        QTest::newRow("kept alive") << M::KeepAlive << QList<QByteArray>{kept} << QList<bool>{true, true, true} << 1;
        QTest::newRow("HTTP/1.0") << M::KeepAlive << QList<QByteArray>{old} << QList<bool>{true, true, true} << 3;
        QTest::newRow("Connection: close") << M::KeepAlive << QList<QByteArray>{Reply("207 Multi-Status", kMultistatus)}
                                           << QList<bool>{true, true, true} << 3;
        // The server closes each connection without saying so: the kept one
        // is found closed as it is used, and the request goes on a new one.
        QTest::newRow("closed unannounced") << M::Answer << QList<QByteArray>{kept} << QList<bool>{true, true, true}
                                            << 3;
        QTest::newRow("after a failure")
            << M::KeepAlive
            << QList<QByteArray>{kept, "HTTP/1.1 207 Multi-Status\r\nContent-Length: 999999999999\r\n\r\n<", kept}
            << QList<bool>{true, false, true} << 2;
    }
    void connectionsAreKept()
    {
        QFETCH(CannedServer::Manner, manner);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(QList<bool>, succeeds);
        QFETCH(int, connections);
        CannedServer server(replies, manner);
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        client.SetTimeout(std::chrono::milliseconds(2000));
        for (qsizetype i = 0; i < succeeds.size(); ++i) {
            QString message;
            const std::optional<Kind> failure = FailureOf(client, Call::Propfind, At(server), &message);
            QVERIFY2(failure.has_value() != succeeds[i], qPrintable(QStringLiteral("%1: %2").arg(i).arg(message)));
        }
        QCOMPARE(server.Requests().size(), succeeds.size());
        QCOMPARE(client.ConnectionsOpened(), connections);
        QCOMPARE(server.Connections(), connections);
    }

    // The stop flag ends a request within a tenth of a second, however
    // long the server would hold it.
    void aStopEndsTheRequest()
    {
        CannedServer server({}, CannedServer::Manner::Silent);
        DavClient client(At(server), QStringLiteral("alice"), QStringLiteral("secret"));
        std::atomic<bool> stop = false;
        client.SetStop(&stop);
        QElapsedTimer sinceStop;
        QTimer::singleShot(300, [&] {
            stop = true;
            sinceStop.start();
        });
        QString message;
        QCOMPARE(FailureOf(client, Call::Propfind, At(server), &message), std::optional<Kind>(Kind::Stopped));
        QVERIFY(sinceStop.isValid());
        // A tenth of a second, and room for a loaded machine's timers.
        QVERIFY2(sinceStop.elapsed() < 250, qPrintable(QString::number(sinceStop.elapsed())));
    }

    // HTTPS is checked against the system's certificate authorities, with
    // no way round them: a server they do not vouch for hears nothing.
    void anUntrustedCertificateIsRefused()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(QByteArray(kUntrustedCertificate)));
        configuration.setPrivateKey(QSslKey(QByteArray(kUntrustedKey), QSsl::Ec));
        QVERIFY(!configuration.localCertificate().isNull());
        QVERIFY(!configuration.privateKey().isNull());
        QSslServer server;
        server.setSslConfiguration(configuration);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray heard;
        int handshakes = 0;
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [&](QSslSocket* socket) {
            ++handshakes;
            connect(socket, &QIODevice::readyRead, this, [&heard, socket] { heard += socket->readAll(); });
        });
        for (const char* host : {"localhost", "127.0.0.1"}) {
            const QUrl url(QStringLiteral("https://%1:%2/cal/").arg(QLatin1String(host)).arg(server.serverPort()));
            DavClient client(url, QStringLiteral("alice"), QStringLiteral("secret"));
            client.SetTimeout(std::chrono::milliseconds(5000));
            QString message;
            QCOMPARE(FailureOf(client, Call::Propfind, url, &message), std::optional<Kind>(Kind::Network));
            QVERIFY2(message.startsWith(QStringLiteral("The calendar server https://%1:%2 could not be reached: ")
                                            .arg(QLatin1String(host))
                                            .arg(server.serverPort())),
                     qPrintable(message));
        }
        QCOMPARE(handshakes, 2);
        QVERIFY2(heard.isEmpty(), heard.constData());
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
