#pragma once

#include <QImage>

// The 12 x 12 marker that a tab of an hour holding an entry shows: a shaded
// red dot on light grey (192, 192, 192). Drawn here so that no image file has
// to travel with the program.
inline constexpr int kMarkerPictureSize = 12;
QImage MarkerPicture();
