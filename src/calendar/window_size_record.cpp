/*
 * Reads the calendar window's size from the "reg" record, bounded by the screen and a minimum, and
 * writes it back.
 */
#include "calendar/window_size_record.h"

#include "db/data_control.h"
#include "db/recordset.h"
#include "widgets/twips.h"

#include <algorithm>

WindowSizeTwips StoredWindowSize(Recordset& reg, WindowSizeTwips design, WindowSizeTwips minimum, const QRect& available)
{
    const auto stored = [&reg](const char* field, float designed, int availablePixels, float least) {
        const float value = reg.Fields(field).Value().toFloat();
        // A stored value of 0 or less falls back to the design size.
        const float size = value > 0 ? value : designed;
        // An unknown available size (0) sets no upper bound.
        const float bound = availablePixels > 0 ? float(PixelsToTwips(availablePixels)) : size;
        // The minimum wins over the screen bound. Stored 0 with design 9000 gives 9000, cut to the
        // twips of the available pixels.
        return std::max(least, std::min(size, bound));
    };
    return {stored("Width", design.width, available.width(), minimum.width),
            stored("Height", design.height, available.height(), minimum.height)};
}

void StoreWindowSize(DataControl& windowSize, WindowSizeTwips size)
{
    if (!windowSize.IsOpen())
        return;
    Recordset& reg = windowSize.Recordset();
    // The record must be put in Edit before SetValue, and Update stores both fields together.
    reg.Edit();
    reg.Fields("Width").SetValue(size.width);
    reg.Fields("Height").SetValue(size.height);
    reg.Update();
}
