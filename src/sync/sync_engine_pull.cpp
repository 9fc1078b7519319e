/*
 * Brings the server's events into the hours and decides, hour by hour, whether to take a change,
 * send one, hold the hour for the user or delete. A run works in one of three ways. FirstPull
 * lists the whole calendar, PullChanges follows a stored sync token, and PullByListing compares
 * listed ETags when the token is refused. Each checks for mass deletions before applying anything,
 * then feeds resources through FetchAndApply or ApplyInBatches into Apply. Apply routes each
 * resource to the contribution, single, series or removal path; these compare the base stored in
 * the link with the note here and the note there. Sends chosen inside a batch are queued with
 * PushLater and go out through PushDeferred once the batch has committed.
 */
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

// ---- pulling ---------------------------------------------------------------

void SyncEngine::FirstPull()
{
    // The token comes first, so that whatever changes during the pull and
    // the upload is seen again by the next run.
    const QString token = TokenNow();
    const QDateTime start = RangeStartTime();
    QList<DavResource> listed;
    {
        // A server builds a whole calendar's reply before it sends a byte of
        // it: minutes for tens of thousands of events. The stop flag still
        // ends the wait at once.
        const std::chrono::milliseconds usual = client_.Timeout();
        // The timeout is raised to at least five minutes for this query only. Restore's destructor
        // puts the usual timeout back when the block ends, even when the query throws.
        client_.SetTimeout(std::max(usual, std::chrono::milliseconds(kWholeCalendarTimeout)));
        struct Restore {
            DavClient& client;
            std::chrono::milliseconds timeout;
            ~Restore() { client.SetTimeout(timeout); }
        } restore{client_, usual};
        listed = Members(client_.CalendarQuery(collection_, start, QDateTime(), true));
    }
    // gone collects the in-range hrefs, linked or contributed, that the listing lacks. Hours
    // outside the range are not judged.
    std::set<QString> gone;
    {
        QSet<QString> present;
        for (const DavResource& resource : listed)
            present.insert(resource.href);
        for (const auto& [key, item] : links_) {
            if (!present.contains(key.first) && InRange(item.day))
                gone.insert(key.first);
        }
        for (const auto& [href, contributor] : contributors_) {
            if (!present.contains(href) && InRange(contributor.day))
                gone.insert(href);
        }
    }
    // The deletion check runs before anything is applied, so a halt leaves every hour and link
    // untouched.
    CheckDeletions(gone, int(listed.size()));
    ApplyInBatches(std::move(listed));
    for (const QString& href : gone)
        ApplyRemoved(href);
    PushDeferred();
    PushChanges();
    // What changed since the token, this run's uploads among them, brings
    // the token that covers them: one taken now could miss another's change
    // made during the upload.
    account_.syncToken = token;
    // With a token, the changes made since it was taken are pulled. This run's own uploads come
    // back with ETags already stored, and FetchAndApply skips them.
    if (!token.isEmpty())
        PullChanges();
}

void SyncEngine::CheckDeletions(const std::set<QString>& goneHrefs, int listed)
{
    if (request_.acceptDeletions)
        return;
    int linked = 0;
    int gone = 0;
    for (const auto& [key, item] : links_) {
        // Only whole-event links in range are counted; occurrence links are left out.
        if (!item.recurrenceId.isEmpty() || !InRange(item.day))
            continue;
        ++linked;
        gone += goneHrefs.count(key.first) ? 1 : 0;
    }
    // Example: with 10 linked and 6 gone, 12 > 10 and the run halts; with 5 gone, 10 <= 10 and it
    // goes on. Fewer than kValveLinks gone (that is, 0 or 1) never halts.
    if (gone < kValveLinks || gone * 2 <= linked)
        return;
    const QString notes = Counted(linked, "note", "notes");
    QString found;
    // listed is -1 when called from the change feed, which gives no count of the calendar, so the
    // message names only the deletions.
    if (listed < 0)
        found = QStringLiteral("The server reports %1 of the %2 synced before as deleted").arg(gone).arg(notes);
    else if (gone == linked)
        found = QStringLiteral("The calendar now holds %1 and none of the %2 synced before")
                    .arg(Counted(listed, "event", "events"), notes);
    else
        found = QStringLiteral("The calendar now holds %1 and only %2 of the %3 synced before")
                    .arg(Counted(listed, "event", "events"))
                    .arg(linked - gone)
                    .arg(notes);
    throw SyncHalt{SyncEnd::HeldDeletions, found + QStringLiteral(": it may have been replaced. Nothing was deleted.")};
}

