#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// The values the windows pass to each other: the calendar window's hidden
// captions Label1 to Label5 and the program-wide CurrentDate and DatabasePath.
struct HandOff {
    std::array<QString, 5> labels{"Label1", "Label2", "Label3", "Label4", ""};
    std::optional<QDateTime> CurrentDate;  // unset until the first start-up
    QString DatabasePath;

    QString& Label(int n) { return labels.at(n - 1); }
    const QString& Label(int n) const { return labels.at(n - 1); }
    // A caption read as a number: leading blanks skipped, 0 when none.
    int Number(int n) const;
    // Unset and the zero date count alike.
    bool CurrentDateUnset() const;
};

// Decimal text with no leading blank ("5", "96", "100").
QString DecimalText(int value);
