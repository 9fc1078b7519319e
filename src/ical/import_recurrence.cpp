/*
 * Spots recurrence rules whose BYMONTHDAY fits none of their months. It also removes the error
 * properties libical leaves for lines it could not read, from a component and every component
 * nested in it, counting them by property name and reporting the first one that places the event.
 */
#include "ical/import_recurrence.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <time.h>

namespace icalread {

bool NamesNoDay(const icalrecurrencetype& rule)
{
    const std::vector<int> days = SubDaily::Values(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    if (days.empty())
        return false;
    std::vector<int> months = SubDaily::Values(rule.by_month, ICAL_BY_MONTH_SIZE);
    // Without BYMONTH all twelve months are tried, so a day that fits any month clears the rule.
    if (months.empty())
        months = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int month : months) {
        // 2024 is a leap year, so February has 29 days: BYMONTH=2;BYMONTHDAY=30 finds 30 > 29 and
        // returns true, while BYMONTHDAY=29 or -29 returns false.
        const int length = QDate(2024, std::clamp(month, 1, 12), 1).daysInMonth();
        for (int day : days) {
            if (day != 0 && std::abs(day) <= length)
                return false;
        }
    }
    return true;
}

QString DropUnreadable(icalcomponent* component, std::map<QString, int>& droppedProperties)
{
    static const QRegularExpression named(QStringLiteral("(?:for|in) ([A-Za-z0-9-]+) property"));
    std::vector<icalproperty*> errors;
    // The errors are collected first and removed afterwards, so nothing is freed while libical's
    // iterator is still walking the property list.
    for (icalproperty* error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY); error;
         error = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
        errors.push_back(error);
    QString vital;
    for (icalproperty* error : errors) {
        const char* message = icalproperty_get_xlicerror(error);
        const QString text = QString::fromUtf8(message ? message : "?");
        const QRegularExpressionMatch match = named.match(text);
        const QString name = match.hasMatch() ? match.captured(1).toUpper() : QStringLiteral("A line");
        static const QStringList placing{"DTSTART", "DTEND", "DURATION", "RRULE", "RDATE", "EXDATE",
                                         "RECURRENCE-ID"};
        // Only the first unreadable placing property is reported; later ones are still counted and
        // dropped.
        if (placing.contains(name) && vital.isEmpty())
            vital = QStringLiteral("its %1 cannot be read (%2)").arg(name, text.simplified().left(80));
        ++droppedProperties[name];
        icalcomponent_remove_property(component, error);
        icalproperty_free(error);
    }
    // Nested components add to the same counts, but the text they return is not used.
    for (icalcomponent* part = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); part;
         part = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        DropUnreadable(part, droppedProperties);
    return vital;
}

}  // namespace icalread
