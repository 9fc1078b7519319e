#include "sync/sync_log.h"

// A run that went well says so on its summary line; the log speaks of what
// went wrong, and of the rest only when asked (QT_LOGGING_RULES).
Q_LOGGING_CATEGORY(lcSync, "quorvale.sync", QtInfoMsg)
