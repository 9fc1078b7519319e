#pragma once

#include "calendar/calendar_commands.h"
#include "calendar/control_layout.h"
#include "calendar/editor_hand_over.h"
#include "calendar/marks_retry.h"
#include "calendar/month_grid.h"
#include "calendar/month_view.h"
#include "db/data_control.h"
#include "widgets/window_geometry.h"
#include "window_contracts/calendar_host.h"
#include "window_contracts/hand_off.h"
#include "window_contracts/print_host.h"
#include "window_contracts/reminder_host.h"

#include <QMainWindow>
#include <QTimer>

class Beeper;
class Clock;
class PictureBox;
class PressGuard;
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
    // sliders to it. Raises DatabaseError when the database cannot be used.
    void StartUpSequence();
    // Shows and highlights the present day and moves the sliders to it.
    void Today() override;
    // Hands SelectedDay to the day editor and returns while it is open. Once
    // the editor has closed and shown this window again, the present is
    // stamped and the month drawn afresh.
    void OpenDayEditor();
    // Reads the month's marks again, highlights SelectedDay and has both
    // pictures painted from that state.
    void RedrawMonthView();

    // Outer size in twips (frame, menu bar and client area).
    float Width() const { return geometry_.OuterSize(Qt::Horizontal); }
    float Height() const { return geometry_.OuterSize(Qt::Vertical); }
    // Each change of size runs the Resize layout at once.
    void SetWidth(float twips) { geometry_.SetOuterSize(Qt::Horizontal, twips); }
    void SetHeight(float twips) { geometry_.SetOuterSize(Qt::Vertical, twips); }

    MonthGrid& Grid() { return grid_; }
    HandOff& Hand() { return hand_; }
    const HandOff& Hand() const { return hand_; }
    PictureBox& DayGrid() { return *dayGrid_; }
    PictureBox& TitleStrip() { return *titleStrip_; }
    DataControl& Planner() override { return planner_; }

    // CalendarHost
    QString DatabasePath() const override { return hand_.DatabasePath; }
    void RefreshRecordSets() override
    {
        planner_.Refresh();
        windowSize_.Refresh();
    }
    bool IsCalendarVisible() const override { return isVisible(); }
    void SetCalendarVisible(bool visible) override { setVisible(visible); }
    void DayEdited(const EditorResult& result) override;
    void SetAlarmTimerEnabled(bool enabled) override;
    QWidget* CalendarWidget() override { return this; }
    bool IsEditorShown() const override { return handOver_.IsEditorShown(); }
    QDateTime Now() const override;

    // PrintHost; Today and Planner are above.
    HighlightedDate ViewDate() const override { return {grid_.ViewYear, grid_.ViewMonth, grid_.HighlightedDay}; }

    // ReminderHost (StartUpSequence above is its start-up step too).
    bool IsEditorOrDialogOpen() const override { return handOver_.IsEditorOrDialogOpen(); }
    void SetCurrentDate(const QDateTime& moment) override { hand_.CurrentDate = moment; }
    void SetWindowStateNormal() override { setWindowState(Qt::WindowNoState); }
    void SetHighlightedDay(int day) override;
    void ShowDay(const QDate& day) override;
    int ViewYear() const override { return grid_.ViewYear; }
    int ViewMonth() const override { return grid_.ViewMonth; }
    int SelectedDay() const override { return grid_.SelectedDay; }
    void LoadEditorForAlarm(const EditorRequest& request) override { handOver_.OpenForAlarm(request); }
    void OpenEditorAt(const QDate& day, std::optional<int> hour) override;

    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    friend class EditorHandOver;

    void BuildControls();
    CalendarControls Controls() const
    {
        return {titleFrame_, titleStrip_, gridFrame_, dayGrid_, monthSlider_, yearSlider_};
    }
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
    bool HasMonth() const;
    // What OpenDayEditor does once its editor has closed.
    void FinishHandOver();

    Clock& clock_;
    Beeper& beeper_;
    const CalendarCommands commands_;
    WindowGeometry geometry_;
    EditorHandOver handOver_;
    MarksRetry marks_;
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
    QTimer* alarmTimer_ = nullptr;
    QTimer* launcherTimer_ = nullptr;

    // The application's focus changes, followed to announce the selected day.
    QMetaObject::Connection focusWatch_;

    int resizeDepth_ = 0;

    // Armed when this window is shown again after being hidden.
    PressGuard* pressGuard_ = nullptr;
};
