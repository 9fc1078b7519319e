/*
 * Tests PictureBox, a drawable picture with a user coordinate scale. Lines, filled boxes and
 * printed text go into an image read back by Image(), and PixelX and PixelY map user units to
 * pixels. An inverted area is overlaid without changing what was drawn. A render callback lets the
 * owner redraw the picture from its own state when it is invalidated or resized, and the mouse
 * handlers report positions in user units and emit Click and DblClick. The helpers compare colours
 * with alpha masked off and find the bounding box of the pixels that differ from the background.
 */
#include "widgets/picture_box.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The grid's background; inverted it becomes (0, 0, 63), which the inverted-area test expects.
const QColor kLightYellow(255, 255, 192);
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

QRgb Pixel(const PictureBox& box, int x, int y)
{
    // Alpha is masked off so colours compare the same whatever the image's format.
    return box.Image().pixel(x, y) & 0x00ffffffu;
}

QRgb Rgb(const QColor& color)
{
    return color.rgb() & 0x00ffffffu;
}

// A box of the grid's kind: light yellow, black pen, 7 x 6 units.
void MakeGrid(PictureBox& box, int width, int height)
{
    box.resize(width, height);
    box.SetForeColor(kBlack);
    box.SetBackColor(kLightYellow);
    // Scale names the left-top and right-bottom user corners, so a 140 x 120 box maps one unit to
    // 20 pixels each way.
    box.Scale(0, 0, 7, 6);
}

QRect InkBounds(const QImage& image, const QRect& area, QRgb background)
{
    // Grows by one-pixel rectangles, so it stays an empty QRect when every pixel in the area has
    // the background colour.
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0x00ffffffu) != background)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

}  // namespace

class TestPictureBox : public QObject {
    Q_OBJECT
private slots:
    void linesUseOneMappingForEveryDrawing_data();
    void linesUseOneMappingForEveryDrawing();
    void invertedAreaSwapsColoursAndLeavesThePicture();
    void copyPenBoxIncludesBothCorners();
    void renderDrawsThePictureFromItsOwnersState();
    void printPlacesTextAndMovesToNextLine();
    void printDrawsPlainTextOnTheBackground();
    void textMetricsAreInUserUnits();
    void clsAndResizeKeepThePictureRules();
    void borderIsOutsideThePicture();
    void windowShowsThePictureAsImageGivesIt_data();
    void windowShowsThePictureAsImageGivesIt();
    void mouseReportsUserUnitsAndClickBeforeDoubleClick();
    void everyPressStartsAFreshGesture_data();
    void everyPressStartsAFreshGesture();
};

void TestPictureBox::linesUseOneMappingForEveryDrawing_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Widths and heights that are and are not multiples of 7 and 6, down to about one pixel a
    // cell, test the rounding of the mapping.
    QTest::newRow("design grid") << 393 << 225;
    QTest::newRow("narrow") << 143 << 101;
    QTest::newRow("exact multiple") << 392 << 222;
    QTest::newRow("tiny") << 9 << 8;
}

// Grid lines and inverted areas go through the same user-to-pixel mapping:
// an area from cell corner to cell corner covers the grid lines on its edges,
// and the lines of both neighbours meet in the shared pixel.
void TestPictureBox::linesUseOneMappingForEveryDrawing()
{
    QFETCH(int, width);
    QFETCH(int, height);
    PictureBox box;
    MakeGrid(box, width, height);
    for (int x = 1; x <= 6; ++x)
        box.Line(x, 0, x, 6);
    for (int y = 1; y <= 5; ++y)
        box.Line(0, y, 7, y);

    for (int x = 1; x <= 6; ++x) {
        // Each inner line must fall strictly inside the picture and be black over its full height.
        const int column = box.PixelX(x);
        QVERIFY(column > 0 && column < width);
        for (int y = 0; y < height; ++y)
            QCOMPARE(Pixel(box, column, y), Rgb(kBlack));
    }

    const QImage plain = box.Image();
    // Inverting the cell from (2,1) to (3,2) must turn its black edge lines white, while the
    // columns just outside stay as drawn.
    box.SetInvertedArea(QRectF(QPointF(2, 1), QPointF(3, 2)));
    for (int y = box.PixelY(1); y <= box.PixelY(2); ++y) {
        QCOMPARE(Pixel(box, box.PixelX(2), y), Rgb(kWhite));  // left grid line inverted
        QCOMPARE(Pixel(box, box.PixelX(3), y), Rgb(kWhite));  // right grid line inverted
        QCOMPARE(Pixel(box, box.PixelX(2) - 1, y), plain.pixel(box.PixelX(2) - 1, y) & 0xffffffu);
        QCOMPARE(Pixel(box, box.PixelX(3) + 1, y), plain.pixel(box.PixelX(3) + 1, y) & 0xffffffu);
    }
    for (int x = box.PixelX(2); x <= box.PixelX(3); ++x) {
        QCOMPARE(Pixel(box, x, box.PixelY(1)), Rgb(kWhite));
        QCOMPARE(Pixel(box, x, box.PixelY(2)), Rgb(kWhite));
    }
    box.SetInvertedArea(std::nullopt);
    // Removing the area must restore the drawn image pixel for pixel.
    QCOMPARE(box.Image(), plain);
}

