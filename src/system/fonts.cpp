#include "system/fonts.h"

#include <QFont>

void InstallFontSubstitutes()
{
    // fontconfig maps "Arial" to Liberation Sans by itself, but not "MS Sans Serif".
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
    QFont::insertSubstitution("Arial", "Liberation Sans");
}

QFont NamedFont(const QString& family, double points, bool bold)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}
