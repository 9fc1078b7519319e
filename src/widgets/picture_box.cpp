#include "widgets/picture_box.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

namespace {

// Keeps far-away user positions from overflowing int pixel arithmetic.
int ClampedPixel(double value)
{
    return int(std::clamp(std::floor(value + 0.5), -1.0e6, 1.0e6));
}

int ButtonMask(Qt::MouseButtons buttons)
{
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0)
         | (buttons & Qt::MiddleButton ? 4 : 0);
}

int ShiftMask(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0)
         | (modifiers & Qt::AltModifier ? 4 : 0);
}

}  // namespace

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent)
    , backColor_(palette().color(QPalette::Button))
    , foreColor_(palette().color(QPalette::ButtonText))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetFont(QWidget::font());
    FitImage();
}

void PictureBox::SetBorderStyle(int style)
{
    borderStyle_ = style;
    FitImage();
    update();
}

void PictureBox::SetBackColor(const QColor& color)
{
    backColor_ = color;
    Cls();
}

void PictureBox::SetFont(const QFont& font)
{
    font_ = font;
    // Text is drawn without smoothing: plain pixels keep an inverted area an
    // exact colour swap.
    font_.setStyleStrategy(QFont::NoAntialias);
    // Measured again at the next use: a month's redraw measures its texts
    // a hundred times over, and metrics are dear to build.
    advances_.clear();
    stamps_.clear();
    lineHeight_ = -1;
}

void PictureBox::KeepFontFiguresCurrent() const
{
    if (advancesDpi_ == logicalDpiX() && lineHeight_ >= 0)
        return;
    advances_.clear();
    stamps_.clear();
    advancesDpi_ = logicalDpiX();
    const QFontMetrics metrics(font_, this);
    lineHeight_ = metrics.height();
    ascent_ = metrics.ascent();
}

int PictureBox::Advance(const QString& line) const
{
    KeepFontFiguresCurrent();
    auto found = advances_.constFind(line);
    if (found == advances_.constEnd()) {
        if (advances_.size() > 1000)
            advances_.clear();
        found = advances_.insert(line, QFontMetrics(font_, this).horizontalAdvance(line));
    }
    return *found;
}

void PictureBox::Scale(double x1, double y1, double x2, double y2)
{
    scaleLeft_ = x1;
    scaleTop_ = y1;
    scaleWidth_ = x2 - x1;
    scaleHeight_ = y2 - y1;
}

double PictureBox::ScaleWidth() const
{
    FitImage();
    return scaleWidth_.value_or(double(logicalSize_.width()));
}

double PictureBox::ScaleHeight() const
{
    FitImage();
    return scaleHeight_.value_or(double(logicalSize_.height()));
}

int PictureBox::PixelX(double x) const
{
    // The scale is the render's: drawn first, it is set.
    Render();
    const double width = ScaleWidth();
    if (width == 0)
        return 0;
    return ClampedPixel((x - scaleLeft_) * logicalSize_.width() / width);
}

int PictureBox::PixelY(double y) const
{
    // The scale is the render's: drawn first, it is set.
    Render();
    const double height = ScaleHeight();
    if (height == 0)
        return 0;
    return ClampedPixel((y - scaleTop_) * logicalSize_.height() / height);
}

void PictureBox::Invalidate()
{
    stale_ = true;
    update();
}

void PictureBox::SetInvertedArea(std::optional<QRectF> area)
{
    if (area == invertedArea_)
        return;
    invertedArea_ = area;
    PictureChanged();
}

void PictureBox::Render() const
{
    FitImage();
    if (!stale_ || !render)
        return;
    stale_ = false;
    // The picture is a cache of the owner's state; drawing it again is no
    // change a reader of this const box could see.
    auto& self = const_cast<PictureBox&>(*this);
    // Drawn from paintEvent: an update requested there would only paint the
    // same picture again.
    self.rendering_ = true;
    self.Cls();
    render(self);
    self.rendering_ = false;
}

void PictureBox::PictureChanged()
{
    if (!rendering_)
        update();
}

void PictureBox::Cls()
{
    FitImage();
    image_.fill(backColor_);
    currentX_ = 0;
    currentY_ = 0;
    PictureChanged();
}

void PictureBox::Line(double x1, double y1, double x2, double y2, std::optional<QColor> color,
                      LineShape shape)
{
    FitImage();
    if (image_.isNull())
        return;
    const QRgb pen = color.value_or(foreColor_).rgb();
    const int px1 = PixelX(x1), py1 = PixelY(y1), px2 = PixelX(x2), py2 = PixelY(y2);
    switch (shape) {
    case LineShape::Line:
        LinePixels(px1, py1, px2, py2, pen);
        break;
    case LineShape::BoxFilled:
        FillPixels(px1, py1, px2, py2, pen);
        break;
    }
    currentX_ = x2;
    currentY_ = y2;
    PictureChanged();
}