void TestPictureBox::invertedAreaSwapsColoursAndLeavesThePicture()
{
    PictureBox box;
    MakeGrid(box, 210, 120);
    box.Line(1, 0, 1, 6);
    box.SetForeColor(kRed);
    box.SetCurrentX(0.2);
    box.SetCurrentY(0.2);
    box.Print("X");
    box.SetForeColor(kBlack);
    const QImage before = box.Image();

    box.SetInvertedArea(QRectF(QPointF(0, 0), QPointF(2, 1)));
    // Inversion takes each channel from 255: background (255,255,192) gives (0,0,63), black gives
    // white, and the red X gives cyan (0,255,255).
    QCOMPARE(Pixel(box, box.PixelX(0.5), box.PixelY(0.9)), Rgb(QColor(0, 0, 63)));
    QCOMPARE(Pixel(box, box.PixelX(1), box.PixelY(0.5)), Rgb(kWhite));
    // The loops stop short of the cell's right and bottom edge, where the grid lines lie.
    const QRect cell(0, 0, box.PixelX(1), box.PixelY(1));
    bool cyan = false;
    for (int y = cell.top(); y < cell.bottom(); ++y)
        for (int x = cell.left(); x < cell.right(); ++x) {
            // No red may remain inside the inverted cell, and at least one cyan pixel shows that
            // the X was inverted rather than covered.
            QVERIFY(Pixel(box, x, y) != Rgb(kRed));
            cyan = cyan || Pixel(box, x, y) == Rgb(QColor(0, 255, 255));
        }
    QVERIFY(cyan);

    // Drawing under the area shows inverted too; taking the area away
    // shows the picture as drawn.
    box.Line(1.5, 0, 1.5, 6);
    // The new line is white inside the area and black below it, at y 3.
    QCOMPARE(Pixel(box, box.PixelX(1.5), box.PixelY(0.5)), Rgb(kWhite));
    QCOMPARE(Pixel(box, box.PixelX(1.5), box.PixelY(3)), Rgb(kBlack));
    box.SetInvertedArea(std::nullopt);
    QCOMPARE(Pixel(box, box.PixelX(1.5), box.PixelY(0.5)), Rgb(kBlack));
}

void TestPictureBox::copyPenBoxIncludesBothCorners()
{
    PictureBox box;
    box.resize(50, 40);
    box.SetBackColor(kWhite);
    box.Line(10, 5, 20, 15, kRed, PictureBox::LineShape::BoxFilled);
    // With no Scale, units are pixels, and the filled box covers both corners, 10..20 across and
    // 5..15 down.
    QCOMPARE(InkBounds(box.Image(), box.Image().rect(), Rgb(kWhite)), QRect(QPoint(10, 5), QPoint(20, 15)));
    // Corners given the other way round cover the same pixels.
    box.Cls();
    box.Line(20, 15, 10, 5, kRed, PictureBox::LineShape::BoxFilled);
    QCOMPARE(InkBounds(box.Image(), box.Image().rect(), Rgb(kWhite)), QRect(QPoint(10, 5), QPoint(20, 15)));
}

