/*
 * Defines the lcStore category that database failures are logged under.
 */
#include "db/logging.h"

Q_LOGGING_CATEGORY(lcStore, "quorvale.store")
