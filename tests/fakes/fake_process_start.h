#pragma once

#include "system/process_start.h"

#include <QString>
#include <QStringList>

// Records the command lines instead of starting them; those listed in
// failing fail.
class RecordingProcessStart : public ProcessStart {
public:
    bool Start(const QString& commandLine, QString* reason) override
    {
        started << commandLine;
        if (failing.contains(commandLine)) {
            if (reason)
                *reason = "refused by the test";
            return false;
        }
        return true;
    }
    QStringList started;
    QStringList failing;
};

// Starts the programs for real, and records which command lines it was
// given, so that a test can tell that nothing was started twice without
// waiting to see whether a second copy shows itself.
class CountingProcessStart : public ProcessStart {
public:
    explicit CountingProcessStart(ProcessStart& real) : real_(real) {}
    bool Start(const QString& commandLine, QString* reason) override
    {
        started << commandLine;
        return real_.Start(commandLine, reason);
    }
    QStringList started;

private:
    ProcessStart& real_;
};
