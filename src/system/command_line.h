#pragma once

#include <QStringList>

#include <optional>

// The program's own arguments are --help and --version, answered with exit
// status 0; anything else is refused with status 2. Qt's standard options
// (-style, -platform, -session that a session manager restores with, ...)
// belong to the application object, which takes them out of the arguments.

// True when the arguments hold one of Qt's standard options, so that the
// application object must see them before anything else is judged.
bool HasQtOptions(int argc, char* argv[]);

// Answers the arguments without a display and without opening config.dat:
// it makes a console application object of its own, so it runs before the
// real one.
int RunCommandLine(int argc, char* argv[]);

// What the application object left of its arguments, answered as
// RunCommandLine does; nothing when nothing but the program's name is left.
// Qt's own options that the platform in use did not take (-display when not
// on X, say) are passed over.
std::optional<int> AnswerRemainingArguments(const QStringList& arguments);
