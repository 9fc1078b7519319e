#pragma once

class QFont;
class QString;

// Makes the metric-compatible stand-ins answer for "Arial" and "MS Sans Serif".
// Call once after the application object exists.
void InstallFontSubstitutes();

// A font as the windows and the printout name theirs: family, size in points
// (fractions kept: 8.25 is not 8) and weight.
QFont NamedFont(const QString& family, double points, bool bold);
