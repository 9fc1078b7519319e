// The windows' images on a screen at twice the usual pixel density. Qt's
// scale factor is fixed for the whole process, so these cases have a test
// program of their own.

#include "calendar/calendar_window.h"
#include "calendar/grid_pixels.h"
#include "calendar/layout_checks.h"
#include "calendar/month_grid.h"
#include "calendar/month_view.h"
#include "fakes/calendar_desk.h"
#include "widgets/marker_picture.h"
#include "widgets/picture_box.h"
#include "widgets/tab_strip.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QTest>

namespace {

using namespace grid_pixels;

// True when some 2 x 2 block of device pixels, aligned on a logical pixel,
// holds more than one colour: the image carries detail finer than the
// window's own pixels instead of being a doubled small image.
bool HasDetailFinerThanLogicalPixels(const QImage& image, const QRect& area)
{
    for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2)
        for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
            const QRgb corner = image.pixel(x, y);
            if (image.pixel(x + 1, y) != corner || image.pixel(x, y + 1) != corner
                || image.pixel(x + 1, y + 1) != corner)
                return true;
        }
    return false;
}

}  // namespace

class TestHighDpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void gridAndHighlightLandOnTheirLogicalPixels_data();
    void gridAndHighlightLandOnTheirLogicalPixels();
    void monthViewIsDrawnAtTheWindowsRatio();
    void markerKeepsItsSizeWithFinerPixels();
};

void TestHighDpi::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpi::gridAndHighlightLandOnTheirLogicalPixels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("day");
    QTest::newRow("design grid") << QSize(393, 225) << 14;
    QTest::newRow("odd size, corner day") << QSize(143, 101) << 1;
    QTest::newRow("last day") << QSize(500, 311) << 31;
}

// At scale 1 the grid lines sit on the logical columns round(k * width / 7)
// and rows round(k * height / 6), and the highlight covers its cell from line
// to line. At scale 2 every such logical pixel is exactly its 2 x 2 device
// pixels, and every other pixel keeps the grid's colour.
void TestHighDpi::gridAndHighlightLandOnTheirLogicalPixels()
{
    QFETCH(QSize, size);
    QFETCH(int, day);
    PictureBox dayGrid;
    dayGrid.SetForeColor(Qt::black);
    dayGrid.SetBackColor(ColorFromBgr(kGridBackColor));
    dayGrid.resize(size);
    MonthGrid grid;
    grid.ViewYear = 1996;
    grid.ViewMonth = 3;
    grid.SelectedDay = int16_t(day);
    DrawGrid(dayGrid);
    DrawHighlight(dayGrid, grid);

    const QImage& image = dayGrid.Image();
    QCOMPARE(image.devicePixelRatio(), 2.0);
    QCOMPARE(image.size(), size * 2);

    const auto line = [](int k, int extent, int parts) { return int(std::floor(k * double(extent) / parts + 0.5)); };
    QSet<int> lineColumns, lineRows;
    for (int k = 1; k <= 6; ++k)
        lineColumns << line(k, size.width(), 7);
    for (int k = 1; k <= 5; ++k)
        lineRows << line(k, size.height(), 6);
    const GridCell cell = CellAt(day + grid.FirstWeekday() - 1);
    const QRect box(QPoint(line(cell.column - 1, size.width(), 7), line(cell.row - 1, size.height(), 6)),
                    QPoint(line(cell.column, size.width(), 7), line(cell.row, size.height(), 6)));

    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            QRgb expected = lineColumns.contains(x) || lineRows.contains(y) ? kBlack : kLightYellow;
            if (box.contains(x, y))
                expected ^= kWhite;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (At(image, 2 * x + dx, 2 * y + dy) != expected)
                        QFAIL(qPrintable(QString("logical pixel %1, %2").arg(x).arg(y)));
        }
}

void TestHighDpi::monthViewIsDrawnAtTheWindowsRatio()
{
    CalendarDesk desk(QDateTime(QDate(1996, 3, 14), QTime(10, 0)));
    QVERIFY(desk.Prepare().ok);
    CalendarWindow& window = desk.Start();

    // Positions and sizes stay in the window's own pixels, as at scale 1, and
    // each picture covers them with twice as many device pixels.
    QCOMPARE(window.frameGeometry().size(), QSize(TwipsToPixels(window.Width()), TwipsToPixels(window.Height())));
    const calendar_layout::Layout layout = calendar_layout::LayoutOf(window);
    const QString fault = calendar_layout::LayoutFault(layout, layout);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    for (PictureBox* picture : {&window.DayGrid(), &window.TitleStrip()}) {
        const int border = picture == &window.DayGrid() ? 2 : 0;
        QCOMPARE(picture->Image().devicePixelRatio(), 2.0);
        QCOMPARE(picture->Image().size(), (picture->size() - QSize(2 * border, 2 * border)) * 2);
    }

    // The title and the day numbers carry detail of the finer pixels.
    QVERIFY(HasDetailFinerThanLogicalPixels(window.TitleStrip().Image(), window.TitleStrip().Image().rect()));
    const QRect inside = Inside(window.DayGrid(), window.Grid().CellOfDay(22).cell);
    QVERIFY(HasDetailFinerThanLogicalPixels(window.DayGrid().Image(),
                                            QRect(inside.topLeft() * 2, inside.size() * 2)));

    // Moving the highlight away and back restores every device pixel.
    const QImage drawn = window.DayGrid().Image();
    MonthGrid& grid = window.Grid();
    grid.SelectedDay = 20;
    DrawHighlight(window.DayGrid(), grid);
    QVERIFY(window.DayGrid().Image() != drawn);
    grid.SelectedDay = 14;
    DrawHighlight(window.DayGrid(), grid);
    QCOMPARE(window.DayGrid().Image(), drawn);
}

void TestHighDpi::markerKeepsItsSizeWithFinerPixels()
{
    const QImage marker = MarkerPicture(2);
    QCOMPARE(marker.size(), QSize(24, 24));
    QCOMPARE(marker.deviceIndependentSize(), QSizeF(12, 12));
    QVERIFY(HasDetailFinerThanLogicalPixels(marker, marker.rect()));

    // On a tab it takes 12 x 12 of the strip's pixels, drawn with every
    // device pixel of the marker.
    TabStrip strip;
    strip.SetTabs({"8:00am"}, 1);
    strip.resize(120, 40);
    strip.SetTabPicture(0, marker);
    const QImage shown = strip.grab().toImage();
    QRect red;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 60 && c.blue() < 60)
                red |= QRect(x, y, 1, 1);
        }
    QVERIFY(!red.isEmpty());
    QVERIFY2(red.width() > 12 && red.width() <= 24, qPrintable(QString::number(red.width())));
    QVERIFY(HasDetailFinerThanLogicalPixels(shown, red));
}

int main(int argc, char* argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_high_dpi.moc"
