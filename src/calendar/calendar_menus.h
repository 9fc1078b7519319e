#pragma once

struct CalendarCommands;
class CalendarWindow;
class QString;

// Puts the menu bar on the calendar window: Exit, Print, Today, Help and
// Tools. Each command runs as one step that is logged and given up when it
// fails; commands must outlive the window.
void BuildCalendarMenus(CalendarWindow& window, const CalendarCommands& commands);

// Sets the text of Tools > "Sync Now" to where sync stands; an empty text
// hides the item (no account).
void ShowSyncStatus(CalendarWindow& window, const QString& text);
