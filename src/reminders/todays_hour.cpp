#include "reminders/todays_hour.h"

#include "store/day_key.h"

int HourSlotOfTimeText(const QString& timeText)
{
    // The number the first two characters begin with; a one-digit hour is
    // ended by its colon.
    int hour = 0;
    for (int i = 0; i < 2 && i < timeText.size() && timeText[i].isDigit(); ++i)
        hour = hour * 10 + timeText[i].digitValue();
    const QStringView designator = QStringView(timeText).right(2);
    if (designator == u"PM")
        return hour == 12 ? 13 : hour + 13;
    if (designator == u"AM")
        return hour == 12 ? 1 : hour + 1;
    return hour;
}

int CurrentHourSlot(const QDateTime& moment)
{
    // The time text is formed in one fixed English form, whatever the
    // user's locale calls the day periods.
    return HourSlotOfTimeText(TimeText(moment.time()));
}

QString TodaysKey(const QDateTime& moment)
{
    return DateText(moment).left(8);
}
