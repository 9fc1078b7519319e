// The program's peak resident memory 3 s after it starts in an empty
// directory, and its start-up time, beside two windows started the same way:
// an empty Qt window, and a window with a menu bar and one line of bold
// Arial, which is the least that any window showing text pays for fonts and
// shaping. The start-up time is the wall time from the start until the
// process's main thread last ran before going idle (no CPU time for 300 ms),
// read from its scheduler statistics in nanoseconds. The three are started
// in turn, so that a busy machine weighs on each alike; each figure is the
// median of the starts. It ends by comparing the program with the window
// with a menu bar and text against the goals: at most 3 MB more at the
// peak, and at most 1.05 times its start-up time. Run under X (Xvfb will
// do) for the figures a desktop sees; with no display it uses the offscreen
// platform.
#include "proc_status.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include <signal.h>

namespace {

constexpr int kStarts = 7;
constexpr int kSettleMs = 3000;
constexpr qint64 kIdleNs = 300'000'000;
constexpr long kPeakGoalKb = 3 * 1024;
constexpr double kStartGoal = 1.05;

int ShowEmptyWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    return app.exec();
}

int ShowMenuAndText(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu("&File");
    file->addAction("&Print");
    file->addAction("E&xit");
    window.menuBar()->addMenu("&Help")->addAction("&About");
    auto* label = new QLabel("Sunday Monday Tuesday 1 2 3 4 5 6 7", &window);
    label->setFont(QFont("Arial", 10, QFont::Bold));
    window.setCentralWidget(label);
    window.resize(400, 300);
    window.show();
    return app.exec();
}

// The CPU time the process's main thread has run, in nanoseconds; -1 when
// it cannot be read.
qint64 MainThreadRunNs(qint64 pid)
{
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    return schedstat.readAll().split(' ').value(0).toLongLong();
}

struct Start {
    long peakKb = -1;
    double startMs = -1;
};

// One start in a directory of its own, so that the program makes a new file.
Start OneStart(const QString& program, const QStringList& arguments)
{
    Start start;
    QTemporaryDir directory;
    QProcess child;
    child.setWorkingDirectory(directory.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    if (!child.waitForStarted(10'000))
        return start;
    const qint64 pid = child.processId();
    qint64 ran = -1;
    qint64 lastChangeNs = 0;
    while (clock.nsecsElapsed() < qint64(kSettleMs) * 1'000'000) {
        const qint64 now = MainThreadRunNs(pid);
        if (now < 0)
            break;
        if (now != ran) {
            ran = now;
            lastChangeNs = clock.nsecsElapsed();
        } else if (start.startMs < 0 && clock.nsecsElapsed() - lastChangeNs > kIdleNs) {
            start.startMs = double(lastChangeNs) / 1e6;
        }
        QThread::usleep(500);
    }
    if (child.state() == QProcess::Running)
        start.peakKb = StatusKb("VmHWM", QStringLiteral("/proc/%1/status").arg(pid));
    // The calendar stores its state and ends on SIGTERM as on a logout.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!child.waitForFinished(10'000)) {
        child.kill();
        child.waitForFinished();
    }
    return start;
}

template <typename T>
T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    std::vector<long> peaks;
    std::vector<double> starts;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && qstrcmp(argv[1], "--empty-window") == 0)
        return ShowEmptyWindow(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--menu-and-text") == 0)
        return ShowMenuAndText(argc, argv);

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // --program PATH measures another build of the program.
    const QString quorvale = argc == 3 && qstrcmp(argv[1], "--program") == 0 ? QString::fromLocal8Bit(argv[2])
                                                                             : QStringLiteral(QUORVALE_PROGRAM);
    Figures empty;
    Figures text;
    Figures program;
    for (int i = 0; i < kStarts; ++i) {
        for (auto [figures, path, arguments] : {std::tuple{&empty, self, QStringList{"--empty-window"}},
                                                std::tuple{&text, self, QStringList{"--menu-and-text"}},
                                                std::tuple{&program, quorvale, QStringList{}}}) {
            const Start start = OneStart(path, arguments);
            figures->peaks.push_back(start.peakKb);
            figures->starts.push_back(start.startMs);
        }
    }
    const long emptyPeak = Median(empty.peaks);
    const long textPeak = Median(text.peaks);
    const long programPeak = Median(program.peaks);
    const double emptyStart = Median(empty.starts);
    const double textStart = Median(text.starts);
    const double programStart = Median(program.starts);
    const double ratio = textStart > 0 ? programStart / textStart : -1;
    std::printf("platform: %s\n", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("starts: %d of each, in turn\n", kStarts);
    std::printf("start_peak_empty_window: %ld kB\n", emptyPeak);
    std::printf("start_peak_menu_and_text_window: %ld kB\n", textPeak);
    std::printf("start_peak_quorvale: %ld kB\n", programPeak);
    std::printf("start_peak_over_empty_window: %ld kB\n", programPeak - emptyPeak);
    std::printf("start_peak_over_menu_and_text_window: %ld kB\n", programPeak - textPeak);
    std::printf("start_time_empty_window: %.1f ms\n", emptyStart);
    std::printf("start_time_menu_and_text_window: %.1f ms\n", textStart);
    std::printf("start_time_quorvale: %.1f ms\n", programStart);
    std::printf("start_time_over_menu_and_text_window: %.3f times\n", ratio);
    const bool peakMet = programPeak - textPeak <= kPeakGoalKb;
    const bool startMet = ratio > 0 && ratio <= kStartGoal;
    std::printf("goal_start_peak (at most %ld kB over the menu and text window): %s\n", kPeakGoalKb,
                peakMet ? "met" : "missed");
    std::printf("goal_start_time (at most %.2f times the menu and text window's): %s\n", kStartGoal,
                startMet ? "met" : "missed");
    const bool read = emptyPeak >= 0 && textPeak >= 0 && programPeak >= 0 && emptyStart >= 0 && textStart >= 0
                      && programStart >= 0;
    return read ? 0 : 1;
}
