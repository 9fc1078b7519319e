// Real pointer and key input through a private X server: the gestures that
// open and close the day editor, and those that choose its hours, as a hand
// makes them.
#include "calendar/calendar_window.h"
#include "editor/day_editor.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_prompts.h"
#include "fakes/private_x_server.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "system/fonts.h"
#include "widgets/picture_box.h"
#include "widgets/tab_strip.h"

#include "db/data_control.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStyleHints>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

// Counts the mouse buttons released over a widget.
class ReleaseCounter : public QObject {
public:
    explicit ReleaseCounter(QWidget& widget) { widget.installEventFilter(this); }
    int releases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
};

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

// The ways a hand chooses an hour in the editor.
enum class Road { DoubleClick, SlowDoubleClick, TripleClick, Click, ClickFromCommandLine, CtrlPageKeys };

const QStringList kDoubleClick{"click", "--repeat", "2", "--delay", "80", "1"};
// As many people double-click: the second press held a while.
const QStringList kSlowDoubleClick{"mousedown", "1", "sleep", "0.05", "mouseup", "1", "sleep", "0.1",
                                   "mousedown", "1", "sleep", "0.3", "mouseup", "1"};
const QStringList kTripleClick{"click", "--repeat", "3", "--delay", "80", "1"};

// The text typed into an hour names the field it belongs in.
QString NoteFor(int index)
{
    return QString("note ") + kHourSlots[index].textField;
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
            editor_ = DayEditor::Load(*desk_->window, request, dialog_, {prompt_, conflict_, notice_});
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
        ReleaseCounter grid(window.DayGrid());
        QVERIFY(Xdotool(MoveTo(del) + QStringList{"click", "--repeat", "3", "--delay", "80", "1"}));
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(DayCentre(20), del);
        // Both clicks that land on the calendar have been handled, and an
        // editor they opened would be there by now.
        QTRY_COMPARE(grid.releases, 2);
        QVERIFY2(editor_.isNull(), "the last two clicks opened an editor");
        QCOMPARE(StoredNote("19960314", "a8"), QString());
    }

    void anHourChosenByHandHoldsWhatIsTypedNext_data()
    {
        QTest::addColumn<Road>("road");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("before");
        // The editor opens on 8:00am, with the 6:00am row next to the page;
        // a double-click on any other row moves that row under the pointer.
        QTest::newRow("double-click 12:00am, first row") << Road::DoubleClick << 0 << QString();
        QTest::newRow("double-click 3:00pm, second row") << Road::DoubleClick << 15 << QString();
        QTest::newRow("double-click 6:00pm, third row") << Road::DoubleClick << 18 << QString();
        QTest::newRow("slow double-click 4:00am") << Road::SlowDoubleClick << 4 << QString();
        QTest::newRow("triple-click 5:00am") << Road::TripleClick << 5 << QString();
        QTest::newRow("double-click 10:00am, row next to the page") << Road::DoubleClick << 10 << QString();
        QTest::newRow("click 6:00pm, then type") << Road::Click << 18 << QString();
        QTest::newRow("click 6:00pm, then type after its note") << Road::Click << 18 << QString("Call Ann. ");
        QTest::newRow("click 6:00pm from the command line, then type") << Road::ClickFromCommandLine << 18 << QString();
        QTest::newRow("Ctrl+Page Down ten times from the note") << Road::CtrlPageKeys << 18 << QString();
        QTest::newRow("Ctrl+Page Up eight times from the note") << Road::CtrlPageKeys << 0 << QString();
    }

    void anHourChosenByHandHoldsWhatIsTypedNext()
    {
        QFETCH(Road, road);
        QFETCH(int, hour);
        QFETCH(QString, before);
        const char* field = kHourSlots[hour].textField;
        if (!before.isEmpty()) {
            // 8:00am holds a note too, so that the editor still opens there.
            Seed("19960314", {{"a8", "at eight"}, {field, before}});
        }
        QVERIFY(OpenDay(14));
        QCOMPARE(editor_->HourTabs()->SelectedIndex(), 8);
        // The keys reach the note at once, with no click in the window.
        QTRY_COMPARE(QApplication::focusWidget(), editor_->NoteEdit());

        ChooseAndType(road, hour, NoteFor(hour));
        QVERIFY(Xdotool(ClickAt(Centre(editor_->DoneButton()))));
        QTRY_VERIFY(editor_.isNull());

        const QMap<QString, QString> stored = StoredNotes("19960314");
        QCOMPARE(stored.value(field), before + NoteFor(hour));
        for (const HourSlot& slot : kHourSlots) {
            if (slot.textField != QLatin1String(field))
                QVERIFY2(!stored.value(slot.textField).contains(NoteFor(hour)), slot.textField);
        }
    }

    void everyHourHoldsItsOwnNoteWhenAllAreFilledByHand_data()
    {
        QTest::addColumn<Road>("road");
        QTest::newRow("double-click") << Road::DoubleClick;
        QTest::newRow("click, then type") << Road::Click;
        QTest::newRow("Ctrl+Page Down and Up") << Road::CtrlPageKeys;
    }

    void everyHourHoldsItsOwnNoteWhenAllAreFilledByHand()
    {
        QFETCH(Road, road);
        std::vector<int> hours(kHourSlots.size());
        for (size_t i = 0; i < hours.size(); ++i)
            hours[i] = int(i);
        // The same shuffle every run, so that a failure can be run again.
        QRandomGenerator shuffle(int(road) + 1996);
        std::shuffle(hours.begin(), hours.end(), shuffle);

        QVERIFY(OpenDay(14));
        for (const int hour : hours)
            ChooseAndType(road, hour, NoteFor(hour));
        QVERIFY(Xdotool(ClickAt(Centre(editor_->DoneButton()))));
        QTRY_VERIFY(editor_.isNull());

        const QMap<QString, QString> stored = StoredNotes("19960314");
        QStringList misplaced;
        for (int hour = 0; hour < int(kHourSlots.size()); ++hour) {
            const QString field = kHourSlots[hour].textField;
            if (stored.value(field) != NoteFor(hour))
                misplaced << QString("%1 holds \"%2\"").arg(field, stored.value(field));
        }
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join("; ")));
    }

