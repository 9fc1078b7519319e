#pragma once

#include "calendar/month_grid.h"
#include "calendar/month_view.h"
#include "db/data_control.h"
#include "hosts/calendar_host.h"
#include "hosts/hand_off.h"
#include "hosts/print_host.h"
#include "hosts/reminder_host.h"
#include "widgets/window_geometry.h"

#include <QMainWindow>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>

class Beeper;
class Clock;
class PictureBox;
class QAction;
class QFrame;
class QMenu;
class Slider;

// The start-up window and hub: the month view, its two sliders, the menus,
// the two timers of the reminders and the hand-over to the day editor.
class CalendarWindow : public QMainWindow, public CalendarHost, public PrintHost, public ReminderHost {
    Q_OBJECT
public:
    // Outer size in twips that lays the controls out at their design sizes;
    // a new database's "reg" record starts with it.
    static constexpr float kDesignWidth = 6720;
    static constexpr float kDesignHeight = 5625;
    static constexpr float kMinimumWidth = 3000;
    static constexpr float kMinimumHeight = 4000;

    CalendarWindow(Clock& clock, Beeper& beeper, QWidget* parent = nullptr);
    ~CalendarWindow() override;

    // Hooks for the windows and commands wired elsewhere. Each is optional.
    // loadEditor loads and shows the day editor for the request, which makes
    // this window visible again when it closes.
    std::function<void(const EditorRequest&)> loadEditor;
    std::function<void()> alarmTick;
    std::function<void()> launcherTick;
    std::function<void()> printSelected;
    // The whole "Print Todays Schedule" command; it runs Today() itself.
    std::function<void()> printToday;
    std::function<void()> printSetup;
    // Shows the help window; the Help command hides this window first.
    std::function<void()> showHelp;
    // The commands of the Tools menu; a command whose hook is unset is not
    // offered.
    std::function<void()> findNotes;
    std::function<void()> exportICalendar;
    std::function<void()> importICalendar;
    // Closes the open day editor as its "DONE" does, asking nothing.
    std::function<void(QWidget* editor)> closeEditorUnattended;

    // Ends the run as Exit does, for a session that is ending: an open day
    // editor is closed and stores what it holds, then this window closes and
    // stores its size. Nothing is asked.
    void EndSession();
    // The day editor loaded last, while it exists.
    QWidget* OpenEditor() const { return openEditor_; }

    // Centres the window, opens both record sets, applies the timer settings
    // and the stored size, takes the date from CurrentDate and moves the
    // sliders to it. Raises RecordsetError when the database cannot be used.
    void StartUpSequence();
    // Shows and highlights the present day and moves the sliders to it.
    void Today() override;
    // Hands SelectedDay to the day editor and returns while it is open. Once
    // the editor has closed and shown this window again, the present is
    // stamped and the month drawn afresh.
    void OpenDayEditor();
    // Clears both pictures and draws the month view afresh.
    void RedrawMonthView();

    // Outer size in twips (frame, menu bar and client area).
    float Width() const;
    float Height() const;
    // Each change of size runs the Resize layout at once.
    void SetWidth(float twips);
    void SetHeight(float twips);

    MonthGrid& Grid() { return grid_; }
    HandOff& Hand() { return hand_; }
    const HandOff& Hand() const { return hand_; }
    PictureBox& DayGrid() { return *dayGrid_; }
    PictureBox& TitleStrip() { return *titleStrip_; }
    QFrame& GridFrame() { return *gridFrame_; }
    QFrame& TitleFrame() { return *titleFrame_; }
    Slider& MonthSlider() { return *monthSlider_; }
    Slider& YearSlider() { return *yearSlider_; }
    QTimer& AlarmTimer() { return alarmTimer_; }
    QTimer& LauncherTimer() { return launcherTimer_; }
    DataControl& Planner() override { return planner_; }
    DataControl& WindowSize() { return windowSize_; }

    QAction* ExitMenu() const { return exitMenu_; }
    QMenu* PrintMenu() const { return printMenu_; }
    QAction* PrintSelected() const { return printSelectedMenu_; }
    QAction* PrintToday() const { return printTodayMenu_; }
    QAction* PrintSetup() const { return printSetupMenu_; }
    QAction* TodayMenu() const { return todayMenu_; }
    QAction* HelpMenu() const { return helpMenu_; }
    QMenu* ToolsMenu() const { return toolsMenu_; }
    QAction* FindMenu() const { return findMenu_; }
    QAction* ExportMenu() const { return exportMenu_; }
    QAction* ImportMenu() const { return importMenu_; }

