/*
 * Defines the logging category that the day editor writes to.
 */
#include "editor/editor_log.h"

Q_LOGGING_CATEGORY(lcEditor, "quorvale.editor")
