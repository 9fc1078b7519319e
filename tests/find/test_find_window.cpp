/*
 * Runs the calendar window with the real day editor and the Find window on the Tools menu, over a
 * planner file of its own, with the clock at 2026-12-14 10:00. Each test writes notes straight
 * into the file with AddNotes, opens Find with Ctrl+F, types a query and waits for SearchEnded. It
 * then checks the result lines and the status, or opens a result and follows it into the editor,
 * saves there and reads the field back from the file. The Desk destructor closes the editor and
 * removes the Find window before the calendar desk lets go of the window.
 */
#include "find/find_window.h"

#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_prompts.h"
#include "log_capture.h"
#include "store/day_key.h"
#include "widgets/tab_strip.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Types text key by key; QTest's own typing knows ASCII only.
void Type(QWidget* widget, const QString& text)
{
    // Each character goes as a key event with no key code but with the character as its text,
    // which lets "ä" reach the line edit.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// The program as main() wires it for finding: a calendar window on its own
// file, the real day editor and the Find window on the Tools menu.
struct Desk : CalendarDesk {
    // The prompts handed to every day editor this desk loads. None of them shows anything.
    FakeFileDialog fileDialog;
    FakeRetryPrompt retry;
    FakeConflictPrompt conflict;
    FakeNotice notice;
    // Guarded, so it reads null once the editor is deleted. Tests use it to tell whether a result
    // opened an editor.
    QPointer<DayEditor> editor;

    Desk() : CalendarDesk(QDateTime(QDate(2026, 12, 14), QTime(10, 0)))
    {
        CalendarCommands commands;
        // The editor is loaded when the calendar window asks for it, kept here, and the same
        // widget is returned to the window.
        commands.loadEditor = [this](const EditorRequest& request) -> QWidget* {
            editor = DayEditor::Load(*window, request, fileDialog, {retry, conflict, notice});
            return editor;
        };
        // The calendar window is passed as both arguments. The Find window it makes is then found
        // among the window's children.
        commands.findNotes = [this] { FindWindow::Load(*window, *window); };
        Build(std::move(commands));
        StartUp();
    }

    ~Desk()
    {
        // Closed before it is deleted. Deleting a null QPointer's data does nothing.
        if (editor)
            editor->close();
        delete editor.data();
        // The Find window is a child of the calendar window and is deleted here, before the desk's
        // window goes.
        delete window->findChild<FindWindow*>();
    }

    // Puts each note in its day's record, in one transaction.
    void AddNotes(const QList<std::tuple<QDate, QString, QString>>& notes)
    {
        SqliteDb db(Path(), SqliteDb::Mode::ReadWrite);
        db.Exec("BEGIN");
        // A day with several notes shares one row. The INSERT adds a row only when none has that
        // Date, and the UPDATE then sets the one field.
        for (const auto& [day, field, text] : notes) {
            SqliteStatement add(db, "INSERT INTO planner (\"Date\") SELECT ?1 WHERE NOT EXISTS "
                                    "(SELECT 1 FROM planner WHERE \"Date\" = ?1)");
            add.Bind(1, DateText(day));
            add.Step();
            // The field name is spliced in quoted, because a column name cannot be bound as a
            // parameter.
            SqliteStatement set(db, "UPDATE planner SET " + QuoteIdentifier(field) + " = ?1 WHERE \"Date\" = ?2");
            set.Bind(1, text);
            set.Bind(2, DateText(day));
            set.Step();
        }
        db.Exec("COMMIT");
    }

    QVariant Field(const QDate& day, const QString& field) const
    {
        SqliteDb db(Path(), SqliteDb::Mode::ReadOnly);
        SqliteStatement get(db, "SELECT " + QuoteIdentifier(field) + " FROM planner WHERE \"Date\" = ?1");
        get.Bind(1, DateText(day));
        // A null QVariant both when the day has no row and when the field is NULL.
        return get.Step() ? get.Column(0) : QVariant();
    }

    // Ctrl+F on the calendar window, as the user presses it.
    FindWindow* PressFind()
    {
        // Ctrl+F is sent only once the calendar window is active. nullptr means it never became
        // active or Find did not open.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return nullptr;
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        return window->findChild<FindWindow*>();
    }

    // Types query and Return, and waits for the search to end.
    static bool Search(FindWindow& find, const QString& query)
    {
        // Spying before the Return catches a search that ends inside the key click. Otherwise it
        // waits up to 30 seconds.
        QSignalSpy ended(&find, &FindWindow::SearchEnded);
        find.Query()->clear();
        Type(find.Query(), query);
        QTest::keyClick(find.Query(), Qt::Key_Return);
        return ended.count() > 0 || ended.wait(30000);
    }
};

QStringList Texts(const QListWidget& list)
{
    QStringList texts;
    for (int row = 0; row < list.count(); ++row)
        texts << list.item(row)->text();
    return texts;
}

}  // namespace

