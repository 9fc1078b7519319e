/*
 * Drawn receives each drawing's MarksRead. A busy failure arms a single-shot 250 ms timer, and
 * Retry redraws through RunStep. That draw reports to Drawn again, so retries continue until the
 * marks are complete.
 */
#include "calendar/marks_retry.h"

#include "calendar/calendar_log.h"
#include "calendar/month_view.h"
#include "db/run_step.h"

#include <QWidget>

#include <utility>

MarksRetry::MarksRetry(QWidget& window, std::function<void()> redraw)
    : window_(window)
    , redraw_(std::move(redraw))
{
    timer_.setSingleShot(true);
    timer_.setInterval(250);
    connect(&timer_, &QTimer::timeout, this, &MarksRetry::Retry);
}

void MarksRetry::Drawn(const MarksRead& read)
{
    if (read.complete) {
        missing_ = false;
        timer_.stop();
        return;
    }
    // The warning is logged only on the change from complete to missing.
    if (!missing_)
        qCWarning(lcCalendar).noquote() << "the month is drawn without its marks:" << read.reason;
    missing_ = true;
    if (read.busy)
        timer_.start();
}

void MarksRetry::Retry()
{
    // Hidden, the window is drawn afresh when it is shown again.
    if (!window_.isVisible() || window_.isMinimized()) {
        // The timer is restarted while hidden, so the retry waits until the window is shown.
        timer_.start();
        return;
    }
    RunStep(lcCalendar(), "RedrawMonthView", {}, redraw_);
}
