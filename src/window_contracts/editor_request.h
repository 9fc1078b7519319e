#pragma once

#include <QDate>

#include <optional>

// The day a day editor is to open, and the hour to show first (0 to 23).
// Without an hour, the editor shows the first hour that holds a note or a
// command line, else 8:00am.
struct EditorRequest {
    QDate day;
    std::optional<int> hour;
};

// What a day editor did with its day, told once it has closed.
struct EditorResult {
    enum class Outcome {
        Unchanged,  // nothing was written
        Stored,     // the day's record was written
        Deleted,    // "DEL" removed the day's record
    };
    QDate day;
    Outcome outcome = Outcome::Unchanged;
    // Something was entered: a key typed in the note, a command line edited,
    // the alarm flag clicked, or "DEL".
    bool changed = false;
};
