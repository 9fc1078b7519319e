#pragma once

#include <QLoggingCategory>

// Failures of the database file and its record sets, whichever window or
// thread met them. Each folder above keeps its own categories beside it.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
