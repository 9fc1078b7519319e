/*
 * Writes the reminders' step failures as lines of the form "step failed for key: reason". Write
 * drops a line equal to the previous one, so a failure repeated at every tick appears once until
 * its text changes.
 */
#include "reminders/reminders_log.h"

#include "db/run_step.h"

Q_LOGGING_CATEGORY(lcReminders, "quorvale.reminders")

void StepFailureLog::Report(const QString& step, const QString& key, const QString& reason)
{
    Write(lcReminders(), QStringLiteral("%1 failed for %2: %3").arg(step, key, reason));
}

void StepFailureLog::Report(const QString& step, const QString& key, const std::exception& error)
{
    Write(FailureCategory(lcReminders(), error),
          QStringLiteral("%1 failed for %2: %3").arg(step, key, QString::fromUtf8(error.what())));
}

void StepFailureLog::Write(const QLoggingCategory& category, const QString& line)
{
    if (line == last_)
        return;
    last_ = line;
    qCWarning(category).noquote() << line;
}
