#pragma once

// Makes the metric-compatible stand-ins answer for "Arial" and "MS Sans Serif".
// Call once after the application object exists.
void InstallFontSubstitutes();