void TestPictureBox::renderDrawsThePictureFromItsOwnersState()
{
    PictureBox box;
    box.resize(40, 30);
    box.SetBackColor(kLightYellow);
    int renders = 0;
    QColor state = kRed;
    box.render = [&](PictureBox& drawn) {
        ++renders;
        drawn.Scale(0, 0, 4, 3);
        drawn.Line(0, 0, 0.9, 0.9, state, PictureBox::LineShape::BoxFilled);
    };
    // The scale is the render's even before the picture is read.
    QCOMPARE(box.PixelX(2), 20);
    QCOMPARE(box.PixelY(1.5), 15);
    QCOMPARE(Pixel(box, 5, 5), Rgb(kRed));
    QCOMPARE(Pixel(box, 20, 20), Rgb(kLightYellow));
    // Several reads of the mapping and the picture cost a single render.
    QCOMPARE(renders, 1);

    // A changed state shows once its owner says so, drawn once however
    // often the picture is read.
    state = kBlack;
    // Until Invalidate is called, the picture drawn before stays.
    QCOMPARE(Pixel(box, 5, 5), Rgb(kRed));
    box.Invalidate();
    QCOMPARE(Pixel(box, 5, 5), Rgb(kBlack));
    QCOMPARE(Pixel(box, 6, 6), Rgb(kBlack));
    QCOMPARE(renders, 2);

    // A new size draws afresh, without what was drawn besides the state.
    box.Line(2, 2, 2.5, 2.5, kRed, PictureBox::LineShape::BoxFilled);
    box.resize(60, 50);
    QCOMPARE(box.Image().size(), QSize(60, 50));
    // The extra red box drawn by hand does not survive the resize, because the new picture is
    // built only by the render callback.
    QCOMPARE(Pixel(box, 22, 22), Rgb(kLightYellow));
    QCOMPARE(Pixel(box, 5, 5), Rgb(kBlack));
    QCOMPARE(renders, 3);
}

void TestPictureBox::printPlacesTextAndMovesToNextLine()
{
    PictureBox box;
    box.resize(300, 200);
    box.SetBackColor(kWhite);
    box.SetForeColor(kBlack);
    box.Scale(10, 20, 40, 40);  // 10 pixels per unit across and down
    // At 10 pixels per unit counted from the origin (10,20), the point (15,25) is pixel (50,50).
    box.SetCurrentX(15);
    box.SetCurrentY(25);
    box.Print("Wed");
    const QRect ink = InkBounds(box.Image(), box.Image().rect(), Rgb(kWhite));
    QVERIFY(!ink.isEmpty());
    // The ink must begin within two pixels of x 50 and stay inside the text's measured width and
    // height, converted back at 10 pixels per unit.
    QVERIFY(ink.left() >= 50 && ink.left() <= 52);
    QVERIFY(ink.top() >= 50);
    QVERIFY(ink.bottom() < 50 + box.TextHeight("Wed") * 10);
    QVERIFY(ink.right() <= 50 + box.TextWidth("Wed") * 10);
    // After printing, CurrentX returns to the scale's left edge, 10, and CurrentY moves down by
    // one line of text.
    QCOMPARE(box.CurrentX(), 10.0);
    QCOMPARE(box.CurrentY(), 25 + box.TextHeight("Wed"));
}

void TestPictureBox::printDrawsPlainTextOnTheBackground()
{
    PictureBox box;
    box.resize(120, 60);
    box.SetBackColor(kLightYellow);
    box.SetForeColor(kRed);
    box.SetCurrentX(5);
    box.SetCurrentY(5);
    box.Print("X");
    int red = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb pixel = Pixel(box, x, y);
            // Every pixel must be exactly the fore or the back colour, so any blended edge pixel
            // fails.
            QVERIFY2(pixel == Rgb(kRed) || pixel == Rgb(kLightYellow), "text is drawn plain, without smoothing");
            red += pixel == Rgb(kRed);
        }
    QVERIFY(red > 10);
}

