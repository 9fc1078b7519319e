/*
 * Decides when the sync helper runs and what becomes of each run's outcome. Runs are asked for by
 * Start, SyncNow, the after-edit timer, the account's interval timer, and RunOrder for orders
 * handed in with credentials. Only one SyncChild runs at a time, and handed orders go before a
 * queued run of the calendar's own. Ended records state for the menu text, tells of new trouble,
 * resets the interval timer, answers the order's callback and then begins the next run. Held
 * deletions are asked about from the event loop, and the user's answer rides with the next own
 * run.
 */
#include "sync_windows/sync_scheduler.h"

#include "db/sqlite_db.h"
#include "store/sync_state.h"
#include "sync/sync_pipe.h"
#include "sync_windows/held_deletions_prompt.h"
#include "sync_windows/sync_child.h"
#include "sync_windows/sync_progress.h"
#include "sync_windows/syncing_log.h"
#include "system/alarm_notifier.h"
#include "system/clock.h"
#include "widgets/window_placement.h"

#include <QMetaObject>
#include <QWidget>

#include <utility>

namespace {

// Edits are gathered for 30 seconds before a run, and each further edit restarts the wait.
constexpr int kAfterEditMs = 30 * 1000;

// The account and its conflicts; no account when the file or its tables
// are missing. Raises DatabaseError.
std::optional<SyncAccount> AccountOf(const QString& path, qint64* conflicts)
{
    // Conflicts are counted only when an account exists; otherwise *conflicts keeps the caller's
    // value.
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    if (!HasSyncTables(db))
        return std::nullopt;
    std::optional<SyncAccount> account = ReadSyncAccount(db);
    if (account)
        *conflicts = CountPendingItems(db);
    return account;
}

// False only when the file is read and holds no account.
bool HasAccount(const QString& path)
{
    try {
        qint64 conflicts = 0;
        return AccountOf(path, &conflicts).has_value();
    } catch (const DatabaseError&) {
        // A read error counts as an account, so Begin does not skip the run.
        return true;
    }
}

QString TroubleTitle(SyncTrouble trouble)
{
    switch (trouble) {
    case SyncTrouble::LoginRefused:
        return QStringLiteral("Calendar sync: login refused");
    case SyncTrouble::Unreachable:
        return QStringLiteral("Calendar sync: server unreachable");
    case SyncTrouble::CalendarGone:
        return QStringLiteral("Calendar sync: calendar gone");
    case SyncTrouble::NoPassword:
        return QStringLiteral("Calendar sync: no password");
    case SyncTrouble::CalendarMoved:
        return QStringLiteral("Calendar sync: calendar moved");
    case SyncTrouble::Other:
    case SyncTrouble::None:
        break;
    }
    // Other and None share the generic title.
    return QStringLiteral("Calendar sync failed");
}

}  // namespace

// Maps a run's end, and for a failed run its DAV failure kind, to the trouble worth telling the
// user; None means there is nothing to tell.
SyncTrouble TroubleOf(const SyncOutcome& outcome)
{
    switch (outcome.end) {
    case SyncEnd::Synced:
    case SyncEnd::Pending:
    case SyncEnd::NoAccount:
    case SyncEnd::Interrupted:
    // The window asks the user about them instead.
    case SyncEnd::HeldDeletions:
        return SyncTrouble::None;
    case SyncEnd::NeedsPassword:
        return SyncTrouble::NoPassword;
    case SyncEnd::OtherServer:
        return SyncTrouble::CalendarMoved;
    case SyncEnd::Stopped:
        return SyncTrouble::Other;
    case SyncEnd::Failed:
        break;
    }
    // A failed run without a failure kind is generic trouble.
    if (!outcome.failure)
        return SyncTrouble::Other;
    switch (*outcome.failure) {
    case DavFailure::Kind::Login:
        return SyncTrouble::LoginRefused;
    case DavFailure::Kind::Network:
    case DavFailure::Kind::TimedOut:
        return SyncTrouble::Unreachable;
    case DavFailure::Kind::NotCalendar:
        return SyncTrouble::CalendarGone;
    case DavFailure::Kind::Refused:
        // HTTP 404 Not Found and 410 Gone mean the calendar itself is missing; any other refusal
        // stays generic.
        return outcome.failureStatus == 404 || outcome.failureStatus == 410 ? SyncTrouble::CalendarGone
                                                                             : SyncTrouble::Other;
    case DavFailure::Kind::Stopped:
        // A request stopped on purpose is not trouble.
        return SyncTrouble::None;
    case DavFailure::Kind::OtherServer:
        return SyncTrouble::CalendarMoved;
    case DavFailure::Kind::Insecure:
    case DavFailure::Kind::ServerError:
    case DavFailure::Kind::Garbage:
        break;
    }
    return SyncTrouble::Other;
}

