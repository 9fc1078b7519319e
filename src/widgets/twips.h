#pragma once

#include <QColor>
#include <QRect>
#include <QtGlobal>

// Twips are 1/1440 inch; pixels follow the screen's logical resolution.
double PixelsPerTwip();
int TwipsToPixels(double twips);
double PixelsToTwips(int pixels);
// left, top, width, height in twips.
QRect TwipsRect(double left, double top, double width, double height);

// A colour kept as 0x00BBGGRR, blue in the high byte and red in the low, as
// the stored colours are.
inline QColor ColorFromBgr(quint32 bgr)
{
    return QColor(int(bgr & 0xff), int((bgr >> 8) & 0xff), int((bgr >> 16) & 0xff));
}
