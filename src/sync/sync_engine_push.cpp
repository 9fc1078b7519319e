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

// ---- pushing ---------------------------------------------------------------

std::vector<SyncEngine::Hour> SyncEngine::ChangedHours()
{
    // One walk over the notes rather than a read of each hour: a run with
    // nothing to send costs the planner one pass.
    std::map<Hour, SyncedNote> notes;
    NoteWalk walk(db_, [](std::string_view note) { return !NoteIsBlank(note); });
    while (walk.Next()) {
        if (!InRange(walk.Day()))
            continue;
        for (int slot = 1; slot <= kHourSlotCount; ++slot) {
            if (walk.Hours() & (qint64(1) << (slot - 1)))
                notes[{walk.Day(), slot}] = SyncedNote{walk.Note(slot), walk.Alarm(slot)};
        }
    }
    std::set<Hour> unsettled;
    for (const auto& [hour, hrefs] : contributorHours_) {
        if (!notes.count(hour))
            continue;
        // Lines a contributor added were edited here: the hour is not sent
        // until the user has settled which note it holds.
        if (HeldContributions(hour, notes[hour].text).size() < hrefs.size())
            unsettled.insert(hour);
        if (const std::optional<SyncedNote> own = HereAt(hour))
            notes[hour] = *own;
        else
            notes.erase(hour);
    }
    CheckLocalNotEmpty(int(notes.size()));
    for (const Hour& hour : unsettled)
        notes.erase(hour);
    std::vector<Hour> changed;
    for (const auto& [hour, note] : notes) {
        if (unsettled.count(hour))
            continue;
        const SyncItem* item = LinkOfHour(hour);
        if (!item || (item->recurrenceId.isEmpty() && !item->pending && BaseOf(*item) != note))
            changed.push_back(hour);
    }
    for (const auto& [key, item] : links_) {
        // Gone here since the last run: its server copy goes.
        if (item.recurrenceId.isEmpty() && !item.pending && !notes.count({item.day, item.slot})
            && !unsettled.count({item.day, item.slot}) && BaseOf(item) != HereAt({item.day, item.slot}))
            changed.push_back({item.day, item.slot});
    }
    // Today and the days ahead first, then back in time: an upload cut short
    // has sent what matters most.
    const QDate today = request_.today;
    std::sort(changed.begin(), changed.end(), [today](const Hour& a, const Hour& b) {
        const bool aAhead = a.first >= today;
        const bool bAhead = b.first >= today;
        if (aAhead != bAhead)
            return aAhead;
        if (a.first != b.first)
            return aAhead ? a.first < b.first : a.first > b.first;
        return a.second < b.second;
    });
    return changed;
}

void SyncEngine::CheckLocalNotEmpty(int notes)
{
    int plain = 0;
    for (const auto& [key, item] : links_)
        plain += item.recurrenceId.isEmpty() && !item.pending && !NoteIsBlank(item.baseText) ? 1 : 0;
    if (notes == 0 && plain >= kValveLinks)
        throw SyncHalt{SyncEnd::Stopped,
                       QStringLiteral("Nothing was synced: this computer's planner holds no note, but %1 were "
                                      "synced before; deleting them all on the server is left to you.")
                           .arg(plain)};
}

void SyncEngine::PushChanges()
{
    const std::vector<Hour> work = ChangedHours();
    int done = 0;
    for (const Hour& hour : work) {
        CheckStop();
        if (request_.progress)
            request_.progress(done, int(work.size()));
        PushHour(hour);
        ++done;
    }
    if (request_.progress && !work.empty())
        request_.progress(done, int(work.size()));
}

void SyncEngine::PushHour(const Hour& hour)
{
    const std::optional<SyncedNote> here = HereAt(hour);
    const SyncItem* linked = LinkOfHour(hour);
    if (!linked) {
        if (here)
            PushNew(hour, *here, NoteUid(hour.first, hour.second));
        return;
    }
    const SyncItem item = *linked;
    if (!here) {
        DeleteThere(item);
        return;
    }
    // Only the title, description and alarm of the server's copy change, so
    // what another calendar set on the event stays.
    DavResource there = client_.Get(UrlOf(item.href));
    if (there.status == 404) {
        ApplyRemoved(item.href);
        return;
    }
    if (there.etag != item.etag.toUtf8()) {
        // Changed there too: compared three ways with the copy just read.
        there.href = item.href;
        applied_.erase({there.href, there.etag});
        Apply(there);
        return;
    }
    PushEdit(item, there.data, *here);
}

void SyncEngine::PushLater(const Hour& hour)
{
    if (batch_)
        deferred_.push_back(hour);
    else
        PushHour(hour);
}

void SyncEngine::PushDeferred()
{
    std::vector<Hour> hours;
    hours.swap(deferred_);
    for (const Hour& hour : hours) {
        CheckStop();
        PushHour(hour);
    }
}

namespace {

// The note as the event's title and description: without the time that the
// pull put before the text of an event that starts off the hour, for the
// event says that time itself.
QString EventTextOf(const QString& note, const QByteArray& body, const QTimeZone& local, const QDate& today)
{
    const QString time = StartTimeOf(note);
    if (time.isEmpty() || body.contains("SUMMARY:" + time.toUtf8()))
        return note;
    const ResourceNotes read = ReadEventResource(body, {}, DefaultExpansionRange(today), local);
    if (read.plan.notes.size() != 1 || !read.plan.notes.front().text.startsWith(time))
        return note;
    return note.mid(time.size());
}

}  // namespace