void SyncEngine::PullChanges()
{
    QString token = account_.syncToken;
    // At most 100 rounds of truncated replies are followed. Each round's token is stored, so a
    // later run resumes after the last round that finished.
    for (int round = 0; round < 100; ++round) {
        CheckStop();
        SyncChanges changes = client_.SyncCollection(collection_, token);
        if (changes.tokenRefused) {
            qCInfo(lcSync) << "sync: the server no longer knows the sync token; listing the calendar's ETags instead";
            PullByListing();
            return;
        }
        const QList<DavResource> changed = Members(std::move(changes.changed));
        std::set<QString> removed;
        for (const QString& key : MemberKeys(changes.removed)) {
            // Removals of hrefs with no link or contributor here are ignored, so they neither trip
            // the deletion check nor cause work.
            if (!LinksOf(key).empty() || contributors_.count(key))
                removed.insert(key);
        }
        CheckDeletions(removed, -1);
        FetchAndApply(changed);
        for (const QString& key : removed)
            ApplyRemoved(key);
        PushDeferred();
        token = changes.token;
        if (!token.isEmpty())
            WriteSyncToken(db_, token);
        if (!changes.truncated)
            return;
    }
}

void SyncEngine::PullByListing()
{
    // As in FirstPull, the token is taken before the listing, so changes made meanwhile are seen
    // again by the next run.
    const QString token = TokenNow();
    const QDateTime start = RangeStartTime();
    // This query passes false where FirstPull passes true. Only href and ETag are read here, and
    // FetchAndApply fetches by multiget any resource whose data is empty.
    const QList<DavResource> listed = Members(client_.CalendarQuery(collection_, start, QDateTime(), false));
    QHash<QString, QByteArray> etags;
    for (const DavResource& resource : listed)
        etags.insert(resource.href, resource.etag);
    std::set<QString> gone;
    QList<DavResource> changed;
    for (const auto& [key, item] : links_) {
        if (!etags.contains(key.first) && InRange(item.day))
            gone.insert(key.first);
    }
    for (const auto& [href, contributor] : contributors_) {
        if (!etags.contains(href) && InRange(contributor.day))
            gone.insert(href);
    }
    for (const DavResource& resource : listed) {
        // Only resources whose ETag differs from the one stored for their link or contributor are
        // fetched.
        if (!KnownAs(resource.href, resource.etag))
            changed << resource;
    }
    CheckDeletions(gone, int(listed.size()));
    FetchAndApply(changed);
    for (const QString& href : gone)
        ApplyRemoved(href);
    PushDeferred();
    if (!token.isEmpty())
        WriteSyncToken(db_, token);
}

void SyncEngine::FetchAndApply(const QList<DavResource>& changed)
{
    QStringList wanted;
    QList<DavResource> sent;
    for (const DavResource& resource : changed) {
        // This run's own pushes come back with the ETag they were given.
        if (!resource.etag.isEmpty() && KnownAs(resource.href, resource.etag))
            continue;
        // Resources that came with their data are applied at once. The rest are fetched by path in
        // slices of DavClient::kMultigetBatch.
        if (!resource.data.isEmpty())
            sent << resource;
        else
            wanted << UrlOf(resource.href).path(QUrl::FullyEncoded);
    }
    ApplyInBatches(std::move(sent));
    for (qsizetype at = 0; at < wanted.size(); at += DavClient::kMultigetBatch) {
        CheckStop();
        QList<DavResource> got = Members(client_.Multiget(collection_, wanted.mid(at, DavClient::kMultigetBatch)));
        // Only what was asked for: a multiget reply may not bring in others.
        const QSet<QString> asked(wanted.begin() + at, wanted.begin() + std::min(wanted.size(), at + DavClient::kMultigetBatch));
        got.removeIf([&](const DavResource& resource) {
            return !asked.contains(UrlOf(resource.href).path(QUrl::FullyEncoded));
        });
        ApplyInBatches(std::move(got));
    }
}

