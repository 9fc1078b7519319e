#include "sync/sync_engine.h"

#include "db/transaction.h"
#include "ical/icalendar_export.h"
#include "ical/icalendar_import.h"
#include "ical/note_uid.h"
#include "ical/off_hour.h"
#include "store/hour_slot.h"
#include "store/note_text.h"
#include "store/note_walk.h"
#include "sync/dav_client.h"
#include "sync/calendar_member.h"
#include "sync/dav_failure.h"
#include "sync/sync_log.h"


#include <algorithm>

namespace {

std::optional<SyncedNote> NoteOf(const QString& text, bool alarm)
{
    if (NoteIsBlank(text))
        return std::nullopt;
    return SyncedNote{text, alarm};
}

std::optional<SyncedNote> BaseOf(const SyncItem& item)
{
    return NoteOf(item.baseText, item.baseAlarm);
}

// What the occurrence of a series that lands in an hour is known by.
QString OccurrenceKey(const QDate& day, int slot)
{
    return day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T%1").arg(slot - 1, 2, 10, QChar('0'));
}

// Links with this many hours or more count as a calendar; one side found
// empty of all of them, or the server without most of them, is a lost file,
// an emptied server or a replaced calendar, not a user's edit.
constexpr int kValveLinks = 2;

// How many skipped events and unsent notes a run names; the rest are counted.
constexpr int kNamedAtMost = 20;

QString Counted(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// How long a server may work on a whole calendar's reply in silence.
constexpr int kWholeCalendarTimeout = 5 * 60 * 1000;

}  // namespace

SyncEngine::SyncEngine(SqliteDb& db, DavClient& client, const QUrl& collection, const SyncRequest& request)
    : db_(db), store_(db), client_(client), collection_(collection), request_(request)
{
    account_ = ReadSyncAccount(db_).value_or(SyncAccount{});
    local_ = QTimeZone::systemTimeZone();
    zoneId_ = LocalZoneId();
    now_ = QDateTime::currentDateTimeUtc();
}

SyncCounts SyncEngine::Run()
{
    LoadLinks();
    if (account_.syncToken.isEmpty()) {
        // A first run, or one whose first upload was cut short: the server's
        // notes first, so that what both hold is linked and not sent again.
        FirstPull();
    } else {
        PushChanges();
        PullChanges();
    }
    SettleEditedContributions();
    counts_.pending = int(CountPendingItems(db_));
    counts_.notSent = int(notSent_.size());
    ReportAtEnd();
    return counts_;
}

QStringList SyncEngine::Skipped() const
{
    QStringList lines;
    // Past what is named, the causes are counted.
    if (counts_.skipped > skipped_.size()) {
        for (const auto& [cause, count] : skippedByCause_)
            lines << QStringLiteral("Skipped %1: %2.").arg(Counted(count, "event", "events"), cause);
    }
    lines << skipped_;
    if (counts_.skipped > skipped_.size())
        lines << QStringLiteral("(%1 more skipped events not named)").arg(counts_.skipped - skipped_.size());
    int named = 0;
    for (const auto& [hour, why] : notSent_) {
        if (named++ == kNamedAtMost)
            break;
        lines << QStringLiteral("Not sent: %1: %2").arg(DayHourText(hour.first, hour.second), why);
    }
    if (int(notSent_.size()) > kNamedAtMost)
        lines << QStringLiteral("(%1 more notes not sent)").arg(int(notSent_.size()) - kNamedAtMost);
    return lines;
}

void SyncEngine::ReportAtEnd()
{
    if (ignoredHrefs_ > 0)
        qCWarning(lcSync).noquote() << QStringLiteral("sync: ignored %1 that the server named outside the calendar")
                                           .arg(Counted(ignoredHrefs_, "href", "hrefs"));
    if (counts_.skipped > 0) {
        QStringList causes;
        for (const auto& [cause, count] : skippedByCause_)
            causes << QStringLiteral("%1 %2").arg(count).arg(cause);
        qCWarning(lcSync).noquote() << "sync: skipped" << Counted(counts_.skipped, "event", "events") << "("
                                    << causes.join(QStringLiteral(", ")) << ")";
    }
    if (!notSent_.empty())
        qCWarning(lcSync).noquote() << "sync:" << Counted(int(notSent_.size()), "note", "notes")
                                    << "could not be sent";
}

void SyncEngine::Skip(const QString& href, const QString& cause)
{
    ++counts_.skipped;
    ++skippedByCause_[cause];
    if (skipped_.size() < kNamedAtMost)
        skipped_ << QStringLiteral("%1: %2").arg(href, cause);
}

void SyncEngine::NotSent(const Hour& hour, const QString& why)
{
    notSent_.emplace(hour, why);
}

// ---- links -----------------------------------------------------------------

void SyncEngine::LoadLinks()
{
    links_.clear();
    hours_.clear();
    std::vector<SyncItem> dropped;
    for (SyncItem item : ReadSyncItems(db_, &dropped)) {
        if (!IsStoredKey(item.href) || hours_.count({item.day, item.slot})) {
            qCWarning(lcSync).noquote() << "sync: dropped a stored link to" << item.href
                                        << "that names no resource of the calendar";
            dropped.push_back(item);
            continue;
        }
        Relinked(item);
    }
    QStringList droppedContributors;
    contributors_.clear();
    contributorHours_.clear();
    for (const SyncContributor& contributor : ReadSyncContributors(db_)) {
        if (!IsStoredKey(contributor.href)) {
            qCWarning(lcSync).noquote() << "sync: dropped a stored contributor" << contributor.href
                                        << "that names no resource of the calendar";
            droppedContributors << contributor.href;
            continue;
        }
        Contributed(contributor);
    }
    if (dropped.empty() && droppedContributors.isEmpty())
        return;
    Transaction forget(db_);
    for (const SyncItem& item : dropped)
        ForgetSyncItem(db_, item.href, item.recurrenceId);
    for (const QString& href : droppedContributors)
        ForgetSyncContributor(db_, href);
    forget.Commit();
}

bool SyncEngine::KnownAs(const QString& href, const QByteArray& etag) const
{
    const std::vector<SyncItem> links = LinksOf(href);
    if (!links.empty())
        return links.front().etag.toUtf8() == etag;
    const auto contributor = contributors_.find(href);
    return contributor != contributors_.end() && contributor->second.etag.toUtf8() == etag;
}

bool SyncEngine::IsStoredKey(const QString& key) const
{
    if (!key.startsWith(u'/'))
        return false;
    QUrl stored;
    stored.setPath(key, QUrl::DecodedMode);
    const std::optional<QString> member = CalendarMemberPath(collection_, stored.toString(QUrl::FullyEncoded));
    return member && *member == key;
}

const SyncItem* SyncEngine::LinkOfHour(const Hour& hour) const
{
    const auto at = hours_.find(hour);
    if (at == hours_.end())
        return nullptr;
    const auto link = links_.find(at->second);
    return link == links_.end() ? nullptr : &link->second;
}

std::vector<SyncItem> SyncEngine::LinksOf(const QString& href) const
{
    std::vector<SyncItem> found;
    for (auto it = links_.lower_bound({href, QString()}); it != links_.end() && it->first.first == href; ++it)
        found.push_back(it->second);
    return found;
}

void SyncEngine::Relinked(const SyncItem& item)
{
    const auto key = std::make_pair(item.href, item.recurrenceId);
    if (const auto old = links_.find(key); old != links_.end())
        hours_.erase({old->second.day, old->second.slot});
    if (const auto other = hours_.find({item.day, item.slot}); other != hours_.end())
        links_.erase(other->second);
    links_[key] = item;
    hours_[{item.day, item.slot}] = key;
}

void SyncEngine::Unlinked(const SyncItem& item)
{
    const auto key = std::make_pair(item.href, item.recurrenceId);
    if (const auto old = links_.find(key); old != links_.end()) {
        hours_.erase({old->second.day, old->second.slot});
        links_.erase(old);
    }
}

std::optional<SyncedNote> SyncEngine::HereAt(const Hour& hour)
{
    const DayRecord record = store_.Read(hour.first);
    return OwnNote(hour, record.hours[size_t(hour.second - 1)]);
}

std::vector<const SyncContributor*> SyncEngine::HeldContributions(const Hour& hour, const QString& text) const
{
    std::vector<const SyncContributor*> held;
    const auto at = contributorHours_.find(hour);
    if (at == contributorHours_.end())
        return held;
    for (const QString& href : at->second) {
        const auto contributor = contributors_.find(href);
        if (contributor != contributors_.end() && NoteReplaced(text, contributor->second.text, {}))
            held.push_back(&contributor->second);
    }
    return held;
}

// The hour's own note: what the contributors added is theirs, and neither
// travels in the hour's own event nor counts as an edit of it.
std::optional<SyncedNote> SyncEngine::OwnNote(const Hour& hour, const HourEntry& entry) const
{
    const std::vector<const SyncContributor*> held = HeldContributions(hour, entry.text);
    if (held.empty())
        return NoteOf(entry.text, entry.alarm);
    QString own = entry.text;
    bool theirAlarm = false;
    for (const SyncContributor* contributor : held) {
        own = NoteReplaced(own, contributor->text, {}).value_or(own);
        theirAlarm = theirAlarm || contributor->alarm;
    }
    // An alarm a contributor brought is not the hour's own.
    const SyncItem* link = LinkOfHour(hour);
    const bool alarm = entry.alarm && (!theirAlarm || (link && link->baseAlarm));
    return NoteOf(own, alarm);
}

void SyncEngine::Contributed(const SyncContributor& contributor)
{
    Uncontributed(contributor.href);
    contributors_[contributor.href] = contributor;
    contributorHours_[{contributor.day, contributor.slot}].push_back(contributor.href);
}

void SyncEngine::Uncontributed(const QString& href)
{
    const auto old = contributors_.find(href);
    if (old == contributors_.end())
        return;
    auto& hrefs = contributorHours_[{old->second.day, old->second.slot}];
    hrefs.erase(std::remove(hrefs.begin(), hrefs.end(), href), hrefs.end());
    if (hrefs.empty())
        contributorHours_.erase({old->second.day, old->second.slot});
    contributors_.erase(old);
}

bool SyncEngine::WriteHour(const Hour& hour, const std::optional<SyncedNote>& expected,
                           const std::optional<SyncedNote>& wanted, const SyncItem* link, const SyncItem* unlink)
{
    std::optional<Transaction> own;
    if (!batch_)
        own.emplace(db_);
    const DayRecord read = store_.Read(hour.first);
    const HourEntry& entry = read.hours[size_t(hour.second - 1)];
    if (OwnNote(hour, entry) != expected) {
        qCInfo(lcSync) << "sync: the hour" << hour.first << hour.second
                       << "changed here during the run; it waits for the next run";
        return false;
    }
    DayRecord want = read;
    HourEntry& target = want.hours[size_t(hour.second - 1)];
    // An alarm ticked on an hour without text is the user's, not "no note":
    // a note that lands there keeps it.
    const bool alarmOnly = NoteIsBlank(entry.text) && entry.alarm;
    target.text = wanted ? wanted->text : QString();
    target.alarm = wanted && (wanted->alarm || alarmOnly);
    // What contributors added stays below the hour's own note.
    for (const SyncContributor* contributor : HeldContributions(hour, entry.text)) {
        target.text = NoteAppended(target.text, contributor->text);
        target.alarm = target.alarm || (contributor->alarm && entry.alarm);
    }
    if (want != read)
        store_.Write(read, want);
    if (unlink)
        ForgetSyncItem(db_, unlink->href, unlink->recurrenceId);
    if (link)
        WriteSyncItem(db_, *link);
    if (own)
        own->Commit();
    if (unlink)
        Unlinked(*unlink);
    if (link)
        Relinked(*link);
    return true;
}

void SyncEngine::WriteLink(const SyncItem& item)
{
    std::optional<Transaction> own;
    if (!batch_)
        own.emplace(db_);
    WriteSyncItem(db_, item);
    if (own)
        own->Commit();
    Relinked(item);
}

void SyncEngine::ForgetLink(const SyncItem& item)
{
    std::optional<Transaction> own;
    if (!batch_)
        own.emplace(db_);
    ForgetSyncItem(db_, item.href, item.recurrenceId);
    if (own)
        own->Commit();
    Unlinked(item);
}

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
        client_.SetTimeout(std::max(usual, std::chrono::milliseconds(kWholeCalendarTimeout)));
        struct Restore {
            DavClient& client;
            std::chrono::milliseconds timeout;
            ~Restore() { client.SetTimeout(timeout); }
        } restore{client_, usual};
        listed = Members(client_.CalendarQuery(collection_, start, QDateTime(), true));
    }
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
        if (!item.recurrenceId.isEmpty() || !InRange(item.day))
            continue;
        ++linked;
        gone += goneHrefs.count(key.first) ? 1 : 0;
    }
    if (gone < kValveLinks || gone * 2 <= linked)
        return;
    const QString notes = Counted(linked, "note", "notes");
    QString found;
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
    const QString token = TokenNow();
    const QDateTime start = RangeStartTime();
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
    for (qsizetype at = 0; at < resources.size(); at += kBatch) {
        CheckStop();
        batch_.emplace(db_);
        for (qsizetype i = at; i < std::min(resources.size(), at + kBatch); ++i) {
            if (resources[i].status == 404)
                ApplyRemoved(resources[i].href);
            else
                Apply(resources[i]);
            resources[i].data = QByteArray();  // a whole calendar is held only once
        }
        batch_->Commit();
        batch_.reset();
        PushDeferred();
    }
}

