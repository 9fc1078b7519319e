#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// A step of a command or an event, run so that its failure is written once
// and ends only that step.

// Where a failure is written: a failure of the database file under
// "quorvale.store", whichever window met it, so that a damaged file or a full
// disk shows in one place; any other under the category of the step that met
// it.
const QLoggingCategory& FailureCategory(const QLoggingCategory& step, const std::exception& error);

// Writes one warning line for a step that was given up because of error:
// the step, the day's key when there is one, and the failure's own message
// (SQLite's, for a database failure). The program shows no message for
// such a step, so this line is all that is left of it.
void LogAbandonedStep(const QLoggingCategory& category, const QString& step, const QString& dayKey,
                      const std::exception& error);

// Runs one step of a command or event. A step that fails is logged once and
// given up, so that the steps after it still run; false then.
template <typename Step>
bool RunStep(const QLoggingCategory& category, const QString& step, const QString& dayKey, Step&& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        LogAbandonedStep(category, step, dayKey, error);
        return false;
    }
}
