// quorvale-sync: the calendar sync in a process of its own. The calendar
// starts it for every run and account test, so that the calendar itself
// links no network and no keyring, and a run that crashes takes only this
// process down. `quorvale --sync` at a terminal comes here too.
#include "store/planner_database.h"
#include "sync/sync_command.h"
#include "sync/sync_helper.h"
#include "sync/sync_pipe.h"
#include "system/command_line.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // The terminal's command: its options, its password prompt, its hand-over.
    if (argc > 1 && argv[1][0] == '-') {
        FileCommands commands;
        commands.sync = [](const QString& url, const QString& user, bool acceptDeletions) {
            return RunSyncCommand(url, user, acceptDeletions, CurrentDatabasePath(), kPlannerDesignWidth,
                                  kPlannerDesignHeight);
        };
        if (!HasQtOptions(argc, argv))
            return RunCommandLine(argc, argv, commands);
        // Qt's options given to quorvale came along: passed over, as there.
        QCoreApplication app(argc, argv);
        return AnswerRemainingArguments(app.arguments(), commands).value_or(0);
    }
    QCoreApplication app(argc, argv);
    return RunSyncHelper(app.arguments().mid(1));
}