void TestPictureBox::textMetricsAreInUserUnits()
{
    PictureBox box;
    box.resize(200, 100);
    // Before any Scale, the metrics are in pixels.
    const double pixelWidth = box.TextWidth("Wednesday");
    const double pixelHeight = box.TextHeight("Wednesday");
    QVERIFY(pixelWidth > 20);
    QVERIFY(pixelHeight > 5);
    // An empty string has no width but still one line of height, and two lines give twice that.
    QCOMPARE(box.TextWidth(""), 0.0);
    QCOMPARE(box.TextHeight(""), pixelHeight);
    QCOMPARE(box.TextHeight("a\nb"), 2 * pixelHeight);

    box.Scale(0, 0, 7, 1);
    // With 7 units over 200 pixels, a width of w pixels becomes w*7/200 units, and one unit of
    // height is all 100 pixels.
    QCOMPARE(box.TextWidth("Wednesday"), pixelWidth * 7 / 200);
    QCOMPARE(box.TextHeight(""), pixelHeight / 100);
    box.resize(400, 50);  // the scale stays; a unit grows with the picture
    QCOMPARE(box.TextWidth("Wednesday"), pixelWidth * 7 / 400);
    QCOMPARE(box.TextHeight(""), pixelHeight / 50);
}

void TestPictureBox::clsAndResizeKeepThePictureRules()
{
    PictureBox box;
    box.resize(40, 30);
    box.SetBackColor(kLightYellow);
    // The box fills the whole 40 x 30 picture.
    box.Line(0, 0, 39, 29, kRed, PictureBox::LineShape::BoxFilled);
    box.resize(60, 50);
    QCOMPARE(box.Image().size(), QSize(60, 50));
    // Growing keeps the drawn pixels and fills the new strips with the back colour; shrinking
    // keeps the top-left part.
    QCOMPARE(Pixel(box, 39, 29), Rgb(kRed));
    QCOMPARE(Pixel(box, 40, 10), Rgb(kLightYellow));
    QCOMPARE(Pixel(box, 10, 30), Rgb(kLightYellow));
    box.resize(20, 20);
    QCOMPARE(Pixel(box, 19, 19), Rgb(kRed));

    box.SetCurrentX(5);
    box.SetCurrentY(7);
    // Cls clears to the back colour and puts the current point back at 0,0.
    box.Cls();
    QCOMPARE(box.CurrentX(), 0.0);
    QCOMPARE(box.CurrentY(), 0.0);
    QCOMPARE(InkBounds(box.Image(), box.Image().rect(), Rgb(kLightYellow)), QRect());
}

void TestPictureBox::borderIsOutsideThePicture()
{
    PictureBox box;
    box.resize(100, 80);
    box.SetBorderStyle(1);
    const QSize inside = box.Image().size();
    // A single border takes the same amount off width and height, between one and four pixels in
    // all, and Scale then spans only the inner picture.
    QVERIFY(inside.width() < 100 && inside.width() >= 96);
    QCOMPARE(100 - inside.width(), 80 - inside.height());
    box.Scale(0, 0, 7, 6);
    QCOMPARE(box.PixelX(7), inside.width());
}

void TestPictureBox::windowShowsThePictureAsImageGivesIt_data()
{
    QTest::addColumn<int>("border");
    QTest::addColumn<std::optional<QRectF>>("inverted");
    QTest::addRow("plain") << 0 << std::optional<QRectF>();
    QTest::addRow("a day inverted") << 0 << std::optional<QRectF>(QRectF(QPointF(2, 1), QPointF(3, 2)));
    QTest::addRow("a day inverted, in a border") << 1 << std::optional<QRectF>(QRectF(QPointF(2, 1), QPointF(3, 2)));
    QTest::addRow("the corner day, in a border") << 1 << std::optional<QRectF>(QRectF(QPointF(6, 5), QPointF(7, 6)));
}

// What the window paints is what Image() reads back, the inverted area
// included, to the pixel.
void TestPictureBox::windowShowsThePictureAsImageGivesIt()
{
    QFETCH(int, border);
    QFETCH(std::optional<QRectF>, inverted);
    PictureBox box;
    box.SetBorderStyle(border);
    MakeGrid(box, 213, 127);
    for (int x = 1; x <= 6; ++x)
        box.Line(x, 0, x, 6);
    for (int y = 1; y <= 5; ++y)
        box.Line(0, y, 7, y);
    box.SetForeColor(kRed);
    box.SetCurrentX(2.1);
    box.SetCurrentY(1.1);
    box.Print("14");
    box.SetInvertedArea(inverted);

    const QImage image = box.Image().convertToFormat(QImage::Format_RGB32);
    // The border is taken as even on both sides, so half the gap between the widget's device-pixel
    // width and the image width is the picture's offset in the grab.
    const int inset = qRound((box.width() * box.devicePixelRatioF() - image.width()) / 2);
    const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(inset, inset), image.size()));
    QCOMPARE(shown, image);
}

