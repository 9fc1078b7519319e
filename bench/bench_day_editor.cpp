// Opening and closing the day editor on a file of a million day records.
// Prints one `name: value unit` line per figure.

#include "editor/day_editor.h"

#include "db/data_control.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/planner_database.h"
#include "system/fonts.h"
#include "widgets/file_dialog.h"
#include "window_contracts/calendar_host.h"

#include "fakes/fake_calendar_host.h"
#include "fakes/fake_prompts.h"
#include "planner_fill.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRecords = 1'000'000;
constexpr int kRuns = 30;
// Passed to FillPlanner as the first day of the file; `existing` and `missing` below are counted
// in days from it.
const QDate kFirstDay(1000, 1, 1);

// The calendar window's side of the hand-off, with its own two record sets,
// so that the closing's re-opening costs what it costs in the program.
class BenchHost : public FakeCalendarHost {
public:
    FakeRetryPrompt retry;
    FakeConflictPrompt conflict;
    FakeNotice notice;
    // Both record sets read the same planner file through different record sources, and are
    // refreshed once here so that they are open before the first hand-off.
    explicit BenchHost(const QString& databasePath)
    {
        path = databasePath;
        planner_.SetDatabaseName(path);
        planner_.SetRecordSource("planner");
        windowSize_.SetDatabaseName(path);
        windowSize_.SetRecordSource("reg");
        RefreshRecordSets();
    }
    // The base class's refresh runs first; the two sets are then read again, so any call the
    // editor makes here also pays for re-reading both of them.
    void RefreshRecordSets() override
    {
        FakeCalendarHost::RefreshRecordSets();
        planner_.Refresh();
        windowSize_.Refresh();
    }

    // Stores the request that Measure passes to DayEditor::Load, with the second member left
    // empty, and marks the host as not visible.
    void HandOver(const QDate& day)
    {
        request = {day, std::nullopt};
        visible = false;
    }

private:
    DataControl planner_;
    DataControl windowSize_;

public:
    // Overwritten by each HandOver and read by Measure straight after it.
    EditorRequest request;
};

// Elapsed nanoseconds as fractional milliseconds, e.g. 2,500,000 ns gives 2.5 ms.
double Milliseconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Each Measure call adds one entry to each vector, in the same order.
struct Figures {
    std::vector<double> open;
    std::vector<double> close;
};

// The vector is taken by value, so sorting leaves the caller's figures in their order. The median
// is the element at size/2: with 30 runs that is index 15, the upper of the two middle values. At
// least one value is needed.
void Report(const char* name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%s_median: %.3f ms\n", name, values[values.size() / 2]);
    std::printf("%s_max: %.3f ms\n", name, values.back());
}

// One opening and closing of the editor on day; edit runs between them.
void Measure(BenchHost& host, FileOpenDialog& dialog, const QDate& day, Figures& figures,
             const std::function<void(DayEditor&)>& edit = {})
{
    // The hand-off runs before the timer starts, so its cost is not counted in the opening.
    host.HandOver(day);
    QElapsedTimer timer;
    timer.start();
    // A QPointer becomes null once the editor is deleted; the check after closing relies on that.
    QPointer<DayEditor> editor = DayEditor::Load(host, host.request, dialog, {host.retry, host.conflict, host.notice});
    figures.open.push_back(Milliseconds(timer));
    if (!editor) {
        std::fprintf(stderr, "the editor did not open\n");
        std::exit(1);
    }
    // The edit runs between the two timed spans and counts in neither.
    if (edit)
        edit(*editor);
    timer.restart();
    editor->close();
    // Any deferred deletion posted by the close runs here, inside the closing's timing, and clears
    // the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    figures.close.push_back(Milliseconds(timer));
    if (editor) {
        std::fprintf(stderr, "the editor was not unloaded\n");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A user-chosen platform is kept; otherwise the windows draw offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutes();

    QTemporaryDir dir;
    const QString path = DatabasePathIn(dir.path());
    if (!PreparePlannerDatabase(path, 7000, 6000).ok) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    QElapsedTimer build;
    build.start();
    // Only the filling is timed for `file_build`.
    FillPlanner(path, kFirstDay, kRecords);
    std::printf("records: %d count\n", kRecords);
    std::printf("file_build: %.0f ms\n", Milliseconds(build));
    std::printf("file_size: %.1f MB\n", QFileInfo(path).size() / 1e6);

    BenchHost host(path);
    FakeFileDialog dialog;
    // The middle of the filled days for an existing record, and a day 1,000 days past them for one
    // that is missing.
    const QDate existing = kFirstDay.addDays(kRecords / 2);
    const QDate missing = kFirstDay.addDays(kRecords + 1000);

    // Three unreported rounds absorb one-time costs before anything is counted.
    Figures warmUp;
    for (int i = 0; i < 3; ++i)
        Measure(host, dialog, existing, warmUp);

    Figures unchanged, added, typed;
    // Each round interleaves the three cases, so drift on the machine affects all of them alike.
    for (int i = 0; i < kRuns; ++i) {
        Measure(host, dialog, existing, unchanged);
        Measure(host, dialog, missing, added);
        Measure(host, dialog, existing, typed,
                [i](DayEditor& editor) { editor.NoteEdit()->insertPlainText(QString("run %1").arg(i)); });
    }
    Report("open_existing_day", unchanged.open);
    Report("close_existing_day_unchanged", unchanged.close);
    Report("open_new_day", added.open);
    Report("close_new_day_removed", added.close);
    Report("close_existing_day_stored", typed.close);
    return 0;
}
