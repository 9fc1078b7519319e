#include "calendar/calendar_window.h"

#include "calendar/calendar_log.h"
#include "calendar/calendar_menus.h"
#include "calendar/control_layout.h"
#include "calendar/grid_accessible.h"
#include "calendar/grid_keys.h"
#include "calendar/month_view.h"
#include "calendar/window_size_record.h"
#include "db/run_step.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/planner_database.h"
#include "system/beep.h"
#include "system/clock.h"
#include "system/fonts.h"
#include "system/product.h"
#include "widgets/picture_box.h"
#include "widgets/press_guard.h"
#include "widgets/slider.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace {

// The client area as created, in twips; the stored size replaces it at start-up.
constexpr double kClientWidth = 6480, kClientHeight = 4665;
// The year slider reaches past 2010 so that a present year after it can be shown.
constexpr int kFirstYear = 1980, kLastDesignYear = 2010, kYearsAhead = 10;

}  // namespace

CalendarWindow::CalendarWindow(Clock& clock, Beeper& beeper, CalendarCommands commands, QWidget* parent)
    : QMainWindow(parent)
    , clock_(clock)
    , beeper_(beeper)
    , commands_(std::move(commands))
    , geometry_(*this, [this] { Resize(); })
    , handOver_(*this, commands_)
    , marks_(*this, [this] { RedrawMonthView(); })
{
    setWindowTitle(kProductTitle);
    InstallGridAccessible();
    BuildControls();
    BuildCalendarMenus(*this, commands_);
    StartTimers();
    resize(TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight) + menuBar()->sizeHint().height());
}

QDateTime CalendarWindow::Now() const
{
    return clock_.Now();
}

CalendarWindow::~CalendarWindow()
{
    // The widgets' own destruction moves the focus; by then this is no
    // longer a calendar window to announce a day of.
    disconnect(focusWatch_);
}

void CalendarWindow::StartTimers()
{
    alarmTimer_ = new QTimer(this);
    alarmTimer_->setObjectName("AlarmTimer");
    launcherTimer_ = new QTimer(this);
    launcherTimer_->setObjectName("LauncherTimer");
    alarmTimer_->setInterval(1000);
    launcherTimer_->setInterval(5000);
    connect(alarmTimer_, &QTimer::timeout, this, [this] {
        if (commands_.alarmTick)
            RunStep(lcCalendar(), "alarm tick", {}, commands_.alarmTick);
    });
    connect(launcherTimer_, &QTimer::timeout, this, [this] {
        if (commands_.launcherTick)
            RunStep(lcCalendar(), "program launcher tick", {}, commands_.launcherTick);
    });
    alarmTimer_->start();
    launcherTimer_->start();
}

void CalendarWindow::BuildControls()
{
    client_ = new QWidget(this);
    const QFont windowFont = NamedFont("MS Sans Serif", 8.25, true);
    client_->setFont(windowFont);
    setCentralWidget(client_);
    BuildTitle();
    BuildGrid(windowFont);
    BuildSliders();
    PlaceAsCreated(Controls());
    ConnectGrid();
    ConnectSliders();
}

void CalendarWindow::BuildTitle()
{
    titleFrame_ = new QFrame(client_);
    titleFrame_->setObjectName("TitleFrame");
    titleFrame_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    titleStrip_ = new PictureBox(titleFrame_);
    titleStrip_->setObjectName("TitleStrip");
    titleStrip_->SetFont(NamedFont("Arial", 9.75, true));
    titleStrip_->render = [this](PictureBox& strip) {
        if (HasMonth())
            PaintTitleStrip(strip, grid_);
    };
}

void CalendarWindow::BuildGrid(const QFont& windowFont)
{
    gridFrame_ = new QFrame(client_);
    gridFrame_->setObjectName("GridFrame");
    gridFrame_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    dayGrid_ = new PictureBox(gridFrame_);
    dayGrid_->setObjectName("DayGrid");
    dayGrid_->SetBorderStyle(1);
    dayGrid_->SetFont(windowFont);
    dayGrid_->SetForeColor(ColorFromBgr(kGridForeColor));
    dayGrid_->SetBackColor(ColorFromBgr(kGridBackColor));
    dayGrid_->render = [this](PictureBox& days) {
        if (HasMonth())
            PaintDayGrid(days, grid_);
        else
            days.SetInvertedArea(std::nullopt);
    };
    // The grid is the first to take the keyboard, at the first showing too.
    dayGrid_->setFocusPolicy(Qt::StrongFocus);
    pressGuard_ = new PressGuard(*dayGrid_);
    dayGrid_->setFocus();
    dayGrid_->focusArea = [this]() -> std::optional<QRectF> {
        if (!HasMonth() || grid_.HighlightedDay == 0)
            return std::nullopt;
        const GridCell place = grid_.CellOfDay(grid_.HighlightedDay);
        return QRectF(place.column - 1, place.row - 1, 1, 1);
    };
}

