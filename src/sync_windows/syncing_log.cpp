/*
 * Defines the logging category for sync messages, named quorvale.syncing.
 */
#include "sync_windows/syncing_log.h"

Q_LOGGING_CATEGORY(lcSyncing, "quorvale.syncing")
