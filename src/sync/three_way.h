#pragma once

#include <QString>

#include <optional>

// One hour's note as sync compares it: its text and whether its alarm is
// ticked. The command line never travels and takes no part.
struct SyncedNote {
    QString text;
    bool alarm = false;

    friend bool operator==(const SyncedNote&, const SyncedNote&) = default;
};

// What to do with one hour, from the note as it was at the last sync (the
// base; none when the hour was never synced or the sync table was lost), the
// note here and the server's copy (none when the hour holds no note, or the
// server has no resource for it).
enum class SyncStep {
    Nothing,       // both sides as they were, or no note on either
    Adopt,         // both sides hold the same: only the base is brought up to date
    Forget,        // deleted on both sides: the link goes
    Push,          // this computer's note replaces the server's copy (If-Match)
    PushNew,       // this computer's note is sent where the server has none (If-None-Match: *)
    DeleteRemote,  // deleted here: the server's copy goes (If-Match)
    Pull,          // the server's copy replaces the note here
    ClearLocal,    // deleted on the server: the text and the alarm go here, the command line stays
    Pending,       // changed differently on both sides: nothing is written until the user decides
};

// Equal changes are no conflict; an edit on one side beats a deletion on the
// other, so that a note is never lost to a delete that crossed it.
SyncStep DecideHour(const std::optional<SyncedNote>& base, const std::optional<SyncedNote>& here,
                    const std::optional<SyncedNote>& there);

// The step's name in the run's report and in log lines.
const char* SyncStepName(SyncStep step);