void CalendarWindow::BuildSliders()
{
    monthSlider_ = new Slider(Qt::Vertical, client_);
    monthSlider_->setObjectName("MonthSlider");
    monthSlider_->SetMin(1);
    monthSlider_->SetMax(12);
    monthSlider_->SetValue(1);
    monthSlider_->setAccessibleName("Month");
    monthSlider_->valueText = [](int month) { return MonthName(month); };

    yearSlider_ = new Slider(Qt::Horizontal, client_);
    yearSlider_->setObjectName("YearSlider");
    yearSlider_->SetMin(kFirstYear);
    yearSlider_->SetMax(kLastDesignYear);
    yearSlider_->SetValue(kFirstYear);
    yearSlider_->setAccessibleName("Year");
    ExtendYearRange();
}

void CalendarWindow::ConnectGrid()
{
    connect(dayGrid_, &PictureBox::MouseMove, this, [this](int, int, double x, double y) {
        grid_.LastMouseX = float(x);
        grid_.LastMouseY = float(y);
    });
    connect(dayGrid_, &PictureBox::Click, this, [this] { RunStep(lcCalendar(), "grid click", {}, [this] { GridClick(); }); });
    connect(dayGrid_, &PictureBox::KeyDown, this, [this](int key, int shift) {
        RunStep(lcCalendar(), "grid key", QKeySequence(key).toString(), [this, key, shift] { GridKeyDown(key, shift); });
    });
    // Reaching the grid speaks the selected day, after the grid itself.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == dayGrid_)
            QMetaObject::invokeMethod(this, [this] { AnnounceSelectedDay(*this); }, Qt::QueuedConnection);
    });
    connect(dayGrid_, &PictureBox::DblClick, this, [this] {
        const QString day = HasMonth() ? DayKey(grid_.ViewYear, grid_.ViewMonth, grid_.SelectedDay) : QString();
        RunStep(lcCalendar(), "OpenDayEditor", day, [this] { OpenDayEditor(); });
    });
}

void CalendarWindow::ConnectSliders()
{
    // On a screen with another device pixel ratio the pictures are drawn
    // again at that ratio rather than shown scaled.
    for (PictureBox* picture : {dayGrid_, titleStrip_})
        connect(picture, &PictureBox::RatioChange, this, [this] { RunStep(lcCalendar(), "RedrawMonthView", {}, [this] { RedrawMonthView(); }); });
    connect(monthSlider_, &Slider::Change, this, [this](int value) {
        RunStep(lcCalendar(), "MonthSlider Change", {}, [this, value] { SliderChange(SliderKind::Month, value); });
    });
    connect(yearSlider_, &Slider::Change, this, [this](int value) {
        RunStep(lcCalendar(), "YearSlider Change", {}, [this, value] { SliderChange(SliderKind::Year, value); });
    });
}

void CalendarWindow::ExtendYearRange()
{
    const int presentYear = clock_.Now().date().year();
    yearSlider_->SetMax(std::max({yearSlider_->Max(), kLastDesignYear, presentYear + kYearsAhead}));
}

void CalendarWindow::StartUpSequence()
{
    ExtendYearRange();

    // Centred with the size of this moment; the stored size, applied below,
    // keeps this top-left corner.
    geometry_.CentreOuterSize(QSizeF(Width(), Height()));

    // Formed once: a later run keeps the file opened at start-up, even if
    // the current directory has changed since.
    if (hand_.DatabasePath.isEmpty())
        hand_.DatabasePath = CurrentDatabasePath();

    windowSize_.SetDatabaseName(hand_.DatabasePath);
    windowSize_.SetRecordSource("reg");
    windowSize_.Refresh();
    windowSize_.Recordset().MoveFirst();
    planner_.SetDatabaseName(hand_.DatabasePath);
    planner_.SetRecordSource(kPlannerTable);
    planner_.Refresh();
    planner_.Recordset().MoveFirst();

    alarmTimer_->setInterval(1500);
    launcherTimer_->setInterval(5000);
    if (!launcherTimer_->isActive())
        launcherTimer_->start();

    const WindowSizeTwips size = StoredWindowSize(windowSize_.Recordset(), {kDesignWidth, kDesignHeight},
                                                  {kMinimumWidth, kMinimumHeight},
                                                  screen() ? screen()->availableGeometry() : QRect());
    SetWidth(size.width);
    SetHeight(size.height);
    // The corner kept from the centring may put a large window partly off
    // the screen, with days and sliders out of reach.
    geometry_.KeepOnScreen();
    TakeCurrentDate();
}

