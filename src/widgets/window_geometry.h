#pragma once

#include "widgets/window_placement.h"

#include <QPointer>
#include <QSizeF>
#include <Qt>

#include <functional>

class QWidget;

// Where a top-level window stands and how big it is, once the window
// system's frame is known. The frame comes only after the window is shown
// and may change at any redecoration, so a centring and a size in twips
// that were worked out without it are worked out again when it comes; a
// move by the user leaves them alone.
//
// The window calls FollowFrame from its showEvent and moveEvent, and
// CountResize from its resizeEvent.
class WindowGeometry {
public:
    // layout runs at once for a size set while the window gets no resize
    // event (hidden).
    explicit WindowGeometry(QWidget& window, std::function<void()> layout = {});

    // Outer size in twips (frame, menu bar and client area) along an axis. A
    // size set reads back exactly as set while the window keeps it.
    float OuterSize(Qt::Orientation axis) const;
    void SetOuterSize(Qt::Orientation axis, float twips);
    void CountResize() { ++resizeEvents_; }

    // Puts the window in the middle of its own screen for an outer size in
    // twips; a frame still unknown is added once, when it comes, and the
    // window is centred again.
    void CentreOuterSize(const QSizeF& twips);
    // Centres the outer frame as it is on the screen that owner is on, and
    // again whenever the frame changes.
    void CentreOnScreenOf(QWidget* owner);
    // Moves the window, frame included, wholly into the screen's available
    // area where it would reach past it.
    void KeepOnScreen();

    // Raises what layout raises, once the window is in place.
    void FollowFrame();

private:
    // What the last SetOuterSize did along its axis: the size set in twips
    // and the outer size in pixels it gave, so that reading the size back
    // returns exactly what was set, and the client size it asked for with
    // the window-system frame known then (only once shown).
    struct AxisSize {
        float twips = 0;
        int outerPixels = -1;
        int clientSet = -1;
    };
    AxisSize& SizeAlong(Qt::Orientation axis) { return axis == Qt::Horizontal ? width_ : height_; }
    const AxisSize& SizeAlong(Qt::Orientation axis) const { return axis == Qt::Horizontal ? width_ : height_; }
    void CentreAgain();
    // A size set before the frame was known counted no frame; set again, it
    // gets the outer size it asked for instead of growing by the frame at
    // every run. A size the user chose since is left alone.
    void RefitSizes();

    QWidget& window_;
    std::function<void()> layout_;
    AxisSize width_;
    AxisSize height_;
    FrameWatch frame_;
    // How the window was last centred: by an outer size in twips, or on its
    // owner's screen with the frame as it is.
    enum class Centring { None, OuterSize, OnOwner };
    Centring centring_ = Centring::None;
    QPointer<QWidget> owner_;
    // The outer size the last centring used, in twips; while the frame was
    // still unknown it was left out, and FollowFrame centres again with it.
    QSizeF centredSize_;
    bool centreLacksFrame_ = false;
    int resizeEvents_ = 0;
};