class TestFindWindow : public QObject {
    Q_OBJECT

private slots:
    void findsAndOpensTheEditorAtTheHour_data();
    void findsAndOpensTheEditorAtTheHour();
    void opensTheVeryDayFoundWhereTheWindowIs_data();
    void opensTheVeryDayFoundWhereTheWindowIs();
    void secondFindRaisesTheOpenWindow();
    void emptyQueryShowsNothing();
    void moreThanTheLimit();
    void lockedFileGivesOneLine();
};

void TestFindWindow::findsAndOpensTheEditorAtTheHour_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("Return") << false;
    QTest::newRow("double-click") << true;
}

void TestFindWindow::findsAndOpensTheEditorAtTheHour()
{
    QFETCH(bool, doubleClick);
    Desk desk;
    // Two days, one with two notes. Only a8's second line and p3 match, since matching ignores
    // case, ä against Ä included.
    desk.AddNotes({{QDate(2027, 3, 15), "p3", "ZAHNÄRZTIN TERMIN"},
                   {QDate(2025, 1, 2), "a8", "Kaffee\r\nbei der Zahnärztin vorbei"},
                   {QDate(2025, 1, 2), "a3", "nothing to find"}});

    QPointer<FindWindow> find = desk.PressFind();
    QVERIFY(find);
    QVERIFY(QTest::qWaitForWindowExposed(find));
    QCOMPARE(find->windowTitle(), "Find");
    QVERIFY(Desk::Search(*find, "zahnärztin"));
    // Ordered by date. Each line gives the day, the hour of its field (a8 at 8:00am, p3 at 3:00pm)
    // and the matching line of the note, not its first line.
    QCOMPARE(Texts(*find->Results()), (QStringList{"Thursday, January 2, 2025  8:00am  bei der Zahnärztin vorbei",
                                                   "Monday, March 15, 2027  3:00pm  ZAHNÄRZTIN TERMIN"}));
    // Return has put the focus on the first result.
    QCOMPARE(find->Results()->currentRow(), 0);
    QVERIFY(find->Results()->hasFocus());

    if (doubleClick) {
        // On the window, which gets the press and release before the
        // double-click, as from a real mouse.
        QListWidget* results = find->Results();
        // The centre of the second result, mapped from the list's viewport into the Find window's
        // coordinates, because the double-click goes to the window handle.
        const QPoint at = results->viewport()->mapTo(find, results->visualItemRect(results->item(1)).center());
        QTest::mouseDClick(find->windowHandle(), Qt::LeftButton, {}, at);
    } else {
        QTest::keyClick(find->Results(), Qt::Key_Down);
        QTest::keyClick(find->Results(), Qt::Key_Return);
    }

    QVERIFY(desk.editor);
    // Opening a result closes the Find window, which the QPointer sees as null.
    QVERIFY(QTest::qWaitFor([&] { return !find; }));
    QCOMPARE(desk.editor->DayKeyText(), "20270315");
    // Tab 15 is the 3:00pm hour of field p3.
    QCOMPARE(desk.editor->HourTabs()->SelectedIndex(), 15);
    QCOMPARE(desk.editor->NoteEdit()->toPlainText(), "ZAHNÄRZTIN TERMIN");
    QVERIFY(!desk.window->isVisible());
    // The month shown behind the editor is the editor's.
    QCOMPARE(desk.window->ViewYear(), 2027);
    QCOMPARE(desk.window->ViewMonth(), 3);
    QCOMPARE(desk.window->SelectedDay(), 15);
    // An alarm waits while the editor is open.
    QVERIFY(desk.window->IsEditorOrDialogOpen());
    QVERIFY(!Named<QTimer>(*desk.window, "AlarmTimer").isActive());

    desk.editor->NoteEdit()->selectAll();
    QTest::keyClicks(desk.editor->NoteEdit(), "Termin verschoben");
    // From the keyboard: the editor ignores the mouse for a moment after it opens.
    QTest::keyClick(desk.editor->DoneButton(), Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return desk.window->isVisible() && !desk.window->IsEditorOrDialogOpen(); }));
    // The edit lands in p3 only. p2, the hour before, stays null.
    QCOMPARE(desk.Field(QDate(2027, 3, 15), "p3").toString(), "Termin verschoben");
    QCOMPARE(desk.Field(QDate(2027, 3, 15), "p2"), QVariant());
    QVERIFY(Named<QTimer>(*desk.window, "AlarmTimer").isActive());
}

void TestFindWindow::opensTheVeryDayFoundWhereTheWindowIs_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("viewMoves");
    QTest::newRow("a year the sliders reach") << QDate(2027, 3, 15) << true;
    // Imports put one-off events at any date, beyond the year slider's range.
    QTest::newRow("1975") << QDate(1975, 6, 15) << false;
    QTest::newRow("2045") << QDate(2045, 6, 15) << false;
}