void CalendarWindow::TakeCurrentDate()
{
    grid_.HighlightedDay = 0;
    grid_.TakeDateFromCurrentDate(hand_, clock_);
    // Each slider that moves redraws, keeping SelectedDay.
    grid_.KeepDayFlag = true;
    yearSlider_->SetValue(grid_.ViewYear);
    monthSlider_->SetValue(grid_.ViewMonth);
    grid_.KeepDayFlag = false;
}

void CalendarWindow::Today()
{
    // The present is stamped before the date is taken, so the day shown is
    // today even when the last stamp was yesterday.
    hand_.CurrentDate = clock_.Now();
    grid_.HighlightedDay = 0;
    grid_.TakeDateFromCurrentDate(hand_, clock_);
    grid_.KeepDayFlag = true;
    ExtendYearRange();
    yearSlider_->SetValue(grid_.ViewYear);
    monthSlider_->SetValue(grid_.ViewMonth);
    RedrawMonthView();
}

void CalendarWindow::OpenDayEditor()
{
    const EditorRequest request{QDate(grid_.ViewYear, grid_.ViewMonth, grid_.SelectedDay), std::nullopt};
    handOver_.OpenFromGrid(request);
}

void CalendarWindow::FinishHandOver()
{
    grid_.HighlightedDay = 0;
    hand_.CurrentDate = clock_.Now();
    RedrawMonthView();
}

void CalendarWindow::RedrawMonthView()
{
    if (HasMonth()) {
        // Reading the marks never waits for another program's lock: keys
        // pressed meanwhile would wait with it.
        NoBusyWait noWait(planner_.Database());
        marks_.Drawn(ReadMarks(grid_, planner_.Recordset()));
        grid_.HighlightedDay = grid_.SelectedDay;
    } else {
        grid_.HighlightedDay = 0;
    }
    titleStrip_->Invalidate();
    dayGrid_->Invalidate();
}

bool CalendarWindow::HasMonth() const
{
    // Before the first start-up has taken a date there is nothing to draw.
    return grid_.ViewYear != 0 && grid_.ViewMonth != 0 && planner_.IsOpen();
}

void CalendarWindow::GridClick()
{
    if (!HasMonth())
        return;
    const auto day = grid_.DayAtPosition(grid_.LastMouseX, grid_.LastMouseY);
    if (!day) {
        beeper_.Beep();
        return;
    }
    grid_.SelectedDay = int16_t(*day);
    DrawHighlight(*dayGrid_, grid_);
    AnnounceSelectedDay(*this);
}

void CalendarWindow::GridKeyDown(int key, int shift)
{
    if (!HasMonth())
        return;
    const GridKey pressed = GridKeyFor(key, shift);
    switch (pressed.action) {
    case GridKey::Action::Step: MoveSelection(grid_.StepTarget(pressed.step)); break;
    case GridKey::Action::Today:
        Today();
        AnnounceSelectedDay(*this);
        break;
    case GridKey::Action::OpenEditor:
        RunStep(lcCalendar(), "OpenDayEditor", DayKey(grid_.ViewYear, grid_.ViewMonth, grid_.SelectedDay),
                [this] { OpenDayEditor(); });
        break;
    case GridKey::Action::None: break;
    }
}

void CalendarWindow::MoveSelection(const QDate& day)
{
    if (day.year() < yearSlider_->Min() || day.year() > yearSlider_->Max()) {
        beeper_.Beep();
        return;
    }
    if (day.year() == grid_.ViewYear && day.month() == grid_.ViewMonth) {
        grid_.SelectedDay = int16_t(day.day());
        DrawHighlight(*dayGrid_, grid_);
    } else {
        // The sliders redraw the month, marks and highlight as they would
        // when moved by hand, keeping the day chosen.
        grid_.SelectedDay = int16_t(day.day());
        grid_.KeepDayFlag = true;
        yearSlider_->SetValue(day.year());
        monthSlider_->SetValue(day.month());
        grid_.KeepDayFlag = false;
    }
    AnnounceSelectedDay(*this);
}

