#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <optional>

class QScreen;
class QWidget;

// The top-left corner that puts an outer size, in pixels, in the middle of
// area; a half pixel rounds away from the area's corner. A screen smaller
// than the window gives a corner before the area's, kept as it is.
QPoint CentredCorner(const QRect& area, const QSizeF& outer);

// The screen a window opened from owner belongs on: the owner's, else the
// primary screen; null when there is none.
QScreen* ScreenFor(const QWidget* owner);

// Moves window so that its outer frame is centred on the whole screen that
// owner is on.
void CentreOnScreenOf(QWidget& window, const QWidget* owner);

// The top-left corner nearest to outer's own that keeps outer inside area;
// an outer larger than area keeps to the area's top and left.
QPoint CornerInside(const QRect& area, const QRect& outer);

// Moves window just below owner's outer frame, kept inside the working area
// of owner's screen: a small tool window that the desktop does not place
// would otherwise open in a corner, far from the window it belongs to.
void PlaceBelow(QWidget& window, const QWidget* owner);

// The window system's frame around a window's client area is known only
// once the window is shown, and may change whenever the window manager
// decorates it afresh; a place worked out from the outer size must then be
// worked out again. A move by the user leaves the frame as it was.
class FrameWatch {
public:
    // How much the frame has grown since it was last seen; nothing when it
    // is unchanged.
    std::optional<QSize> Grown(const QWidget& window);

private:
    QSize extra_{0, 0};
};
