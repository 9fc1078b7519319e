/*
 * Runs the sync helper as a child process and turns its newline-ended output into progress signals
 * and one final outcome. The constructor wires the process to two single-shot timers. Start hands
 * over the input, closes standard input and arms the watchdog, and every complete line re-arms it.
 * Finished, FailedToStart and the watchdog all lead to End, where ended_ lets only the first
 * outcome through. RunHelperAndWait is a separate blocking path that reads all output after the
 * helper exits.
 */
#include "sync_windows/sync_child.h"

#include "sync/sync_pipe.h"
#include "sync_windows/syncing_log.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

QString SyncHelperProgram()
{
    // Resolved against the application's directory on each call, so neither the working directory
    // nor PATH decides which program runs.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kSyncHelperName));
}

SyncChild::SyncChild(const QString& program, const QStringList& arguments, const QByteArray& input,
                     std::chrono::milliseconds watchdog, QObject* parent)
    : QObject(parent)
    , program_(program)
    , arguments_(arguments)
    , input_(input)
    , watchdogTime_(watchdog)
{
    // Its log lines join the calendar's.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watchdog_.setSingleShot(true);
    kill_.setSingleShot(true);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &SyncChild::ReadLines);
    connect(&process_, &QProcess::finished, this, &SyncChild::Finished);
    // Only a failed start is handled here; a crash after start still arrives through finished,
    // with CrashExit.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            FailedToStart();
    });
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        // hung_ is set before the kill so that Finished reports the silence, not the crash exit
        // that the kill produces.
        hung_ = true;
        qCWarning(lcSyncing) << "sync: the helper gave no sign of life for" << watchdogTime_.count()
                             << "ms; it is killed";
        process_.kill();
    });
    connect(&kill_, &QTimer::timeout, this, [this] {
        if (process_.state() != QProcess::NotRunning)
            process_.kill();
    });
}

SyncChild::~SyncChild()
{
    // Whoever started the run may be going too: no outcome reaches it now.
    ended_ = true;
    // Disconnecting before the kill keeps finished from reaching Finished on an object being
    // destroyed.
    disconnect(&process_, nullptr, this, nullptr);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        // The destructor waits at most one second for the killed helper.
        process_.waitForFinished(1000);
    }
}

void SyncChild::Start()
{
    process_.start(program_, arguments_);
    // Blocks the caller with no time limit until the process has either started or failed.
    if (!process_.waitForStarted(-1)) {
        // errorOccurred has ended the run already.
        return;
    }
    if (!input_.isEmpty())
        process_.write(input_);
    // The copy held here is overwritten once written, since the scheduler passes a password
    // through it.
    input_.fill('\0');
    process_.closeWriteChannel();
    // The watchdog runs only after the input is handed over; from then on, silence longer than
    // watchdogTime_ counts as a hang.
    watchdog_.start(watchdogTime_);
}

void SyncChild::Stop()
{
    // Stop acts once: a second click, or a call after the end, does nothing.
    if (stopAsked_ || ended_)
        return;
    stopAsked_ = true;
    // With no process running there is nothing to signal, but stopAsked_ stays set, so a later
    // Finished without an outcome reports Interrupted.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // If the helper does not exit on the terminate request, kill_ kills it after kKillAfter;
    // Finished stops that timer once it exits.
    kill_.start(kKillAfter);
}