void SyncEngine::ApplyInBatches(QList<DavResource> resources)
{
    // Many hours to one commit: a commit each would make a large pull wait
    // on the disk thousands of times. What a failure cuts short is rolled
    // back whole, hours and links alike. Nothing is sent meanwhile: what a
    // batch decides to send waits until it is committed.
    constexpr int kBatch = 500;
    // batch_ stays open for the whole slice of up to 500, so WriteHour, WriteLink and the others
    // write into it instead of committing each change.
    for (qsizetype at = 0; at < resources.size(); at += kBatch) {
        CheckStop();
        batch_.emplace(db_);
        for (qsizetype i = at; i < std::min(resources.size(), at + kBatch); ++i) {
            // A 404 status in a reply means the resource is gone, so it is handled as a removal.
            if (resources[i].status == 404)
                ApplyRemoved(resources[i].href);
            else
                Apply(resources[i]);
            resources[i].data = QByteArray();  // a whole calendar is held only once
        }
        batch_->Commit();
        batch_.reset();
        // Sends that PushLater queued during this batch go out only now, after the batch's hours
        // and links are committed.
        PushDeferred();
    }
}

void SyncEngine::Apply(const DavResource& resource)
{
    const QString& href = resource.href;
    // applied_ holds (href, ETag) pairs already applied, so the same version named twice is
    // applied only once.
    if (!applied_.insert({href, resource.etag}).second) {
        qCInfo(lcSync).noquote() << "sync: the server named" << href << "twice; it is applied once";
        return;
    }
    ResourceNotes read = ReadEventResource(resource.data, href, DefaultExpansionRange(request_.today), local_);
    for (HourNote& note : read.plan.notes)
        note.text = NoteShowable(note.text);
    const std::vector<SyncItem> links = LinksOf(href);
    // A resource that fails to read, or whose every note was skipped, is skipped whole, and its
    // links are left as they are.
    if (!read.plan.ok || (read.plan.notes.empty() && !read.plan.skipped.empty())) {
        Skip(href, read.plan.ok ? read.plan.skipped.front() : read.plan.error);
        // A note edited here whose server copy cannot be read cannot go out
        // either: said, rather than dropped without a word.
        for (const SyncItem& item : links) {
            // Only whole-event links that aren't waiting for the user, and whose note here differs
            // from the stored base, are reported.
            if (item.recurrenceId.isEmpty() && !item.pending && BaseOf(item) != HereAt({item.day, item.slot}))
                NotSent({item.day, item.slot}, QStringLiteral("the server's copy cannot be read"));
        }
        return;
    }
    if (const auto contributor = contributors_.find(href); contributor != contributors_.end()) {
        // The contributor is passed as a copy because ApplyContribution erases the map entry it
        // came from. A true result means the lines were updated in place. On false the lines were
        // taken out, and the event goes on below as a new one.
        if (ApplyContribution(SyncContributor(contributor->second), read, resource.etag))
            return;
    }
    // An all-day event already linked as a whole event stays single even when it yields several
    // notes, so it keeps its hour instead of becoming a series.
    const bool single = !read.recurs && (read.plan.notes.size() == 1 || (read.allDay && !links.empty()
                                                                         && links.front().recurrenceId.isEmpty()));
    if (single && !read.plan.notes.empty()) {
        ApplySingle(href, resource.etag, read, resource.data);
        return;
    }
    if (read.plan.notes.empty()) {
        // With no notes in range, the links only take the new ETag, so KnownAs keeps the resource
        // from being fetched again.
        for (const SyncItem& item : links) {
            SyncItem updated = item;
            updated.etag = QString::fromUtf8(resource.etag);
            WriteLink(updated);
        }
        return;
    }
    ApplySeries(href, resource.etag, read.uid, read.plan.notes);
}

void SyncEngine::ApplySingle(const QString& href, const QByteArray& etag, const ResourceNotes& read,
                             const QByteArray& body)
{
    const HourNote& landing = read.plan.notes.front();
    const std::vector<SyncItem> links = LinksOf(href);
    // There is at most one whole-event link per href, because links_ keys on (href, recurrence id)
    // and that link's id is empty.
    const SyncItem* item = nullptr;
    for (const SyncItem& link : links)
        item = link.recurrenceId.isEmpty() ? &link : item;
    for (const SyncItem& link : links) {
        // The event was a series and is now single, so each occurrence link is dropped and its own
        // note cleared, while lines that contributors added stay.
        if (!link.recurrenceId.isEmpty())
            WriteHour({link.day, link.slot}, HereAt({link.day, link.slot}), std::nullopt, nullptr, &link);
    }
    if (!item) {
        ApplyNew(href, etag, read.uid, landing, QString());
        return;
    }
    HourNote placed = landing;
    if (read.allDay)
        placed.slot = item->slot;  // made all-day: the note keeps its hour
    if (placed.day == item->day && placed.slot == item->slot)
        ApplyLinked(*item, etag, placed, body);
    else
        ApplyMoved(*item, etag, placed);
}

