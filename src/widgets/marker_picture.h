#pragma once

#include <QImage>

// The 12 x 12 marker that a tab of an hour holding an entry shows: a shaded
// red dot on light grey (192, 192, 192). Drawn here so that no image file has
// to travel with the program. At a device pixel ratio above 1 the same dot is
// computed on the finer pixels (24 x 24 at ratio 2) and still covers 12 x 12
// of the window's own pixels.
inline constexpr int kMarkerPictureSize = 12;
QImage MarkerPicture(qreal devicePixelRatio = 1);
