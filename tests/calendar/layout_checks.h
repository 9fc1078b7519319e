#pragma once

// What a user sees of the calendar window's layout, whatever its size: the
// controls inside the window and clear of each other, each picture inside
// its frame, and the room the user gives the window going to the grid.

#include "calendar/calendar_window.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace calendar_layout {

// The controls, by name, and where they stand in the client area.
struct Layout {
    QSize client;
    QList<std::pair<QString, QRect>> controls;

    QRect Of(const QString& name) const
    {
        for (const auto& [control, rect] : controls)
            if (control == name)
                return rect;
        return {};
    }
};

inline Layout LayoutOf(const CalendarWindow& window)
{
    const QWidget* client = window.centralWidget();
    Layout layout{client->size(), {}};
    for (const char* name : {"TitleFrame", "TitleStrip", "GridFrame", "DayGrid", "MonthSlider", "YearSlider"}) {
        const auto* control = client->findChild<QWidget*>(name);
        if (!control)
            qFatal("no control %s", name);
        layout.controls.append({name, QRect(control->mapTo(client, QPoint(0, 0)), control->size())});
    }
    return layout;
}

// What is wrong with now, a layout of the window after a change of size,
// against design, its layout at the design size; empty when nothing. Every
// edge of a control keeps its distance either from the client area's top
// left or from its bottom right, as a window's controls do that are
// anchored to its sides; a pixel of rounding either way is allowed.
inline QString LayoutFault(const Layout& now, const Layout& design)
{
    const QRect client(QPoint(0, 0), now.client);
    for (const auto& [name, rect] : now.controls)
        if (!client.contains(rect))
            return name + " reaches out of the window";
    if (!now.Of("TitleFrame").contains(now.Of("TitleStrip")) || !now.Of("GridFrame").contains(now.Of("DayGrid")))
        return "a picture reaches out of its frame";
    const QStringList working{"TitleStrip", "DayGrid", "MonthSlider", "YearSlider"};
    for (const QString& one : working)
        for (const QString& other : working)
            if (one < other && now.Of(one).intersects(now.Of(other)))
                return one + " overlaps " + other;

    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    const QSize grown = now.client - design.client;
    for (const auto& [name, rect] : now.controls) {
        const QRect was = design.Of(name);
        const int edges[4][2] = {{rect.left(), was.left()},
                                 {rect.top(), was.top()},
                                 {rect.right(), was.right()},
                                 {rect.bottom(), was.bottom()}};
        for (int edge = 0; edge < 4; ++edge) {
            const int along = edge % 2 == 0 ? grown.width() : grown.height();
            const auto [at, before] = edges[edge];
            if (!near(at, before) && !near(at, before + along))
                return name + " has left its place";
        }
    }
    if (!near(now.Of("DayGrid").width() - design.Of("DayGrid").width(), grown.width())
        || !near(now.Of("DayGrid").height() - design.Of("DayGrid").height(), grown.height()))
        return "the grid does not take the room the window was given";
    return {};
}

}  // namespace calendar_layout