void SyncEngine::ApplyLinked(const SyncItem& item, const QByteArray& etag, const HourNote& landing,
                             const QByteArray& body)
{
    const Hour hour{item.day, item.slot};
    const std::optional<SyncedNote> there = NoteOf(landing.text, landing.alarm);
    const std::optional<SyncedNote> here = HereAt(hour);
    SyncItem updated = item;
    updated.etag = QString::fromUtf8(etag);
    // While the hour waits for the user, only the server side and the new ETag are recorded; the
    // note here and the base stay.
    if (item.pending) {
        updated.thereText = there ? there->text : QString();
        updated.thereAlarm = there && there->alarm;
        updated.thereEtag = updated.etag;
        WriteLink(updated);
        return;
    }
    // The branches use there for Pull and Pending and here for Push, so DecideHour must return
    // those steps only when that side holds a note.
    switch (DecideHour(BaseOf(item), here, there)) {
    case SyncStep::Pull:
        updated.baseText = there->text;
        updated.baseAlarm = there->alarm;
        if (WriteHour(hour, here, there, &updated, nullptr))
            ++counts_.pulled;
        return;
    case SyncStep::Push:
        // Inside a batch nothing is sent. The new ETag is stored and the hour is queued for
        // PushDeferred.
        if (batch_) {
            WriteLink(updated);
            PushLater(hour);
        } else {
            PushEdit(updated, body, *here);
        }
        return;
    case SyncStep::Pending:
        updated.pending = true;
        updated.thereText = there->text;
        updated.thereAlarm = there->alarm;
        updated.thereEtag = updated.etag;
        // The stored ETag stays the old one, and the server's new ETag goes into thereEtag along
        // with its text.
        updated.etag = item.etag;
        WriteLink(updated);
        return;
    case SyncStep::DeleteRemote:
        if (batch_) {
            WriteLink(updated);
            PushLater(hour);
        } else {
            DeleteThere(updated);
        }
        return;
    default:
        // Any other step keeps the hour as it is and only brings the base up to the server's note,
        // when there is one.
        if (there) {
            updated.baseText = there->text;
            updated.baseAlarm = there->alarm;
        }
        WriteLink(updated);
        return;
    }
}

void SyncEngine::ApplyMoved(const SyncItem& item, const QByteArray& etag, const HourNote& landing)
{
    const Hour from{item.day, item.slot};
    const Hour to{landing.day, landing.slot};
    const std::optional<SyncedNote> here = HereAt(from);
    // The note was edited here since the base, while the server moved the event.
    if (here != BaseOf(item)) {
        // Edited here and moved there: the user decides.
        SyncItem updated = item;
        updated.pending = true;
        updated.thereText = landing.text;
        updated.thereAlarm = landing.alarm;
        updated.thereEtag = QString::fromUtf8(etag);
        WriteLink(updated);
        return;
    }
    // The note moves; the hour it leaves keeps its command line.
    if (!WriteHour(from, here, std::nullopt, nullptr, &item))
        return;
    const SyncItem* other = LinkOfHour(to);
    const std::optional<SyncedNote> there = HereAt(to);
    // The destination already has its own link or different text, so the note joins it as a
    // contribution tracked by href and doesn't take over the hour.
    if (other || (there && there->text != landing.text)) {
        AppendTo(to, landing.text, landing.alarm, item.href, etag);
        return;
    }
    SyncItem moved = item;
    moved.day = to.first;
    moved.slot = to.second;
    moved.etag = QString::fromUtf8(etag);
    moved.baseText = landing.text;
    moved.baseAlarm = landing.alarm;
    if (WriteHour(to, there, NoteOf(landing.text, landing.alarm), &moved, nullptr))
        ++counts_.pulled;
}