void TestPictureBox::mouseReportsUserUnitsAndClickBeforeDoubleClick()
{
    QWidget window;
    auto* box = new PictureBox(&window);
    box->setGeometry(10, 10, 140, 120);
    box->Scale(0, 0, 7, 6);
    window.resize(200, 160);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList events;
    double lastX = -1, lastY = -1;
    // 140 x 120 pixels over 7 x 6 units is 20 pixels per unit, so (70,90) reports (3.5,4.5) and
    // (30,10) reports x 1.5.
    connect(box, &PictureBox::MouseMove, this, [&](int, int, double x, double y) {
        lastX = x;
        lastY = y;
    });
    connect(box, &PictureBox::Click, this, [&] { events << "Click"; });
    connect(box, &PictureBox::DblClick, this, [&] { events << "DblClick"; });

    QWindow* handle = window.windowHandle();
    QTest::mouseMove(handle, box->mapTo(&window, QPoint(70, 90)));
    QCOMPARE(lastX, 3.5);
    QCOMPARE(lastY, 4.5);

    QTest::mouseClick(handle, Qt::LeftButton, {}, box->mapTo(&window, QPoint(30, 10)));
    QCOMPARE(events, QStringList{"Click"});
    QCOMPARE(lastX, 1.5);  // the press reports where it happened
    events.clear();

    QTest::mouseDClick(handle, Qt::LeftButton, {}, box->mapTo(&window, QPoint(90, 50)));
    // The first press of a double-click still yields a Click before the DblClick.
    QCOMPARE(events, (QStringList{"Click", "DblClick"}));
}

void TestPictureBox::everyPressStartsAFreshGesture_data()
{
    // Steps fed one by one to the picture: P press, R release, D double-click,
    // r right-button press and release. A release that never arrives (it went
    // to another window) is simply left out.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("hideOnDblClick");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("double-click") << "PRPDR" << false << QStringList{"Click", "DblClick"};
    // In "PRPD PR" the double-click's release never comes, yet the next press and release still
    // make a Click.
    QTest::newRow("release lost, then a click") << "PRPD PR" << false << QStringList{"Click", "DblClick", "Click"};
    QTest::newRow("release lost, then a double-click")
        << "PRPD PRPDR" << false << QStringList{"Click", "DblClick", "Click", "DblClick"};
    QTest::newRow("release lost twice") << "PRPD PRPD PR" << false
                                        << QStringList{"Click", "DblClick", "Click", "DblClick", "Click"};
    // Hiding and showing the window inside the DblClick handler must not swallow the next click.
    QTest::newRow("window hidden by the double-click") << "PRPDR PR" << true
                                                       << QStringList{"Click", "DblClick", "Click"};
    // A release with no press before it, and any right-button click, emit nothing.
    QTest::newRow("release without a press") << "R" << false << QStringList{};
    QTest::newRow("right button") << "r" << false << QStringList{};
}

void TestPictureBox::everyPressStartsAFreshGesture()
{
    QFETCH(QString, steps);
    QFETCH(bool, hideOnDblClick);
    QFETCH(QStringList, events);
    QWidget window;
    auto* box = new PictureBox(&window);
    box->setGeometry(10, 10, 140, 120);
    window.resize(200, 160);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList seen;
    connect(box, &PictureBox::Click, this, [&] { seen << "Click"; });
    connect(box, &PictureBox::DblClick, this, [&] {
        seen << "DblClick";
        if (hideOnDblClick) {
            window.hide();
            window.show();
        }
    });

    const QPoint at(40, 50);
    // Characters other than P, R, D and r, such as the spaces in the rows, are skipped and only
    // separate gestures.
    for (const QChar step : steps) {
        if (step == 'P')
            QTest::mousePress(box, Qt::LeftButton, {}, at);
        else if (step == 'R')
            QTest::mouseRelease(box, Qt::LeftButton, {}, at);
        else if (step == 'D')
            QTest::mouseDClick(box, Qt::LeftButton, {}, at);
        else if (step == 'r')
            QTest::mouseClick(box, Qt::RightButton, {}, at);
    }
    QCOMPARE(seen, events);
}

QTEST_MAIN(TestPictureBox)
#include "test_picture_box.moc"