void SyncChild::ReadLines()
{
    // Output arrives in arbitrary pieces, and partial_ keeps the unfinished tail. Example: reads
    // of "a\nb" and then "c\n" yield the lines "a" and "bc".
    partial_ += process_.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = partial_.indexOf('\n')) >= 0) {
        const QByteArray line = partial_.left(end);
        partial_.remove(0, end + 1);
        // Any complete line, Alive included, is a sign of life; once the run is ending, stopped or
        // hung, the watchdog is not restarted.
        if (!ended_ && !hung_ && !stopAsked_)
            watchdog_.start(watchdogTime_);
        const SyncHelperLine parsed = ParseSyncHelperLine(line);
        switch (parsed.kind) {
        case SyncHelperLine::Kind::Progress:
            emit Progressed(parsed.done, parsed.total);
            break;
        case SyncHelperLine::Kind::Outcome:
            // A later outcome line replaces an earlier one; it is acted on only when the process
            // finishes.
            outcome_ = parsed.outcome;
            break;
        case SyncHelperLine::Kind::Alive:
            break;
        case SyncHelperLine::Kind::TestAnswer:
        case SyncHelperLine::Kind::Unknown:
            qCWarning(lcSyncing) << "sync: the helper wrote a line that is none of a run's:" << line.left(80);
            break;
        }
    }
}

void SyncChild::Finished(int exitCode, QProcess::ExitStatus status)
{
    watchdog_.stop();
    kill_.stop();
    // Drains what is left in the pipe, so a final outcome line written just before exit is not
    // lost.
    ReadLines();
    // The causes are checked in order: a reported outcome, then a stop the user asked for, then
    // the watchdog, then a crash, then a plain exit without an outcome.
    if (outcome_) {
        End(*outcome_);
    } else if (stopAsked_) {
        SyncOutcome stopped;
        stopped.end = SyncEnd::Interrupted;
        stopped.summary = QStringLiteral("The sync was stopped; the next run goes on from here.");
        End(stopped);
    } else if (hung_) {
        // Example: a 60000 ms watchdog gives "60 s".
        End(UnexpectedEnd(QStringLiteral("it gave no sign of life for %1 s and was ended")
                              .arg(double(watchdogTime_.count()) / 1000)));
    } else if (status == QProcess::CrashExit) {
        End(UnexpectedEnd(QStringLiteral("the helper program crashed (signal %1)").arg(exitCode)));
    } else {
        End(UnexpectedEnd(QStringLiteral("the helper program ended with status %1 and no outcome").arg(exitCode)));
    }
}

void SyncChild::FailedToStart()
{
    watchdog_.stop();
    End(UnexpectedEnd(QStringLiteral("%1 could not be started: %2").arg(program_, process_.errorString())));
}

void SyncChild::End(const SyncOutcome& outcome)
{
    // Lets only one outcome through when more than one path reaches here, and none after the
    // destructor has set ended_.
    if (ended_)
        return;
    ended_ = true;
    // A failure is logged once, by whoever takes the outcome.
    emit Ended(outcome);
}

HelperAnswer RunHelperAndWait(const QStringList& arguments, const QByteArray& input, int timeoutMs)
{
    HelperAnswer answer;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(SyncHelperProgram(), arguments);
    if (!process.waitForStarted(-1)) {
        answer.problem = QStringLiteral("%1 could not be started: %2").arg(SyncHelperProgram(), process.errorString());
        qCWarning(lcSyncing).noquote() << "sync:" << answer.problem;
        return answer;
    }
    QByteArray written = input;
    process.write(written);
    written.fill('\0');
    process.closeWriteChannel();
    // timeoutMs bounds the wait after start; on expiry the helper is killed and given one more
    // second. Example: 15000 reports "no answer in 15 s".
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        answer.problem = QStringLiteral("The sync stopped unexpectedly: it gave no answer in %1 s.").arg(timeoutMs / 1000);
        qCWarning(lcSyncing).noquote() << "sync:" << answer.problem;
        return answer;
    }
    // Output is kept even on a crash, but ran stays false then.
    answer.output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::CrashExit) {
        answer.problem = QStringLiteral("The sync stopped unexpectedly: the helper program crashed.");
        qCWarning(lcSyncing).noquote() << "sync:" << answer.problem;
        return answer;
    }
    // ran only says the helper ended on its own; a non-zero exitCode is left for the caller to
    // judge.
    answer.ran = true;
    answer.exitCode = process.exitCode();
    return answer;
}