void PictureBox::Print(const QString& text)
{
    FitImage();
    if (!image_.isNull() && !text.isEmpty()) {
        KeepFontFiguresCurrent();
        const QPoint at(PixelX(currentX_), PixelY(currentY_) + ascent_);
        if (!StampText(text, at)) {
            QPainter painter(&image_);
            painter.setFont(font_);
            painter.setPen(foreColor_);
            painter.drawText(at, text);
        }
        PictureChanged();
    }
    currentY_ += TextHeight(text);
    currentX_ = scaleLeft_;
}

bool PictureBox::StampText(const QString& text, const QPoint& at)
{
    // A whole number of device pixels per pixel keeps a stamp's glyphs on
    // the very pixels that drawing the text there would set.
    const int ratio = int(ratio_);
    if (ratio != ratio_ || ratio < 1)
        return false;
    const QString key = text + QChar(0) + QString::number(foreColor_.rgba(), 16);
    auto found = stamps_.constFind(key);
    if (found == stamps_.constEnd()) {
        if (stamps_.size() > 200)
            stamps_.clear();
        const QFontMetrics metrics(font_, this);
        const QRect box = metrics.boundingRect(text).united(QRect(0, -ascent_, Advance(text), lineHeight_)).adjusted(-4, -4, 4, 4);
        Stamp stamp{QImage(box.size() * ratio, QImage::Format_ARGB32_Premultiplied), box.topLeft()};
        stamp.image.setDevicePixelRatio(ratio);
        stamp.image.fill(Qt::transparent);
        QPainter painter(&stamp.image);
        painter.setFont(font_);
        painter.setPen(foreColor_);
        painter.drawText(-box.topLeft(), text);
        painter.end();
        found = stamps_.insert(key, stamp);
    }
    const QImage& image = found->image;
    const QPoint origin = (at + found->offset) * ratio;
    for (int y = 0; y < image.height(); ++y) {
        const int row = origin.y() + y;
        if (row < 0 || row >= image_.height())
            continue;
        const auto* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(image_.scanLine(row));
        for (int x = 0; x < image.width(); ++x) {
            const int column = origin.x() + x;
            // Glyphs drawn without smoothing set a pixel wholly or not at all.
            if (qAlpha(from[x]) != 0 && column >= 0 && column < image_.width())
                to[column] = from[x] | 0xff000000u;
        }
    }
    return true;
}

double PictureBox::TextWidth(const QString& text) const
{
    FitImage();
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, Advance(line));
    return widest * ScaleWidth() / std::max(1, logicalSize_.width());
}

double PictureBox::TextHeight(const QString& text) const
{
    FitImage();
    KeepFontFiguresCurrent();
    const auto lines = text.count('\n') + 1;
    return double(lines * lineHeight_) * ScaleHeight() / std::max(1, logicalSize_.height());
}

void PictureBox::FillPixels(int x1, int y1, int x2, int y2, QRgb pen)
{
    const int left = std::max(0, std::min(x1, x2));
    const int right = std::min(logicalSize_.width() - 1, std::max(x1, x2));
    const int top = std::max(0, std::min(y1, y2));
    const int bottom = std::min(logicalSize_.height() - 1, std::max(y1, y2));
    if (left > right || top > bottom)
        return;
    // Whole logical pixels, so that a line or a box covers the same place at
    // every ratio, and an inverted area from line to line takes the lines.
    const int deviceLeft = ToDevice(left), deviceRight = std::min(image_.width(), ToDevice(right + 1)) - 1;
    const int deviceTop = ToDevice(top), deviceBottom = std::min(image_.height(), ToDevice(bottom + 1)) - 1;
    for (int y = deviceTop; y <= deviceBottom; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
        std::fill(row + deviceLeft, row + deviceRight + 1, pen | 0xff000000u);
    }
}

QRect PictureBox::DeviceRect(const QRectF& area) const
{
    const int x1 = PixelX(area.left()), x2 = PixelX(area.right());
    const int y1 = PixelY(area.top()), y2 = PixelY(area.bottom());
    const int left = std::max(0, std::min(x1, x2));
    const int right = std::min(logicalSize_.width() - 1, std::max(x1, x2));
    const int top = std::max(0, std::min(y1, y2));
    const int bottom = std::min(logicalSize_.height() - 1, std::max(y1, y2));
    if (left > right || top > bottom)
        return {};
    return QRect(QPoint(ToDevice(left), ToDevice(top)),
                 QPoint(std::min(image_.width(), ToDevice(right + 1)) - 1,
                        std::min(image_.height(), ToDevice(bottom + 1)) - 1));
}

void PictureBox::LinePixels(int x1, int y1, int x2, int y2, QRgb pen)
{
    // Only the grid's straight lines are ever drawn; a slanted one would need
    // a stepping of its own.
    Q_ASSERT(x1 == x2 || y1 == y2);
    FillPixels(x1, y1, x2, y2, pen);
}

QSize PictureBox::ImageSize() const
{
    const int border = BorderWidth();
    return QSize(std::max(0, width() - 2 * border), std::max(0, height() - 2 * border));
}

QImage PictureBox::Image() const
{
    Render();
    if (!invertedArea_)
        return image_;
    QImage shown = image_.copy();
    InvertPixels(shown, DeviceRect(*invertedArea_), QPoint(0, 0));
    return shown;
}

