#pragma once

#include <QLoggingCategory>

// The calendar sync: requests to the server that fail, replies that cannot
// be read, the keyring's answers. Never the password.
Q_DECLARE_LOGGING_CATEGORY(lcSync)
