/*
 * Defines the lcCalendar logging category, named "quorvale.calendar", for the calendar window.
 */
#include "calendar/calendar_log.h"

Q_LOGGING_CATEGORY(lcCalendar, "quorvale.calendar")
