#pragma once

#include "db/logging.h"

#include <QString>

// The alarm monitor's and the program launcher's steps that failed.
Q_DECLARE_LOGGING_CATEGORY(lcReminders)

#include <exception>

// One line on standard error for a step that failed. A timer meets the same
// failure at every tick; it is written again only after a tick got through.
class StepFailureLog {
public:
    void Report(const QString& step, const QString& key, const QString& reason);
    // A database failure goes under "quorvale.store".
    void Report(const QString& step, const QString& key, const std::exception& error);
    void Clear() { last_.clear(); }

private:
    void Write(const QLoggingCategory& category, const QString& line);

    QString last_;
};
