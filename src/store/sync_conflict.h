#pragma once

#include <QDate>
#include <QString>

#include <vector>

class SqliteDb;

// An hour changed differently here and on the server since the last sync:
// both notes wait until the user picks one, or both.
struct PendingHour {
    QDate day;
    int slot = 1;
    QString hereText;  // empty when the note was deleted here
    bool hereAlarm = false;
    QString thereText;  // empty when the server's copy was deleted
    bool thereAlarm = false;
};

std::vector<PendingHour> ReadPendingHours(SqliteDb& db);

enum class ConflictChoice {
    KeepHere,   // "Keep this computer's"
    KeepThere,  // "Keep the server's"
    KeepBoth,   // "Keep both": this computer's note, then the server's text on a line of its own
};

// The note an hour ends with when the user settles its conflict by choice.
PendingHour SettledNote(const PendingHour& hour, ConflictChoice choice);

// Settles the pending hour by choice, the hour and its link in one
// transaction: the note here becomes the chosen one, and the link records
// the server's copy as the one both sides last agreed on, so that the next
// sync sends what this computer keeps, with that copy's ETag as its
// precondition. The command line stays. Does nothing to an hour that is
// not pending, and, when shown is given, to one whose notes are no longer
// those shown (the user chose between others): false then. Raises
// DatabaseError when the file fails.
bool SettleConflict(SqliteDb& db, const QDate& day, int slot, ConflictChoice choice,
                    const PendingHour* shown = nullptr);