void SyncEngine::PushEdit(const SyncItem& item, const QByteArray& body, const SyncedNote& here)
{
    const Hour hour{item.day, item.slot};
    const QString text = EventTextOf(here.text, body, local_, request_.today);
    const QByteArray rewritten = RewriteNoteResource(body, text, here.alarm, now_);
    if (rewritten.isEmpty()) {
        qCWarning(lcSync) << "sync: the server's copy of" << item.href << "cannot be rewritten; it is left as it is";
        NotSent(hour, QStringLiteral("the server's copy cannot be rewritten"));
        return;
    }
    const PutResult put = client_.Put(UrlOf(item.href), rewritten, item.etag.toUtf8());
    if (put.outcome != PutResult::Outcome::Written) {
        // Read once more and decided again; a server that refuses the same
        // copy twice keeps the note from going out this run, and says so.
        if (!reread_.insert(hour).second) {
            NotSent(hour, QStringLiteral("the server refused the change twice"));
            return;
        }
        qCInfo(lcSync) << "sync: the server's copy of" << item.href << "changed meanwhile; it is read again";
        DavResource there = client_.Get(UrlOf(item.href));
        if (there.status == 404) {
            ApplyRemoved(item.href);
            return;
        }
        there.href = item.href;
        if (there.etag == item.etag.toUtf8()) {
            PushEdit(item, there.data, here);
            return;
        }
        applied_.erase({there.href, there.etag});
        Apply(there);
        return;
    }
    SyncItem updated = item;
    updated.etag = QString::fromUtf8(put.etag);
    updated.baseText = here.text;
    updated.baseAlarm = here.alarm;
    WriteLink(updated);
    ++counts_.pushed;
}

void SyncEngine::PushNew(const Hour& hour, const SyncedNote& here, const QByteArray& uid, int attempt)
{
    // The resource's name is ours alone: made from the note's own UID, never
    // from a name or UID a server gave.
    QString folder = collection_.path(QUrl::FullyDecoded);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    const std::optional<QString> href =
        CalendarMemberPath(collection_, UrlOf(folder + ResourceFileName(uid)).path(QUrl::FullyEncoded));
    if (!href) {
        NotSent(hour, QStringLiteral("no name in the calendar could be made for it"));
        return;
    }
    const bool lastTry = attempt >= 1;
    if (links_.count({*href, QString()})) {
        // That name holds another hour's note (moved there elsewhere).
        if (lastTry)
            NotSent(hour, QStringLiteral("its name in the calendar is taken"));
        else
            PushNew(hour, here, OtherNoteUid(hour.first, hour.second), attempt + 1);
        return;
    }
    const HourNote note{hour.first, hour.second, here.text, here.alarm};
    const PutResult put = client_.Put(UrlOf(*href), WriteNoteResource(note, uid, now_, zoneId_), {});
    if (put.outcome == PutResult::Outcome::Written) {
        SyncItem item;
        item.href = *href;
        item.uid = QString::fromUtf8(uid);
        item.etag = QString::fromUtf8(put.etag);
        item.day = hour.first;
        item.slot = hour.second;
        item.baseText = here.text;
        item.baseAlarm = here.alarm;
        WriteLink(item);
        ++counts_.pushed;
        return;
    }
    if (put.outcome == PutResult::Outcome::PreconditionFailed) {
        // Sent before by another desk, or by this one before its links were
        // lost: the server's copy is compared, never overwritten.
        const DavResource there = client_.Get(UrlOf(*href));
        if (there.status != 404 && AdoptOrPend(hour, here, *href, there, uid))
            return;
    }
    if (lastTry)
        NotSent(hour, put.outcome == PutResult::Outcome::UidTaken
                          ? QStringLiteral("the server holds its UID under another name")
                          : QStringLiteral("the server refused the new note"));
    else
        PushNew(hour, here, OtherNoteUid(hour.first, hour.second), attempt + 1);
}

bool SyncEngine::AdoptOrPend(const Hour& hour, const SyncedNote& here, const QString& href, const DavResource& there,
                             const QByteArray& uid)
{
    const ResourceNotes read = ReadEventResource(there.data, href, DefaultExpansionRange(request_.today), local_);
    SyncItem item;
    item.href = href;
    item.uid = QString::fromUtf8(uid);
    item.etag = QString::fromUtf8(there.etag);
    item.day = hour.first;
    item.slot = hour.second;
    const bool lands = read.plan.ok && read.plan.notes.size() == 1 && read.plan.notes[0].day == hour.first
        && read.plan.notes[0].slot == hour.second;
    const std::optional<SyncedNote> thereNote =
        lands ? NoteOf(NoteShowable(read.plan.notes[0].text), read.plan.notes[0].alarm) : std::nullopt;
    if (!thereNote) {
        qCInfo(lcSync) << "sync: the server's" << href << "is not this hour's note; the note goes under another name";
        return false;
    }
    item.baseText = here.text;
    item.baseAlarm = here.alarm;
    if (*thereNote != here) {
        item.pending = true;
        item.thereText = thereNote->text;
        item.thereAlarm = thereNote->alarm;
        item.thereEtag = item.etag;
        item.baseText.clear();
        item.baseAlarm = false;
    }
    WriteLink(item);
    return true;
}

void SyncEngine::DeleteThere(const SyncItem& item)
{
    switch (client_.Delete(UrlOf(item.href), item.etag.toUtf8())) {
    case DeleteOutcome::Deleted:
    case DeleteOutcome::Gone:
        ForgetLink(item);
        ++counts_.deleted;
        break;
    case DeleteOutcome::PreconditionFailed:
        qCInfo(lcSync) << "sync: the server's copy of" << item.href << "changed; it is not deleted";
        break;
    }
}
