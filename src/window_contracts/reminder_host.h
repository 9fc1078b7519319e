#pragma once

#include "window_contracts/editor_request.h"

class QDateTime;
class QString;

// What the alarm monitor and the program launcher need of the calendar
// window beyond the hand-off that CalendarHost gives the editor.
class ReminderHost {
public:
    virtual ~ReminderHost() = default;

    // The database file formed at start-up; empty before it. The reminders
    // read today's record on a connection of their own.
    virtual QString DatabasePath() const = 0;

    // A day editor or a modal dialog is open. An alarm then waits: its
    // hand-off would overwrite what that window still relies on.
    virtual bool IsEditorOrDialogOpen() const = 0;

    // The alarm's firing steps on the calendar window.
    virtual void SetCurrentDate(const QDateTime& moment) = 0;
    // Restores a minimised or maximised calendar window to its normal size.
    virtual void SetWindowStateNormal() = 0;
    // Raises DatabaseError when the database cannot be used.
    virtual void StartUpSequence() = 0;
    virtual void SetHighlightedDay(int day) = 0;
    // Moves the month view to day and selects it, as the sliders would,
    // leaving the window where and as large as it is. A day whose year the
    // sliders cannot reach leaves the view as it was.
    virtual void ShowDay(const QDate& day) = 0;
    virtual int ViewYear() const = 0;
    virtual int ViewMonth() const = 0;
    virtual int SelectedDay() const = 0;
    // Loads the day editor for an alarm and brings it to the front; once
    // that editor has closed and the calendar window is shown again, the
    // month view is drawn afresh.
    virtual void LoadEditorForAlarm(const EditorRequest& request) = 0;
    // The same road for any day and hour, as a found note takes it: the
    // alarm timer waits, the month view moves to the day (ShowDay), the
    // calendar window hides and the editor opens. Raises DatabaseError when
    // the database cannot be used.
    virtual void OpenEditorAt(const QDate& day, std::optional<int> hour) = 0;
};
