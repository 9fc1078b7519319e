/*
 * Builds a fixed-size help window from positions given in twips: four left-aligned labels, a black
 * two-pixel rule and an EXIT button that closes it. Load keeps the window in a static guarded
 * pointer and raises it instead of building another while it is shown over the same calendar
 * widget. The window deletes itself on close. After each show and move, its WindowGeometry is
 * asked to follow the frame. Closing puts the calendar back in view unless the host reports an
 * editor shown.
 */
#include "help/help_window.h"

#include "system/fonts.h"
#include "system/product.h"
#include "widgets/twips.h"
#include "widgets/window_geometry.h"
#include "window_contracts/calendar_host.h"

#include <QApplication>
#include <QPointer>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The client area in twips, turned into pixels by TwipsToPixels for setFixedSize.
constexpr double kClientWidth = 5835, kClientHeight = 6090;
// The rule's thickness in pixels, whatever the screen's resolution.
constexpr int kLineThickness = 2;

// Position and size are in twips; top-left alignment starts the text at the given corner whatever
// the label's height.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, double left, double top, double width,
                  double height)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(TwipsRect(left, top, width, height));
    return label;
}

}  // namespace

HelpWindow* HelpWindow::Load(CalendarHost& host)
{
    // One help window at a time: a second Help (possible once an alarm's
    // editor has given the calendar back) brings the open one forward.
    static QPointer<HelpWindow> open;
    // The guarded pointer goes null once the window deletes itself, and calendar_ goes null if its
    // calendar is destroyed, so a deleted or hidden window, or one opened over another calendar,
    // is never reused.
    if (open && open->isVisible() && open->calendar_ && open->calendar_ == host.CalendarWidget()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new HelpWindow(host);
    // The new window takes the static slot, so only it can be raised by a later call.
    open = window;
    // The outer size centred must include the frame, which comes once shown.
    window->geometry_.CentreOnScreenOf(host.CalendarWidget());
    window->show();
    return window;
}

HelpWindow::HelpWindow(CalendarHost& host)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , host_(host)
    , calendar_(host.CalendarWidget())
    , geometry_(*this)
{
    setObjectName("HelpWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(kProductTitle) + QStringLiteral("  -  Help"));
    setFixedSize(TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight));

    setFont(NamedFont("MS Sans Serif", 8.25, false));

    addNoteLine_ = MakeLabel(this, "AddNoteLine", "To add an appointment : Double - Click on the day.", 240, 120, 3735, 255);
    yearLine_ = MakeLabel(this, "YearLine", "To change the year       : Use the bottom scroll bar.", 240, 480, 3735, 255);
    monthLine_ = MakeLabel(this, "MonthLine", "To change the month    : Use the side scroll bar.", 240, 840, 3855, 255);
    todayLine_ =
        MakeLabel(this, "TodayLine", "To get current date       : Double - Click on TODAY  ", 240, 1200, 4575, 255);

    rule_ = new QFrame(this);
    rule_->setObjectName("Rule");
    rule_->setFrameStyle(QFrame::NoFrame);
    rule_->setAutoFillBackground(true);
    QPalette rule = rule_->palette();
    rule.setColor(QPalette::Window, Qt::black);
    rule_->setPalette(rule);
    const int left = TwipsToPixels(120);
    // The top sits half the thickness above 1800 twips so the line is centred there: with 2 pixels
    // it starts one pixel higher, running from 120 to 5760 twips.
    rule_->setGeometry(left, TwipsToPixels(1800) - kLineThickness / 2, TwipsToPixels(5760) - left, kLineThickness);

    exitButton_ = new QPushButton(QStringLiteral("EXIT"), this);
    exitButton_->setObjectName("ExitButton");
    exitButton_->setFont(NamedFont("Arial", 7.5, true));
    exitButton_->setGeometry(TwipsRect(2040, 5640, 1815, 375));
    connect(exitButton_, &QPushButton::clicked, this, &QWidget::close);
}

void HelpWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Called after the base handler on show and on move, so geometry_ is updated once the frame
    // exists and after every move.
    geometry_.FollowFrame();
}

void HelpWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    geometry_.FollowFrame();
}

void HelpWindow::closeEvent(QCloseEvent* event)
{
    // The base handler accepts the close, and WA_DeleteOnClose then deletes the window.
    QWidget::closeEvent(event);
    // The calendar stays hidden behind an open editor, whose closing brings
    // it back.
    if (!host_.IsEditorShown())
        host_.SetCalendarVisible(true);
}
