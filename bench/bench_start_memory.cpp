// The program's peak resident memory 3 s after it starts in an empty
// directory, beside two windows started the same way: an empty Qt window, and
// a window with a menu bar and one line of bold Arial, which is the least that
// any window showing text pays for fonts and shaping. Each figure is the
// median of five starts. Run under X (Xvfb will do) for the figures a desktop
// sees; with no display it uses the offscreen platform.
#include "proc_status.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <signal.h>

namespace {

constexpr int kStarts = 5;
constexpr int kSettleMs = 3000;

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

// One start in a directory of its own, so that the program makes a new file.
long OneStart(const QString& program, const QStringList& arguments)
{
    QTemporaryDir directory;
    QProcess child;
    child.setWorkingDirectory(directory.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForStarted(10'000))
        return -1;
    QThread::msleep(kSettleMs);
    const long peak = child.state() == QProcess::Running ? StatusKb("VmHWM", QStringLiteral("/proc/%1/status").arg(child.processId())) : -1;
    // The calendar stores its state and ends on SIGTERM as on a logout.
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    if (!child.waitForFinished(10'000)) {
        child.kill();
        child.waitForFinished();
    }
    return peak;
}

long MedianStart(const QString& program, const QStringList& arguments)
{
    std::vector<long> peaks;
    for (int i = 0; i < kStarts; ++i)
        peaks.push_back(OneStart(program, arguments));
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
}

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
    const long empty = MedianStart(self, {"--empty-window"});
    const long text = MedianStart(self, {"--menu-and-text"});
    const long program = MedianStart(QStringLiteral(QUORVALE_PROGRAM), {});
    std::printf("platform: %s\n", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("start_peak_empty_window: %ld kB\n", empty);
    std::printf("start_peak_menu_and_text_window: %ld kB\n", text);
    std::printf("start_peak_quorvale: %ld kB\n", program);
    std::printf("start_peak_over_empty_window: %ld kB\n", program - empty);
    std::printf("start_peak_over_menu_and_text_window: %ld kB\n", program - text);
    return empty < 0 || text < 0 || program < 0 ? 1 : 0;
}
