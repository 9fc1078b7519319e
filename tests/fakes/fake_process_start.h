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
