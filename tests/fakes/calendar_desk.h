#pragma once

#include "calendar/calendar_window.h"
#include "fakes/fake_beeper.h"
#include "fakes/fake_clock.h"
#include "store/planner_database.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <utility>

// A control of the calendar window, by its name ("MonthSlider", "YearSlider"...).
template <typename Control>
Control& Named(const QWidget& window, const char* name)
{
    auto* control = window.findChild<Control*>(name);
    if (!control)
        qFatal("no control %s", name);
    return *control;
}

// A command of the calendar's menus, by its name ("TodayMenu", "HelpMenu"...).
inline QAction& MenuCommand(const CalendarWindow& window, const char* name)
{
    auto* action = window.findChild<QAction*>(name);
    if (!action)
        qFatal("no menu command %s", name);
    return *action;
}

// Runs the calendar's start-up with dir as the current directory, as the
// program does in the directory it is started in, then puts the current
// directory back.
inline void StartUpIn(CalendarWindow& window, const QDir& dir)
{
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{QDir::currentPath()};
    QDir::setCurrent(dir.path());
    window.StartUpSequence();
}

// One run of the program in a directory: its config.dat prepared as the
// program prepares it, a calendar window with a clock standing at `now` and
// a beeper that counts, started up with that directory current.
//
// Start() does it all. A test that wires the window's commands passes them
// to Start() or Build(); one that needs the file before the window calls
// Prepare() first.
class CalendarDesk {
public:
    // In a temporary directory of its own.
    explicit CalendarDesk(const QDateTime& now)
        : ownDir_(std::make_unique<QTemporaryDir>()), dir(ownDir_->path()), clock(now)
    {
        if (!ownDir_->isValid())
            qFatal("no temporary directory: %s", qPrintable(ownDir_->errorString()));
    }
    // In a directory that outlives the desk, such as another run's.
    CalendarDesk(const QDateTime& now, const QDir& directory) : dir(directory), clock(now) {}

    CalendarDesk(const CalendarDesk&) = delete;
    CalendarDesk& operator=(const CalendarDesk&) = delete;

private:
    // First of the members, so that it is removed last, once the window has
    // let go of the file.
    std::unique_ptr<QTemporaryDir> ownDir_;

public:
    QDir dir;
    ManualClock clock;
    CountingBeeper beeper;
    std::unique_ptr<CalendarWindow> window;

    QString Path() const { return DatabasePathIn(dir.path()); }

    // Makes sure config.dat is a planner database of the design size. Runs
    // once; later calls, Build's included, return the first result.
    OpenResult Prepare()
    {
        if (!prepared_)
            prepared_ = PreparePlannerDatabase(Path(), CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
        return *prepared_;
    }

    // Prepares the file, failing the whole test program when it cannot be
    // used, and makes the window with its commands, not yet started.
    CalendarWindow& Build(CalendarCommands commands = {})
    {
        const OpenResult prepared = Prepare();
        if (!prepared.ok)
            qFatal("%s", qPrintable(prepared.message));
        window = std::make_unique<CalendarWindow>(clock, beeper, std::move(commands));
        return *window;
    }

    // Runs the built window's start-up in dir and shows it unless told not to.
    CalendarWindow& StartUp(bool show = true)
    {
        StartUpIn(*window, dir);
        if (show)
            Show();
        return *window;
    }

    CalendarWindow& Start(bool show = true, CalendarCommands commands = {})
    {
        Build(std::move(commands));
        return StartUp(show);
    }

    void Show()
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("window not exposed");
    }

private:
    std::optional<OpenResult> prepared_;
};
