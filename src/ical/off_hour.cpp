/*
 * Puts an off-the-hour start time before an event's text, and finds that time again at the head of
 * a note. WithStartTime writes the caption that StartTimeOf's pattern matches.
 */
#include "ical/off_hour.h"

#include <QRegularExpression>

namespace {

QString Caption(int hour, int minute)
{
    // Twelve-hour clock: hour 0 gives "12:05am", 12 gives "12:05pm", 13 gives "1:05pm". The
    // minutes are always two digits.
    return QStringLiteral("%1:%2%3")
        .arg(hour % 12 == 0 ? 12 : hour % 12)
        .arg(minute, 2, 10, QChar('0'))
        .arg(hour < 12 ? "am" : "pm");
}

}  // namespace

QString WithStartTime(const QTime& start, const QString& text)
{
    if (start.minute() == 0 && start.second() == 0)
        return text;
    // A title that names its time already keeps the one it has.
    const QString caption = Caption(start.hour(), start.minute());
    if (text.startsWith(caption + ' ', Qt::CaseInsensitive) || text.compare(caption, Qt::CaseInsensitive) == 0)
        return text;
    return caption + ' ' + text;
}

QString StartTimeOf(const QString& note)
{
    static const QRegularExpression caption(QStringLiteral("^\\d{1,2}:\\d{2}[ap]m "));
    return caption.match(note).captured(0);
}
