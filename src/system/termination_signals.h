#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, `kill`, Ctrl+C)
// into a signal in the event loop, so that the program can end as Exit
// does, storing what it holds, instead of dying where it stands. The
// handler only writes a byte to a pipe; everything else runs in the loop.
// One instance at a time; the handlers go back to the default with it.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool IsInstalled() const { return notifier_ != nullptr; }

signals:
    // In the event loop, once per signal received.
    void Received(int signalNumber);

private:
    void ReadPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
};
