#pragma once

#include "calendar/calendar_window.h"

#include <QDir>
#include <QTest>

// Runs the calendar's start-up with dir as the current directory, as the
// program does in the directory it is started in, then puts the current
// directory back.
inline void StartUpIn(CalendarWindow& window, const QString& dir)
{
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{QDir::currentPath()};
    QDir::setCurrent(dir);
    window.StartUpSequence();
}

// Starts the window up in dir and shows it on screen.
inline void ShowStartedIn(CalendarWindow& window, const QString& dir)
{
    StartUpIn(window, dir);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("window not exposed");
}
