#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// Writes one warning line to standard error for a step that was given up
// because of error: the step, the day's key when there is one, and the
// failure's own message (SQLite's, for a record-set failure). The program
// shows no message for such a step, so this line is all that is left of a
// damaged file or a full disk. Record-set failures go to "quorvale.store"
// whichever window met them; any other failure goes to category.
void LogAbandonedStep(const QLoggingCategory& category, const QString& step, const QString& dayKey,
                      const std::exception& error);
