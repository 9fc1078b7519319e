/*
 * Geometry helpers for placing top-level windows: CentredCorner and CornerInside compute corners,
 * CentreOnScreenOf and PlaceBelow choose a screen through ScreenFor and move the window, and
 * FrameWatch remembers the frame thickness last seen.
 */
#include "widgets/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

QPoint CentredCorner(const QRect& area, const QSizeF& outer)
{
    return area.topLeft()
        + QPoint(int(std::lround((area.width() - outer.width()) / 2.0)),
                 int(std::lround((area.height() - outer.height()) / 2.0)));
}

QScreen* ScreenFor(const QWidget* owner)
{
    return owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
}

void CentreOnScreenOf(QWidget& window, const QWidget* owner)
{
    if (const QScreen* screen = ScreenFor(owner))
        window.move(CentredCorner(screen->geometry(), window.frameGeometry().size()));
}

QPoint CornerInside(const QRect& area, const QRect& outer)
{
    // min pulls the corner back so the far edge fits, then max keeps the near edge inside: area
    // 0..1919, left 1800, width 300 gives min(1800, 1620) = 1620.
    return {std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())),
            std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()))};
}

void PlaceBelow(QWidget& window, const QWidget* owner)
{
    if (!owner)
        return;
    QRect outer = window.frameGeometry();
    outer.moveTopLeft(owner->frameGeometry().bottomLeft() + QPoint(0, owner->fontMetrics().height() / 2));
    if (const QScreen* screen = ScreenFor(owner))
        outer.moveTopLeft(CornerInside(screen->availableGeometry(), outer));
    window.move(outer.topLeft());
}

std::optional<QSize> FrameWatch::Grown(const QWidget& window)
{
    // extra_ starts at zero, so the first call after the window is shown reports the whole frame;
    // a thinner frame gives a negative size.
    const QSize extra = window.frameGeometry().size() - window.size();
    if (extra == extra_)
        return std::nullopt;
    const QSize grown = extra - extra_;
    extra_ = extra;
    return grown;
}
