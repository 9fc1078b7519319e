#include "system/app_icon.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

// The window icon is painted in code while the desktop's menus show
// data/quorvale.svg: the two must stay one drawing.
class TestAppIcon : public QObject {
    Q_OBJECT

private:
    static constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 96};

    // Draws the few SVG elements the icon file uses (rect, and path of M and L
    // with a stroke); any other element fails the test rather than being skipped.
    static QImage RenderSvg(const QString& file, int size)
    {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 64.0, size / 64.0);

        QXmlStreamReader xml(&in);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            const auto number = [&](const char* name) { return a.value(name).toDouble(); };
            const QString element = xml.name().toString();
            if (element == "svg") {
                if (a.value("viewBox") != QLatin1String("0 0 64 64"))
                    return {};
            } else if (element == "rect") {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(a.value("fill").toString()));
                painter.drawRoundedRect(QRectF(number("x"), number("y"), number("width"), number("height")),
                                        number("rx"), number("rx"));
            } else if (element == "path" && a.value("fill") == QLatin1String("none")) {
                QPainterPath path;
                static const QRegularExpression step("([ML])\\s*([\\d.]+)[\\s,]+([\\d.]+)");
                for (const auto& m : step.globalMatch(a.value("d").toString())) {
                    const QPointF point(m.captured(2).toDouble(), m.captured(3).toDouble());
                    m.captured(1) == "M" ? path.moveTo(point) : path.lineTo(point);
                }
                painter.strokePath(path, QPen(QColor(a.value("stroke").toString()), number("stroke-width"),
                                              Qt::SolidLine, Qt::FlatCap));
            } else if (element != "title") {
                qWarning() << "unexpected SVG element" << element;
                return {};
            }
        }
        return xml.hasError() ? QImage() : image;
    }

    // The largest difference of any channel between two images of one size.
    static int Difference(const QImage& a, const QImage& b)
    {
        int worst = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        }
        return worst;
    }

private slots:
    void iconHasEveryUsualSize()
    {
        QList<QSize> expected;
        for (const int size : kSizes)
            expected.append(QSize(size, size));
        QCOMPARE(AppIcon().availableSizes(), expected);
    }

    void iconIsTheSvgDrawing_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : kSizes)
            QTest::addRow("%d px", size) << size;
        // Sizes between the usual ones are drawn at that size, not scaled
        // from a neighbour: a 192-dpi title bar asks for 40, a switcher for
        // 128 or 256.
        for (const int size : {40, 128, 256})
            QTest::addRow("%d px, drawn to order", size) << size;
    }

    void iconIsTheSvgDrawing()
    {
        QFETCH(int, size);
        const QImage svg = RenderSvg(QUORVALE_SOURCE_DIR "/data/quorvale.svg", size);
        QVERIFY(!svg.isNull());
        const QImage icon =
            AppIcon().pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY2(Difference(icon, svg) <= 2, qPrintable(QString::number(Difference(icon, svg))));

        // The drawing reads at every size: a clear corner, a white page and the red "X" at its middle.
        const auto at = [&](double x, double y) { return icon.pixelColor(int(x * size / 64), int(y * size / 64)); };
        QCOMPARE(at(0, 0).alpha(), 0);
        QCOMPARE(at(12, 52), QColor(Qt::white));
        const QColor cross = at(32, 39);
        QVERIFY2(cross.red() > 180 && cross.green() < 90 && cross.blue() < 90, qPrintable(cross.name()));
    }

    void oblongRequestGetsTheSquareThatFits()
    {
        const QIcon icon = AppIcon();
        QCOMPARE(icon.actualSize(QSize(64, 32)), QSize(32, 32));
        QCOMPARE(icon.pixmap(QSize(30, 50)).size(), QSize(30, 30));
        QVERIFY(icon.pixmap(QSize(0, 16)).isNull());

        // Painted into an oblong, the drawing keeps its shape and sits centred.
        QImage wide(96, 32, QImage::Format_ARGB32_Premultiplied);
        wide.fill(Qt::transparent);
        QPainter painter(&wide);
        icon.paint(&painter, wide.rect());
        painter.end();
        QCOMPARE(wide.pixelColor(10, 16).alpha(), 0);
        QCOMPARE(wide.pixelColor(85, 16).alpha(), 0);
        QCOMPARE(wide.pixelColor(32 + 6, 26), QColor(Qt::white));
    }

    void everyWindowGetsTheIconAndTheDesktopEntryName()
    {
        InstallAppIcon();
        QCOMPARE(QApplication::windowIcon().availableSizes(), AppIcon().availableSizes());
        QWidget window;
        QCOMPARE(window.windowIcon().availableSizes(), AppIcon().availableSizes());
        // Task bars on Wayland find the menu entry, and with it the icon, by this name.
        QVERIFY(QFile::exists(QUORVALE_SOURCE_DIR "/data/" + QGuiApplication::desktopFileName() + ".desktop"));
    }
};

QTEST_MAIN(TestAppIcon)
#include "test_app_icon.moc"
