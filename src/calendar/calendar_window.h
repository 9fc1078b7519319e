#pragma once

#include "calendar/calendar_commands.h"
#include "calendar/editor_hand_over.h"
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
#include <QTimer>

class Beeper;
class Clock;
class PictureBox;
class QFrame;
class Slider;

// The start-up window and hub: the month view, its two sliders, the menus,
// the two timers of the reminders and the hand-over to the day editor.
// Its menus are in calendar_menus, the editor's life in editor_hand_over.
class CalendarWindow : public QMainWindow, public CalendarHost, public PrintHost, public ReminderHost {
    Q_OBJECT
public:
    // Outer size in twips that lays the controls out at their design sizes;
    // a new database's "reg" record starts with it.
    static constexpr float kDesignWidth = 6720;
    static constexpr float kDesignHeight = 5625;
    static constexpr float kMinimumWidth = 3000;
    static constexpr float kMinimumHeight = 4000;

    // commands are the windows and commands wired around this one.
    CalendarWindow(Clock& clock, Beeper& beeper, CalendarCommands commands = {}, QWidget* parent = nullptr);
    ~CalendarWindow() override;

    // Ends the run as Exit does, for a session that is ending: an open day
    // editor is closed and stores what it holds, then this window closes and
    // stores its size. Nothing is asked.
    void EndSession();
    // The day editor loaded last, while it exists.
    QWidget* OpenEditor() const { return handOver_.Editor(); }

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
    Slider& MonthSlider() { return *monthSlider_; }
    Slider& YearSlider() { return *yearSlider_; }
    QTimer& AlarmTimer() { return alarmTimer_; }
    QTimer& LauncherTimer() { return launcherTimer_; }
    DataControl& Planner() override { return planner_; }

    // CalendarHost
    QString DatabasePath() const override;
    void RefreshRecordSets() override;
    bool IsCalendarVisible() const override;
    void SetCalendarVisible(bool visible) override;
    void ClearPictures() override;
    void SetAlarmTimerEnabled(bool enabled) override;
    QWidget* CalendarWidget() override;
    bool IsEditorShown() const override { return handOver_.IsEditorShown(); }

    // PrintHost; Today and Planner are above.
    HighlightedDate ViewDate() const override;

    // ReminderHost (StartUpSequence above is its start-up step too).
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
    friend class EditorHandOver;

    void BuildControls();
    void BuildTitle();
    void BuildGrid(const QFont& windowFont);
    void BuildSliders();
    void ConnectGrid();
    // The sliders, and the pictures' change of screen, redraw the month.
    void ConnectSliders();
    void StartTimers();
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

    Clock& clock_;
    Beeper& beeper_;
    const CalendarCommands commands_;
    WindowGeometry geometry_;
    EditorHandOver handOver_;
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

    // The application's focus changes, followed to announce the selected day.
    QMetaObject::Connection focusWatch_;

    int resizeDepth_ = 0;

    // Since this window was last shown again after being hidden; presses on
    // the grid are ignored for one double-click interval from then.
    QElapsedTimer shownAgainAt_;
    bool ignoringRelease_ = false;
};
