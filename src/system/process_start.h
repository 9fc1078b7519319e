#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The words of a command line as a POSIX shell splits them, with nothing
// expanded: blanks, tabs and newlines separate words; single quotes keep
// everything; double quotes keep everything but their backslash escapes
// (\$ \` \" \\ and a backslash-newline, which is dropped); a backslash
// outside quotes keeps the next character; a "#" that begins a word begins
// a comment, up to the end of the line, as in a shell. "$NAME", "`...`", "~"
// and "*" stay as they are, and so does a backslash that ends the line.
// Nothing when a quote is left open; *reason then says why.
std::optional<QStringList> SplitCommandLine(const QString& commandLine, QString* reason);

// Starts a command line as a new process and returns without waiting for it.
class ProcessStart {
public:
    virtual ~ProcessStart() = default;
    // False when the command line cannot be started; *reason then says why.
    virtual bool Start(const QString& commandLine, QString* reason) = 0;
};

// Splits the command line into program and arguments with SplitCommandLine
// (no shell runs), looks the program up on PATH and starts it in a session of its own,
// with standard input and output on the null device and no other handle of
// this program. The started program is not our child, so it leaves no zombie.
class SystemProcessStart : public ProcessStart {
public:
    bool Start(const QString& commandLine, QString* reason) override;
};
