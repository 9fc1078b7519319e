#include "sync/dav_client.h"
#include "sync/dav_failure.h"

#include "sync/canned_server.h"

#include <QEventLoop>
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

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(CannedServer::Manner)

// Servers that fail: every failure is one DavFailure of the right kind,
// never a crash or a hang; and where redirects may take the credentials.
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

    void credentialsStayWithTheirHost()
    {
        // 127.0.0.2 is this computer too, but another host by name.
        CannedServer other({Reply("207 Multi-Status", kMultistatus)}, CannedServer::Manner::Answer,
                           QHostAddress(QStringLiteral("127.0.0.2")));
        if (!other.Port())
            QSKIP("cannot listen on 127.0.0.2");
        CannedServer own({Reply("301 Moved Permanently", {}, "Location: /moved/\r\n"),
                          Reply("307 Temporary Redirect", {},
                                "Location: " + At(other, "127.0.0.2", "/elsewhere/").toEncoded() + "\r\n")});
        DavClient client(At(own), QStringLiteral("alice"), QStringLiteral("secret"));
        QUrl replyUrl;
        const Multistatus answer = client.Propfind(At(own), 0, {dav::DavName("getetag")}, &replyUrl);
        QCOMPARE(answer.responses.size(), 1);
        QCOMPARE(replyUrl, At(other, "127.0.0.2", "/elsewhere/"));

        QCOMPARE(own.Requests().size(), 2);
        QVERIFY(own.HeardAuthorization(0));
        QVERIFY2(own.Requests()[1].startsWith("PROPFIND /moved/ "), own.Requests()[1].constData());
        QVERIFY(own.HeardAuthorization(1));
        QCOMPARE(other.Requests().size(), 1);
        QVERIFY2(!other.HeardAuthorization(0), other.Requests()[0].constData());
        QVERIFY2(other.Requests()[0].startsWith("PROPFIND /elsewhere/ "), other.Requests()[0].constData());
    }

    void plainHttpGoesOnlyToThisComputer()
    {
        // 0.0.0.0 is not a loopback address, yet reaches nothing beyond
        // this computer should the check ever fail.
        const QUrl elsewhere(QStringLiteral("http://0.0.0.0:9/cal/"));
        try {
            DavClient client(elsewhere, QStringLiteral("alice"), QStringLiteral("secret"));
            QFAIL("plain HTTP to another host was accepted");
        } catch (const DavFailure& failure) {
            QCOMPARE(failure.kind(), Kind::Insecure);
        }

        CannedServer own({Reply("302 Found", {}, "Location: " + elsewhere.toEncoded() + "\r\n")});
        DavClient client(At(own), QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(FailureOf(client, Call::Propfind, At(own)), std::optional<Kind>(Kind::Insecure));
        QCOMPARE(own.Requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDavFailures)
#include "test_dav_failures.moc"
