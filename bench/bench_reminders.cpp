// The two reminder timers and the day editor's round trips on a file of a
// million day records: the cost of a tick of each timer, and the growth of
// resident memory over 100,000 ticks of each and 1,000 editor openings and
// closings. Prints one `name: value unit` line per figure.

#include "calendar/calendar_window.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "reminders/alarm_monitor.h"
#include "reminders/program_launcher.h"
#include "store/day_key.h"
#include "store/planner_database.h"
#include "system/desktop_notifier.h"
#include "system/fonts.h"
#include "system/process_start.h"
#include "widgets/file_dialog.h"

#include "fakes/fake_beeper.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_process_start.h"
#include "fakes/fake_prompts.h"
#include "planner_fill.h"
#include "proc_status.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

constexpr int kRecords = 1'000'000;
constexpr int kTicks = 100'000;
constexpr int kEditorCycles = 1'000;
const QDate kFirstDay(1000, 1, 1);
// A day in the middle of the file whose record has a command line for
// 9:00 AM ("Program10") and an alarm for 8:00 AM.
const QDate kToday = kFirstDay.addDays(500'003);

// Resident memory in kB, after the allocator has given back what it holds
// unused, so that the figure follows live memory.
long ResidentKb()
{
    malloc_trim(0);
    return StatusKb("VmRSS");
}

void Tick(QTimer& timer)
{
    // Resolved once: a lookup by name at every call would be timed with the tick.
    static const QMetaMethod timeout = QMetaMethod::fromSignal(&QTimer::timeout);
    timeout.invoke(&timer);
}

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

struct TickCost {
    double wallUs;
    double cpuUs;  // less disturbed by other programs on a shared machine
};

TickCost TickMicroseconds(QTimer& timer, int ticks)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpu = CpuSeconds();
    for (int i = 0; i < ticks; ++i)
        Tick(timer);
    return {elapsed.nsecsElapsed() / 1e3 / ticks, (CpuSeconds() - cpu) * 1e6 / ticks};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutes();

    QTemporaryDir dir;
    const QString path = DatabasePathIn(dir.path());
    if (!PreparePlannerDatabase(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight).ok) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    FillPlanner(path, kFirstDay, kRecords);
    {
        // The alarm that the editor round trips ring: 12:00 PM of today.
        SqliteDb db(path, SqliteDb::Mode::ReadWrite);
        SqliteStatement set(db, "UPDATE planner SET \"13\" = 1 WHERE \"Date\" = ?1");
        set.Bind(1, DateText(kToday));
        set.Step();
    }

    ManualClock clock(QDateTime(kToday, QTime(9, 30)));
    CountingBeeper beeper;
    RecordingProcessStart processStart;
    FakeFileDialog dialog;
    FakeRetryPrompt retry;
    FakeConflictPrompt conflict;
    FakeNotice notice;
    QPointer<DayEditor> editor;
    // Made once the window is; they outlive it as in the program.
    CalendarWindow* calendar = nullptr;
    AlarmMonitor* monitor = nullptr;
    ProgramLauncher* launcher = nullptr;
    CalendarCommands commands;
    // Each editor is closed with "DONE" as soon as the event loop runs.
    commands.loadEditor = [&](const EditorRequest& request) -> QWidget* {
        editor = DayEditor::Load(*calendar, request, dialog, {retry, conflict, notice});
        if (editor)
            QMetaObject::invokeMethod(editor, [e = editor] { e->DoneButton()->click(); }, Qt::QueuedConnection);
        return editor;
    };
    commands.alarmTick = [&] { monitor->Tick(); };
    commands.launcherTick = [&] { launcher->Tick(); };
    CalendarWindow window(clock, beeper, std::move(commands));
    calendar = &window;
    // As the program has it: the desktop notifier in place, reached only
    // when an alarm fires.
    DesktopNotifier notifier;
    AlarmMonitor alarmMonitor(window, window, clock, beeper, &notifier);
    ProgramLauncher programLauncher(window, clock, processStart);
    monitor = &alarmMonitor;
    launcher = &programLauncher;
    // The benchmark delivers the ticks itself.
    window.findChild<QTimer*>("AlarmTimer")->stop();
    window.findChild<QTimer*>("LauncherTimer")->stop();
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    window.StartUpSequence();
    QDir::setCurrent(before);
    window.findChild<QTimer*>("AlarmTimer")->stop();
    window.findChild<QTimer*>("LauncherTimer")->stop();
    window.show();
    QCoreApplication::processEvents();

    // One round trip through the double-click's hand-over, one through an
    // alarm, by turns.
    int cycle = 0;
    const auto editorCycle = [&] {
        if (cycle++ % 2 == 0) {
            clock.Set(QDateTime(kToday, QTime(9, 30)));
            window.Grid().SelectedDay = int16_t(1 + cycle % 28);
            window.OpenDayEditor();
        } else {
            clock.Set(QDateTime(kToday, QTime(12, 20)));
            alarmMonitor.Tick();
            while (!window.isVisible())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    // Warm-up: caches, statements and the first editor's one-time costs.
    for (int i = 0; i < 20; ++i)
        editorCycle();
    clock.Set(QDateTime(kToday, QTime(9, 30)));
    TickMicroseconds(*window.findChild<QTimer*>("AlarmTimer"), 1000);
    TickMicroseconds(*window.findChild<QTimer*>("LauncherTimer"), 1000);
    const long residentBefore = ResidentKb();

    const TickCost alarmTick = TickMicroseconds(*window.findChild<QTimer*>("AlarmTimer"), kTicks);
    const TickCost launcherTick = TickMicroseconds(*window.findChild<QTimer*>("LauncherTimer"), kTicks);
    for (int i = 0; i < kEditorCycles; ++i)
        editorCycle();
    const long residentAfter = ResidentKb();

    std::printf("records: %d count\n", kRecords);
    std::printf("alarm_tick_1000000: %.1f us\n", alarmTick.wallUs);
    std::printf("launcher_tick_1000000: %.1f us\n", launcherTick.wallUs);
    std::printf("alarm_tick_cpu_1000000: %.1f us\n", alarmTick.cpuUs);
    std::printf("launcher_tick_cpu_1000000: %.1f us\n", launcherTick.cpuUs);
    std::printf("ticks_each: %d count\n", kTicks);
    std::printf("editor_cycles: %d count\n", kEditorCycles);
    std::printf("alarm_beeps: %d count\n", beeper.count);
    std::printf("programs_started: %lld count\n", static_cast<long long>(processStart.started.size()));
    std::printf("resident_before: %ld kB\n", residentBefore);
    std::printf("resident_after: %ld kB\n", residentAfter);
    std::printf("memory_growth_kb: %ld\n", residentAfter - residentBefore);
    return 0;
}
