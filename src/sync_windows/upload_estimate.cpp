#include "sync_windows/upload_estimate.h"

#include <QLocale>

#include <cmath>

namespace {

constexpr double kSecondsPerNote = 0.030;
// What each event already in the calendar adds to the next upload.
constexpr double kSecondsPerHeldEvent = 0.00012;

// Grouped digits as the messages write them, whatever the desktop's locale.
QString Count(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

QString About(qint64 n, const char* unit)
{
    return QStringLiteral("about %1 %2%3").arg(Count(n), QString::fromLatin1(unit), n == 1 ? "" : "s");
}

}  // namespace

double FirstUploadSeconds(qint64 notes)
{
    if (notes <= 0)
        return 0;
    const double n = double(notes);
    // The k-th note goes into a calendar of k - 1 events.
    return n * kSecondsPerNote + kSecondsPerHeldEvent * n * (n - 1) / 2;
}

QString RoughDuration(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("less than a minute");
    const double minutes = seconds / 60;
    // Rounded up: a wait that runs over its estimate reads worse than one
    // that ends early.
    if (minutes < 90)
        return About(qint64(std::ceil(minutes)), "minute");
    const double hours = minutes / 60;
    if (hours < 48)
        return About(std::llround(hours), "hour");
    return About(std::llround(hours / 24), "day");
}

QString UploadEstimateText(qint64 notes)
{
    if (notes <= 0)
        return QStringLiteral("No notes to send.");
    return QStringLiteral("About %1 note%2 to send: %3.")
        .arg(Count(notes), notes == 1 ? "" : "s", RoughDuration(FirstUploadSeconds(notes)));
}
