#include "calendar/calendar_window.h"
#include "editor/day_editor.h"
#include "help/help_window.h"
#include "platform/app_icon.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/file_damage.h"
#include "platform/file_dialog.h"
#include "platform/fonts.h"
#include "platform/printer.h"
#include "platform/process_start.h"
#include "platform/quick_check.h"
#include "platform/single_instance.h"
#include "platform/sqlite_db.h"
#include "platform/store_log.h"
#include "printing/day_printout.h"
#include "reminders/alarm_monitor.h"
#include "reminders/program_launcher.h"
#include "store/planner_database.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

int main(int argc, char* argv[])
{
    if (argc > 1)
        return RunCommandLine(argc, argv);

    QApplication app(argc, argv);
    InstallFontSubstitutes();
    InstallAppIcon();

    const QString path = DatabasePathIn(QDir::currentPath());
    // A second program on the same file would ring every alarm twice and
    // start every command line twice: hand over to the running one instead.
    SingleInstance instance(path);
    const SingleInstance::Role role = instance.Claim();
    if (role != SingleInstance::Role::First)
        return role == SingleInstance::Role::HandedOver ? 0 : 1;
    QPointer<QWidget> mainWindow;
    QObject::connect(&instance, &SingleInstance::ShowRequested, [&mainWindow] {
        BringForward(mainWindow, {"SetDate", "help"});
    });

    const OpenResult opened =
        PreparePlannerDatabase(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
    if (!opened.ok) {
        QMessageBox::critical(nullptr, "Quorvale v1.02", opened.message);
        return 1;
    }

    // One message per damaged file, shown from the event loop rather than
    // inside the read that found the damage.
    QObject::connect(
        &FileDamage::Instance(), &FileDamage::Found, &app,
        [](const QString&, const QString& message) {
            QMessageBox::critical(QApplication::activeWindow(), "Quorvale v1.02", message + '.');
        },
        Qt::QueuedConnection);

    // A program killed while a new day was open leaves an empty record that
    // would carry a mark for ever.
    try {
        DeleteEmptyDays(path);
    } catch (const RecordsetError& error) {
        qCWarning(lcStore).noquote() << "deleting the empty days of" << path << "failed:" << error.what();
    }

    SystemClock clock;
    SystemBeeper beeper;
    CalendarWindow window(clock, beeper);
    mainWindow = &window;

    QtFileOpenDialog fileDialog;
    window.loadSetDate = [&] { window.SetOpenEditor(SetDate::Load(window, fileDialog)); };

    SystemProcessStart processStart;
    AlarmMonitor alarmMonitor(window, window, clock, beeper);
    ProgramLauncher programLauncher(window, clock, processStart);
    window.timer1Tick = [&] { alarmMonitor.Tick(); };
    window.timer2Tick = [&] { programLauncher.Tick(); };

    // One printer for the whole run, so that the printer dialog's choices
    // hold for the print commands.
    QtPrintServices printServices;
    Printer printer(printServices);
    // A schedule saved over the database or a file that goes with it would
    // destroy every note.
    QStringList ownFiles{instance.LockFilePath()};
    for (const QString& database : {path, QFileInfo(path).canonicalFilePath()}) {
        if (!database.isEmpty())
            ownFiles << database << database + "-journal" << database + "-wal" << database + "-shm";
    }
    printer.SetProtectedFiles(ownFiles);
    DayPrintout printout(window, printer);
    window.printSelected = [&] { printout.PrintSelected(); };
    window.printToday = [&] { printout.PrintToday(); };
    window.printSetup = [&] { printout.PrintSetup(); };
    window.showHelp = [&] { help::Load(window); };

    try {
        window.StartUpSequence();
    } catch (const RecordsetError& error) {
        QMessageBox::critical(nullptr, "Quorvale v1.02",
                              QStringLiteral("Quorvale cannot use the database file \"%1\": %2.")
                                  .arg(QDir::toNativeSeparators(path), QString::fromStdString(error.what())));
        return 1;
    }
    window.show();
    // The whole file is checked once the month is up, without holding it up.
    QuickCheck check(path);
    check.Start();
    return app.exec();
}
