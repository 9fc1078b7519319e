#pragma once

#include <QStringList>

#include <functional>
#include <optional>

// The program's own arguments are --help and --version, answered with exit
// status 0, and --export-ics FILE, --import-ics FILE and --sync [URL [--user
// NAME]] or --sync --accept-deletions, answered by the commands given for
// them; anything else is refused with status 2, or 1 when it names --sync,
// --user or --accept-deletions (the sync's scripts read 1 as bad usage, 2
// as a failed connection). Qt's standard options
// (-style, -platform, -session that a session manager restores with, ...)
// belong to the application object, which takes them out of the arguments.

// True when the arguments hold one of Qt's standard options, so that the
// application object must see them before anything else is judged.
bool HasQtOptions(int argc, char* argv[]);

// What answers --export-ics and --import-ics: given the file, it does the
// work and returns the exit status; and --sync, given the calendar's
// address (empty: the account set up before), the user (empty when --user
// was not given) and whether --accept-deletions was. An unset one refuses
// its option.
struct FileCommands {
    std::function<int(const QString& file)> exportICalendar;
    std::function<int(const QString& file)> importICalendar;
    std::function<int(const QString& url, const QString& user, bool acceptDeletions)> sync;
};

// Answers the arguments without a display and without opening config.dat:
// it makes a console application object of its own, so it runs before the
// real one.
int RunCommandLine(int argc, char* argv[], const FileCommands& commands = {});

// What the application object left of its arguments, answered as
// RunCommandLine does; nothing when nothing but the program's name is left.
// Qt's own options that the platform in use did not take (-display when not
// on X, say) are passed over.
std::optional<int> AnswerRemainingArguments(const QStringList& arguments, const FileCommands& commands = {});
