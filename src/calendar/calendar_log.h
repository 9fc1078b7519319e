#pragma once

#include "db/logging.h"

// What the calendar window's events and timers gave up.
Q_DECLARE_LOGGING_CATEGORY(lcCalendar)
