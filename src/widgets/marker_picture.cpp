#include "widgets/marker_picture.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

QRgb Mix(QRgb from, QRgb to, double t)
{
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return qRgb(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)),
                channel(qBlue(from), qBlue(to)));
}

}  // namespace

QImage MarkerPicture(qreal devicePixelRatio)
{
    // Computed pixel by pixel rather than painted, so that the picture is the
    // same on every machine whatever the paint engine's antialiasing does.
    const QRgb grey = qRgb(192, 192, 192);
    const QRgb highlight = qRgb(255, 176, 176);
    const QRgb body = qRgb(224, 0, 0);
    const QRgb rim = qRgb(112, 0, 0);
    const double centre = (kMarkerPictureSize - 1) / 2.0;  // 5.5
    const double radius = 5.0;
    const double shine = 3.5;  // the light falls from the upper left

    const qreal ratio = std::max<qreal>(1, devicePixelRatio);
    const int size = int(std::lround(kMarkerPictureSize * ratio));
    QImage image(size, size, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            // The middle of this device pixel, in the marker's own pixels.
            const double x = (column + 0.5) / ratio - 0.5;
            const double y = (row + 0.5) / ratio - 0.5;
            const double distance = std::hypot(x - centre, y - centre);
            const double lit = std::clamp(std::hypot(x - shine, y - shine) / 7.0, 0.0, 1.0);
            const QRgb red = lit < 0.5 ? Mix(highlight, body, lit * 2) : Mix(body, rim, (lit - 0.5) * 2);
            // A soft edge one device pixel wide keeps the dot round at this size.
            const double cover = std::clamp((radius - distance) * ratio + 0.5, 0.0, 1.0);
            image.setPixel(column, row, Mix(grey, red, cover));
        }
    }
    return image;
}
