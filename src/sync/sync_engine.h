#pragma once

#include "db/transaction.h"
#include "store/day_store.h"
#include "store/sync_state.h"
#include "sync/sync_run.h"
#include "sync/three_way.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

#include <map>
#include <set>
#include <optional>
#include <utility>
#include <vector>

class DavClient;
struct DavResource;
struct HourNote;
struct ResourceNotes;

// A run's early end that is no failure of the server: the user asked to
// stop, or the safety valve tripped.
struct SyncHalt {
    SyncEnd end;
    QString message;
};

// One run of the sync over an open planner file and a client for its
// calendar collection. Each hour it changes is committed with its link in
// one transaction, and only after the server took what the hour sent.
class SyncEngine {
public:
    SyncEngine(SqliteDb& db, DavClient& client, const QUrl& collection, const SyncRequest& request);

    // Raises DavFailure when the server fails, SyncHalt when the run stops
    // early, DatabaseError when the planner file fails.
    SyncCounts Run();
    // The lines that name what was skipped and what was not sent: counted by
    // cause, and at most a few named.
    QStringList Skipped() const;

private:
    using Hour = std::pair<QDate, int>;

    // The links, and the hours they hold. A stored link that names no real
    // hour or no resource of the calendar is dropped: its event is then
    // taken as new, never deleted.
    void LoadLinks();
    const SyncItem* LinkOfHour(const Hour& hour) const;
    std::vector<SyncItem> LinksOf(const QString& href) const;
    void Relinked(const SyncItem& item);
    void Unlinked(const SyncItem& item);

    bool IsStoredKey(const QString& key) const;
    // Whether the resource is linked here, as a link or a contributor, at
    // that ETag.
    bool KnownAs(const QString& href, const QByteArray& etag) const;

    // The hour's note without what contributors added; none when blank.
    std::optional<SyncedNote> HereAt(const Hour& hour);
    std::optional<SyncedNote> OwnNote(const Hour& hour, const HourEntry& entry) const;
    // The contributors of the hour whose lines text still holds as added.
    std::vector<const SyncContributor*> HeldContributions(const Hour& hour, const QString& text) const;
    void Contributed(const SyncContributor& contributor);
    void Uncontributed(const QString& href);
    // A contributor read again: true when it is settled, false when the
    // event is to be taken as new where it now lands.
    bool ApplyContribution(const SyncContributor& contributor, const ResourceNotes& read, const QByteArray& etag);
    // Its lines replaced by text, or taken out (none); false when the note
    // did not change.
    bool ChangeContribution(const SyncContributor& contributor, const std::optional<QString>& text, bool alarm,
                            const QByteArray& etag);
    void ContributionConflict(const Hour& hour, const std::optional<QString>& text, bool alarm);
    void SettleEditedContributions();
    // Writes the hour's note (none: clears its text and alarm, keeping its
    // command line) and the link change in one transaction, unless the hour
    // no longer holds `expected` (another program wrote it meanwhile).
    bool WriteHour(const Hour& hour, const std::optional<SyncedNote>& expected,
                   const std::optional<SyncedNote>& wanted, const SyncItem* link, const SyncItem* unlink);
    void WriteLink(const SyncItem& item);
    void ForgetLink(const SyncItem& item);

    // Pushing what changed here.
    // The hours whose note differs from what both sides last agreed on, in
    // the order they are sent.
    std::vector<Hour> ChangedHours();
    void CheckLocalNotEmpty(int notes);
    // Holds the run when the server no longer has most of the notes synced
    // before (a replaced or restored calendar), unless the user said yes.
    void CheckDeletions(const std::set<QString>& goneHrefs, int listed);
    void NotSent(const Hour& hour, const QString& why);
    // Hours that a pull decided to send, kept until the pull's transaction
    // is committed: no request goes out while the planner is locked.
    void PushLater(const Hour& hour);
    void PushDeferred();
    void PushChanges();
    void PushHour(const Hour& hour);
    void PushEdit(const SyncItem& item, const QByteArray& body, const SyncedNote& here);
    void PushNew(const Hour& hour, const SyncedNote& here, const QByteArray& uid, int attempt = 0);
    void DeleteThere(const SyncItem& item);
    // Links the hour to the server's copy of its own name; false when that
    // copy holds another hour's note.
    bool AdoptOrPend(const Hour& hour, const SyncedNote& here, const QString& href, const DavResource& there,
                     const QByteArray& uid);

    // Pulling what changed there.
    void FirstPull();
    void PullChanges();
    void PullByListing();
    void CheckThereNotEmpty(int removedLinks, int listed);
    void FetchAndApply(const QList<DavResource>& changed);
    void ApplyInBatches(QList<DavResource> resources);
    void Apply(const DavResource& resource);
    void ApplySingle(const QString& href, const QByteArray& etag, const ResourceNotes& read, const QByteArray& body);
    void ApplyLinked(const SyncItem& item, const QByteArray& etag, const HourNote& landing, const QByteArray& body);
    void ApplyMoved(const SyncItem& item, const QByteArray& etag, const HourNote& landing);
    void ApplyNew(const QString& href, const QByteArray& etag, const QString& uid, const HourNote& landing,
                  const QString& occurrence);
    void ApplySeries(const QString& href, const QByteArray& etag, const QString& uid,
                     const std::vector<HourNote>& landings);
    void ApplyRemoved(const QString& href);
    // Adds the text to the hour's note as an import would; with href, the
    // event stays linked to the hour as a contributor of those lines.
    void AppendTo(const Hour& hour, const QString& text, bool alarm, const QString& href = {},
                  const QByteArray& etag = {});

    QString TokenNow();
    QDateTime RangeStartTime() const;
    // At the door: only resources directly inside the calendar pass, each
    // once a reply, their hrefs turned into link keys (decoded paths).
    QList<DavResource> Members(QList<DavResource> resources);
    QStringList MemberKeys(const QStringList& hrefs);
    std::optional<QString> MemberKey(const QString& href);
    QUrl UrlOf(const QString& key) const;
    void Skip(const QString& href, const QString& cause);
    void ReportAtEnd();
    bool InRange(const QDate& day) const;
    void CheckStop() const;

    SqliteDb& db_;
    DayStore store_;
    DavClient& client_;
    QUrl collection_;
    const SyncRequest& request_;
    SyncAccount account_;
    QTimeZone local_;
    QByteArray zoneId_;
    QDateTime now_;

    std::map<std::pair<QString, QString>, SyncItem> links_;  // by href and occurrence
    std::map<Hour, std::pair<QString, QString>> hours_;      // which link holds an hour
    // Open while many pulled hours share one commit.
    std::optional<Transaction> batch_;
    std::map<QString, SyncContributor> contributors_;          // by href
    std::map<Hour, std::vector<QString>> contributorHours_;  // their hrefs by hour
    std::vector<Hour> deferred_;
    std::set<Hour> reread_;  // hours whose refused change was read again
    // Resources applied this run, by key and ETag: a reply that names one
    // twice applies it once.
    std::set<std::pair<QString, QByteArray>> applied_;
    SyncCounts counts_;
    QStringList skipped_;
    std::map<QString, int> skippedByCause_;
    std::map<Hour, QString> notSent_;  // each hour once, the first reason
    int ignoredHrefs_ = 0;
};
