#include "exchange/exchange_window.h"
#include "exchange/icalendar_export.h"
#include "exchange/import_preview.h"
#include "planner_file.h"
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
};

QTEST_MAIN(TestExchangeWindow)
#include "test_exchange_window.moc"
