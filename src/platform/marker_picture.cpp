#include "platform/marker_picture.h"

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

QImage MarkerPicture()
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

    QImage image(kMarkerPictureSize, kMarkerPictureSize, QImage::Format_RGB32);
    for (int y = 0; y < kMarkerPictureSize; ++y) {
        for (int x = 0; x < kMarkerPictureSize; ++x) {
            const double distance = std::hypot(x - centre, y - centre);
            const double lit = std::clamp(std::hypot(x - shine, y - shine) / 7.0, 0.0, 1.0);
            const QRgb red = lit < 0.5 ? Mix(highlight, body, lit * 2) : Mix(body, rim, (lit - 0.5) * 2);
            // A soft edge one pixel wide keeps the dot round at this size.
            const double cover = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
            image.setPixel(x, y, Mix(grey, red, cover));
        }
    }
    return image;
}
