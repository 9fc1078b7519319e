// Real pointer input through a private X server: the gestures that open and
// close the day editor, as a hand makes them.
#include "calendar/calendar_window.h"
#include "editor/day_editor.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_prompts.h"
#include "fakes/private_x_server.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "system/fonts.h"
#include "widgets/picture_box.h"

#include "db/data_control.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyleHints>
#include <QtTest>

namespace {

constexpr int kDoubleClickInterval = 400;

struct Calendar : CalendarDesk {
    explicit Calendar() : CalendarDesk(QDateTime(QDate(1996, 3, 1), QTime(10, 0))) {}
};

// xdotool's commands, chained as one run, while the event loop goes on.
bool Xdotool(const QStringList& commands)
{
    QProcess tool;
    tool.start("xdotool", commands);
    if (!tool.waitForStarted())
        return false;
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 20000))
        return false;
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QStringList MoveTo(const QPoint& global)
{
    return {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())};
}

QStringList ClickAt(const QPoint& global)
{
    return MoveTo(global) + QStringList{"click", "1"};
}

QPoint Centre(QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

}  // namespace

class TestEditorPointer : public QObject {
    Q_OBJECT
public:
    explicit TestEditorPointer(const PrivateXServer& x) : x_(x) {}

private slots:
    void init()
    {
        if (!x_.Running())
            QSKIP(qPrintable(x_.Missing()));
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(kDoubleClickInterval);
        desk_ = std::make_unique<Calendar>();
        CalendarCommands commands;
        commands.loadEditor = [this](const EditorRequest& request) -> QWidget* {
            editor_ = DayEditor::Load(*desk_->window, request, dialog_, &prompt_, &conflict_, &notice_);
            return editor_;
        };
        commands.closeEditorUnattended = [](QWidget* editor) { qobject_cast<DayEditor*>(editor)->CloseUnattended(); };
        CalendarWindow& window = desk_->Build(std::move(commands));
        desk_->StartUp();
        // Moved away from the middle, where the editor opens: the release of
        // a double-click then lands on no window of the program.
        window.move(40, 40);
        QTRY_COMPARE(window.frameGeometry().topLeft(), QPoint(40, 40));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    void cleanup()
    {
        if (editor_)
            editor_->CloseUnattended();
        QTRY_VERIFY(editor_.isNull());
        desk_.reset();
    }

    void oneClickOnDoneClosesTheEditorAfterADoubleClick_data()
    {
        QTest::addColumn<QStringList>("gesture");
        QTest::newRow("quick double-click") << QStringList{"click", "--repeat", "2", "--delay", "80", "1"};
        // As many people double-click: the second press held a while.
        QTest::newRow("slow double-click") << QStringList{"mousedown", "1", "sleep", "0.05", "mouseup", "1",
                                                          "sleep", "0.1", "mousedown", "1", "sleep", "0.3",
                                                          "mouseup", "1"};
    }

    void oneClickOnDoneClosesTheEditorAfterADoubleClick()
    {
        QFETCH(QStringList, gesture);
        QVERIFY(Xdotool(MoveTo(DayCentre(14)) + gesture));
        QTRY_VERIFY(editor_ && editor_->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(editor_));
        QCOMPARE(editor_->windowTitle().isEmpty(), false);
        QTest::qWait(500);
        QVERIFY(Xdotool(ClickAt(Centre(editor_->DoneButton()))));
        QTRY_VERIFY_WITH_TIMEOUT(editor_.isNull(), 3000);
        QTRY_VERIFY(desk_->window->isVisible());
    }

    // A triple-click's third press lands on "DEL" of the editor the
    // double-click opened; the day survives it.
    void aThirdClickOnDelDeletesNothing()
    {
        Seed("19960314", "keep me");
        const QPoint del = DelPlace();
        QVERIFY(!del.isNull());
        QVERIFY(Xdotool(MoveTo(DayCentre(14)) + QStringList{"click", "--repeat", "2", "--delay", "80", "1", "sleep",
                                                             "0.08"} + ClickAt(del)));
        QTRY_VERIFY(editor_ && editor_->isVisible());
        QTest::qWait(kDoubleClickInterval);
        QVERIFY(editor_);
        QVERIFY(Xdotool(ClickAt(Centre(editor_->DoneButton()))));
        QTRY_VERIFY(editor_.isNull());
        QCOMPARE(StoredNote("19960314", "a8"), QString("keep me"));
    }

    // A triple-click on "DEL": the first click deletes the day and closes the
    // editor; the other two land on the calendar and open nothing.
    void aTripleClickOnDelOpensNoNewEditor()
    {
        Seed("19960314", "delete me");
        const QPoint del = DelPlace();
        QVERIFY(!del.isNull());
        CalendarWindow& window = *desk_->window;
        // The calendar comes back with a day under where "DEL" was.
        const QPoint cellFromCorner = DayCentre(20) - window.frameGeometry().topLeft();
        QVERIFY(Xdotool(MoveTo(DayCentre(14)) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"}));
        QTRY_VERIFY(editor_ && editor_->isVisible());
        window.move(del - cellFromCorner);
        QTest::qWait(kDoubleClickInterval + 100);
        QCOMPARE(editor_->DeleteButton()->mapToGlobal(editor_->DeleteButton()->rect().center()), del);
        QVERIFY(Xdotool(MoveTo(del) + QStringList{"click", "--repeat", "3", "--delay", "80", "1"}));
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(DayCentre(20), del);
        QTest::qWait(2 * kDoubleClickInterval);
        QVERIFY2(editor_.isNull(), "the last two clicks opened an editor");
        QCOMPARE(StoredNote("19960314", "a8"), QString());
    }

private:
    QPoint DayCentre(int day)
    {
        CalendarWindow& window = *desk_->window;
        const GridCell cell = window.Grid().CellOfDay(day);
        PictureBox& dayGrid = window.DayGrid();
        return dayGrid.mapToGlobal(QPoint((dayGrid.PixelX(cell.column - 1) + dayGrid.PixelX(cell.column)) / 2,
                                      (dayGrid.PixelY(cell.row - 1) + dayGrid.PixelY(cell.row)) / 2));
    }

    // Where "DEL" shows when the editor opens: it opens in the same place
    // every time.
    QPoint DelPlace()
    {
        if (!Xdotool(MoveTo(DayCentre(2)) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"})
            || !QTest::qWaitFor([&] { return editor_ && editor_->isVisible(); }, 5000)
            || !QTest::qWaitForWindowExposed(editor_)) {
            qWarning("the editor did not open");
            return {};
        }
        const QPoint del = Centre(editor_->DeleteButton());
        editor_->CloseUnattended();
        if (!QTest::qWaitFor([&] { return editor_.isNull() && desk_->window->isVisible(); }, 5000))
            qWarning("the editor did not close");
        // Past the calendar's own guard after it is shown again.
        QTest::qWait(kDoubleClickInterval + 100);
        return del;
    }

    std::unique_ptr<DataControl> OpenPlanner()
    {
        auto data = std::make_unique<DataControl>();
        data->SetDatabaseName(desk_->Path());
        data->SetRecordSource("planner");
        data->Refresh();
        return data;
    }

    void Seed(const QString& key, const QString& note)
    {
        const std::unique_ptr<DataControl> data = OpenPlanner();
        Recordset& records = data->Recordset();
        records.AddNew();
        records.Fields("Date").SetValue(key);
        records.Fields("a8").SetValue(note);
        records.Update();
        desk_->window->RefreshRecordSets();
        desk_->window->RedrawMonthView();
    }

    QString StoredNote(const QString& key, const QString& field)
    {
        const std::unique_ptr<DataControl> data = OpenPlanner();
        Recordset& records = data->Recordset();
        records.MoveFirst();
        records.FindFirst(DayCriteria(key));
        return records.NoMatch() ? QString() : records.FieldValue(field).toString();
    }

    const PrivateXServer& x_;
    std::unique_ptr<Calendar> desk_;
    QPointer<DayEditor> editor_;
    FakeFileDialog dialog_;
    FakeRetryPrompt prompt_;
    FakeConflictPrompt conflict_;
    FakeNotice notice_;
};

// On the X platform Qt reaches the session bus through libdbus, which keeps
// a buffer to the end of the run; the leak checker is not to count it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char* argv[])
{
    PrivateXServer x;
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    TestEditorPointer test(x);
    return QTest::qExec(&test, argc, argv);
}

#include "test_editor_pointer.moc"
