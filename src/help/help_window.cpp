#include "help/help_window.h"

#include "hosts/calendar_host.h"
#include "system/fonts.h"
#include "system/product.h"
#include "widgets/twips.h"
#include "widgets/window_placement.h"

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

constexpr double kClientWidth = 5835, kClientHeight = 6090;
// The rule's thickness in pixels, whatever the screen's resolution.
constexpr int kLineThickness = 2;

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, double left, double top, double width,
                  double height)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(TwipsRect(left, top, width, height));
    return label;
}

// A day editor is shown: an alarm opened one while this window was open.
bool DayEditorShown()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](const QWidget* window) { return window->isVisible() && window->inherits("SetDate"); });
}

}  // namespace

help* help::Load(CalendarHost& host)
{
    // One help window at a time: a second Help (possible once an alarm's
    // editor has given the calendar back) brings the open one forward.
    static QPointer<help> open;
    if (open && open->isVisible() && open->calendar_ && open->calendar_ == host.CalendarWidget()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new help(host);
    open = window;
    window->Centre();
    window->show();
    return window;
}

help::help(CalendarHost& host)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , host_(host)
    , calendar_(host.CalendarWidget())
{
    setObjectName("help");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(kProductTitle) + QStringLiteral("  -  Help"));
    setFixedSize(TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight));

    setFont(NamedFont("MS Sans Serif", 8.25, false));

    label1_ = MakeLabel(this, "Label1", "To add an appointment : Double - Click on the day.", 240, 120, 3735, 255);
    label2_ = MakeLabel(this, "Label2", "To change the year       : Use the bottom scroll bar.", 240, 480, 3735, 255);
    label3_ = MakeLabel(this, "Label3", "To change the month    : Use the side scroll bar.", 240, 840, 3855, 255);
    label14_ =
        MakeLabel(this, "Label14", "To get current date       : Double - Click on TODAY  ", 240, 1200, 4575, 255);

    line1_ = new QFrame(this);
    line1_->setObjectName("Line1");
    line1_->setFrameStyle(QFrame::NoFrame);
    line1_->setAutoFillBackground(true);
    QPalette rule = line1_->palette();
    rule.setColor(QPalette::Window, Qt::black);
    line1_->setPalette(rule);
    const int left = TwipsToPixels(120);
    line1_->setGeometry(left, TwipsToPixels(1800) - kLineThickness / 2, TwipsToPixels(5760) - left, kLineThickness);

    ssCommand1_ = new QPushButton(QStringLiteral("EXIT"), this);
    ssCommand1_->setObjectName("SSCommand1");
    ssCommand1_->setFont(NamedFont("Arial", 7.5, true));
    ssCommand1_->setGeometry(TwipsRect(2040, 5640, 1815, 375));
    connect(ssCommand1_, &QPushButton::clicked, this, &QWidget::close);
}

void help::Centre()
{
    CentreOnScreenOf(*this, host_.CalendarWidget());
}

void help::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FollowFrame();
}

void help::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    FollowFrame();
}

void help::FollowFrame()
{
    // The outer size centred must include the frame; a drag by the user
    // stays where it was put.
    if (frame_.Grown(*this))
        Centre();
}

void help::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The calendar stays hidden behind an open editor, whose closing brings
    // it back.
    if (!DayEditorShown())
        host_.SetCalendarVisible(true);
}
