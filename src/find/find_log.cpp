/*
 * Defines the Find window's logging category, named quorvale.find.
 */
#include "find/find_log.h"

Q_LOGGING_CATEGORY(lcFind, "quorvale.find")
