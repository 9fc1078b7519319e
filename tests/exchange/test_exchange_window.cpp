#include "exchange/exchange_window.h"
#include "ical/icalendar_export.h"
#include "exchange/import_preview.h"
#include "ical/planner_file.h"
#include "damaged_index.h"
#include "db/file_damage.h"
#include "db/quick_check.h"
#include "fakes/program_run.h"
#include "widgets/file_dialog.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// The Tools menu's two commands as the calendar runs them: the file
// dialogs answered by the test, the preview and the messages by a hand that
// waits for each modal window.
class TestExchangeWindow : public QObject {
    Q_OBJECT

private:
    struct AnsweredOpen : FileOpenDialog {
        std::optional<QString> file;
        std::optional<QString> ShowOpen(QWidget*, const QString&) override { return file; }
    };

    // Answers the next modal windows one by one, each by `answer`, and
    // keeps each message box's text.
    struct Hand {
        QStringList messages;
        QStringList kinds;
        std::function<void(QWidget*)> answer;

        void Next()
        {
            QTimer::singleShot(10, [this] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal) {
                    Next();
                    return;
                }
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    messages << box->text();
                    kinds << (box->icon() == QMessageBox::Critical ? "critical" : "information");
                    box->accept();
                    return;
                }
                answer(modal);
                Next();
            });
        }
    };

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void exportProposesQuorvaleIcsAndReports()
    {
        QTemporaryDir dir;
        const QString planner = dir.filePath("config.dat");
        MakePlanner(planner);
        AddHour(planner, QDate(2026, 3, 10), 9, QStringLiteral("Standup"), false);
        QVERIFY(ProposedExportPath().endsWith("/Quorvale.ics"));

        QString proposed;
        const QString target = dir.filePath("notes.ics");
        Hand hand;
        hand.Next();
        ExportFromWindow(nullptr, planner, [&](QWidget*, const QString& offered) -> std::optional<QString> {
            proposed = offered;
            return target;
        });
        QCOMPARE(proposed, ProposedExportPath());
        QCOMPARE(hand.messages, QStringList{QStringLiteral("Exported 1 notes from 1 days to %1.").arg(target)});
        QCOMPARE(hand.kinds, QStringList{"information"});
        QVERIFY(QFile::exists(target));

        // Cancel in the save dialog: no file, no message.
        QFile::remove(target);
        ExportFromWindow(nullptr, planner, [](QWidget*, const QString&) { return std::optional<QString>(); });
        QVERIFY(!QFile::exists(target));

        Hand failing;
        failing.Next();
        ExportFromWindow(nullptr, planner, [&](QWidget*, const QString&) -> std::optional<QString> {
            return dir.filePath("missing/notes.ics");
        });
        QCOMPARE(failing.kinds, QStringList{"critical"});
        QVERIFY(failing.messages.value(0).contains("notes.ics"));
    }

    void importPreviewsThenWrites_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Import") << true;
        QTest::newRow("Cancel") << false;
    }

    void importPreviewsThenWrites()
    {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        const QString planner = dir.filePath("config.dat");
        MakePlanner(planner);
        QFile file(dir.filePath("in.ics"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nDTSTART:20260310T080000\r\n"
                   "SUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        file.close();
        AnsweredOpen open;
        open.file = file.fileName();

        int previews = 0;
        int redraws = 0;
        Hand hand;
        hand.answer = [&](QWidget* modal) {
            auto* preview = qobject_cast<ImportPreview*>(modal);
            QVERIFY(preview);
            ++previews;
            QCOMPARE(ReadPlannerNotes(planner).size(), size_t(0));  // nothing before the choice
            QTRY_VERIFY(preview->IsRead());
            if (accept)
                preview->ImportButton()->click();
            else
                preview->reject();
        };
        hand.Next();
        ImportFromWindow(nullptr, planner, open, [&] { ++redraws; });
        QCOMPARE(previews, 1);
        QCOMPARE(redraws, accept ? 1 : 0);
        QCOMPARE(ReadPlannerNotes(planner).size(), size_t(accept ? 1 : 0));
        if (accept)
            QCOMPARE(hand.messages, QStringList{QStringLiteral("Imported 1 notes into 1 days from %1.").arg(file.fileName())});
        else
            QCOMPARE(hand.messages, QStringList());
    }

    // A file that is not iCalendar by its first bytes is refused before any
    // preview.
    void refusedFileShowsOnlyTheProblem()
    {
        QTemporaryDir dir;
        const QString planner = dir.filePath("config.dat");
        MakePlanner(planner);
        QFile file(dir.filePath("notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Lunch at noon\n");
        file.close();
        AnsweredOpen open;
        open.file = file.fileName();
        Hand hand;
        hand.answer = [](QWidget* modal) {
            QFAIL("no preview of a refused file");
            modal->close();
        };
        hand.Next();
        const QStringList before = PlannerRows(planner);
        ImportFromWindow(nullptr, planner, open, [] { QFAIL("nothing imported"); });
        QCOMPARE(hand.kinds, QStringList{"critical"});
        QVERIFY(hand.messages.value(0).contains("notes.txt"));
        QCOMPARE(PlannerRows(planner), before);
    }

    // Every path that writes an import judges the file first, as start-up
    // does: into a file with a damaged index page nothing is written, and
    // the user sees the calendar's own refusal once.
    void importIntoADamagedFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("command line") << "command line";
        QTest::newRow("menu, damage found by the import") << "menu";
        QTest::newRow("menu, damage found before") << "menu, known";
    }

    void importIntoADamagedFile()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString planner = dir.filePath("config.dat");
        QVERIFY(MakeFileWithDamagedIndex(planner));
        QVERIFY(!QuickCheckOf(planner).isEmpty());
        QFile ics(dir.filePath("in.ics"));
        QVERIFY(ics.open(QIODevice::WriteOnly));
        // An early day, far from the damaged page: written, it would go in.
        ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nDTSTART:19791231T080000\r\n"
                  "SUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        ics.close();
        const QByteArray before = FileHash(planner);
        const QString refusal = QStringLiteral("The database file \"%1\" is damaged (").arg(planner);
        const QString nothingMore = "; nothing more will be written to it.";

        if (path == "command line") {
            const ProgramRun run = RunProgram({"--import-ics", ics.fileName()}, dir.path());
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.contains(refusal) && run.err.contains(nothingMore), qPrintable(run.err));
            QVERIFY2(!run.err.contains("Imported"), qPrintable(run.err));
        } else {
            if (path == "menu, known")
                QVERIFY(!QuickCheckOf(planner).isEmpty());
            // The program announces damage as soon as it is found, as the
            // calendar does.
            QObject announcer;
            connect(
                &FileDamage::Instance(), &FileDamage::Found, &announcer,
                [](const QString&, const QString& message) {
                    QMessageBox::critical(nullptr, "Quorvale", message + '.');
                },
                Qt::QueuedConnection);
            AnsweredOpen open;
            open.file = ics.fileName();
            Hand hand;
            bool previewed = false;
            hand.answer = [&previewed](QWidget* modal) {
                previewed = true;
                modal->close();
            };
            hand.Next();
            bool imported = false;
            ImportFromWindow(nullptr, planner, open, [&imported] { imported = true; });
            QVERIFY(!previewed);
            QVERIFY(!imported);
            // The announcement, queued, comes once the event loop runs.
            QTRY_COMPARE(hand.messages.size(), 1);
            // A second announcement would have been queued with the first.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(hand.messages.size(), 1);
            QCOMPARE(hand.kinds, QStringList{"critical"});
            QVERIFY2(hand.messages[0].startsWith(refusal) && hand.messages[0].endsWith(nothingMore),
                     qPrintable(hand.messages[0]));
        }
        QCOMPARE(FileHash(planner), before);
        QVERIFY(!QFile::exists(planner + "-journal"));
    }

private:
    // SQLite's quick check of the file, as the calendar runs it: damage
    // found is reported for the rest of the run.
    static QString QuickCheckOf(const QString& path)
    {
        SqliteDb db(path, SqliteDb::Mode::ReadOnly);
        return QuickCheckNow(db);
    }
};

QTEST_MAIN(TestExchangeWindow)
#include "test_exchange_window.moc"
