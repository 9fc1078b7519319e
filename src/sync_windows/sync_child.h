#pragma once

#include "sync/sync_outcome.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

// The helper program, quorvale-sync, beside the calendar's own executable:
// never looked for on PATH.
QString SyncHelperProgram();

// One run of the helper program (sync/sync_pipe.h) beside the window: its
// lines come in as they are written, and its end, whatever it is, comes
// once as an outcome. A helper that crashes, or writes nothing for longer
// than the watchdog's time, ends as a failed run ("sync stopped
// unexpectedly"), killed if need be; the calendar goes on.
class SyncChild : public QObject {
    Q_OBJECT
public:
    // How long Stop waits after SIGTERM before SIGKILL.
    static constexpr std::chrono::milliseconds kKillAfter{150};

    // input goes to the helper's standard input, which is then closed.
    SyncChild(const QString& program, const QStringList& arguments, const QByteArray& input,
              std::chrono::milliseconds watchdog, QObject* parent = nullptr);
    // A helper still running is killed and waited for.
    ~SyncChild() override;

    void Start();
    // The run stops between two requests (SIGTERM), or is killed shortly
    // after; what it committed stays.
    void Stop();
    qint64 ProcessId() const { return process_.processId(); }

signals:
    void Progressed(int done, int total);
    void Ended(const SyncOutcome& outcome);

private:
    void ReadLines();
    void Finished(int exitCode, QProcess::ExitStatus status);
    void FailedToStart();
    void End(const SyncOutcome& outcome);

    QProcess process_;
    const QString program_;
    const QStringList arguments_;
    QByteArray input_;
    const std::chrono::milliseconds watchdogTime_;
    QTimer watchdog_;
    QTimer kill_;
    QByteArray partial_;
    std::optional<SyncOutcome> outcome_;
    bool stopAsked_ = false;
    bool hung_ = false;
    bool ended_ = false;
};

// What a sub-command of the helper answered, waited for: for the account
// dialog's threads, never the window's.
struct HelperAnswer {
    bool ran = false;  // it started and ended on its own
    int exitCode = -1;
    QByteArray output;
    QString problem;  // when it did not run: why
};
HelperAnswer RunHelperAndWait(const QStringList& arguments, const QByteArray& input, int timeoutMs);
