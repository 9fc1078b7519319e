/*
 * Reads an optional sign, ASCII digits and one decimal point after leading spaces or tabs, then
 * converts just that span.
 */
#include "hosts/leading_number.h"

double LeadingNumber(const QString& text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const int start = i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    const int digitsStart = i;
    // isDigit accepts digits of other scripts; the code check keeps only 0 to 9.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128)
        ++i;
    bool anyDigit = i > digitsStart;
    if (i < n && text[i] == '.') {
        const int fractionStart = ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128)
            ++i;
        anyDigit = anyDigit || i > fractionStart;
    }
    // A sign or point with no digit, such as "+" or ".", gives 0; "-3.5x" converts "-3.5".
    if (!anyDigit)
        return 0;
    return text.mid(start, i - start).toDouble();
}