void SyncEngine::Apply(const DavResource& resource)
{
    const QString& href = resource.href;
    if (!applied_.insert({href, resource.etag}).second) {
        qCInfo(lcSync).noquote() << "sync: the server named" << href << "twice; it is applied once";
        return;
    }
    ResourceNotes read = ReadEventResource(resource.data, href, DefaultExpansionRange(request_.today), local_);
    for (HourNote& note : read.plan.notes)
        note.text = NoteShowable(note.text);
    const std::vector<SyncItem> links = LinksOf(href);
    if (!read.plan.ok || (read.plan.notes.empty() && !read.plan.skipped.empty())) {
        Skip(href, read.plan.ok ? read.plan.skipped.front() : read.plan.error);
        // A note edited here whose server copy cannot be read cannot go out
        // either: said, rather than dropped without a word.
        for (const SyncItem& item : links) {
            if (item.recurrenceId.isEmpty() && !item.pending && BaseOf(item) != HereAt({item.day, item.slot}))
                NotSent({item.day, item.slot}, QStringLiteral("the server's copy cannot be read"));
        }
        return;
    }
    if (const auto contributor = contributors_.find(href); contributor != contributors_.end()) {
        if (ApplyContribution(SyncContributor(contributor->second), read, resource.etag))
            return;
    }
    const bool single = !read.recurs && (read.plan.notes.size() == 1 || (read.allDay && !links.empty()
                                                                         && links.front().recurrenceId.isEmpty()));
    if (single && !read.plan.notes.empty()) {
        ApplySingle(href, resource.etag, read, resource.data);
        return;
    }
    if (read.plan.notes.empty()) {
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
    const SyncItem* item = nullptr;
    for (const SyncItem& link : links)
        item = link.recurrenceId.isEmpty() ? &link : item;
    for (const SyncItem& link : links) {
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
    if (item.pending) {
        updated.thereText = there ? there->text : QString();
        updated.thereAlarm = there && there->alarm;
        updated.thereEtag = updated.etag;
        WriteLink(updated);
        return;
    }
    switch (DecideHour(BaseOf(item), here, there)) {
    case SyncStep::Pull:
        updated.baseText = there->text;
        updated.baseAlarm = there->alarm;
        if (WriteHour(hour, here, there, &updated, nullptr))
            ++counts_.pulled;
        return;
    case SyncStep::Push:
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
    if (LinkOfHour(hour) || (here && !occurrence.isEmpty())) {
        AppendTo(hour, landing.text, landing.alarm, occurrence.isEmpty() ? href : QString(), etag);
        return;
    }
    if (!here) {
        if (WriteHour(hour, here, there, &item, nullptr))
            ++counts_.pulled;
        return;
    }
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
    AppendTo(hour, landing.text, landing.alarm, occurrence.isEmpty() ? href : QString(), etag);
}

void SyncEngine::ApplySeries(const QString& href, const QByteArray& etag, const QString& uid,
                             const std::vector<HourNote>& landings)
{
    std::map<QString, const HourNote*> wanted;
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
        if (here == BaseOf(link) && there != here && there) {
            updated.baseText = there->text;
            updated.baseAlarm = there->alarm;
            if (WriteHour(hour, here, there, &updated, nullptr))
                ++counts_.pulled;
        } else {
            WriteLink(updated);
        }
        wanted.erase(at);
    }
    for (const auto& [key, landing] : wanted)
        ApplyNew(href, etag, uid, *landing, key);
}

void SyncEngine::ApplyRemoved(const QString& href)
{
    if (const auto contributor = contributors_.find(href); contributor != contributors_.end())
        if (ChangeContribution(SyncContributor(contributor->second), std::nullopt, false, {}))
            ++counts_.deleted;
    for (const SyncItem& item : LinksOf(href)) {
        const Hour hour{item.day, item.slot};
        const std::optional<SyncedNote> here = HereAt(hour);
        if (item.pending) {
            SyncItem updated = item;
            updated.thereText.clear();
            updated.thereAlarm = false;
            updated.thereEtag.clear();
            WriteLink(updated);
            continue;
        }
        if (!item.recurrenceId.isEmpty()) {
            WriteHour(hour, here, here == BaseOf(item) ? std::nullopt : here, nullptr, &item);
            continue;
        }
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
        target.text = NoteIsBlank(entry.text) ? text : NoteAppended(entry.text, text);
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

// ---- small things ----------------------------------------------------------

QString SyncEngine::TokenNow()
{
    const QString name = dav::DavName("sync-token");
    const Multistatus status = client_.Propfind(collection_, 0, {name});
    return status.responses.isEmpty() ? QString() : status.responses.first().Text(name);
}

// A day before the range, for the zones west of this one; none for all
// notes.
QDateTime SyncEngine::RangeStartTime() const
{
    if (!account_.rangeStart)
        return {};
    return QDateTime(account_.rangeStart->addDays(-1), QTime(0, 0), Qt::UTC);
}

std::optional<QString> SyncEngine::MemberKey(const QString& href)
{
    const std::optional<QString> key = CalendarMemberPath(collection_, href);
    if (!key)
        ++ignoredHrefs_;
    return key;
}

QList<DavResource> SyncEngine::Members(QList<DavResource> resources)
{
    QSet<QString> seen;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < resources.size(); ++i) {
        const std::optional<QString> key = MemberKey(resources[i].href);
        if (!key)
            continue;
        if (seen.contains(*key)) {
            qCInfo(lcSync).noquote() << "sync: the server named" << *key << "twice in one reply; the first counts";
            continue;
        }
        seen.insert(*key);
        resources[i].href = *key;
        if (kept != i)
            resources[kept] = std::move(resources[i]);
        ++kept;
    }
    resources.resize(kept);
    return resources;
}

QStringList SyncEngine::MemberKeys(const QStringList& hrefs)
{
    QStringList keys;
    QSet<QString> seen;
    for (const QString& href : hrefs) {
        const std::optional<QString> key = MemberKey(href);
        if (key && !seen.contains(*key)) {
            seen.insert(*key);
            keys << *key;
        }
    }
    return keys;
}

QUrl SyncEngine::UrlOf(const QString& key) const
{
    QUrl url = collection_;
    url.setPath(key, QUrl::DecodedMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool SyncEngine::InRange(const QDate& day) const
{
    return !account_.rangeStart || day >= *account_.rangeStart;
}

void SyncEngine::CheckStop() const
{
    if (request_.stop && request_.stop->load())
        throw SyncHalt{SyncEnd::Interrupted, QStringLiteral("The sync was stopped; the next run goes on from here.")};
}