void TestFindWindow::opensTheVeryDayFoundWhereTheWindowIs()
{
    QFETCH(QDate, day);
    QFETCH(bool, viewMoves);
    Desk desk;
    desk.AddNotes({{day, "p3", "found here"}});
    // The user has moved the calendar and made it wider.
    desk.window->move(150, 90);
    desk.window->resize(desk.window->width() + 120, desk.window->height() + 40);
    QTRY_COMPARE(desk.window->pos(), QPoint(150, 90));
    const QRect placed = desk.window->geometry();

    QPointer<FindWindow> find = desk.PressFind();
    QVERIFY(find);
    QVERIFY(Desk::Search(*find, "found"));
    QCOMPARE(find->Results()->count(), 1);
    QTest::keyClick(find->Results(), Qt::Key_Return);
    QVERIFY(desk.editor);
    QCOMPARE(desk.editor->DayKeyText(), DateText(day));
    QCOMPARE(desk.editor->NoteEdit()->toPlainText(), "found here");
    // For years beyond the sliders' range, the view stays on the clock's day, 2026-12-14, while
    // the editor still opens the found day.
    QCOMPARE(desk.window->ViewYear(), viewMoves ? day.year() : 2026);
    QCOMPARE(desk.window->ViewMonth(), viewMoves ? day.month() : 12);
    QCOMPARE(desk.window->SelectedDay(), viewMoves ? day.day() : 14);

    desk.editor->NoteEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(desk.editor->NoteEdit(), ", and typed");
    QTest::keyClick(desk.editor->DoneButton(), Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return desk.window->isVisible() && !desk.window->IsEditorOrDialogOpen(); }));
    QCOMPARE(desk.Field(day, "p3").toString(), "found here, and typed");
    // Opening and closing the editor leaves the calendar where the user put it, and at its new
    // size.
    QCOMPARE(desk.window->geometry(), placed);
}

void TestFindWindow::secondFindRaisesTheOpenWindow()
{
    Desk desk;
    QPointer<FindWindow> first = desk.PressFind();
    QVERIFY(first);
    QVERIFY(QTest::qWaitForWindowExposed(first));
    // Text typed into the first window shows that the second Ctrl+F raised it rather than making a
    // new one.
    QTest::keyClicks(first->Query(), "kept");
    FindWindow* second = desk.PressFind();
    QCOMPARE(second, first.data());
    QCOMPARE(desk.window->findChildren<FindWindow*>().size(), 1);
    QCOMPARE(second->Query()->text(), "kept");
}

void TestFindWindow::emptyQueryShowsNothing()
{
    Desk desk;
    // A note of nothing but spaces, which a blank query must not list.
    desk.AddNotes({{QDate(2027, 3, 15), "p3", "   "}});
    FindWindow* find = desk.PressFind();
    QVERIFY(find);
    // A query of spaces gives no results and no status text.
    QVERIFY(Desk::Search(*find, "  "));
    QCOMPARE(find->Results()->count(), 0);
    QCOMPARE(find->Status()->text(), QString());
}

void TestFindWindow::moreThanTheLimit()
{
    Desk desk;
    QList<std::tuple<QDate, QString, QString>> notes;
    // 1001 consecutive days from 2000-01-01, each with a lunch in a12: one more than the list
    // takes.
    for (int i = 0; i < 1001; ++i)
        notes.append({QDate(2000, 1, 1).addDays(i), "a12", "Lunch"});
    desk.AddNotes(notes);
    FindWindow* find = desk.PressFind();
    QVERIFY(find);
    QVERIFY(Desk::Search(*find, "LUNCH"));
    QCOMPARE(find->Results()->count(), 1000);
    // The status says how many matches are shown. The first row is the earliest day, with a12
    // shown as 12:00am.
    QCOMPARE(find->Status()->text(), "1,000 of 1,001 shown");
    QCOMPARE(find->Results()->item(0)->text(), "Saturday, January 1, 2000  12:00am  Lunch");
}

void TestFindWindow::lockedFileGivesOneLine()
{
    Desk desk;
    desk.AddNotes({{QDate(2027, 3, 15), "p3", "termin"}});
    FindWindow* find = desk.PressFind();
    QVERIFY(find);
    // An exclusive transaction held open through the search makes the search fail on the lock.
    SqliteDb locker(desk.Path(), SqliteDb::Mode::ReadWrite);
    locker.Exec("BEGIN EXCLUSIVE");
    LogCapture log;
    QVERIFY(Desk::Search(*find, "termin"));
    // The failure shows as the only line in the results, with a blank status and a single log
    // line.
    QCOMPARE(Texts(*find->Results()), QStringList{"The notes could not be searched: database is locked"});
    QCOMPARE(find->Status()->text(), QString());
    QCOMPARE(log.lines.size(), 1);
    // A line to read: Return on it opens nothing.
    find->Results()->setCurrentRow(0);
    QTest::keyClick(find->Results(), Qt::Key_Return);
    // No editor opened, and the calendar is still shown.
    QVERIFY(!desk.editor);
    QVERIFY(desk.window->isVisible());
}

QTEST_MAIN(TestFindWindow)
#include "test_find_window.moc"