private:
    // Opens the editor on a day of the shown month by a double-click on it,
    // and waits until it takes presses.
    bool OpenDay(int day)
    {
        if (!Xdotool(MoveTo(DayCentre(day)) + kDoubleClick)
            || !QTest::qWaitFor([&] { return editor_ && editor_->isVisible(); }, 5000)
            || !QTest::qWaitForWindowExposed(editor_))
            return false;
        QTest::qWait(kDoubleClickInterval + 100);
        lastPress_ = {};
        return true;
    }

    // Chooses an hour of the open editor by one road, then types text with
    // nothing between: where the typing lands is what a user gets.
    void ChooseAndType(Road road, int hour, const QString& text)
    {
        TabStrip& strip = *editor_->HourTabs();
        QStringList commands;
        if (road == Road::CtrlPageKeys) {
            const int steps = hour - strip.SelectedIndex();
            commands << "key" << "--delay" << "15";
            for (int i = 0; i < std::abs(steps); ++i)
                commands << (steps > 0 ? "ctrl+Next" : "ctrl+Prior");
        } else {
            const QPoint tab = strip.mapToGlobal(strip.TabRect(hour).center());
            // Presses at one place within the double-click time are one
            // gesture; the next hour may be drawn where the last one was.
            if (lastPress_.isValid() && (tab - lastPress_.place).manhattanLength()
                    <= 2 * QGuiApplication::styleHints()->mouseDoubleClickDistance())
                QTest::qWait(std::max<int>(0, kDoubleClickInterval + 50 - int(lastPress_.at.elapsed())));
            const QStringList gesture = road == Road::DoubleClick ? kDoubleClick
                : road == Road::SlowDoubleClick                   ? kSlowDoubleClick
                : road == Road::TripleClick                       ? kTripleClick
                                                                  : QStringList{"click", "1"};
            if (road == Road::ClickFromCommandLine)
                commands << ClickAt(Centre(editor_->CommandLineEdit()));
            commands << MoveTo(tab) << gesture;
            lastPress_.place = tab;
        }
        commands << "type" << "--delay" << "8" << text;
        QVERIFY(Xdotool(commands));
        lastPress_.at.start();
        // What the user sees before going on; where it went is checked in
        // the stored fields.
        if (!QTest::qWaitFor([&] { return editor_ && editor_->NoteEdit()->toPlainText().endsWith(text); }, 1500))
            qWarning("%s: the note shows \"%s\" on %s", qPrintable(text),
                     qPrintable(editor_ ? editor_->NoteEdit()->toPlainText() : QString()),
                     qPrintable(editor_ ? kHourSlots[strip.SelectedIndex()].caption : QString()));
    }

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

    void Seed(const QString& key, const QString& note) { Seed(key, {{"a8", note}}); }

    void Seed(const QString& key, const QList<std::pair<QString, QString>>& notes)
    {
        const std::unique_ptr<DataControl> data = OpenPlanner();
        Recordset& records = data->Recordset();
        records.AddNew();
        records.Fields("Date").SetValue(key);
        for (const auto& [field, note] : notes)
            records.Fields(field).SetValue(note);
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

    // The hour notes of a stored day, by field.
    QMap<QString, QString> StoredNotes(const QString& key)
    {
        const std::unique_ptr<DataControl> data = OpenPlanner();
        Recordset& records = data->Recordset();
        records.MoveFirst();
        records.FindFirst(DayCriteria(key));
        QMap<QString, QString> notes;
        if (!records.NoMatch()) {
            for (const HourSlot& slot : kHourSlots)
                notes.insert(slot.textField, records.FieldValue(slot.textField).toString());
        }
        return notes;
    }

    struct Press {
        QPoint place;
        QElapsedTimer at;
        bool isValid() const { return at.isValid(); }
    };

    const PrivateXServer& x_;
    std::unique_ptr<Calendar> desk_;
    Press lastPress_;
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
