#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cmath>
#include <functional>
#include <optional>

// A drawing surface whose picture persists: everything drawn goes into an
// image that is shown on every exposure and changes only when drawn on again.
// Drawing uses a user scale (Scale) and a print position (CurrentX, CurrentY)
// that each Print moves to the next line.
//
// An owner that sets render has the picture drawn from its own state: cleared
// and drawn again whenever it is out of date (Invalidate, a new size or pixel
// ratio) and about to be shown or read.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    enum class LineShape { Line, BoxFilled };

    explicit PictureBox(QWidget* parent = nullptr);

    // 0: no border; 1: the single sunken border around the picture.
    void SetBorderStyle(int style);

    QColor BackColor() const { return backColor_; }
    // Erases the picture to the new colour, so that it has one background.
    void SetBackColor(const QColor& color);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(const QColor& color) { foreColor_ = color; }
    QFont Font() const { return font_; }
    void SetFont(const QFont& font);

    double CurrentX() const { return currentX_; }
    double CurrentY() const { return currentY_; }
    void SetCurrentX(double x) { currentX_ = x; }
    void SetCurrentY(double y) { currentY_ = y; }

    // User coordinates: (x1, y1) is the top-left corner, (x2, y2) the
    // bottom-right corner of the picture. Without a call, one unit is a pixel.
    void Scale(double x1, double y1, double x2, double y2);

    // Fills the picture with BackColor; the print position goes to (0, 0).
    void Cls();
    // A line in ForeColor, or in color when given; BoxFilled fills the
    // rectangle with both corners included. Lines run along a row or a column.
    void Line(double x1, double y1, double x2, double y2,
              std::optional<QColor> color = std::nullopt, LineShape shape = LineShape::Line);
    // Draws text with its top-left corner at the print position, in ForeColor
    // on a transparent background, then moves to the start of the next line.
    void Print(const QString& text);
    double TextWidth(const QString& text) const;
    // The height of an empty text is one line.
    double TextHeight(const QString& text) const;

    // The picture of the area inside the border as shown, the inverted area
    // included, held at the window's device pixel ratio so that text is as
    // sharp as the rest of the window; its size in device pixels is the
    // area's size times that ratio.
    QImage Image() const;
    // The size of the area inside the border, in the widget's own pixels:
    // Image()'s size without making the picture.
    QSize PictureSize() const { return ImageSize(); }

    // Draws the picture from its owner's state; see the class comment.
    std::function<void(PictureBox&)> render;
    // The owner's state changed: render runs again before the next showing.
    void Invalidate();

    // A rectangle in user units, both corners included, shown with every
    // colour inverted (white for black, dark blue for light yellow); the
    // picture under it stays as drawn.
    void SetInvertedArea(std::optional<QRectF> area);
    // Pixel column and row of a user position, in the widget's own (logical)
    // pixels; every drawing uses this mapping, whatever the ratio.
    int PixelX(double x) const;
    int PixelY(double y) const;

    QSize sizeHint() const override { return {100, 100}; }

    // While the picture has the keyboard focus, a dotted rectangle is shown
    // just inside the area this returns, in user units. It is drawn over the
    // shown picture and never into Image().
    std::function<std::optional<QRectF>()> focusArea;

signals:
    // x and y in user units; button and shift as bit masks (1 left, 2 right,
    // 4 middle; 1 Shift, 2 Ctrl, 4 Alt).
    void MouseMove(int button, int shift, double x, double y);
    void Click();
    void DblClick();
    // A key pressed while the picture has the focus; shift as for MouseMove.
    void KeyDown(int key, int shift);
    // The window went to a screen with another device pixel ratio; the
    // picture now holds a scaled copy of what was drawn and wants drawing again.
    void RatioChange();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    int BorderWidth() const { return borderStyle_ == 0 ? 0 : 2; }
    // The user units across and down the picture.
    double ScaleWidth() const;
    double ScaleHeight() const;
    // The first device pixel of a logical pixel column or row; the next
    // one's first ends it.
    int ToDevice(int pixel) const { return int(std::floor(pixel * ratio_ + 0.5)); }
    QSize ImageSize() const;
    // Runs render when the picture is out of date.
    void Render() const;
    // Forgets the shown picture and asks for a paint, unless render runs.
    void PictureChanged();
    // The device pixels of a user rectangle, both corners included, clipped.
    QRect DeviceRect(const QRectF& area) const;
    // The image follows the widget's size and device pixel ratio at once, also
    // while the widget is hidden and its resize event is still pending.
    void FitImage() const;
    int Advance(const QString& line) const;
    // The font's line height and ascent, and the advances of the texts
    // measured, for the screen's density now.
    void KeepFontFiguresCurrent() const;
    // Sets the pixels of text drawn at `at` (its baseline) from a picture of
    // the text drawn once; false where that would not give the same pixels.
    bool StampText(const QString& text, const QPoint& at);
    void ReportMove(const QMouseEvent* event);
    void FillPixels(int x1, int y1, int x2, int y2, QRgb pen);
    void LinePixels(int x1, int y1, int x2, int y2, QRgb pen);
    // Inverts the colours of area, in device pixels of the picture, within
    // image, whose top left pixel is the picture's origin.
    static void InvertPixels(QImage& image, const QRect& area, const QPoint& origin);

    mutable QImage image_;
    std::optional<QRectF> invertedArea_;
    mutable bool stale_ = true;
    bool rendering_ = false;
    mutable QSize logicalSize_;
    mutable qreal ratio_ = 1;
    QColor backColor_;
    QColor foreColor_;
    QFont font_;
    // Widths of texts measured in this font at this resolution: the month
    // view measures the same few texts on every redraw.
    mutable QHash<QString, int> advances_;
    mutable int advancesDpi_ = 0;
    mutable int lineHeight_ = -1;
    struct Stamp {
        QImage image;
        QPoint offset;  // of its top left from the baseline's start
    };
    mutable QHash<QString, Stamp> stamps_;
    mutable int ascent_ = 0;
    int borderStyle_ = 0;
    double scaleLeft_ = 0;
    double scaleTop_ = 0;
    std::optional<double> scaleWidth_;   // unset: pixels
    std::optional<double> scaleHeight_;
    double currentX_ = 0;
    double currentY_ = 0;
    // Where the pointer gesture on this picture stands. A release clicks only
    // after a press here; the release after a double-click, or one whose
    // press was lost behind another window, ends the gesture without a Click.
    enum class Gesture { None, Pressed, DoubleClicked };
    Gesture gesture_ = Gesture::None;
    std::optional<QPoint> lastReported_;
};
