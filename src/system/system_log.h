#pragma once

#include "db/logging.h"

// The one-program guard and the end of the session.
Q_DECLARE_LOGGING_CATEGORY(lcInstance)
// The printer and the print server; under the printouts' name, since that is
// what the user was doing.
Q_DECLARE_LOGGING_CATEGORY(lcPrinter)
// The desktop's notifications; under the reminders' name, since they show alarms.
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
