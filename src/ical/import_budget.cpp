/*
 * Builds the message that refuses a file whose reading ran past its time budget, which is given in
 * milliseconds and shown in seconds.
 */
#include "ical/import_budget.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <time.h>

namespace icalread {

QString OverTime(qint64 milliseconds)
{
    return QStringLiteral("reading it takes longer than %1 seconds, the most one file may take")
        .arg(milliseconds / 1000.0);
}

}  // namespace icalread
