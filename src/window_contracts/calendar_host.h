#pragma once

#include "window_contracts/editor_request.h"

#include <QDateTime>
#include <QString>

class QWidget;

// What the windows opened from the calendar window may do to it: the
// database path, and the few controls they switch when they close.
class CalendarHost {
public:
    virtual ~CalendarHost() = default;

    virtual QString DatabasePath() const = 0;

    // Opens the calendar's record sets of the planner and of the window size
    // again, so that they read what the editor stored.
    virtual void RefreshRecordSets() = 0;
    virtual bool IsCalendarVisible() const = 0;
    virtual void SetCalendarVisible(bool visible) = 0;
    // A day editor closing tells what it did to its day, so that the month
    // shows the day's mark as it now is.
    virtual void DayEdited(const EditorResult& result) = 0;
    // Lets the alarm monitor's timer tick, or stops it.
    virtual void SetAlarmTimerEnabled(bool enabled) = 0;
    virtual QWidget* CalendarWidget() = 0;
    // A day editor opened from the calendar is shown, an alarm's included.
    virtual bool IsEditorShown() const = 0;
    // The calendar's clock, which a day editor's note kept in a file at a
    // session's end is named by.
    virtual QDateTime Now() const = 0;
};
