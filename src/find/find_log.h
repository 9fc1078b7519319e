#pragma once

#include "db/logging.h"

// The search of every note from the Find window.
Q_DECLARE_LOGGING_CATEGORY(lcFind)
