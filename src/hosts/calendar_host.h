#pragma once

#include <QString>

class QWidget;

// What the windows opened from the calendar window may do to it: the hidden
// hand-off captions Label1 to Label5, the database path, and the few controls
// they switch when they close.
class CalendarHost {
public:
    virtual ~CalendarHost() = default;

    // label is 1 to 5.
    virtual QString Caption(int label) const = 0;
    virtual void SetCaption(int label, const QString& text) = 0;
    virtual QString DatabasePath() const = 0;

    // Data1.Refresh and Data2.Refresh.
    virtual void RefreshRecordSets() = 0;
    virtual bool IsCalendarVisible() const = 0;
    virtual void SetCalendarVisible(bool visible) = 0;
    // Pic2.Cls and Pic.Cls.
    virtual void ClearPictures() = 0;
    // Timer1.Enabled.
    virtual void SetAlarmTimerEnabled(bool enabled) = 0;
    virtual QWidget* CalendarWidget() = 0;
};
