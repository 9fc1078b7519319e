#pragma once

#include <QRect>

class DataControl;
class Recordset;

// The calendar window's outer size in twips, as the "reg" record keeps it.
struct WindowSizeTwips {
    float width = 0;
    float height = 0;
};

// The size to take from the record. An empty stored size falls back to
// design rather than minimum; an absurd one is cut to the screen's
// available area (empty when unknown), since a window of a million twips
// would never finish laying out.
WindowSizeTwips StoredWindowSize(Recordset& reg, WindowSizeTwips design, WindowSizeTwips minimum, const QRect& available);

// Writes size to the record; nothing when the record set is not open.
void StoreWindowSize(DataControl& windowSize, WindowSizeTwips size);