SyncScheduler::SyncScheduler(const QString& databasePath, Clock& clock, AlarmNotifier& notifier, float designWidth,
                             float designHeight, QObject* parent)
    : QObject(parent)
    , databasePath_(databasePath)
    , clock_(clock)
    , notifier_(notifier)
    , designWidth_(designWidth)
    , designHeight_(designHeight)
    , helperProgram_(SyncHelperProgram())
{
    // Single-shot, so each DayEdited restart pushes the run back instead of adding one.
    afterEdit_.setSingleShot(true);
    afterEdit_.setInterval(kAfterEditMs);
    connect(&afterEdit_, &QTimer::timeout, this, &SyncScheduler::SyncNow);
    connect(&interval_, &QTimer::timeout, this, &SyncScheduler::SyncNow);
}

SyncScheduler::~SyncScheduler()
{
    // Stop marks the scheduler ended before the child is deleted, so no later callback begins a
    // run.
    Stop();
    // A helper still running after its SIGTERM is killed and waited for.
    delete child_.data();
}

void SyncScheduler::Stop()
{
    // ended_ is final: from here on SyncNow and DayEdited do nothing, and RunOrder answers
    // Interrupted at once.
    ended_ = true;
    interval_.stop();
    afterEdit_.stop();
    // The run under way ends at its next request; nothing waits for it here,
    // so that an open editor stores its day meanwhile.
    if (child_)
        child_->Stop();
    CloseProgress();
}

qint64 SyncScheduler::HelperProcessId() const
{
    // 0 when no run is under way.
    return child_ ? child_->ProcessId() : 0;
}

void SyncScheduler::Start()
{
    SyncNow();
}

void SyncScheduler::SyncNow()
{
    if (ended_)
        return;
    // Requests made during a run collapse into a single follow-up run.
    if (running_) {
        queued_ = true;
        return;
    }
    // Begin consumes this flag when no handed order waits; if one does, the order runs first and
    // this own run follows it.
    queued_ = true;
    Begin();
}

void SyncScheduler::DayEdited(const EditorResult& result)
{
    // Only a changed day schedules a run; waiting_ holds the distinct days for the offline count
    // in the menu.
    if (!result.changed || result.outcome == EditorResult::Outcome::Unchanged || ended_)
        return;
    waiting_.insert(result.day);
    afterEdit_.start();
}

void SyncScheduler::RunOrder(const SyncOrder& order, std::function<void(const SyncOutcome&)> done)
{
    // After Stop, the callback is answered before RunOrder returns, and no helper starts.
    if (ended_) {
        SyncOutcome refused;
        refused.end = SyncEnd::Interrupted;
        refused.summary = QStringLiteral("The calendar is closing; the sync did not run.");
        done(refused);
        return;
    }
    // Orders wait in arrival order behind any run under way, and Ended begins the next.
    handed_.push_back({order, std::move(done)});
    if (!running_)
        Begin();
}

void SyncScheduler::Begin()
{
    std::optional<SyncOrder> order;
    std::function<void(const SyncOutcome&)> done;
    // Handed orders come first, then one own run if queued_ is set; otherwise nothing starts and
    // running_ stays false.
    if (!handed_.empty()) {
        order = handed_.front().order;
        done = std::move(handed_.front().done);
        handed_.pop_front();
    } else if (queued_) {
        queued_ = false;
    } else {
        return;
    }
    // The user's choice goes with the first run of the calendar's own.
    const Choice choice = order ? Choice{} : std::exchange(next_, Choice{});
    // sending_ is reset so that each run's time estimate starts from that run's own first progress
    // line.
    running_ = true;
    sending_.invalidate();
    // A file with no account has nothing to sync: no helper is started for
    // it, at start-up or at any other time. A file that cannot be read goes
    // to the helper, which says why.
    if (!order && !choice.forgetLinks && !HasAccount(databasePath_)) {
        // Queued rather than called directly, so the outcome arrives after Begin returns, as a
        // helper's would, and Ended's call back into Begin does not nest.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                Ran ran;
                ran.outcome.end = SyncEnd::NoAccount;
                Ended(ran, done);
            },
            Qt::QueuedConnection);
        return;
    }
    SyncRunOptions options;
    options.databasePath = databasePath_;
    options.today = clock_.Now().date();
    options.designWidth = designWidth_;
    options.designHeight = designHeight_;
    // A handed order brings its own acceptDeletions; an own run takes the user's last choice,
    // which std::exchange has cleared so that it applies to one run only.
    options.acceptDeletions = order ? order->acceptDeletions : choice.acceptDeletions;
    options.forgetLinks = choice.forgetLinks;
    QByteArray input;
    if (order) {
        options.handedOver = true;
        options.url = order->url;
        options.user = order->user;
        // Never in the arguments, which any user of the computer may read.
        input = order->password.toUtf8();
    }
    // Each run gets a fresh SyncChild owned by the scheduler and given the scheduler's watchdog
    // time.
    auto* child = new SyncChild(helperProgram_, SyncRunArguments(options), input, watchdog_, this);
    // The password reaches the helper only through standard input, and this local copy is zeroed
    // once it is handed over.
    input.fill('\0');
    child_ = child;
    connect(child, &SyncChild::Progressed, this, &SyncScheduler::Progressed);
    // The child is freed with deleteLater because this runs inside its own signal. child_ is
    // cleared only while it still points at this child.
    connect(child, &SyncChild::Ended, this, [this, child, done = std::move(done)](const SyncOutcome& outcome) {
        child->deleteLater();
        if (child_ == child)
            child_ = nullptr;
        Ended(AfterRun(outcome), done);
    });
    child->Start();
}

