#include "sync_windows/account_dialog.h"
#include "sync_windows/upload_estimate.h"

#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/planner_database.h"
#include "store/sync_state.h"
#include "sync/canned_server.h"
#include "sync/dav_servers.h"
#include "sync/keyring_session.h"
#include "sync/sync_command.h"
#include "sync/sync_password.h"
#include "sync/sync_run.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// A planner file in a temporary directory, with a few notes around today:
// two three years back, three half a year back, and one ahead, beside an
// hour of blanks and a command line, which do not travel.
class Planner {
public:
    Planner()
    {
        path_ = dir_.filePath(QStringLiteral("config.dat"));
        const OpenResult opened = PreparePlannerDatabase(path_, 6720, 5625);
        if (!opened.ok)
            qFatal("%s", qPrintable(opened.message));
        const QDate today = QDate::currentDate();
        Add(today.addYears(-3), {{"a8", "Old, at eight"}, {"p3", "Old, at three"}});
        Add(today.addMonths(-6), {{"a8", "Half a year"}, {"a9", "Zweite Stunde: äöü"}, {"a10", "Line one\r\nline two"}});
        Add(today.addDays(10), {{"a8", "Ahead"}, {"a9", "   "}, {"Program1", "xmessage hello"}});
    }

    QString Path() const { return path_; }

    // Every record of the planner and "reg" tables, each field with its
    // storage type, in file order.
    QStringList Dump() const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        QStringList rows;
        for (const char* table : {"planner", "reg"}) {
            SqliteStatement query(db, QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table));
            while (query.Step()) {
                QString row;
                for (int column = 0; column < query.ColumnCount(); ++column) {
                    const QVariant value = query.Column(column);
                    row += QStringLiteral("%1:%2|").arg(value.isNull() ? "null" : value.typeName(), value.toString());
                }
                rows << row;
            }
        }
        return rows;
    }

    std::optional<SyncAccount> Account() const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        return ReadSyncAccount(db);
    }

    std::vector<SyncItem> Links() const
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadOnly);
        return ReadSyncItems(db);
    }

    // The planner file and whatever SQLite keeps beside it, as bytes.
    QByteArray Bytes() const
    {
        QByteArray bytes;
        for (const QString& file : DatabaseFiles(path_)) {
            QFile in(file);
            if (in.open(QIODevice::ReadOnly))
                bytes += in.readAll();
        }
        return bytes;
    }

private:
    void Add(const QDate& day, const QList<std::pair<const char*, QString>>& fields)
    {
        SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
        QStringList names{QuoteIdentifier(QStringLiteral("Date"))};
        QStringList marks{QStringLiteral("?1")};
        for (const auto& field : fields) {
            names << QuoteIdentifier(QString::fromLatin1(field.first));
            marks << QStringLiteral("?%1").arg(marks.size() + 1);
        }
        SqliteStatement insert(
            db, QStringLiteral("INSERT INTO planner (%1) VALUES (%2)").arg(names.join(u','), marks.join(u',')));
        insert.Bind(1, DateText(day));
        for (int i = 0; i < fields.size(); ++i)
            insert.Bind(i + 2, fields[i].second);
        insert.Step();
    }

    QTemporaryDir dir_;
    QString path_;
};

template <typename Widget>
Widget* Named(const QWidget& dialog, const char* name)
{
    Widget* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

QString StatusOf(const QWidget& dialog)
{
    return Named<QLabel>(dialog, "status")->text();
}

// Clears the field and types text into it, as the user would; a letter
// beyond ASCII comes as a key event with that text, as from an input method.
void TypeInto(QLineEdit* field, const QString& text)
{
    field->clear();
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(field, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Near the left end, where a radio button's or check box's own circle or
// box and its text are, whatever width the layout gave it.
void Click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(std::min(10, button->width() / 2), button->height() / 2));
}

// Whether the dialog has counted the planner's notes.
bool Counted(const QWidget& dialog)
{
    return !Named<QLabel>(dialog, "estimate")->text().startsWith(QStringLiteral("Counting"));
}

QPushButton* OkButton(const QWidget& dialog)
{
    return Named<QDialogButtonBox>(dialog, "buttons")->button(QDialogButtonBox::Ok);
}

// A loopback port that nothing listens on.
QUrl ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort()));
}

}  // namespace

