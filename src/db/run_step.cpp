/*
 * Chooses where a given-up step's failure is logged and writes its single warning line.
 */
#include "db/run_step.h"

#include "db/logging.h"
#include "db/sqlite_db.h"

const QLoggingCategory& FailureCategory(const QLoggingCategory& step, const std::exception& error)
{
    // Any error derived from DatabaseError, RecordGone and RecordConflict among them, goes to
    // lcStore.
    return dynamic_cast<const DatabaseError*>(&error) ? lcStore() : step;
}

void LogAbandonedStep(const QLoggingCategory& category, const QString& step, const QString& dayKey,
                      const std::exception& error)
{
    // An empty key leaves the " for day …" part out of the line.
    const QString day = dayKey.isEmpty() ? QString() : QStringLiteral(" for day %1").arg(dayKey);
    qCWarning(FailureCategory(category, error), "%s abandoned%s: %s", qUtf8Printable(step), qUtf8Printable(day),
              error.what());
}
