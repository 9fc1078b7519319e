/*
 * Builds the calendar window's menu bar in the order Exit, Print, Today, Help, Tools, and ties
 * each command to its hook in CalendarCommands through RunStep under the calendar category. Hooks
 * are held by reference, so the commands struct must outlive the window. Print items stay visible
 * and do nothing while unset. Tools items are shown or hidden each time that menu opens. The Sync
 * Now label comes from syncNowText then, or from ShowSyncStatus at any time.
 */
#include "calendar/calendar_menus.h"

#include "calendar/calendar_commands.h"
#include "calendar/calendar_log.h"
#include "calendar/calendar_window.h"
#include "db/run_step.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// Runs hook as the step named, when it is set.
void Connect(CalendarWindow& window, QAction* action, const char* step, const std::function<void()>& hook)
{
    // hook refers into CalendarCommands and is checked only when the action fires, so an unset
    // hook makes the item do nothing.
    QObject::connect(action, &QAction::triggered, &window, [step, &hook] {
        if (hook)
            RunStep(lcCalendar(), step, {}, hook);
    });
}

// Named, so that a test finds the command as a user would, by the menu.
template <typename Bar>
QAction* AddAction(Bar* to, const char* name, const QString& text)
{
    QAction* action = to->addAction(text);
    action->setObjectName(name);
    return action;
}

void BuildPrintMenu(CalendarWindow& window, const CalendarCommands& commands)
{
    QMenu* print = window.menuBar()->addMenu("&Print");
    print->setObjectName("PrintMenu");
    Connect(window, AddAction(print, "PrintSelectedMenu", "Print Selected Day Schedule"), "PrintSelected",
            commands.printSelected);
    Connect(window, AddAction(print, "PrintTodayMenu", "Print Todays Schedule"), "PrintToday", commands.printToday);
    print->addSeparator();
    Connect(window, AddAction(print, "PrintSetupMenu", "Printer Setup"), "PrintSetup", commands.printSetup);
}

void BuildToolsMenu(CalendarWindow& window, const CalendarCommands& commands)
{
    QMenu* tools = window.menuBar()->addMenu("&Tools");
    tools->setObjectName("ToolsMenu");
    QAction* find = AddAction(tools, "FindMenu", "&Find...");
    find->setShortcut(QKeySequence::Find);
    QAction* exportTo = AddAction(tools, "ExportMenu", "&Export to iCalendar...");
    QAction* importFrom = AddAction(tools, "ImportMenu", "&Import from iCalendar...");
    Connect(window, find, "Find", commands.findNotes);
    Connect(window, exportTo, "Export to iCalendar", commands.exportICalendar);
    Connect(window, importFrom, "Import from iCalendar", commands.importICalendar);
    tools->addSeparator();
    QAction* syncNow = AddAction(tools, "SyncNowMenu", "Sync Now");
    syncNow->setShortcut(Qt::Key_F5);
    // Shown from the start only when there is a sync hook; the aboutToShow handler sets it again
    // each time the menu opens.
    syncNow->setVisible(bool(commands.syncNow));
    QAction* syncAccount = AddAction(tools, "SyncAccountMenu", "Sync Account...");
    QAction* syncConflicts = AddAction(tools, "SyncConflictsMenu", "Sync Conflicts...");
    Connect(window, syncNow, "Sync Now", commands.syncNow);
    Connect(window, syncAccount, "Sync Account", commands.syncAccount);
    Connect(window, syncConflicts, "Sync Conflicts", commands.syncConflicts);
    // Runs at every opening, so the items follow the hooks as they stand then; the actions are
    // captured as pointers, the window and commands by reference.
    QObject::connect(tools, &QMenu::aboutToShow, &window, [=, &window, &commands] {
        find->setVisible(bool(commands.findNotes));
        exportTo->setVisible(bool(commands.exportICalendar));
        importFrom->setVisible(bool(commands.importICalendar));
        syncAccount->setVisible(bool(commands.syncAccount));
        syncConflicts->setVisible(bool(commands.syncConflicts));
        // Without a sync hook the item stays hidden and no status text is asked for.
        if (!commands.syncNow) {
            syncNow->setVisible(false);
            return;
        }
        // An unset syncNowText falls back to the plain label, while an empty text from it hides
        // the item through ShowSyncStatus.
        RunStep(lcCalendar(), "SyncStatus", {}, [&] {
            ShowSyncStatus(window, commands.syncNowText ? commands.syncNowText() : QStringLiteral("Sync Now"));
        });
    });
}

}  // namespace

void ShowSyncStatus(CalendarWindow& window, const QString& text)
{
    // Found by object name, so this does nothing before the Tools menu is built; an empty text
    // hides the item and keeps its last label.
    if (auto* syncNow = window.findChild<QAction*>("SyncNowMenu")) {
        syncNow->setVisible(!text.isEmpty());
        if (!text.isEmpty())
            syncNow->setText(text);
    }
}

void BuildCalendarMenus(CalendarWindow& window, const CalendarCommands& commands)
{
    QMenuBar* bar = window.menuBar();
    QObject::connect(AddAction(bar, "ExitMenu", "&Exit"), &QAction::triggered, &window, &QWidget::close);
    BuildPrintMenu(window, commands);
    QObject::connect(AddAction(bar, "TodayMenu", "&Today"), &QAction::triggered, &window,
                     [&window] { RunStep(lcCalendar(), "TodayMenu", {}, [&window] { window.Today(); }); });
    QObject::connect(AddAction(bar, "HelpMenu", "&Help"), &QAction::triggered, &window, [&window, &commands] {
        // Without a help window to bring it back, hiding would lose the window.
        if (!commands.showHelp)
            return;
        window.SetCalendarVisible(false);
        // When RunStep returns false the calendar is shown again, since no help window is there to
        // bring it back.
        if (!RunStep(lcCalendar(), "HelpMenu", {}, commands.showHelp))
            window.SetCalendarVisible(true);
    });
    BuildToolsMenu(window, commands);
}
