/*
 * Runs the top level of one sync and keeps its bookkeeping. The constructor reads the stored
 * account, the local zone and the current time once. Run then takes one of two paths, chosen by
 * whether a sync token is stored: a first pull, or a push followed by a pull. After either, it
 * settles edited contributions and counts what is still pending. Skip and NotSent collect what
 * could not be handled along the way; Skipped turns that into lines for the user and ReportAtEnd
 * into warnings. The helpers at the end turn server hrefs into link keys, drop repeats, rebuild
 * URLs, and check the range and the stop flag.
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

SyncEngine::SyncEngine(SqliteDb& db, DavClient& client, const QUrl& collection, const SyncRequest& request)
    : db_(db), store_(db), client_(client), collection_(collection), request_(request)
{
    // A missing account gives a default one, whose empty sync token sends Run down the first-pull
    // path.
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
        // The check runs before the increment, so at most kNamedAtMost hours are named. For
        // example, with kNamedAtMost of 3, the fourth entry breaks the loop and the remainder is
        // counted in the line below.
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
    // Only the first kNamedAtMost skips are kept with their href, while the total and the
    // per-cause tally count every one.
    if (skipped_.size() < kNamedAtMost)
        skipped_ << QStringLiteral("%1: %2").arg(href, cause);
}

void SyncEngine::NotSent(const Hour& hour, const QString& why)
{
    // emplace leaves an existing entry untouched, so an hour keeps the first reason it was given.
    notSent_.emplace(hour, why);
}

// ---- small things ----------------------------------------------------------

QString SyncEngine::TokenNow()
{
    const QString name = dav::DavName("sync-token");
    const Multistatus status = client_.Propfind(collection_, 0, {name});
    // Depth 0 asks about the collection itself; a reply with no responses gives an empty token.
    return status.responses.isEmpty() ? QString() : status.responses.first().Text(name);
}

// A day before the range, for the zones west of this one; none for all
// notes.
QDateTime SyncEngine::RangeStartTime() const
{
    if (!account_.rangeStart)
        return {};
    // A range starting on day D asks from midnight UTC of the day before D.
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
    // The list is compacted in place: kept trails i, each passing resource moves down to index
    // kept, and the tail is cut off afterwards. For example, from hrefs A, outside, A, B only A
    // and B remain, at indexes 0 and 1.
    for (qsizetype i = 0; i < resources.size(); ++i) {
        const std::optional<QString> key = MemberKey(resources[i].href);
        if (!key)
            continue;
        if (seen.contains(*key)) {
            qCInfo(lcSync).noquote() << "sync: the server named" << *key << "twice in one reply; the first counts";
            continue;
        }
        seen.insert(*key);
        // The href is replaced by its key, so later lookups match the form the links are stored
        // in.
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
    // The key is a decoded path, so it is set in DecodedMode; the collection's query and fragment
    // are cleared so they do not carry over to the member.
    url.setPath(key, QUrl::DecodedMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool SyncEngine::InRange(const QDate& day) const
{
    // With no range start, every day is in range.
    return !account_.rangeStart || day >= *account_.rangeStart;
}

void SyncEngine::CheckStop() const
{
    // The thrown SyncHalt unwinds out of Run with the Interrupted end.
    if (request_.stop && request_.stop->load())
        throw SyncHalt{SyncEnd::Interrupted, QStringLiteral("The sync was stopped; the next run goes on from here.")};
}
