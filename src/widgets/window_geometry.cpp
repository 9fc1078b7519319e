/*
 * Keeps a window's outer size in twips and its centring true as the window-system frame becomes
 * known or changes. SetOuterSize subtracts the frame seen now to get a client size and remembers
 * what it set; FollowFrame asks FrameWatch how the frame grew, then centres again, keeps the
 * window on its screen and refits sizes set while the frame counted nothing.
 */
#include "widgets/window_geometry.h"

#include "widgets/twips.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

int Along(Qt::Orientation axis, const QSize& size)
{
    return axis == Qt::Horizontal ? size.width() : size.height();
}

}  // namespace

WindowGeometry::WindowGeometry(QWidget& window, std::function<void()> layout)
    : window_(window)
    , layout_(std::move(layout))
{
}

float WindowGeometry::OuterSize(Qt::Orientation axis) const
{
    const AxisSize& set = SizeAlong(axis);
    const int pixels = Along(axis, window_.frameGeometry().size());
    // While the outer pixels still equal what SetOuterSize produced, the exact twips set are
    // returned; after a user resize the current pixels are converted.
    return pixels == set.outerPixels ? set.twips : float(PixelsToTwips(pixels));
}

void WindowGeometry::SetOuterSize(Qt::Orientation axis, float twips)
{
    AxisSize& set = SizeAlong(axis);
    const QSize client = window_.size();
    const int frame = Along(axis, window_.frameGeometry().size()) - Along(axis, client);
    const int before = resizeEvents_;
    set.twips = twips;
    set.outerPixels = TwipsToPixels(twips);
    // At least one pixel of client area: at 96 DPI, 4320 twips give 288 outer pixels, and an
    // 8-pixel frame leaves a client of 280.
    set.clientSet = std::max(1, set.outerPixels - frame);
    if (set.clientSet == Along(axis, client))
        return;
    window_.resize(axis == Qt::Horizontal ? QSize(set.clientSet, client.height())
                                          : QSize(client.width(), set.clientSet));
    // A hidden window gets its resize event only when shown; the layout is
    // wanted now.
    if (resizeEvents_ == before && layout_)
        layout_();
}

void WindowGeometry::CentreOuterSize(const QSizeF& twips)
{
    centring_ = Centring::OuterSize;
    centredSize_ = twips;
    // Frame and client sizes are equal only while the window system has added no frame, as before
    // the window is shown.
    centreLacksFrame_ = window_.frameGeometry().size() == window_.size();
    CentreAgain();
}

void WindowGeometry::CentreOnScreenOf(QWidget* owner)
{
    centring_ = Centring::OnOwner;
    owner_ = owner;
    ::CentreOnScreenOf(window_, owner);
}

void WindowGeometry::CentreAgain()
{
    const QScreen* shown = window_.screen();
    if (!shown)
        return;
    // centredSize_ is in twips; multiplying by PixelsPerTwip gives the pixels CentredCorner needs.
    window_.move(CentredCorner(shown->geometry(), centredSize_ * PixelsPerTwip()));
}

void WindowGeometry::KeepOnScreen()
{
    const QScreen* shown = window_.screen();
    if (!shown)
        return;
    const QPoint corner = CornerInside(shown->availableGeometry(), window_.frameGeometry());
    if (corner != window_.frameGeometry().topLeft())
        window_.move(corner);
}

void WindowGeometry::FollowFrame()
{
    const std::optional<QSize> grown = frame_.Grown(window_);
    if (!grown)
        return;
    // Centring on the owner uses the actual frame, so it is simply done again; keeping on screen
    // and refitting are skipped on this path.
    if (centring_ == Centring::OnOwner) {
        ::CentreOnScreenOf(window_, owner_);
        return;
    }
    // A centring done before the frame was known left it out of the size;
    // the window belongs where the whole outer size is centred.
    if (centring_ == Centring::OuterSize && centreLacksFrame_ && !grown->isEmpty()) {
        centreLacksFrame_ = false;
        centredSize_ += QSizeF(PixelsToTwips(grown->width()), PixelsToTwips(grown->height()));
        CentreAgain();
    }
    KeepOnScreen();
    RefitSizes();
}

void WindowGeometry::RefitSizes()
{
    for (const Qt::Orientation axis : {Qt::Horizontal, Qt::Vertical}) {
        const AxisSize& set = SizeAlong(axis);
        // Refits only an axis whose client size is still the one set, so no user resize
        // intervened, but whose outer size no longer matches, meaning the frame changed.
        if (Along(axis, window_.size()) == set.clientSet
            && Along(axis, window_.frameGeometry().size()) != set.outerPixels)
            SetOuterSize(axis, set.twips);
    }
}
