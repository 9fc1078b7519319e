#pragma once

struct CalendarCommands;
class CalendarWindow;

// Puts the menu bar on the calendar window: Exit, Print, Today, Help and
// Tools. Each command runs as one step that is logged and given up when it
// fails; commands must outlive the window.
void BuildCalendarMenus(CalendarWindow& window, const CalendarCommands& commands);
