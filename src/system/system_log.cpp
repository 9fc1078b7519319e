/*
 * Names the logging categories that system and widget code report under.
 */
#include "system/system_log.h"

Q_LOGGING_CATEGORY(lcInstance, "quorvale.instance")
Q_LOGGING_CATEGORY(lcPrinter, "quorvale.printing")
Q_LOGGING_CATEGORY(lcNotifications, "quorvale.reminders")