void PictureBox::InvertPixels(QImage& image, const QRect& area, const QPoint& origin)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y - origin.y()));
        for (int x = area.left(); x <= area.right(); ++x)
            row[x - origin.x()] ^= 0x00ffffffu;
    }
}

void PictureBox::FitImage() const
{
    const QSize size = ImageSize();
    const qreal ratio = devicePixelRatioF();
    if (size == logicalSize_ && ratio == ratio_ && !image_.isNull())
        return;
    if (ratio != ratio_)
        stamps_.clear();
    ratio_ = ratio;
    const QSize device(ToDevice(size.width()), ToDevice(size.height()));
    QImage fitted(device, QImage::Format_RGB32);
    fitted.setDevicePixelRatio(ratio);
    const int dotsPerMeterX = qRound(logicalDpiX() / 0.0254);
    const int dotsPerMeterY = qRound(logicalDpiY() / 0.0254);
    fitted.setDotsPerMeterX(dotsPerMeterX);
    fitted.setDotsPerMeterY(dotsPerMeterY);
    if (!fitted.isNull()) {
        fitted.fill(backColor_);
        if (!image_.isNull()) {
            // The kept part of the picture at its old place; after a change of
            // ratio it is scaled until its owner draws it again.
            QPainter painter(&fitted);
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(logicalSize_)), image_);
        }
    }
    image_ = fitted;
    logicalSize_ = size;
    stale_ = true;
}

void PictureBox::paintEvent(QPaintEvent*)
{
    Render();
    QPainter painter(this);
    const int border = BorderWidth();
    if (border > 0)
        qDrawWinPanel(&painter, rect(), palette(), true);
    painter.drawImage(border, border, image_);
    // Only the inverted area is copied to be shown inverted: a copy of the
    // whole picture would be kept or made again for a day's highlight.
    if (invertedArea_) {
        const QRect area = DeviceRect(*invertedArea_);
        if (!area.isEmpty()) {
            QImage part = image_.copy(area);
            InvertPixels(part, area, area.topLeft());
            painter.drawImage(QPointF(border + area.x() / ratio_, border + area.y() / ratio_), part);
        }
    }
    if (hasFocus() && focusArea) {
        if (const std::optional<QRectF> area = focusArea()) {
            // XOR with white keeps the dots visible on a highlighted cell and
            // on a plain one alike.
            const QRect cell(QPoint(PixelX(area->left()), PixelY(area->top())),
                             QPoint(PixelX(area->right()), PixelY(area->bottom())));
            painter.translate(border, border);
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(cell.adjusted(3, 3, -4, -4));
        }
    }
}

void PictureBox::keyPressEvent(QKeyEvent* event)
{
    emit KeyDown(event->key(), ShiftMask(event->modifiers()));
}

void PictureBox::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void PictureBox::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void PictureBox::resizeEvent(QResizeEvent*)
{
    FitImage();
}

void PictureBox::ReportMove(const QMouseEvent* event)
{
    // The scale is the render's: drawn first, it is set.
    Render();
    const QPoint pixel = event->position().toPoint() - QPoint(BorderWidth(), BorderWidth());
    lastReported_ = pixel;
    const double x = scaleLeft_ + pixel.x() * ScaleWidth() / std::max(1, logicalSize_.width());
    const double y = scaleTop_ + pixel.y() * ScaleHeight() / std::max(1, logicalSize_.height());
    emit MouseMove(ButtonMask(event->buttons()), ShiftMask(event->modifiers()), x, y);
}

void PictureBox::mouseMoveEvent(QMouseEvent* event)
{
    ReportMove(event);
}

void PictureBox::mousePressEvent(QMouseEvent* event)
{
    // A new press begins a new gesture, even when the release that should
    // have ended the last one went to another window.
    gesture_ = Gesture::Pressed;
    // A press where no move was reported (touch, or a synthetic click) still
    // tells the listeners where it happened, as the pointer's arrival would.
    const QPoint pixel = event->position().toPoint() - QPoint(BorderWidth(), BorderWidth());
    if (!lastReported_ || *lastReported_ != pixel)
        ReportMove(event);
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    const bool pressedHere = gesture_ == Gesture::Pressed;
    gesture_ = Gesture::None;
    if (pressedHere && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    gesture_ = Gesture::DoubleClicked;
    emit DblClick();
}

bool PictureBox::event(QEvent* event)
{
    // Moved to a screen with another device pixel ratio: the picture follows
    // now, and the owner hears of it to draw it again at the new sharpness.
    if (event->type() == QEvent::ScreenChangeInternal && devicePixelRatioF() != ratio_) {
        FitImage();
        update();
        emit RatioChange();
    }
    return QWidget::event(event);
}

void PictureBox::hideEvent(QHideEvent* event)
{
    // The double-click's handler may hide the window; the release that comes
    // once it is back belongs to no gesture of this picture.
    gesture_ = Gesture::None;
    QWidget::hideEvent(event);
}
