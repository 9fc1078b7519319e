/*
 * Forms the planner's fixed texts for dates and times: the eight-digit date that serves as a day's
 * key, the 12-hour time, and the two joined. DayKey composes the date with carrying first, so a
 * caller may pass day 0 or month 13.
 */
#include "store/day_key.h"

QDate ComposeDate(int year, int month, int day)
{
    // Example: (2024, 3, 0) goes to March 1, 2024, then back one day to February 29.
    return QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
}

QString DateText(const QDate& date)
{
    // Formatted by hand: the month view forms 31 of these on every redraw.
    const int digits[] = {date.year() / 1000 % 10, date.year() / 100 % 10, date.year() / 10 % 10,
                          date.year() % 10, date.month() / 10, date.month() % 10,
                          date.day() / 10, date.day() % 10};
    QString text(8, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i)
        text[i] = QChar('0' + digits[i]);
    return text;
}

QString TimeText(const QTime& time)
{
    // Hours 0 and 12 both show as 12; hour 15 shows as 3 with PM.
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QString::asprintf("%d:%02d:%02d %s", hour, time.minute(), time.second(),
                             time.hour() < 12 ? "AM" : "PM");
}

QString DateText(const QDateTime& moment)
{
    return DateText(moment.date()) + ' ' + TimeText(moment.time());
}

QString DayKey(int year, int month, int day)
{
    return DateText(ComposeDate(year, month, day));
}

QString MonthName(int month)
{
    static const char* const names[] = {"January", "February", "March", "April", "May", "June", "July",
                                        "August", "September", "October", "November", "December"};
    return month >= 1 && month <= 12 ? QString(names[month - 1]) : QStringLiteral("???");
}
