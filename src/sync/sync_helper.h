#pragma once

#include <QStringList>

// The helper program's sub-commands (sync/sync_pipe.h), given its arguments
// less its own name: a run, a test of an account, and the keyring's
// password looked for, stored or removed. Answers on standard output and
// returns the exit status. Needs a QCoreApplication.
int RunSyncHelper(const QStringList& arguments);
