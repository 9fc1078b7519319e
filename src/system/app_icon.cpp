#include "system/app_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Drawn with QPainter rather than loaded from the SVG: Qt reads SVG only through
// a plug-in loaded at run time, which the package's library dependencies cannot
// see and whose absence would leave every window without an icon, unreported.
// The figures are those of data/quorvale.svg, on its 64-unit grid.
QPixmap DrawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);

    painter.setBrush(QColor(0x2f, 0x5d, 0x9e));
    painter.drawRoundedRect(QRectF(4, 8, 56, 52), 6, 6);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(8, 22, 48, 34));
    painter.setBrush(QColor(0x3c, 0x3c, 0x3c));
    painter.drawRoundedRect(QRectF(16, 4, 6, 12), 3, 3);
    painter.drawRoundedRect(QRectF(42, 4, 6, 12), 3, 3);

    painter.setPen(QPen(QColor(0xd0, 0x00, 0x00), 6, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(18, 28), QPointF(46, 50));
    painter.drawLine(QPointF(46, 28), QPointF(18, 50));
    return pixmap;
}

}  // namespace

QIcon AppIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(DrawIcon(size));
    return icon;
}

void InstallAppIcon()
{
    QGuiApplication::setWindowIcon(AppIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvale"));
}
