#pragma once

// Shows the busy cursor while a command of the window's thread waits for
// another program's lock on the database; it goes once the event loop runs
// again, when the command has ended or asks the user something.
void InstallWaitCursor();
