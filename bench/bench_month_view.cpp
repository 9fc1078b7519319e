// The month view at 0, 10,000 and 1,000,000 day records:
// - repaint: both pictures painted again with nothing changed, as when the
//   window is uncovered;
// - redraw: RedrawMonthView (the month's 31 day lookups) and the paint that
//   shows it;
// - month change: ShowDay to another month and the paint that shows it;
// - select: another day of the shown month selected by a key, and the paint;
// and the peak memory of the program right after its start-up with each
// file. The peak is measured in a fresh process per file, so that building
// the file does not count.
#include "calendar/calendar_window.h"
#include "system/fonts.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/planner_database.h"

#include "fakes/fake_beeper.h"
#include "fakes/fake_clock.h"
#include "planner_fill.h"
#include "proc_status.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

const QDateTime kPresent(QDate(1996, 3, 14), QTime(10, 0));

// Starts the calendar window in directory, as the program does.
void StartIn(CalendarWindow& window, const QString& directory)
{
    const QString before = QDir::currentPath();
    QDir::setCurrent(directory);
    window.StartUpSequence();
    QDir::setCurrent(before);
    window.show();
    QApplication::processEvents();
}

// Child mode: start up on an existing file and report the peak memory.
int ReportStartUpPeak(const QString& directory)
{
    ManualClock clock(kPresent);
    CountingBeeper beeper;
    CalendarWindow window(clock, beeper);
    StartIn(window, directory);
    std::printf("%ld\n", StatusKb("VmHWM"));
    return 0;
}

long StartUpPeakInFreshProcess(const QString& directory)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--start-up-peak", directory});
    if (!child.waitForFinished(120'000))
        return -1;
    return child.readAllStandardOutput().trimmed().toLong();
}

struct Times {
    double median = 0;
    double max = 0;
};

Times Measure(const std::function<void(int)>& step)
{
    for (int i = 0; i < 20; ++i)  // warm the caches
        step(i);
    const int rounds = 500;
    std::vector<double> times;
    times.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto start = Steady::now();
        step(i);
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[rounds / 2], times.back()};
}

void Print(const char* what, int records, const Times& times)
{
    std::printf("month_view_%s_%d_median: %.3f ms\n", what, records, times.median);
    std::printf("month_view_%s_%d_max: %.3f ms\n", what, records, times.max);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    if (argc == 3 && QByteArray(argv[1]) == "--start-up-peak")
        return ReportStartUpPeak(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir root;
    for (const int records : {0, 10'000, 1'000'000}) {
        const QString directory = root.filePath(QString::number(records));
        QDir().mkpath(directory);
        const QString path = DatabasePathIn(directory);
        PreparePlannerDatabase(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
        const auto fillStart = Steady::now();
        // Days around the month shown, so that every day of it is marked.
        FillPlanner(path, kPresent.date().addDays(-records / 2), records);
        const double fillSeconds = std::chrono::duration<double>(Steady::now() - fillStart).count();

        ManualClock clock(kPresent);
        CountingBeeper beeper;
        CalendarWindow window(clock, beeper);
        StartIn(window, directory);

        QWidget* grid = window.findChild<QWidget*>("DayGrid");
        QWidget* title = window.findChild<QWidget*>("TitleStrip");
        const auto paint = [&] {
            title->repaint();
            grid->repaint();
        };
        const Times repaint = Measure([&](int) { paint(); });
        const Times redraw = Measure([&](int) {
            window.RedrawMonthView();
            paint();
        });
        const Times monthChange = Measure([&](int i) {
            window.ShowDay(kPresent.date().addMonths(i % 2 == 0 ? 1 : 0));
            paint();
        });
        window.ShowDay(kPresent.date());
        const Times select = Measure([&](int i) {
            QKeyEvent key(QEvent::KeyPress, i % 2 == 0 ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
            QApplication::sendEvent(grid, &key);
            paint();
        });

        std::printf("month_view_fill_%d: %.2f s\n", records, fillSeconds);
        Print("repaint", records, repaint);
        Print("redraw", records, redraw);
        Print("month_change", records, monthChange);
        Print("select", records, select);
        std::printf("peak_memory_after_start_up_%d: %ld kB\n", records, StartUpPeakInFreshProcess(directory));
        std::fflush(stdout);
    }
    return 0;
}
