/*
 * Sets the calendar window's controls in twips: once at their created sizes, then again for each
 * outer window size, with each width and height kept at a fixed margin from the window's size.
 */
#include "calendar/control_layout.h"

#include "widgets/picture_box.h"
#include "widgets/slider.h"
#include "widgets/twips.h"

#include <QFrame>

#include <algorithm>

namespace {

// Places a control in twips, relative to its parent.
void Place(QWidget* widget, double left, double top, double width, double height)
{
    // Negative sizes become zero, so a window smaller than the margins shrinks controls to nothing
    // instead of giving them a negative rectangle.
    widget->setGeometry(TwipsRect(left, top, std::max(0.0, width), std::max(0.0, height)));
}

}  // namespace

void PlaceAsCreated(const CalendarControls& controls)
{
    Place(controls.titleFrame, 120, 0, 6135, 855);
    Place(controls.titleStrip, 120, 240, 5895, 495);
    Place(controls.gridFrame, 120, 720, 6135, 3735);
    Place(controls.dayGrid, 120, 240, 5895, 3375);
    Place(controls.monthSlider, 6240, 960, 255, 3375);
    Place(controls.yearSlider, 240, 4440, 5895, 255);
}

void LayOutControls(const CalendarControls& controls, double width, double height)
{
    const double w = width, h = height;
    Place(controls.titleFrame, 120, 0, w - 600, 855);
    Place(controls.titleStrip, 120, 240, w - 850, 495);
    Place(controls.gridFrame, 120, 720, w - 600, h - 1900);
    // At the design size of 6720 by 5625 this gives 5895 by 3375, the grid's created size.
    Place(controls.dayGrid, 120, 240, w - 825, h - 2250);
    Place(controls.monthSlider, w - 500, 960, 255, h - 2200);
    Place(controls.yearSlider, 240, h - 1100, w - 800, 255);
}
