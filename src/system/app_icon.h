#pragma once

#include <QIcon>

// The program's icon, a calendar page with a red "X", drawn at the sizes that
// title bars, task bars and window switchers ask for. data/quorvale.svg is the
// same drawing for the desktop's menus.
QIcon AppIcon();

// Gives every window, message boxes included, the icon, and names the desktop
// entry so that a task bar can match the running program to its menu entry.
// Call once after the application object exists.
void InstallAppIcon();