// The "Sync Account..." dialog with its real widgets, against a real
// Radicale on loopback and a throwaway keyring on a bus of the test's own.
class TestAccountDialog : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<KeyringSession> keyring_;
    std::unique_ptr<DavServer> server_;

    QString Host() const { return PasswordHostOf(server_->Url()); }

#define REQUIRE_SERVER_AND_KEYRING()                  \
    do {                                              \
        if (!keyring_->Running())                     \
            QSKIP(qPrintable(keyring_->Missing()));   \
        if (!server_->Running())                      \
            QSKIP(qPrintable(server_->Missing()));    \
    } while (false)

    // Sets up the account through the dialog, with the right password.
    void SaveThroughDialog(const Planner& planner)
    {
        SyncAccountDialog dialog(planner.Path());
        dialog.show();
        TypeInto(Named<QLineEdit>(dialog, "url"), server_->Url().toString());
        TypeInto(Named<QLineEdit>(dialog, "user"), server_->User());
        TypeInto(Named<QLineEdit>(dialog, "password"), server_->Password());
        Click(OkButton(dialog));
        QTRY_VERIFY2(!dialog.isVisible(), qPrintable(StatusOf(dialog)));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

private slots:
    void initTestCase()
    {
        qunsetenv(kSyncPasswordVariable);
        keyring_ = std::make_unique<KeyringSession>();
        server_ = std::make_unique<DavServer>(DavServer::Kind::Radicale);
    }
    void cleanupTestCase()
    {
        server_.reset();
        keyring_.reset();
    }

    void testShowsWhatTheServerSays_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        const QUrl url = server_->Url();
        QTest::newRow("wrong password") << url << "alice" << "wrong" << "refused the user name or password";
        QTest::newRow("unknown user") << url << "mallory" << "Pässwort 7" << "refused the user name or password";
        QTest::newRow("right password, calendar made")
            << url << "alice" << "Pässwort 7" << "the calendar \"Quorvale\" at http://127.0.0.1";
        QTest::newRow("right password, calendar found")
            << url << "alice" << "Pässwort 7" << "Found the calendar \"Quorvale\" at http://127.0.0.1";
        QTest::newRow("the user's calendar home") << url.resolved(QUrl("/alice/")) << "alice" << "Pässwort 7"
                                             << "the calendar \"Quorvale\" at http://127.0.0.1";
        QTest::newRow("no password anywhere") << url << "nobody" << "" << "Enter the password for nobody at";
        QTest::newRow("nothing listening") << ClosedPort() << "alice" << "x" << "refused the connection";
    }
    void testShowsWhatTheServerSays()
    {
        REQUIRE_SERVER_AND_KEYRING();
        QFETCH(QUrl, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        Planner planner;
        SyncAccountDialog dialog(planner.Path());
        dialog.show();
        TypeInto(Named<QLineEdit>(dialog, "url"), url.toString());
        TypeInto(Named<QLineEdit>(dialog, "user"), user);
        TypeInto(Named<QLineEdit>(dialog, "password"), password);
        auto* test = Named<QPushButton>(dialog, "test");
        Click(test);
        // The click returned before any answer: the server is asked beside
        // the window, whose events go on meanwhile.
        QVERIFY2(StatusOf(dialog).startsWith(QStringLiteral("Looking for the calendar at 127.0.0.1")),
                 qPrintable(StatusOf(dialog)));
        QVERIFY(!test->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), 60000);
        QVERIFY2(StatusOf(dialog).contains(shown), qPrintable(StatusOf(dialog) + "\n" + server_->Log()));
        // A test stores nothing.
        QVERIFY(!planner.Account());
        QTRY_VERIFY(Counted(dialog));
    }

    void estimateFollowsTheRange_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("startMonthsBack");
        QTest::addColumn<QString>("estimate");
        QTest::newRow("one year back") << "rangeYearBack" << 0 << "About 4 notes to send: less than a minute.";
        QTest::newRow("from a date before every note")
            << "rangeFromDate" << 48 << "About 6 notes to send: less than a minute.";
        QTest::newRow("from a date last month")
            << "rangeFromDate" << 1 << "About 1 note to send: less than a minute.";
        QTest::newRow("all notes") << "rangeAll" << 0 << "About 6 notes to send: less than a minute.";
    }
    void estimateFollowsTheRange()
    {
        QFETCH(QString, range);
        QFETCH(int, startMonthsBack);
        QFETCH(QString, estimate);
        Planner planner;
        SyncAccountDialog dialog(planner.Path());
        dialog.show();
        auto* label = Named<QLabel>(dialog, "estimate");
        // A new account starts a year back.
        QVERIFY(Named<QRadioButton>(dialog, "rangeYearBack")->isChecked());
        QTRY_COMPARE(label->text(), QStringLiteral("About 4 notes to send: less than a minute."));
        Click(Named<QRadioButton>(dialog, range.toLatin1().constData()));
        if (startMonthsBack)
            Named<QDateEdit>(dialog, "rangeStart")->setDate(QDate::currentDate().addMonths(-startMonthsBack));
        QCOMPARE(label->text(), estimate);
    }

    // The estimate against what was measured on Radicale: 45-52 ms a note
    // into an empty calendar, 22-26 hours for 36,500 notes one by one.
    void estimateReadsAsMeasured_data()
    {
        QTest::addColumn<qint64>("notes");
        QTest::addColumn<QString>("estimate");
        QTest::newRow("none") << qint64(0) << "No notes to send.";
        QTest::newRow("one") << qint64(1) << "About 1 note to send: less than a minute.";
        QTest::newRow("a thousand") << qint64(1000) << "About 1,000 notes to send: about 2 minutes.";
        QTest::newRow("ten years of hours") << qint64(36500) << "About 36,500 notes to send: about 23 hours.";
        QTest::newRow("a hundred years of hours")
            << qint64(365000) << "About 365,000 notes to send: about 93 days.";
    }
    void estimateReadsAsMeasured()
    {
        QFETCH(qint64, notes);
        QFETCH(QString, estimate);
        QCOMPARE(UploadEstimateText(notes), estimate);
    }

    void savingKeepsThePasswordInTheKeyringOnly_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("startMonthsBack");
        QTest::addColumn<bool>("syncEvery");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("storedInterval");
        QTest::newRow("as offered") << "rangeYearBack" << 0 << true << 15 << 15;
        QTest::newRow("from a date, every 5 minutes") << "rangeFromDate" << 30 << true << 5 << 5;
        QTest::newRow("from a date, every 90 minutes") << "rangeFromDate" << 2 << true << 90 << 90;
        QTest::newRow("all notes, no automatic sync") << "rangeAll" << 0 << false << 15 << 0;
    }
    void savingKeepsThePasswordInTheKeyringOnly()
    {
        REQUIRE_SERVER_AND_KEYRING();
        QFETCH(QString, range);
        QFETCH(int, startMonthsBack);
        QFETCH(bool, syncEvery);
        QFETCH(int, interval);
        QFETCH(int, storedInterval);
        RemoveSyncPassword(server_->User(), Host());
        Planner planner;
        const QStringList notes = planner.Dump();
        const QDate start = QDate::currentDate().addMonths(-startMonthsBack);
        {
            SyncAccountDialog dialog(planner.Path());
            QSignalSpy changed(&dialog, &SyncAccountDialog::AccountChanged);
            dialog.show();
            QVERIFY(Named<QCheckBox>(dialog, "syncEvery")->isChecked());
            QCOMPARE(Named<QSpinBox>(dialog, "interval")->value(), 15);
            QCOMPARE(Named<QLineEdit>(dialog, "password")->echoMode(), QLineEdit::Password);
            TypeInto(Named<QLineEdit>(dialog, "url"), server_->Url().toString());
            TypeInto(Named<QLineEdit>(dialog, "user"), server_->User());
            TypeInto(Named<QLineEdit>(dialog, "password"), server_->Password());
            Click(Named<QRadioButton>(dialog, range.toLatin1().constData()));
            if (startMonthsBack)
                Named<QDateEdit>(dialog, "rangeStart")->setDate(start);
            if (!syncEvery)
                Click(Named<QCheckBox>(dialog, "syncEvery"));
            auto* spin = Named<QSpinBox>(dialog, "interval");
            QCOMPARE(spin->isEnabled(), syncEvery);
            if (syncEvery) {
                spin->selectAll();
                QTest::keyClicks(spin, QString::number(interval));
            }
            Click(OkButton(dialog));
            QTRY_VERIFY2(!dialog.isVisible(), qPrintable(StatusOf(dialog)));
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(changed.count(), 1);
        }

        const std::optional<SyncAccount> account = planner.Account();
        QVERIFY(account);
        QCOMPARE(account->url, server_->Url().toString());
        QCOMPARE(account->user, server_->User());
        const std::optional<QDate> expectedStart = range == "rangeAll"        ? std::nullopt
                                                   : range == "rangeFromDate" ? std::optional<QDate>(start)
                                                                              : QDate::currentDate().addYears(-1);
        QCOMPARE(account->rangeStart, expectedStart);
        QCOMPARE(account->intervalMinutes, storedInterval);
        QCOMPARE(planner.Dump(), notes);

        const PasswordLookup found = FindSyncPassword(server_->User(), Host());
        QVERIFY2(found.found, qPrintable(found.problem));
        QCOMPARE(found.password, server_->Password());
        const QByteArray bytes = planner.Bytes();
        const QString password = server_->Password();
        for (const QByteArray& form :
             {password.toUtf8(), password.toLatin1(),
              QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2),
              (server_->User() + u':' + password).toUtf8().toBase64()})
            QVERIFY2(!bytes.contains(form), form.constData());

        // Opened again, the dialog shows what was stored, and the password
        // only as kept elsewhere.
        SyncAccountDialog again(planner.Path());
        again.show();
        QCOMPARE(Named<QLineEdit>(again, "url")->text(), server_->Url().toString());
        QCOMPARE(Named<QLineEdit>(again, "user")->text(), server_->User());
        QVERIFY(Named<QRadioButton>(again, range.toLatin1().constData())->isChecked());
        if (range == "rangeFromDate")
            QCOMPARE(Named<QDateEdit>(again, "rangeStart")->date(), start);
        QCOMPARE(Named<QCheckBox>(again, "syncEvery")->isChecked(), syncEvery);
        QCOMPARE(Named<QSpinBox>(again, "interval")->value(), syncEvery ? storedInterval : 15);
        auto* passwordField = Named<QLineEdit>(again, "password");
        QVERIFY(passwordField->text().isEmpty());
        QTRY_COMPARE(passwordField->placeholderText(), QStringLiteral("Kept in the keyring"));
        QVERIFY(Named<QPushButton>(again, "removeAccount")->isEnabled());
    }

    void badInputLosesNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no address") << "" << "alice" << "secret" << "Enter the address of the calendar server";
        QTest::newRow("not a calendar address") << "ftp://cal.example.org/" << "alice" << "secret"
                                                << "is no calendar address";
        QTest::newRow("plain HTTP to another computer")
            << "http://cal.example.org/dav/" << "alice" << "secret"
            << "Plain HTTP is allowed only to a server on this computer: use https:// for cal.example.org.";
        QTest::newRow("password in the address") << "https://alice:secret@cal.example.org/" << "" << ""
                                                 << "Leave the password out of the address";
        QTest::newRow("password in an address that cannot be read")
            << "https://probe:secret@exa%mple.invalid/" << "alice" << "secret2"
            << "\"https://exa%mple.invalid/\" is no calendar address";
        QTest::newRow("colon in the user name") << "https://cal.example.org/" << "al:ice" << "secret"
                                                << "cannot hold a colon";
        QTest::newRow("password without a user") << "https://cal.example.org/" << "" << "secret"
                                                  << "Enter the user name that goes with the password.";
        QTest::newRow("no password anywhere") << "https://cal.example.org/" << "nobody" << ""
                                              << "Enter the password for nobody at cal.example.org";
    }
    void badInputLosesNothing()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        // Asks the keyring, which must not be the user's own.
        if (password.isEmpty() && !user.isEmpty() && !keyring_->Running())
            QSKIP(qPrintable(keyring_->Missing()));
        Planner planner;
        SyncAccountDialog dialog(planner.Path());
        QSignalSpy changed(&dialog, &SyncAccountDialog::AccountChanged);
        dialog.show();
        TypeInto(Named<QLineEdit>(dialog, "url"), url);
        if (url.startsWith(QLatin1String("http:")))
            QCOMPARE(StatusOf(dialog), shown);  // said while typing
        TypeInto(Named<QLineEdit>(dialog, "user"), user);
        TypeInto(Named<QLineEdit>(dialog, "password"), password);
        Click(OkButton(dialog));
        QTRY_VERIFY2(StatusOf(dialog).contains(shown), qPrintable(StatusOf(dialog)));
        QVERIFY(dialog.isVisible());
        QVERIFY(OkButton(dialog)->isEnabled());
        QCOMPARE(Named<QLineEdit>(dialog, "url")->text(), url);
        QCOMPARE(Named<QLineEdit>(dialog, "user")->text(), user);
        QCOMPARE(Named<QLineEdit>(dialog, "password")->text(), password);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!planner.Account());
        QTRY_VERIFY(Counted(dialog));
    }

    // A range that lets older notes travel leaves the server's older events
    // unknown to the sync token: the next run lists the calendar afresh.
    // The links stay either way, since the calendar is the same.
    void wideningTheRangeListsTheCalendarAgain_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("startMonthsBack");
        QTest::addColumn<bool>("tokenKept");
        QTest::newRow("all notes") << "rangeAll" << 0 << false;
        QTest::newRow("an earlier date") << "rangeFromDate" << 40 << false;
        QTest::newRow("a later date") << "rangeFromDate" << 2 << true;
        QTest::newRow("as it was") << "rangeYearBack" << 0 << true;
    }
    void wideningTheRangeListsTheCalendarAgain()
    {
        REQUIRE_SERVER_AND_KEYRING();
        QFETCH(QString, range);
        QFETCH(int, startMonthsBack);
        QFETCH(bool, tokenKept);
        Planner planner;
        SaveThroughDialog(planner);
        if (QTest::currentTestFailed())
            return;
        SyncRequest request;
        request.databasePath = planner.Path();
        request.password = server_->Password();
        const SyncOutcome outcome = RunSync(request);
        QVERIFY2(outcome.end == SyncEnd::Synced, qPrintable(outcome.summary));
        const SyncAccount synced = *planner.Account();
        QVERIFY(!synced.syncToken.isEmpty());
        const size_t links = planner.Links().size();

        SyncAccountDialog dialog(planner.Path());
        dialog.show();
        Click(Named<QRadioButton>(dialog, range.toLatin1().constData()));
        if (startMonthsBack)
            Named<QDateEdit>(dialog, "rangeStart")->setDate(QDate::currentDate().addMonths(-startMonthsBack));
        Click(OkButton(dialog));
        QTRY_VERIFY2(!dialog.isVisible(), qPrintable(StatusOf(dialog)));
        const SyncAccount saved = *planner.Account();
        QCOMPARE(saved.syncToken.isEmpty(), !tokenKept);
        QCOMPARE(saved.collection, synced.collection);
        QCOMPARE(planner.Links().size(), links);
    }

    // Entering the address again sets the account up again, even as it
    // was: OK has the calendar take every note as new (its links and token
    // go), and the estimate counts them all. OK on anything else keeps them.
    void enteringTheAddressAgainSetsTheAccountUpAgain_data()
    {
        QTest::addColumn<QString>("typed");  // the field typed into again, or none
        QTest::newRow("the address") << "url";
        QTest::newRow("the user name") << "user";
        QTest::newRow("only the interval") << "";
    }
    void enteringTheAddressAgainSetsTheAccountUpAgain()
    {
        REQUIRE_SERVER_AND_KEYRING();
        QFETCH(QString, typed);
        Planner planner;
        SaveThroughDialog(planner);
        if (QTest::currentTestFailed())
            return;
        SyncRequest request;
        request.databasePath = planner.Path();
        request.password = server_->Password();
        const SyncOutcome outcome = RunSync(request);
        QVERIFY2(outcome.end == SyncEnd::Synced, qPrintable(outcome.summary));
        const SyncAccount synced = *planner.Account();
        QVERIFY(!planner.Links().empty());

        SyncAccountDialog dialog(planner.Path());
        dialog.show();
        auto* estimate = Named<QLabel>(dialog, "estimate");
        QTRY_COMPARE(estimate->text(), QStringLiteral("No notes to send."));
        if (typed == "url")
            TypeInto(Named<QLineEdit>(dialog, "url"), server_->Url().toString());
        else if (typed == "user")
            TypeInto(Named<QLineEdit>(dialog, "user"), server_->User());
        else
            Named<QSpinBox>(dialog, "interval")->setValue(45);
        QCOMPARE(estimate->text(), typed.isEmpty() ? QStringLiteral("No notes to send.")
                                                   : QStringLiteral("About 4 notes to send: less than a minute."));
        Click(OkButton(dialog));
        QTRY_VERIFY2(!dialog.isVisible(), qPrintable(StatusOf(dialog)));
        const SyncAccount saved = *planner.Account();
        QCOMPARE(planner.Links().empty(), !typed.isEmpty());
        QCOMPARE(saved.syncToken.isEmpty(), !typed.isEmpty());
        QCOMPARE(saved.collection, synced.collection);
        QCOMPARE(saved.rangeStart, synced.rangeStart);

        // The next run sends the notes again and finds them there; nothing is doubled.
        const SyncOutcome again = RunSync(request);
        QVERIFY2(again.end == SyncEnd::Synced, qPrintable(again.summary));
        QCOMPARE(again.counts.deleted, 0);
        QCOMPARE(planner.Links().size(), size_t(4));
    }

    // A test the server sends to another server stops there, shows where,
    // and offers the address: taken, it is the account's once OK is pressed.
    void anotherServerIsOfferedNotFollowed()
    {
        CannedServer elsewhere({QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")});
        const QUrl target(QStringLiteral("http://127.0.0.1:%1/dav/alice/").arg(elsewhere.Port()));
        CannedServer redirecting({"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.toEncoded()
                                  + "\r\nContent-Length: 0\r\n\r\n"});
        Planner planner;
        SyncAccountDialog dialog(planner.Path());
        dialog.show();
        auto* use = Named<QPushButton>(dialog, "useThisAddress");
        QVERIFY(!use->isVisible());
        TypeInto(Named<QLineEdit>(dialog, "url"), QStringLiteral("http://127.0.0.1:%1/").arg(redirecting.Port()));
        Click(Named<QPushButton>(dialog, "test"));
        QTRY_VERIFY_WITH_TIMEOUT(Named<QPushButton>(dialog, "test")->isEnabled(), 60000);
        QVERIFY2(StatusOf(dialog).contains(QStringLiteral("127.0.0.1:%1").arg(elsewhere.Port())),
                 qPrintable(StatusOf(dialog)));
        QVERIFY(use->isVisible());
        QVERIFY(!redirecting.Requests().isEmpty());
        QVERIFY(elsewhere.Requests().isEmpty());
        QVERIFY(!planner.Account());

        Click(use);
        QVERIFY(!use->isVisible());
        QCOMPARE(Named<QLineEdit>(dialog, "url")->text(), target.toString());
        QVERIFY(elsewhere.Requests().isEmpty());
        Click(OkButton(dialog));
        QTRY_VERIFY2(!dialog.isVisible(), qPrintable(StatusOf(dialog)));
        QCOMPARE(planner.Account()->url, target.toString());
        QVERIFY(elsewhere.Requests().isEmpty());
    }

    // The account goes to the file before its password to the keyring: when
    // the file refuses it, the keyring keeps the password it held, and the
    // message says that nothing was saved.
    void aRefusedAccountLeavesTheKeyringAsItWas()
    {
        if (!keyring_->Running())
            QSKIP(qPrintable(keyring_->Missing()));
        const QString host = QStringLiteral("127.0.0.1:9");
        QCOMPARE(StoreSyncPassword(QStringLiteral("carol"), host, QStringLiteral("old one")), QString());
        // Another program's trigger refuses every account row.
        Planner planner;
        {
            SqliteDb db(planner.Path(), SqliteDb::Mode::ReadWrite);
            PrepareSyncTables(db);
            db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_account BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        SyncAccountDialog dialog(planner.Path());
        QSignalSpy changed(&dialog, &SyncAccountDialog::AccountChanged);
        dialog.show();
        TypeInto(Named<QLineEdit>(dialog, "url"), QStringLiteral("https://127.0.0.1:9/"));
        TypeInto(Named<QLineEdit>(dialog, "user"), QStringLiteral("carol"));
        TypeInto(Named<QLineEdit>(dialog, "password"), QStringLiteral("new one"));
        Click(OkButton(dialog));
        QTRY_VERIFY(OkButton(dialog)->isEnabled() && !StatusOf(dialog).startsWith(QStringLiteral("Saving")));
        QVERIFY(dialog.isVisible());
        QVERIFY2(StatusOf(dialog).startsWith(QStringLiteral("The sync account cannot be written to "))
                     && StatusOf(dialog).endsWith(QStringLiteral("Nothing was saved.")),
                 qPrintable(StatusOf(dialog)));
        QVERIFY(!planner.Account());
        QCOMPARE(changed.count(), 0);
        const PasswordLookup kept = FindSyncPassword(QStringLiteral("carol"), host);
        QVERIFY2(kept.found, qPrintable(kept.problem));
        QCOMPARE(kept.password, QStringLiteral("old one"));
        QVERIFY(RemoveSyncPassword(QStringLiteral("carol"), host).isEmpty());
    }

    void removingForgetsTheAccountAndKeepsEveryNote()
    {
        REQUIRE_SERVER_AND_KEYRING();
        Planner planner;
        SaveThroughDialog(planner);
        if (QTest::currentTestFailed())
            return;
        SyncRequest request;
        request.databasePath = planner.Path();
        request.password = server_->Password();
        const SyncOutcome outcome = RunSync(request);
        QVERIFY2(outcome.end == SyncEnd::Synced, qPrintable(outcome.summary));
        QVERIFY(!planner.Links().empty());
        const QStringList notes = planner.Dump();
        QVERIFY(FindSyncPassword(server_->User(), Host()).found);

        SyncAccountDialog dialog(planner.Path());
        QSignalSpy changed(&dialog, &SyncAccountDialog::AccountChanged);
        dialog.show();
        auto* remove = Named<QPushButton>(dialog, "removeAccount");
        QVERIFY(remove->isEnabled());

        // Asked first; "Cancel" keeps it all.
        Click(remove);
        QMessageBox* confirm = nullptr;
        QTRY_VERIFY((confirm = dialog.findChild<QMessageBox*>(QStringLiteral("confirmRemoval"))) &&
                    confirm->isVisible());
        Click(confirm->button(QMessageBox::Cancel));
        QTRY_VERIFY(!dialog.findChild<QMessageBox*>(QStringLiteral("confirmRemoval")));
        QVERIFY(planner.Account());
        QVERIFY(!planner.Links().empty());

        Click(remove);
        QTRY_VERIFY((confirm = dialog.findChild<QMessageBox*>(QStringLiteral("confirmRemoval"))) &&
                    confirm->isVisible());
        Click(Named<QPushButton>(*confirm, "confirmRemove"));
        QTRY_COMPARE(StatusOf(dialog), QStringLiteral("The sync account was removed; every note stays as it was."));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!planner.Account());
        QVERIFY(planner.Links().empty());
        QVERIFY(!FindSyncPassword(server_->User(), Host()).found);
        QCOMPARE(planner.Dump(), notes);
        QVERIFY(Named<QLineEdit>(dialog, "url")->text().isEmpty());
        QVERIFY(Named<QLineEdit>(dialog, "password")->placeholderText().isEmpty());
        QVERIFY(!remove->isEnabled());
    }
};

int main(int argc, char* argv[])
{
    RunUnderOwnSessionBus(argv);
    QApplication app(argc, argv);
    TestAccountDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_account_dialog.moc"
