#pragma once

#include <QString>

// The number a text begins with: leading blanks are skipped, and a text that
// does not begin with a number reads as 0 (" 16" -> 16, "12abc" -> 12).
double LeadingNumber(const QString& text);
