/*
 * Keeps the in-memory index of links and contributors in step with the database, and writes hours
 * against that index. links_ maps each (href, recurrence id) pair to its SyncItem, and hours_ maps
 * each hour back to that pair, so one hour holds at most one link. contributors_ and
 * contributorHours_ do the same for contributions, which may be several per hour. LoadLinks fills
 * all four maps from the database. After that, Relinked, Unlinked, Contributed and Uncontributed
 * change the maps once the matching database call has returned. OwnNote and WriteHour separate the
 * hour's own note from the lines contributors added, so comparisons and writes act on the former
 * and carry the latter along.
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

// ---- links -----------------------------------------------------------------

void SyncEngine::LoadLinks()
{
    links_.clear();
    hours_.clear();
    std::vector<SyncItem> dropped;
    for (SyncItem item : ReadSyncItems(db_, &dropped)) {
        // An href that doesn't round-trip to a member of this calendar is dropped. So is a second
        // link to an hour an earlier item already took; the hours_ check sees that because
        // Relinked runs for each kept item in turn.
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
    // Dropped rows are removed from the database in one transaction, so the next load doesn't meet
    // them again.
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
    // Only the first link's ETag is compared. A contributor is consulted only when the href has no
    // link at all.
    if (!links.empty())
        return links.front().etag.toUtf8() == etag;
    const auto contributor = contributors_.find(href);
    return contributor != contributors_.end() && contributor->second.etag.toUtf8() == etag;
}

bool SyncEngine::IsStoredKey(const QString& key) const
{
    // The key must be a path. It is encoded back into a URL path, and CalendarMemberPath must give
    // back exactly the key, so a key that decodes or normalises to anything else is refused.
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
    // links_ is ordered by (href, recurrence id) and the empty id sorts first, so lower_bound
    // lands on the href's first link and the loop stops at the first other href.
    for (auto it = links_.lower_bound({href, QString()}); it != links_.end() && it->first.first == href; ++it)
        found.push_back(it->second);
    return found;
}

void SyncEngine::Relinked(const SyncItem& item)
{
    const auto key = std::make_pair(item.href, item.recurrenceId);
    // The link's old hour is freed before the link moves, and any other link sitting on the new
    // hour is dropped from links_. This keeps each hour mapped to one key and each key to one
    // hour.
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
        // A contributor counts only while its text can still be cut out of the note. Once the user
        // has edited those lines, NoteReplaced yields nothing and the lines are treated as the
        // hour's own.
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
        // Each held text is cut out in turn. If one no longer matches after an earlier cut, the
        // note is left as it was for that contributor.
        own = NoteReplaced(own, contributor->text, {}).value_or(own);
        theirAlarm = theirAlarm || contributor->alarm;
    }
    // An alarm a contributor brought is not the hour's own.
    const SyncItem* link = LinkOfHour(hour);
    // Example: the note's alarm is on, a contributor brought an alarm, and the linked base has
    // none, so the own alarm is false. With no contributor alarm, or with a base alarm, it stays
    // on.
    const bool alarm = entry.alarm && (!theirAlarm || (link && link->baseAlarm));
    return NoteOf(own, alarm);
}

void SyncEngine::Contributed(const SyncContributor& contributor)
{
    // Removing first keeps contributorHours_ from holding the href twice, or under an hour it has
    // left.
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
    // Compare-and-set: when the hour's own note no longer matches what the caller read, the method
    // returns before any write or Commit.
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
    // With no wanted note the alarm is cleared. Example: blank text with the alarm ticked, and a
    // wanted note of text "Call" with no alarm, gives text "Call" with the alarm on.
    target.alarm = wanted && (wanted->alarm || alarmOnly);
    // What contributors added stays below the hour's own note.
    for (const SyncContributor* contributor : HeldContributions(hour, entry.text)) {
        target.text = NoteAppended(target.text, contributor->text);
        target.alarm = target.alarm || (contributor->alarm && entry.alarm);
    }
    if (want != read)
        store_.Write(read, want);
    // The unlink row is handled before the link row, and Unlinked before Relinked. A move unlinks
    // and relinks the same key, and the new placement must be the one that stays.
    if (unlink)
        ForgetSyncItem(db_, unlink->href, unlink->recurrenceId);
    if (link)
        WriteSyncItem(db_, *link);
    if (own)
        own->Commit();
    // The maps change only after the database calls have returned, so a throw from those calls
    // leaves the maps as they were.
    if (unlink)
        Unlinked(*unlink);
    if (link)
        Relinked(*link);
    return true;
}

void SyncEngine::WriteLink(const SyncItem& item)
{
    std::optional<Transaction> own;
    // Inside a batch, the batch's transaction carries the write; otherwise the write gets a
    // transaction of its own.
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