void CalendarWindow::SliderChange(SliderKind slider, int value)
{
    grid_.ApplySliderValue(slider, value);
    RedrawMonthView();
}

void CalendarWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    RunStep(lcCalendar(), "FitFrame", {}, [this] { geometry_.FollowFrame(); });
}

void CalendarWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    RunStep(lcCalendar(), "FitFrame", {}, [this] { geometry_.FollowFrame(); });
}

void CalendarWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    geometry_.CountResize();
    RunStep(lcCalendar(), "Resize", {}, [this] { Resize(); });
}

void CalendarWindow::Resize()
{
    if (isMinimized())
        return;
    // The snap-back runs a nested layout of its own; the depth check keeps a
    // window system that refuses the size from looping.
    ++resizeDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{resizeDepth_};
    if (resizeDepth_ <= 2) {
        if (Width() < kMinimumWidth)
            SetWidth(kMinimumWidth);
        if (Height() < kMinimumHeight)
            SetHeight(kMinimumHeight);
    }

    LayOutControls(Controls(), Width(), Height());

    RedrawMonthView();
}

void CalendarWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A restore from minimized keeps the size, so no resize event comes; the
    // layout and drawing that the minimize skipped are due now.
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if ((change->oldState() & Qt::WindowMinimized) && !isMinimized())
            RunStep(lcCalendar(), "Resize", {}, [this] { Resize(); });
    }
}

void CalendarWindow::closeEvent(QCloseEvent* event)
{
    RunStep(lcCalendar(), "Unload", {}, [this] { Unload(); });
    QMainWindow::closeEvent(event);
}

void CalendarWindow::EndSession()
{
    handOver_.CloseUnattended();
    close();
}

void CalendarWindow::Unload()
{
    StoreWindowSize(windowSize_, {Width(), Height()});
}

void CalendarWindow::DayEdited(const EditorResult& result)
{
    if (commands_.dayEdited)
        RunStep(lcCalendar(), "DayEdited", {}, [&] { commands_.dayEdited(result); });
    if (result.outcome == EditorResult::Outcome::Unchanged || result.day.year() != grid_.ViewYear
        || result.day.month() != grid_.ViewMonth)
        return;
    // A stored day has its record, a deleted one none; the month is read
    // whole again once this window is back.
    const uint32_t bit = uint32_t(1) << result.day.day();
    if (result.outcome == EditorResult::Outcome::Stored)
        grid_.MarkedDays |= bit;
    else
        grid_.MarkedDays &= ~bit;
    dayGrid_->Invalidate();
}

void CalendarWindow::SetHighlightedDay(int day)
{
    grid_.HighlightedDay = int16_t(day);
    dayGrid_->Invalidate();
}

void CalendarWindow::SetAlarmTimerEnabled(bool enabled)
{
    if (!enabled)
        alarmTimer_->stop();
    else if (!alarmTimer_->isActive())
        alarmTimer_->start();
}

void CalendarWindow::setVisible(bool visible)
{
    // Shown again under the pointer that closed the editor with "DEL" or
    // "DONE": the rest of a triple-click would land on the grid as a
    // double-click and open another editor.
    if (visible && !isVisible() && testAttribute(Qt::WA_WState_ExplicitShowHide))
        pressGuard_->Arm();
    QMainWindow::setVisible(visible);
    if (visible)
        handOver_.CalendarShown();
}

void CalendarWindow::ShowDay(const QDate& day)
{
    ExtendYearRange();
    if (!day.isValid() || day.year() < yearSlider_->Min() || day.year() > yearSlider_->Max())
        return;
    hand_.CurrentDate = QDateTime(day, QTime(0, 0));
    TakeCurrentDate();
}

void CalendarWindow::OpenEditorAt(const QDate& day, std::optional<int> hour)
{
    SetAlarmTimerEnabled(false);
    try {
        SetWindowStateNormal();
        ShowDay(day);
    } catch (...) {
        SetAlarmTimerEnabled(true);
        throw;
    }
    grid_.HighlightedDay = 0;
    SetCalendarVisible(false);
    LoadEditorForAlarm({day, hour});
}

