#pragma once

#include "db/logging.h"

// What the day editor gave up, and entries kept aside when they could not be stored.
Q_DECLARE_LOGGING_CATEGORY(lcEditor)
