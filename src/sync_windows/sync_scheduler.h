#pragma once

#include "sync/sync_order.h"
#include "sync/sync_outcome.h"
#include "sync_windows/sync_progress.h"
#include "window_contracts/editor_request.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class AlarmNotifier;
class Clock;
class HeldDeletionsPrompt;
class QWidget;
class SyncChild;

// Why a run failed, as the user is told of it: once per kind until a run
// succeeds. Deletions held back are asked about instead (see
// SetHeldDeletionsPrompt).
enum class SyncTrouble { None, LoginRefused, Unreachable, CalendarGone, NoPassword, CalendarMoved, Other };
SyncTrouble TroubleOf(const SyncOutcome& outcome);

// The calendar's syncs: at start-up, at the account's interval, a while
// after a day editor stored a change, on "Sync Now", and the runs that
// `--sync` hands over. One run at a time in the helper program
// (quorvale-sync), so that the window never waits for a server and a run
// that crashes or hangs is only a failed run; a run asked for while one is
// under way follows it once. Failures go to the desktop's notifications, never to a
// dialog; the one question is what becomes of notes the server no longer
// holds, asked once for each such state.
class SyncScheduler : public QObject {
    Q_OBJECT
public:
    // Notes to send above which a first upload shows its progress.
    static constexpr int kProgressAbove = 50;

    // designWidth and designHeight make a missing planner file for a
    // handed-over run that sets up an account.
    SyncScheduler(const QString& databasePath, Clock& clock, AlarmNotifier& notifier, float designWidth,
                  float designHeight, QObject* parent = nullptr);
    // Stops a run under way between two requests, or kills it shortly
    // after; what it committed stays.
    ~SyncScheduler() override;

    // The window the progress window stands beside.
    void SetWindow(QWidget* window) { window_ = window; }
    // The wait after an editor stored a change; 30 s.
    void SetAfterEditDelay(int milliseconds) { afterEdit_.setInterval(milliseconds); }
    // What one minute of the account's interval lasts; tests shorten it.
    void SetMinuteLength(int milliseconds) { minute_ = milliseconds; }
    // Asks, once for the same state, when a run held deletions back; none
    // asks nothing, and the Sync item alone says so.
    void SetHeldDeletionsPrompt(HeldDeletionsPrompt* prompt) { heldPrompt_ = prompt; }
    // The helper program the runs start; the one beside this program's own.
    void SetHelperProgram(const QString& program) { helperProgram_ = program; }
    // How long a run's helper may write nothing before it is taken for hung
    // and killed. It writes a line each second while its thread is free,
    // and its thread is free while any request waits for the server, so
    // the default, longer than any request's deadline (2 minutes), never
    // ends a slow run that lives.
    void SetWatchdog(std::chrono::milliseconds watchdog) { watchdog_ = watchdog; }

    // The start-up run, which then keeps the account's interval.
    void Start();
    void SyncNow();
    // An editor that stored or deleted something starts the wait.
    void DayEdited(const EditorResult& result);
    // Queues a run that `--sync` handed over; done is called on this thread.
    void RunOrder(const SyncOrder& order, std::function<void(const SyncOutcome&)> done);
    // For a session that ends: the run under way stops between two
    // requests, or is killed shortly after, and none follows.
    void Stop();

    // Tools > "Sync Now" as it reads now; empty while there is no account.
    QString MenuText();
    bool IsRunning() const { return running_; }
    // What may start a run later with nobody asking now: runs asked for and
    // not begun, the wait after an edit, the account's interval, and the
    // question about held deletions, queued or open.
    bool IsRunQueued() const { return queued_ || !handed_.empty(); }
    bool IsEditWaitArmed() const { return afterEdit_.isActive(); }
    bool IsIntervalArmed() const { return interval_.isActive(); }
    bool IsAskingAboutDeletions() const { return asking_; }
    // The helper of the run under way; 0 when none.
    qint64 HelperProcessId() const;
    SyncProgressWindow* ProgressWindow() const { return progress_; }

signals:
    // A run ended; the planner file may hold other notes now.
    void Finished(const SyncOutcome& outcome);

private:
    struct Ran {
        SyncOutcome outcome;
        bool hasAccount = false;
        int intervalMinutes = 0;
        qint64 conflicts = 0;
    };
    struct Handed {
        SyncOrder order;
        std::function<void(const SyncOutcome&)> done;
    };

    void Begin();
    // What the user chose for deletions held back, carried out by the next
    // run the calendar starts itself.
    struct Choice {
        bool acceptDeletions = false;
        bool forgetLinks = false;
    };
    Ran AfterRun(const SyncOutcome& outcome);
    void Ended(const Ran& ran, const std::function<void(const SyncOutcome&)>& done);
    void Progressed(int done, int total);
    void Tell(SyncTrouble trouble, const SyncOutcome& outcome);
    void AskAboutHeldDeletions(const QString& found);
    void CloseProgress();

    const QString databasePath_;
    Clock& clock_;
    AlarmNotifier& notifier_;
    const float designWidth_;
    const float designHeight_;
    QPointer<QWidget> window_;
    HeldDeletionsPrompt* heldPrompt_ = nullptr;

    QTimer interval_;
    int minute_ = 60 * 1000;
    QTimer afterEdit_;
    bool running_ = false;
    bool queued_ = false;
    bool ended_ = false;
    std::deque<Handed> handed_;

    // Where sync stands, as the last run left it.
    bool hasAccount_ = false;
    qint64 conflicts_ = 0;
    QDateTime lastSynced_;
    SyncTrouble lastTrouble_ = SyncTrouble::None;
    // How the last run that got anywhere ended, and the notes it could not send.
    SyncEnd lastEnd_ = SyncEnd::Synced;
    int notSent_ = 0;
    // What the held deletions' question was last asked about: not asked
    // again while runs find the same, until the user chose or a run syncs.
    QString heldAsked_;
    bool asking_ = false;
    Choice next_;
    // Days stored here since the last run that reached the server.
    QSet<QDate> waiting_;
    std::set<SyncTrouble> told_;

    QPointer<SyncProgressWindow> progress_;
    QElapsedTimer sending_;
    int sendingFrom_ = 0;

    QString helperProgram_;
    std::chrono::milliseconds watchdog_{std::chrono::minutes(3)};
    QPointer<SyncChild> child_;
};
