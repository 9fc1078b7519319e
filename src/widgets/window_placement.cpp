#include "widgets/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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

std::optional<QSize> FrameWatch::Grown(const QWidget& window)
{
    const QSize extra = window.frameGeometry().size() - window.size();
    if (extra == extra_)
        return std::nullopt;
    const QSize grown = extra - extra_;
    extra_ = extra;
    return grown;
}
