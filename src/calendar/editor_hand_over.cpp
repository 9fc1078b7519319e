#include "calendar/editor_hand_over.h"

#include "calendar/calendar_commands.h"
#include "calendar/calendar_log.h"
#include "calendar/calendar_window.h"
#include "db/run_step.h"

#include <QApplication>

#include <utility>

EditorHandOver::EditorHandOver(CalendarWindow& calendar, const CalendarCommands& commands)
    : calendar_(calendar)
    , commands_(commands)
{
}

void EditorHandOver::OpenFromGrid(const EditorRequest& request)
{
    calendar_.SetCalendarVisible(false);
    if (!commands_.loadEditor) {
        // No editor to bring the window back: the hand-over ends at once.
        calendar_.SetCalendarVisible(true);
        calendar_.FinishHandOver();
        return;
    }
    // Set before the editor loads, so that the alarms wait from the start.
    const AfterEditor before = after_;
    after_ = AfterEditor::FinishHandOver;
    try {
        editor_ = commands_.loadEditor(request);
    } catch (...) {
        after_ = before;
        calendar_.SetCalendarVisible(true);
        throw;
    }
    // An editor that could not open has shown the calendar again already.
    AfterEditorClosed();
}

void EditorHandOver::OpenForAlarm(const EditorRequest& request)
{
    // A hand-over still waiting for its editor draws the month anyway.
    if (after_ == AfterEditor::Nothing)
        after_ = AfterEditor::Redraw;
    if (!commands_.loadEditor) {
        calendar_.SetCalendarVisible(true);
        return;
    }
    editor_ = nullptr;
    try {
        editor_ = commands_.loadEditor(request);
    } catch (...) {
        calendar_.SetCalendarVisible(true);
        throw;
    }
    if (editor_ && editor_->isVisible()) {
        editor_->raise();
        editor_->activateWindow();
        // Where the window manager refuses the focus, the task bar draws
        // attention to the editor instead; the mark goes once it is active.
        QApplication::alert(editor_);
    }
}

void EditorHandOver::CalendarShown()
{
    // Queued: the editor's closing clears the pictures after it has shown
    // the calendar, and the editor is hidden only once its closing is over.
    if (after_ != AfterEditor::Nothing)
        QMetaObject::invokeMethod(
            &calendar_, [this] { RunStep(lcCalendar(), "AfterEditorClosed", {}, [this] { AfterEditorClosed(); }); },
            Qt::QueuedConnection);
}

void EditorHandOver::AfterEditorClosed()
{
    // Shown by anything else while the editor is still open, the calendar
    // waits for the editor's own closing.
    if (after_ == AfterEditor::Nothing || !calendar_.isVisible() || IsEditorShown())
        return;
    const AfterEditor after = std::exchange(after_, AfterEditor::Nothing);
    if (after == AfterEditor::FinishHandOver)
        calendar_.FinishHandOver();
    else
        calendar_.RedrawMonthView();
}

void EditorHandOver::CloseUnattended()
{
    if (editor_ && commands_.closeEditorUnattended)
        RunStep(lcCalendar(), "EndSession: close the day editor", {}, [this] { commands_.closeEditorUnattended(editor_); });
}

bool EditorHandOver::IsEditorShown() const
{
    return editor_ && editor_->isVisible();
}

bool EditorHandOver::IsEditorOrDialogOpen() const
{
    return after_ == AfterEditor::FinishHandOver || IsEditorShown() || QApplication::activeModalWidget();
}
