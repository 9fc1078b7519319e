#include "system/app_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace {

// Drawn with QPainter rather than loaded from the SVG: Qt reads SVG only through
// a plug-in loaded at run time, which the package's library dependencies cannot
// see and whose absence would leave every window without an icon, unreported.
// The figures are those of data/quorvale.svg, on its 64-unit grid.
void DrawIcon(QPainter& painter, const QRectF& square)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    painter.scale(square.width() / 64.0, square.height() / 64.0);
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
    painter.restore();
}

// Draws the icon at whatever size is asked for, when it is asked for. Holding
// a pixmap for every size would keep a third of a megabyte for a picture that
// the window system copies once per window, and would scale the nearest size
// for any other.
class DrawnIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        const qreal side = std::min(rect.width(), rect.height());
        DrawIcon(*painter, QRectF(QPointF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2),
                                  QSizeF(side, side)));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize actual = actualSize(size, mode, state);
        if (actual.isEmpty())
            return {};
        QPixmap pixmap(actual);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        DrawIcon(painter, QRectF(QPointF(0, 0), QSizeF(actual)));
        return pixmap;
    }

    // The sizes that title bars and task bars ask for, up to a 192-dpi task
    // bar's 96; the window system is sent one picture of each, for every
    // window. Larger pictures are for launchers and switchers, which take the
    // installed icon named by the desktop file: sending 128 and 256 as well
    // cost the calendar a megabyte at its start for pictures no one shows.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : {16, 22, 24, 32, 48, 64, 96})
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new DrawnIconEngine; }
    QString key() const override { return QStringLiteral("quorvale-drawn"); }
};

}  // namespace

QIcon AppIcon()
{
    return QIcon(new DrawnIconEngine);
}

void InstallAppIcon()
{
    QGuiApplication::setWindowIcon(AppIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvale"));
}
