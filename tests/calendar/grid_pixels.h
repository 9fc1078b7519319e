#pragma once

// Reading the day grid back from its pixels.

#include "calendar/month_grid.h"
#include "widgets/picture_box.h"

#include <QImage>
#include <QList>
#include <QRect>

#include <algorithm>

namespace grid_pixels {

constexpr QRgb kLightYellow = 0xffffc0;
constexpr QRgb kDarkBlue = 0x00003f;
constexpr QRgb kBlack = 0x000000;
constexpr QRgb kWhite = 0xffffff;
constexpr QRgb kRed = 0xff0000;
constexpr QRgb kCyan = 0x00ffff;

inline QRgb At(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0x00ffffffu;
}

// The inside of a cell, without the grid lines around it.
inline QRect Inside(const PictureBox& dayGrid, int cell)
{
    const GridCell place = CellAt(cell);
    const int left = dayGrid.PixelX(place.column - 1) + 1;
    const int top = dayGrid.PixelY(place.row - 1) + 1;
    const QSize picture = dayGrid.PictureSize();
    const int right = std::min(dayGrid.PixelX(place.column) - 1, picture.width() - 1);
    const int bottom = std::min(dayGrid.PixelY(place.row) - 1, picture.height() - 1);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A cell's own colour, read in its top-left corner where nothing is drawn.
inline QRgb Background(const PictureBox& dayGrid, int cell)
{
    const QRect inside = Inside(dayGrid, cell);
    return At(dayGrid.Image(), inside.left() + 1, inside.top() + 1);
}

// The bounds of the pixels of one colour inside a cell.
inline QRect Ink(const PictureBox& dayGrid, int cell, QRgb colour)
{
    QRect ink;
    const QRect inside = Inside(dayGrid, cell);
    // Read once: the picture as shown is made anew on each reading.
    const QImage image = dayGrid.Image();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (At(image, x, y) == colour)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

inline QList<int> InvertedCells(const PictureBox& dayGrid)
{
    QList<int> cells;
    const QImage image = dayGrid.Image();
    for (int cell = 1; cell <= 42; ++cell) {
        const QRect inside = Inside(dayGrid, cell);
        if (At(image, inside.left() + 1, inside.top() + 1) == kDarkBlue)
            cells << cell;
    }
    return cells;
}

}  // namespace grid_pixels
