#include "sync/sync_engine.h"

#include "sync/sync_engine_parts.h"

#include "db/transaction.h"
#include "ical/icalendar_export.h"
#include "ical/icalendar_import.h"
#include "ical/note_uid.h"
#include "ical/off_hour.h"
#include "store/hour_slot.h"
#include "store/note_text.h"
#include "store/note_walk.h"
#include "sync/calendar_member.h"
#include "sync/dav_client.h"
#include "sync/dav_failure.h"
#include "sync/sync_log.h"

#include <algorithm>

// ---- contributions ---------------------------------------------------------
// Texts that other events added to an hour's note.

void SyncEngine::AppendTo(const Hour& hour, const QString& text, bool alarm, const QString& href,
                          const QByteArray& etag)
{
    std::optional<Transaction> own;
    if (!batch_)
        own.emplace(db_);
    const DayRecord read = store_.Read(hour.first);
    const HourEntry& entry = read.hours[size_t(hour.second - 1)];
    // Text the note holds already is never added twice, nor tracked: those
    // lines were the user's before the event came.
    const bool held = !NoteIsBlank(entry.text) && NoteHolds(entry.text, text);
    if (held && (entry.alarm || !alarm))
        return;
    DayRecord want = read;
    HourEntry& target = want.hours[size_t(hour.second - 1)];
    if (!held)
        target.text = NoteJoined(entry.text, text);
    target.alarm = entry.alarm || alarm;
    store_.Write(read, want);
    std::optional<SyncContributor> contributor;
    if (!held && !href.isEmpty()) {
        contributor = SyncContributor{href, QString::fromUtf8(etag), hour.first, hour.second, text, alarm};
        WriteSyncContributor(db_, *contributor);
    }
    if (own)
        own->Commit();
    if (contributor)
        Contributed(*contributor);
    ++counts_.pulled;
}

bool SyncEngine::ApplyContribution(const SyncContributor& contributor, const ResourceNotes& read,
                                   const QByteArray& etag)
{
    const Hour hour{contributor.day, contributor.slot};
    if (!read.recurs && read.plan.notes.size() == 1) {
        const HourNote& landing = read.plan.notes.front();
        if (landing.day == contributor.day && landing.slot == contributor.slot) {
            // Edited there, still in this hour: its lines follow.
            if (ChangeContribution(contributor, landing.text, landing.alarm, etag))
                ++counts_.pulled;
            return true;
        }
    }
    // Moved away or made a series: its lines leave this hour, and the event
    // is taken as new where it now lands.
    ChangeContribution(contributor, std::nullopt, false, etag);
    return false;
}

bool SyncEngine::ChangeContribution(const SyncContributor& contributor, const std::optional<QString>& text,
                                    bool alarm, const QByteArray& etag)
{
    const Hour hour{contributor.day, contributor.slot};
    std::optional<Transaction> own;
    if (!batch_)
        own.emplace(db_);
    const DayRecord read = store_.Read(hour.first);
    const HourEntry& entry = read.hours[size_t(hour.second - 1)];
    SyncContributor updated = contributor;
    updated.etag = QString::fromUtf8(etag);
    if (text && *text == contributor.text && alarm == contributor.alarm) {
        WriteSyncContributor(db_, updated);
        if (own)
            own->Commit();
        Contributed(updated);
        return false;
    }
    const std::optional<QString> changed = NoteReplaced(entry.text, contributor.text, text.value_or(QString()));
    if (!changed) {
        ForgetSyncContributor(db_, contributor.href);
        if (own)
            own->Commit();
        Uncontributed(contributor.href);
        if (!NoteIsBlank(entry.text))
            ContributionConflict(hour, text, alarm);
        return false;
    }
    DayRecord want = read;
    HourEntry& target = want.hours[size_t(hour.second - 1)];
    target.text = *changed;
    if (alarm)
        target.alarm = true;
    else if (contributor.alarm && (NoteIsBlank(*changed) || !OwnNote(hour, entry).value_or(SyncedNote{}).alarm))
        target.alarm = false;  // the alarm it brought goes with it
    store_.Write(read, want);
    if (text) {
        updated.text = *text;
        updated.alarm = alarm;
        WriteSyncContributor(db_, updated);
    } else {
        ForgetSyncContributor(db_, contributor.href);
    }
    if (own)
        own->Commit();
    if (text)
        Contributed(updated);
    else
        Uncontributed(contributor.href);
    return true;
}

// Contributors unchanged there whose lines were edited here: the hour waits
// for the user, as it would had the contributor changed too.
void SyncEngine::SettleEditedContributions()
{
    std::vector<SyncContributor> edited;
    for (const auto& [href, contributor] : contributors_) {
        const Hour hour{contributor.day, contributor.slot};
        const HourEntry entry = store_.Read(hour.first).hours[size_t(hour.second - 1)];
        if (!NoteReplaced(entry.text, contributor.text, {}))
            edited.push_back(contributor);
    }
    for (const SyncContributor& contributor : edited) {
        const Hour hour{contributor.day, contributor.slot};
        {
            Transaction forget(db_);
            ForgetSyncContributor(db_, contributor.href);
            forget.Commit();
        }
        Uncontributed(contributor.href);
        if (!NoteIsBlank(store_.Read(hour.first).hours[size_t(hour.second - 1)].text))
            ContributionConflict(hour, contributor.text, contributor.alarm);
    }
}

// The lines a contributor added were edited here, and it changed or went
// there: nothing is taken out, and the user decides between the note here
// and the hour's own event with the contributor's new lines.
void SyncEngine::ContributionConflict(const Hour& hour, const std::optional<QString>& text, bool alarm)
{
    const SyncItem* link = LinkOfHour(hour);
    if (!link || link->pending || !link->recurrenceId.isEmpty()) {
        // No event of the hour's own to settle against: the edited lines are
        // the user's, and a changed text joins them as an import's would.
        qCInfo(lcSync) << "sync: lines added to" << hour.first << hour.second
                       << "were edited here and changed there; the note keeps the edit";
        if (text)
            AppendTo(hour, *text, alarm);
        return;
    }
    SyncItem updated = *link;
    updated.pending = true;
    updated.thereText = text ? NoteAppended(link->baseText, *text) : link->baseText;
    updated.thereAlarm = link->baseAlarm || (text && alarm);
    updated.thereEtag = link->etag;
    WriteLink(updated);
}
