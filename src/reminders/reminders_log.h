#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcReminders)

// One line on standard error for a step that failed. A timer meets the same
// failure at every tick; it is written again only after a tick got through.
class StepFailureLog {
public:
    void Report(const QString& step, const QString& key, const QString& reason);
    void Clear() { last_.clear(); }

private:
    QString last_;
};