SyncScheduler::Ran SyncScheduler::AfterRun(const SyncOutcome& outcome)
{
    Ran ran;
    ran.outcome = outcome;
    try {
        // Read again after the run, which may have changed the account, its interval or its
        // conflicts.
        const std::optional<SyncAccount> after = AccountOf(databasePath_, &ran.conflicts);
        ran.hasAccount = after.has_value();
        ran.intervalMinutes = after ? after->intervalMinutes : 0;
    } catch (const DatabaseError& error) {
        qCWarning(lcSyncing).noquote() << "sync: the account cannot be read after the run:" << error.what();
        // On a read error the last known hasAccount_ is kept.
        ran.hasAccount = hasAccount_;
    }
    return ran;
}

void SyncScheduler::Ended(const Ran& ran, const std::function<void(const SyncOutcome&)>& done)
{
    running_ = false;
    CloseProgress();
    hasAccount_ = ran.hasAccount;
    conflicts_ = ran.conflicts;
    const SyncOutcome& outcome = ran.outcome;
    const SyncTrouble trouble = TroubleOf(outcome);
    // Synced and Pending count as success: waiting edits and notices already given are cleared, so
    // a trouble that returns is told again.
    if (outcome.end == SyncEnd::Synced || outcome.end == SyncEnd::Pending) {
        lastSynced_ = clock_.Now();
        waiting_.clear();
        told_.clear();
        lastTrouble_ = SyncTrouble::None;
    } else if (trouble != SyncTrouble::None) {
        lastTrouble_ = trouble;
        Tell(trouble, outcome);
    }
    // The server was reached: whatever kept it out of reach is over.
    if (outcome.end == SyncEnd::HeldDeletions)
        lastTrouble_ = SyncTrouble::None;
    // A run stopped on its way says nothing new of where sync stands.
    if (outcome.end != SyncEnd::Interrupted)
        lastEnd_ = outcome.end;
    // notSent_ changes on success or whenever a run reports unsent notes; a failed run reporting 0
    // keeps the last count.
    if (outcome.end == SyncEnd::Synced || outcome.end == SyncEnd::Pending || outcome.counts.notSent > 0)
        notSent_ = outcome.counts.notSent;
    bool ask = false;
    // Asked once for each distinct summary, and never while a question is open. The same held
    // state is asked again only after a run syncs or the user picks delete or send.
    if (outcome.end == SyncEnd::HeldDeletions)
        ask = !asking_ && outcome.summary != heldAsked_;
    else if (outcome.end == SyncEnd::Synced || outcome.end == SyncEnd::Pending)
        heldAsked_.clear();
    if (!ended_) {
        // Example: intervalMinutes 15 starts the timer at 15 * minute_. It is restarted only when
        // the interval changed or the timer had stopped, so each run does not push the schedule
        // back.
        const int minutes = hasAccount_ ? ran.intervalMinutes : 0;
        if (minutes <= 0)
            interval_.stop();
        else if (interval_.interval() != minutes * minute_ || !interval_.isActive())
            interval_.start(minutes * minute_);
    }
    // The order's callback gets the outcome before Finished is emitted and before the next run
    // begins.
    if (done)
        done(outcome);
    emit Finished(outcome);
    if (!ended_)
        Begin();
    // Asked from the event loop: the question waits for the user, and the
    // runs and the command's answer must not wait for it.
    if (ask && heldPrompt_ && !ended_) {
        // asking_ is set now, so outcomes that arrive before the question opens do not queue a
        // second one.
        asking_ = true;
        QMetaObject::invokeMethod(this, [this, found = outcome.summary] { AskAboutHeldDeletions(found); },
                                  Qt::QueuedConnection);
    }
}

