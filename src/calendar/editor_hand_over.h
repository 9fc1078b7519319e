#pragma once

#include "window_contracts/editor_request.h"

#include <QPointer>

struct CalendarCommands;
class CalendarWindow;
class QWidget;

// The calendar window's side of a day editor's life. The calendar hides
// while the editor is open, and the editor's closing shows it again; what
// the calendar does then depends on how the editor was opened: a day handed
// over from the grid finishes its hand-over, an alarm's editor has the
// month redrawn.
class EditorHandOver {
public:
    EditorHandOver(CalendarWindow& calendar, const CalendarCommands& commands);

    // Hides the calendar and hands the day over; returns while the editor is
    // open. The hand-over counts as open until it has finished.
    void OpenFromGrid(const EditorRequest& request);
    // Loads the editor for an alarm over a calendar already hidden and
    // brings it to the front.
    void OpenForAlarm(const EditorRequest& request);
    // The calendar has been shown: once the editor has closed too, what is
    // left to do runs, from the event loop.
    void CalendarShown();
    // Closes the open editor as its "DONE" does, asking nothing.
    void CloseUnattended();

    // The editor loaded last, while it exists.
    QWidget* Editor() const { return editor_; }
    bool IsEditorShown() const;
    bool IsEditorOrDialogOpen() const;

private:
    // Runs what is left to do once the editor has closed and the calendar
    // is shown.
    void AfterEditorClosed();

    CalendarWindow& calendar_;
    const CalendarCommands& commands_;
    QPointer<QWidget> editor_;
    // Opened again while an editor is open (the calendar shown meanwhile),
    // the one hand-over waits for the editor opened last.
    enum class AfterEditor { Nothing, Redraw, FinishHandOver };
    AfterEditor after_ = AfterEditor::Nothing;
};
