/*
 * Converts between twips and pixels by the primary screen's horizontal logical DPI, or 96 when
 * there is no screen; at 96 DPI, 1440 twips give 96 pixels.
 */
#include "widgets/twips.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

double PixelsPerTwip()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return dpi / 1440.0;
}

int TwipsToPixels(double twips)
{
    return int(std::lround(twips * PixelsPerTwip()));
}

double PixelsToTwips(int pixels)
{
    return pixels / PixelsPerTwip();
}

QRect TwipsRect(double left, double top, double width, double height)
{
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}
