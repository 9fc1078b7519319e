#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The date of year, month and day, carrying an out-of-range month or day into
// the next month or year (month 13 is January of the next year, day 0 the last
// day of the month before).
QDate ComposeDate(int year, int month, int day);

// The eight-character short date form "yyyyMMdd" ("19960314").
QString DateText(const QDate& date);
// The date text, one blank and the 12-hour time ("19960314 3:07:45 PM").
QString DateText(const QDateTime& moment);
// The 12-hour time of day ("3:07:45 PM").
QString TimeText(const QTime& time);

// "January" to "December" for 1 to 12, "???" for any other month value.
QString MonthName(int month);

// The key of a day's record: the DateText of the composed date.
QString DayKey(int year, int month, int day);
