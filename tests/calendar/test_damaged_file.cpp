// A file whose header is intact but whose later pages are gone: the damage is
// found and reported once, and nothing is ever written to the file again.
#include "calendar/calendar_window.h"
#include "cut_off_pages.h"
#include "db/file_damage.h"
#include "db/quick_check.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_prompts.h"
#include "numbered_notes.h"
#include "store/day_key.h"
#include "store/planner_database.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStyleHints>
#include <QtTest>

namespace {

// A table of no concern to the planner, big enough to fill every page that
// CutOffPages cuts off when it comes last.
const QString kOtherTableLast = "CREATE TABLE other (b BLOB); INSERT INTO other VALUES (randomblob(600000));";

// A planner of three thousand days from 1 January 1980, each with a note,
// whose last third of pages is cut off, with the page count in the header
// patched to match so that SQLite opens it without complaint. change, run
// before the cut, leaves start-up something to write.
void MakeDamagedFile(const QString& path, const QString& change = QString())
{
    QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
    {
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        AddNumberedNotes(db, 3000, ' ' + QString(100, 'n'));
        if (!change.isEmpty())
            db.Exec(change.toUtf8().constData());
    }
    CutOffPages(path);
}

}  // namespace

class TestDamagedFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A click on an editor just shown is taken for the end of the
        // double-click that opened it; these tests click at once.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    }
    void quickCheckFindsWhatTheHeaderHides_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound file") << false;
        QTest::newRow("pages cut off") << true;
    }

    void quickCheckFindsWhatTheHeaderHides()
    {
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = DatabasePathIn(dir.path());
        MakeDamagedFile(path);
        if (QTest::currentTestFailed())
            return;
        if (!damaged) {
            QFile::remove(path);
            QVERIFY(PreparePlannerDatabase(path, 6720, 5625).ok);
        }
        QSignalSpy found(&FileDamage::Instance(), &FileDamage::Found);

        QuickCheck check(path);
        QSignalSpy finished(&check, &QuickCheck::Finished);
        check.Start();
        QVERIFY(finished.wait(10000));
        const QString reason = finished.at(0).at(0).toString();
        QCOMPARE(reason.isEmpty(), !damaged);
        QCOMPARE(found.size(), damaged ? 1 : 0);
        if (damaged) {
            const QString message = found.at(0).at(1).toString();
            QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
            QVERIFY2(message.contains(reason), qPrintable(message));
            QVERIFY2(message.contains("nothing more will be written"), qPrintable(message));
        }
    }

    // What start-up would write (a missing index, empty days spread over the
    // pages kept and those cut off) waits for the file to be judged sound.
    // The pages cut may hold days, which every read of them meets, or only
    // another table's, which nothing but the quick check reads.
    void startUpWritesNothingToADamagedFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        const QString noIndex = "DROP INDEX \"Date\";";
        const QString emptyDays = "UPDATE planner SET a8 = NULL WHERE rowid % 50 = 1;";
        QTest::newRow("days cut, Date index missing") << noIndex << true;
        QTest::newRow("days cut, empty days") << emptyDays << false;
        QTest::newRow("days cut, both") << noIndex + emptyDays << true;
        QTest::newRow("other table cut, Date index missing") << noIndex + kOtherTableLast << true;
        QTest::newRow("other table cut, empty days") << emptyDays + kOtherTableLast << true;
    }

    void startUpWritesNothingToADamagedFile()
    {
        QFETCH(QString, change);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString path = DatabasePathIn(dir.path());
        MakeDamagedFile(path, change);
        if (QTest::currentTestFailed())
            return;
        const QByteArray before = ReadAll(path);
        QSignalSpy found(&FileDamage::Instance(), &FileDamage::Found);

        const OpenResult opened = OpenPlannerAtStartUp(path, 6720, 5625);
        QCOMPARE(found.size(), 1);
        const QString damage = found.at(0).at(1).toString();
        if (refused) {
            QVERIFY(!opened.ok);
            QCOMPARE(opened.message, damage + '.');
            QVERIFY2(damage.contains(QDir::toNativeSeparators(path)) && damage.contains("nothing more will be written"),
                     qPrintable(damage));
        } else {
            // Only a read met the damage: the window may still show what is
            // left, and nothing is swept.
            QVERIFY2(opened.ok, qPrintable(opened.message));
            QCOMPARE(opened.emptyDaysDeleted, 0);
        }
        QVERIFY(ReadAll(path) == before);
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    void damagedFileIsReportedOnceAndNeverWritten()
    {
        QTemporaryDir dir;
        const QString path = DatabasePathIn(dir.path());
        MakeDamagedFile(path);
        if (QTest::currentTestFailed())
            return;
        const QByteArray before = ReadAll(path);
        QSignalSpy found(&FileDamage::Instance(), &FileDamage::Found);

        FakeFileDialog dialog;
        FakeRetryPrompt prompt;
        FakeConflictPrompt conflict;
        FakeNotice notice;
        QPointer<DayEditor> editor;
        CalendarDesk desk(QDateTime(QDate(1980, 1, 10), QTime(10, 0)), dir.path());
        // The start-up as the program runs it: the header opens without
        // complaint, the clean-up's read meets the damage.
        QVERIFY(desk.Prepare().ok);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, DeleteEmptyDays(path));
        std::unique_ptr<CalendarWindow>& window = desk.window;
        CalendarCommands commands;
        commands.loadEditor = [&](const EditorRequest& request) -> QWidget* {
            editor = DayEditor::Load(*window, request, dialog, {prompt, conflict, notice});
            return editor;
        };
        desk.Build(std::move(commands));
        desk.StartUp(false);
        window->show();
        QuickCheck check(path);
        QSignalSpy checked(&check, &QuickCheck::Finished);
        check.Start();
        QVERIFY(checked.wait(10000));
        QVERIFY(!checked.at(0).at(0).toString().isEmpty());

        // One message, however many reads met the damage.
        QCOMPARE(found.size(), 1);
        const QString message = found.at(0).at(1).toString();
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)) && message.contains("malformed")
                     && message.contains("nothing more will be written"),
                 qPrintable(message));

        // A day on the pages still there opens; what is typed is not dropped
        // in silence when it cannot be stored.
        window->Grid().SelectedDay = 2;
        prompt.answers = {true, false};
        bool opened = false;
        QString kept;
        QTimer::singleShot(0, this, [&] {
            opened = editor;
            if (!opened)
                return;
            editor->NoteEdit()->moveCursor(QTextCursor::End);
            QTest::keyClicks(editor->NoteEdit(), " typed");
            QTest::mouseClick(editor->DoneButton(), Qt::LeftButton);
            if (editor)
                kept = editor->NoteEdit()->toPlainText();
            QTest::mouseClick(editor->DoneButton(), Qt::LeftButton);
        });
        window->OpenDayEditor();
        QTRY_VERIFY(!window->IsEditorOrDialogOpen());
        QVERIFY(opened);
        QCOMPARE(prompt.texts.size(), 2);
        QVERIFY2(prompt.texts[0].contains(message), qPrintable(prompt.texts[0]));
        QVERIFY2(kept.endsWith(" typed"), qPrintable(kept));
        QTRY_VERIFY(editor.isNull());

        // Exit stores the window size, which the file no longer takes.
        window->close();
        window.reset();
        QCOMPARE(found.size(), 1);
        QVERIFY(ReadAll(path) == before);
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    void programStartedOnADamagedFileSaysSoAndWritesNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing to write") << QString();
        QTest::newRow("Date index missing and empty days, other table cut")
            << "DROP INDEX \"Date\"; UPDATE planner SET a8 = NULL WHERE rowid % 50 = 1;" + kOtherTableLast;
    }

    void programStartedOnADamagedFileSaysSoAndWritesNothing()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString path = DatabasePathIn(dir.path());
        MakeDamagedFile(path, change);
        if (QTest::currentTestFailed())
            return;
        const QByteArray before = ReadAll(path);

        QProcess program;
        program.setWorkingDirectory(dir.path());
        program.start(QUORVALE_EXE, {});
        QVERIFY(program.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError()).contains("damage found"), 10000);
        QVERIFY2(log.contains(path.toUtf8()), log.constData());
        // The message waits for the user; the file has not changed meanwhile.
        QVERIFY(program.state() == QProcess::Running);
        program.kill();
        program.waitForFinished();
        QVERIFY(ReadAll(path) == before);
    }
};

QTEST_MAIN(TestDamagedFile)
#include "test_damaged_file.moc"
