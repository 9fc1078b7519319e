#pragma once

#include <QLoggingCategory>

// Failures of the database file and its record sets, whichever window or
// thread met them.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
