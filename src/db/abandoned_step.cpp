/*
 * Writes one warning for an abandoned step, choosing the category by the kind of error.
 */
#include "db/abandoned_step.h"

#include "db/sqlite_db.h"
#include "db/store_log.h"

void LogAbandonedStep(const QLoggingCategory& category, const QString& step, const QString& dayKey,
                      const std::exception& error)
{
    // Record-set failures go to lcStore regardless of the caller's category.
    const QLoggingCategory& target = dynamic_cast<const RecordsetError*>(&error) ? lcStore() : category;
    const QString day = dayKey.isEmpty() ? QString() : QStringLiteral(" for day %1").arg(dayKey);
    qCWarning(target, "%s abandoned%s: %s", qUtf8Printable(step), qUtf8Printable(day), error.what());
}
