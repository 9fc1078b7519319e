/*
 * Lists the hours waiting for the user's choice between the note here and the server's, and
 * settles one. ReadPendingHours pairs each pending sync item with its hour as stored; SettledNote
 * works out both sides after a choice; SettleConflict re-reads the hour in one transaction,
 * refuses a stale choice, writes the day and clears or forgets the sync item.
 */
#include "store/sync_conflict.h"

#include "db/transaction.h"
#include "store/day_store.h"
#include "store/note_text.h"
#include "store/sync_state.h"

std::vector<PendingHour> ReadPendingHours(SqliteDb& db)
{
    std::vector<PendingHour> hours;
    DayStore store(db);
    for (const SyncItem& item : ReadSyncItems(db)) {
        if (!item.pending)
            continue;
        // slot runs 1 to 24, so hour slot 1 is hours[0].
        const HourEntry here = store.Read(item.day).hours[size_t(item.slot - 1)];
        // A blank note is given as a null QString, the same spelling SettleConflict compares
        // against.
        hours.push_back({item.day, item.slot, NoteIsBlank(here.text) ? QString() : here.text, here.alarm,
                         item.thereText, item.thereAlarm});
    }
    return hours;
}

PendingHour SettledNote(const PendingHour& hour, ConflictChoice choice)
{
    PendingHour settled = hour;
    switch (choice) {
    case ConflictChoice::KeepHere:
        settled.thereText = hour.hereText;
        settled.thereAlarm = hour.hereAlarm;
        break;
    case ConflictChoice::KeepThere:
        settled.hereText = hour.thereText;
        settled.hereAlarm = hour.thereAlarm;
        break;
    case ConflictChoice::KeepBoth:
        settled.hereText = NoteJoined(hour.hereText, hour.thereText);
        settled.hereAlarm = hour.hereAlarm || hour.thereAlarm;
        settled.thereText = settled.hereText;
        settled.thereAlarm = settled.hereAlarm;
        break;
    }
    // A blank note keeps no alarm: KeepThere with empty server text and alarm true settles to
    // alarm false.
    if (NoteIsBlank(settled.hereText))
        settled.hereAlarm = false;
    return settled;
}

bool SettleConflict(SqliteDb& db, const QDate& day, int slot, ConflictChoice choice, const PendingHour* shown)
{
    Transaction transaction(db);
    std::optional<SyncItem> item = SyncItemOfHour(db, day, slot);
    // An hour no longer pending, or unlinked, returns false before anything is written.
    if (!item || !item->pending)
        return false;
    DayStore store(db);
    const DayRecord read = store.Read(day);
    const HourEntry& entry = read.hours[size_t(slot - 1)];
    const PendingHour hour{day, slot, NoteIsBlank(entry.text) ? QString() : entry.text, entry.alarm, item->thereText,
                           item->thereAlarm};
    // If either side changed since the user saw it, the choice answers other text, so it is
    // refused.
    if (shown
        && (shown->hereText != hour.hereText || shown->hereAlarm != hour.hereAlarm
            || shown->thereText != hour.thereText || shown->thereAlarm != hour.thereAlarm))
        return false;
    const PendingHour settled = SettledNote(hour, choice);
    DayRecord wanted = read;
    wanted.hours[size_t(slot - 1)].text = settled.hereText;
    wanted.hours[size_t(slot - 1)].alarm = settled.hereAlarm;
    // The day is written only when the chosen note differs from what is stored.
    if (wanted != read)
        store.Write(read, wanted);
    if (item->thereEtag.isEmpty()) {
        // The server's copy is gone: a note kept here is sent as a new one.
        ForgetSyncItem(db, item->href, item->recurrenceId);
    } else {
        // The server's side becomes the agreed base and its pending copy is emptied.
        item->pending = false;
        item->etag = item->thereEtag;
        item->baseText = item->thereText;
        item->baseAlarm = item->thereAlarm;
        item->thereText.clear();
        item->thereAlarm = false;
        item->thereEtag.clear();
        WriteSyncItem(db, *item);
    }
    transaction.Commit();
    return true;
}
