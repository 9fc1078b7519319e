#pragma once

class PictureBox;
class QFrame;
class Slider;

// The calendar window's controls, placed in twips within the client area.
struct CalendarControls {
    QFrame* titleFrame = nullptr;
    PictureBox* titleStrip = nullptr;
    QFrame* gridFrame = nullptr;
    PictureBox* dayGrid = nullptr;
    Slider* monthSlider = nullptr;
    Slider* yearSlider = nullptr;
};

// Where the controls stand as created, before any outer size is known.
void PlaceAsCreated(const CalendarControls& controls);
// Lays the controls out for the window's outer size in twips: the frames,
// the pictures and the year slider take the width, the grid and the month
// slider the height, the title stays as high as designed.
void LayOutControls(const CalendarControls& controls, double width, double height);
