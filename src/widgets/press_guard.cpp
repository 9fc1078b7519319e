/*
 * Swallows any press or double-click on the watched widget that comes within one double-click
 * interval of Arm, and then every release until the one that leaves no button held.
 */
#include "widgets/press_guard.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

PressGuard::PressGuard(QWidget& watched)
    : QObject(&watched)
{
    watched.installEventFilter(this);
}

void PressGuard::Arm()
{
    armedAt_.start();
    ignoringRelease_ = false;
}

bool PressGuard::eventFilter(QObject*, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonRelease) {
        const bool ignore = ignoringRelease_;
        // The flag is read before it is cleared, so the last release of a swallowed press is
        // swallowed too.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            ignoringRelease_ = false;
        return ignore;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        return false;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (armedAt_.isValid() && armedAt_.elapsed() < interval) {
        ignoringRelease_ = true;
        return true;
    }
    return false;
}
