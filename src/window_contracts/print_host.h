#pragma once

#include <cstdint>

class DataControl;
class QWidget;

// What the print commands need of the calendar window: the day its month
// view highlights, its Today command and its record set over "planner".
class PrintHost {
public:
    virtual ~PrintHost() = default;

    struct HighlightedDate {
        int16_t year = 0;   // ViewYear
        int16_t month = 0;  // ViewMonth
        int16_t day = 0;    // HighlightedDay
    };
    virtual HighlightedDate ViewDate() const = 0;
    // The whole Today command.
    virtual void Today() = 0;
    // The calendar's record set over the planner table.
    virtual DataControl& Planner() = 0;
    // The window that the print dialogs and messages belong to.
    virtual QWidget* CalendarWidget() = 0;
};
