/*
 * Holds the single definition of the store logging category that the header declares.
 */
#include "db/store_log.h"

Q_LOGGING_CATEGORY(lcStore, "quorvale.store")