void SyncScheduler::AskAboutHeldDeletions(const QString& found)
{
    heldAsked_ = found;
    // Ask may wait for the user while runs and timers go on, so ended_ is checked again once it
    // returns. heldAsked_ was set first, so the same summary is not queued meanwhile.
    const HeldDeletionsPrompt::Choice choice = heldPrompt_->Ask(window_, found);
    asking_ = false;
    if (ended_)
        return;
    switch (choice) {
    case HeldDeletionsPrompt::Choice::DeleteHere:
        heldAsked_.clear();
        // The choice is stored for Begin to take with the next own run, and a run is then
        // requested.
        next_ = {true, false};
        SyncNow();
        break;
    case HeldDeletionsPrompt::Choice::SendAgain:
        heldAsked_.clear();
        next_ = {false, true};
        SyncNow();
        break;
    case HeldDeletionsPrompt::Choice::DecideLater:
        qCInfo(lcSyncing) << "sync: the held deletions wait for the user";
        break;
    }
}

void SyncScheduler::Tell(SyncTrouble trouble, const SyncOutcome& outcome)
{
    qCWarning(lcSyncing).noquote() << "sync failed:" << outcome.summary;
    // Each kind of trouble notifies once until a successful run clears told_; the warning above is
    // logged every time.
    if (told_.count(trouble))
        return;
    told_.insert(trouble);
    notifier_.Show(TroubleTitle(trouble), outcome.summary.toHtmlEscaped());
}

void SyncScheduler::Progressed(int done, int total)
{
    if (!running_ || ended_)
        return;
    // The clock and starting count are taken at a run's first progress, so the rate covers only
    // notes sent in this run.
    if (!sending_.isValid()) {
        sending_.start();
        sendingFrom_ = done;
    }
    if (!progress_) {
        // The window opens only when total exceeds kProgressAbove and the run is not already done,
        // so small runs never show it.
        if (total <= kProgressAbove || done >= total)
            return;
        progress_ = new SyncProgressWindow(window_);
        connect(progress_, &SyncProgressWindow::StopAsked, this, [this] {
            if (child_)
                child_->Stop();
        });
        progress_->adjustSize();
        PlaceBelow(*progress_, window_);
        progress_->show();
    }
    std::optional<qint64> left;
    const qint64 elapsed = sending_.elapsed();
    if (done > sendingFrom_ && elapsed > 0)
        left = qint64(total - done) * elapsed / (done - sendingFrom_) / 1000;
    progress_->SetProgress(done, total, left);
}

void SyncScheduler::CloseProgress()
{
    // The window is deleted through the event loop, and progress_ is cleared at once, so the next
    // long run builds a new one.
    if (progress_)
        progress_->deleteLater();
    progress_ = nullptr;
}

QString SyncScheduler::MenuText()
{
    // While a run writes, the file is left to it: the text of the last run stands.
    if (!running_) {
        // Read again each time the menu is built, so an account added or removed shows at once; on
        // error the last known values stand.
        try {
            qint64 conflicts = 0;
            hasAccount_ = AccountOf(databasePath_, &conflicts).has_value();
            conflicts_ = conflicts;
        } catch (const DatabaseError& error) {
            qCWarning(lcSyncing).noquote() << "sync: the account cannot be read:" << error.what();
        }
    }
    if (!hasAccount_)
        return {};
    // The suffix is chosen in order: offline, held deletions, calendar moved, conflicts, unsent
    // notes, then the time of the last sync.
    if (lastTrouble_ == SyncTrouble::Unreachable)
        return QStringLiteral("Sync Now (%1 waiting, offline)").arg(waiting_.size());
    if (lastEnd_ == SyncEnd::HeldDeletions)
        return QStringLiteral("Sync Now (deletions held)");
    if (lastEnd_ == SyncEnd::OtherServer)
        return QStringLiteral("Sync Now (calendar moved)");
    if (conflicts_ == 1)
        return QStringLiteral("Sync Now (1 conflict)");
    if (conflicts_ > 1)
        return QStringLiteral("Sync Now (%1 conflicts)").arg(conflicts_);
    if (notSent_ > 0)
        return QStringLiteral("Sync Now (%1 not sent)").arg(notSent_);
    // "H:mm" has no leading zero for the hour: 9:05, not 09:05.
    if (lastSynced_.isValid())
        return QStringLiteral("Sync Now (last %1)").arg(lastSynced_.toString(QStringLiteral("H:mm")));
    return QStringLiteral("Sync Now");
}
