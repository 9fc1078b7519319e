#pragma once

#include "window_contracts/editor_request.h"

#include <QString>

#include <functional>

class QWidget;

// What the calendar window asks of the windows and commands wired around it.
// Each is optional; a command of the Tools menu whose hook is unset is not
// offered.
struct CalendarCommands {
    // Loads and shows the day editor for the request and returns it, or
    // null when none could open. The editor makes the calendar visible
    // again when it closes.
    std::function<QWidget*(const EditorRequest&)> loadEditor;
    // Closes the open day editor as its "DONE" does, asking nothing.
    std::function<void(QWidget* editor)> closeEditorUnattended;
    std::function<void()> alarmTick;
    std::function<void()> launcherTick;
    std::function<void()> printSelected;
    // The whole "Print Todays Schedule" command; it shows today itself.
    std::function<void()> printToday;
    std::function<void()> printSetup;
    // Shows the help window; the Help command hides the calendar first.
    std::function<void()> showHelp;
    std::function<void()> findNotes;
    std::function<void()> exportICalendar;
    std::function<void()> importICalendar;
    // The calendar sync: "Sync Now" runs one at once; its text says where
    // sync stands, empty while there is no account (the item is not offered).
    std::function<void()> syncNow;
    std::function<QString()> syncNowText;
    std::function<void()> syncAccount;
    std::function<void()> syncConflicts;
    // A day editor has closed; told after the month shows its result.
    std::function<void(const EditorResult&)> dayEdited;
};
