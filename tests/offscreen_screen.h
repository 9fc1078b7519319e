#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Points the offscreen platform at one screen of the given size and density,
// written to a file in dir; for a test program's main, before its
// QApplication. False when the file cannot be written.
inline bool UseOneOffscreenScreen(const QString& dir, int width, int height, int dpi)
{
    const QString config = dir + "/screens.json";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1, "height": %2,
                   "logicalDpi": %3, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(width)
                   .arg(height)
                   .arg(dpi)
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    return true;
}