void SyncEngine::ApplyNew(const QString& href, const QByteArray& etag, const QString& uid, const HourNote& landing,
                          const QString& occurrence)
{
    const Hour hour{landing.day, landing.slot};
    // Landings outside the range, and blank notes there, create nothing.
    if (!InRange(landing.day))
        return;
    const std::optional<SyncedNote> there = NoteOf(landing.text, landing.alarm);
    const std::optional<SyncedNote> here = HereAt(hour);
    if (!there)
        return;
    SyncItem item;
    item.href = href;
    item.recurrenceId = occurrence;
    item.uid = uid;
    item.etag = QString::fromUtf8(etag);
    item.day = landing.day;
    item.slot = landing.slot;
    item.baseText = there->text;
    item.baseAlarm = there->alarm;
    // An event on an hour that is already linked, or an occurrence landing on a note here, is
    // appended. Occurrences go in with an empty href, so they aren't tracked as contributors.
    if (LinkOfHour(hour) || (here && !occurrence.isEmpty())) {
        AppendTo(hour, landing.text, landing.alarm, occurrence.isEmpty() ? href : QString(), etag);
        return;
    }
    if (!here) {
        if (WriteHour(hour, here, there, &item, nullptr))
            ++counts_.pulled;
        return;
    }
    // The note is the same on both sides, so only the link is recorded.
    if (*here == *there) {
        WriteLink(item);
        return;
    }
    if (uid.toUtf8() == NoteUid(landing.day, landing.slot)) {
        // This hour's own event, sent by another desk or before this desk's
        // links were lost, differs from the note here: the user decides.
        item.baseText.clear();
        item.baseAlarm = false;
        item.pending = true;
        item.thereText = there->text;
        item.thereAlarm = there->alarm;
        item.thereEtag = item.etag;
        WriteLink(item);
        return;
    }
    // Any other event with different text joins the note as a contribution.
    AppendTo(hour, landing.text, landing.alarm, occurrence.isEmpty() ? href : QString(), etag);
}

void SyncEngine::ApplySeries(const QString& href, const QByteArray& etag, const QString& uid,
                             const std::vector<HourNote>& landings)
{
    std::map<QString, const HourNote*> wanted;
    // Occurrences are keyed by day and slot, and slots count from 1; for example, slot 9 gives the
    // suffix "T08".
    for (const HourNote& landing : landings)
        wanted[OccurrenceKey(landing.day, landing.slot)] = &landing;
    for (const SyncItem& link : LinksOf(href)) {
        const Hour hour{link.day, link.slot};
        const auto at = wanted.find(link.recurrenceId);
        const std::optional<SyncedNote> here = HereAt(hour);
        if (at == wanted.end()) {
            // The occurrence went; an edit made to it here stays.
            WriteHour(hour, here, here == BaseOf(link) ? std::nullopt : here, nullptr, &link);
            continue;
        }
        const std::optional<SyncedNote> there = NoteOf(at->second->text, at->second->alarm);
        SyncItem updated = link;
        updated.etag = QString::fromUtf8(etag);
        // The server's note is taken only when the note here still matches the base and the server
        // has a different, non-blank note. Otherwise only the ETag is refreshed.
        if (here == BaseOf(link) && there != here && there) {
            updated.baseText = there->text;
            updated.baseAlarm = there->alarm;
            if (WriteHour(hour, here, there, &updated, nullptr))
                ++counts_.pulled;
        } else {
            WriteLink(updated);
        }
        // Matched occurrences are erased, so that what remains in wanted are the new ones.
        wanted.erase(at);
    }
    // Each new occurrence is taken with its key as its recurrence id.
    for (const auto& [key, landing] : wanted)
        ApplyNew(href, etag, uid, *landing, key);
}

void SyncEngine::ApplyRemoved(const QString& href)
{
    // The contributor's lines come out of its hour. The record is forgotten whatever the outcome,
    // so no ETag is needed.
    if (const auto contributor = contributors_.find(href); contributor != contributors_.end())
        if (ChangeContribution(SyncContributor(contributor->second), std::nullopt, false, {}))
            ++counts_.deleted;
    for (const SyncItem& item : LinksOf(href)) {
        const Hour hour{item.day, item.slot};
        const std::optional<SyncedNote> here = HereAt(hour);
        // A hour waiting for the user keeps the note here. Clearing the server side leaves the
        // choice to be made against a deleted event.
        if (item.pending) {
            SyncItem updated = item;
            updated.thereText.clear();
            updated.thereAlarm = false;
            updated.thereEtag.clear();
            WriteLink(updated);
            continue;
        }
        if (!item.recurrenceId.isEmpty()) {
            // An occurrence that went is unlinked, and an edit made to it here stays.
            WriteHour(hour, here, here == BaseOf(item) ? std::nullopt : here, nullptr, &item);
            continue;
        }
        // With no note there, ClearLocal takes the hour's note out and PushNew means the hour was
        // edited here. Any other step only drops the link.
        switch (DecideHour(BaseOf(item), here, std::nullopt)) {
        case SyncStep::ClearLocal:
            if (WriteHour(hour, here, std::nullopt, nullptr, &item))
                ++counts_.deleted;
            break;
        case SyncStep::PushNew:
            // Edited here, deleted there: the edit is sent again, under a
            // name of this program's own.
            ForgetLink(item);
            PushLater(hour);
            break;
        default:
            ForgetLink(item);
            break;
        }
    }
}
