#pragma once

#include "db/logging.h"

// The printouts' steps that were given up.
Q_DECLARE_LOGGING_CATEGORY(lcPrinting)
