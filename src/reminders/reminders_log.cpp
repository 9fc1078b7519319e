#include "reminders/reminders_log.h"

Q_LOGGING_CATEGORY(lcReminders, "quorvale.reminders")

void StepFailureLog::Report(const QString& step, const QString& key, const QString& reason)
{
    const QString line = QStringLiteral("%1 failed for %2: %3").arg(step, key, reason);
    if (line == last_)
        return;
    last_ = line;
    qCWarning(lcReminders).noquote() << line;
}