    // CalendarHost
    QString DatabasePath() const override;
    void RefreshRecordSets() override;
    bool IsCalendarVisible() const override;
    void SetCalendarVisible(bool visible) override;
    void ClearPictures() override;
    void SetAlarmTimerEnabled(bool enabled) override;
    QWidget* CalendarWidget() override;
    bool IsEditorShown() const override { return openEditor_ && openEditor_->isVisible(); }

    // PrintHost; Today and Planner are above.
    HighlightedDate ViewDate() const override;

    // ReminderHost (StartUpSequence above is its start-up step too).
    // The editor that loadEditor has just loaded, so that an alarm can bring
    // it to the front and wait while it is open.
    void SetOpenEditor(QWidget* editor) { openEditor_ = editor; }
    bool IsEditorOrDialogOpen() const override;
    void SetCurrentDate(const QDateTime& moment) override;
    void SetWindowStateNormal() override;
    void SetHighlightedDay(int day) override;
    void ShowDay(const QDate& day) override;
    int ViewYear() const override;
    int ViewMonth() const override;
    int SelectedDay() const override;
    void LoadEditorForAlarm(const EditorRequest& request) override;
    void OpenEditorAt(const QDate& day, std::optional<int> hour) override;

    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void ExtendYearRange();
    // Shows CurrentDate's month with its day selected, through the sliders.
    void TakeCurrentDate();
    void Resize();
    void Unload();
    void GridClick();
    // The grid's keys: moving the selected day, the day editor, today.
    void GridKeyDown(int key, int shift);
    // Selects a day as a click on it would; a day of another month moves the
    // sliders there first, keeping the day. A year the slider cannot show beeps.
    void MoveSelection(const QDate& day);
    void SliderChange(SliderKind slider, int value);
    // Header, grid, days, title, highlight, once there is a month to show.
    void DrawMonthParts();
    bool HasMonth() const;
    // Notes whether the drawing could mark the days, and tries again while
    // another program holds the file.
    void AfterDrawing(const MarksRead& read);
    void RedrawMarks();
    // What OpenDayEditor does once its editor has closed.
    void FinishHandOver();
    // Runs what is left to do after the editor, once that editor has closed
    // and this window is shown.
    void AfterEditorClosed();

    Clock& clock_;
    Beeper& beeper_;
    WindowGeometry geometry_;
    MonthGrid grid_;
    HandOff hand_;

    QWidget* client_ = nullptr;
    QFrame* gridFrame_ = nullptr;
    QFrame* titleFrame_ = nullptr;
    PictureBox* dayGrid_ = nullptr;
    PictureBox* titleStrip_ = nullptr;
    Slider* monthSlider_ = nullptr;
    Slider* yearSlider_ = nullptr;
    DataControl planner_;
    DataControl windowSize_;
    QTimer alarmTimer_;
    QTimer launcherTimer_;
    QTimer marksRetry_;
    // The month shown lacks its marks; logged once until they are drawn.
    bool marksMissing_ = false;

    QAction* exitMenu_ = nullptr;
    QMenu* printMenu_ = nullptr;
    QAction* printSelectedMenu_ = nullptr;
    QAction* printTodayMenu_ = nullptr;
    QAction* printSetupMenu_ = nullptr;
    QAction* todayMenu_ = nullptr;
    QAction* helpMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    // The application's focus changes, followed to announce the selected day.
    QMetaObject::Connection focusWatch_;
    QAction* findMenu_ = nullptr;
    QAction* exportMenu_ = nullptr;
    QAction* importMenu_ = nullptr;

    int resizeDepth_ = 0;

    // Since this window was last shown again after being hidden; presses on
    // the grid are ignored for one double-click interval from then.
    QElapsedTimer shownAgainAt_;
    bool ignoringRelease_ = false;

    QPointer<QWidget> openEditor_;
    // What is left to do once the day editor opened from this window has
    // closed: an alarm's editor has the month redrawn; one opened by
    // OpenDayEditor has the hand-over finished, and counts as open until then.
    enum class AfterEditor { Nothing, Redraw, FinishHandOver };
    AfterEditor afterEditor_ = AfterEditor::Nothing;
};
