#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The values the whole program shares: the date the calendar last took as
// the present, and the database file formed at start-up.
struct HandOff {
    std::optional<QDateTime> CurrentDate;  // unset until the first start-up
    QString DatabasePath;

    // Unset and the zero date count alike.
    bool CurrentDateUnset() const;
};
