#include "calendar/calendar_window.h"
#include "db/file_damage.h"
#include "db/quick_check.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "exchange/exchange_commands.h"
#include "exchange/exchange_window.h"
#include "exchange/icalendar_export.h"
#include "find/find_window.h"
#include "help/help_window.h"
#include "printing/day_printout.h"
#include "reminders/alarm_monitor.h"
#include "reminders/program_launcher.h"
#include "store/planner_database.h"
#include "system/app_icon.h"
#include "system/beep.h"
#include "system/clock.h"
#include "system/command_line.h"
#include "system/desktop_notifier.h"
#include "system/fonts.h"
#include "system/printer.h"
#include "system/process_start.h"
#include "system/product.h"
#include "system/single_instance.h"
#include "system/termination_signals.h"
#include "widgets/file_dialog.h"
#include "widgets/wait_cursor.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>

#include <functional>
#include <memory>
#include <optional>

int main(int argc, char* argv[])
{
    // The exchange with other calendars works on the current directory's
    // file and needs no display either.
    FileCommands commands;
    commands.exportICalendar = [](const QString& file) {
        return RunExportCommand(file, CurrentDatabasePath(), QDateTime::currentDateTimeUtc(), LocalZoneId());
    };
    commands.importICalendar = [](const QString& file) {
        return RunImportCommand(file, CurrentDatabasePath(), QDate::currentDate(), CalendarWindow::kDesignWidth,
                                CalendarWindow::kDesignHeight);
    };
    // --help, --version and those need no display: answered before the
    // application object unless Qt's options ask for one.
    if (argc > 1 && !HasQtOptions(argc, argv))
        return RunCommandLine(argc, argv, commands);

    QApplication app(argc, argv);
    if (const std::optional<int> status = AnswerRemainingArguments(app.arguments(), commands))
        return *status;
    InstallFontSubstitutes();
    InstallAppIcon();
    InstallWaitCursor();

    // A logout, a shutdown or `kill` ends the run as Exit does, so that the
    // note being typed and the window size are stored and the guard's files
    // go with the program. The handlers go in before those files exist; a
    // signal that comes before the event loop waits for it in a pipe.
    TerminationSignals terminations;
    std::function<void()> endSession = [] { QApplication::exit(0); };
    QObject::connect(&terminations, &TerminationSignals::Received, &app, [&endSession] { endSession(); });

    const QString path = CurrentDatabasePath();
    // A second program on the same file would ring every alarm twice and
    // start every command line twice: hand over to the running one instead.
    SingleInstance instance(path);
    const SingleInstance::Role role = instance.Claim();
    if (role != SingleInstance::Role::First)
        return role == SingleInstance::Role::HandedOver ? 0 : 1;
    // The calendar, or the day editor or help window that stands in for it
    // while open.
    QPointer<CalendarWindow> mainWindow;
    QPointer<QWidget> helpWindow;
    const auto bringForward = [&mainWindow, &helpWindow] {
        BringForward(mainWindow, {mainWindow ? mainWindow->OpenEditor() : nullptr, helpWindow.data()});
    };
    QObject::connect(&instance, &SingleInstance::ShowRequested, bringForward);

    // One message per damaged file, shown from the event loop rather than
    // inside the read that found the damage.
    auto damageShown = std::make_unique<QObject>();
    QObject::connect(
        &FileDamage::Instance(), &FileDamage::Found, damageShown.get(),
        [](const QString&, const QString& message) {
            QMessageBox::critical(QApplication::activeWindow(), kProductTitle, message + '.');
        },
        Qt::QueuedConnection);

    // Before the first drawing, since a program killed while a new day was
    // open leaves an empty record that would carry a mark for ever.
    const OpenResult opened =
        OpenPlannerAtStartUp(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
    if (!opened.ok) {
        // The refusal names any damage itself; a message queued for it on
        // the way would only repeat it.
        damageShown.reset();
        QMessageBox::critical(nullptr, kProductTitle, opened.message);
        return 1;
    }
    // Start-up may have just made the file; a start through a hard link of
    // it elsewhere looks for this program under the file's own name.
    instance.ClaimFile();

    SystemClock clock;
    SystemBeeper beeper;
    CalendarWindow window(clock, beeper);
    mainWindow = &window;

    QtFileOpenDialog fileDialog;
    window.loadEditor = [&](const EditorRequest& request) {
        window.SetOpenEditor(DayEditor::Load(window, request, fileDialog));
    };

    SystemProcessStart processStart;
    // An alarm reaches the desktop's notifications too; choosing "Open"
    // there brings the alarm's editor forward as a second start does.
    DesktopNotifier notifier;
    QObject::connect(&notifier, &AlarmNotifier::Activated, bringForward);
    AlarmMonitor alarmMonitor(window, window, clock, beeper, &notifier);
    ProgramLauncher programLauncher(window, clock, processStart);
    window.alarmTick = [&] { alarmMonitor.Tick(); };
    window.launcherTick = [&] { programLauncher.Tick(); };

    // One printer for the whole run, so that the printer dialog's choices
    // hold for the print commands. Made at the first print command: the
    // print server's plug-in and libraries would cost every start memory
    // and time, whether it prints or not.
    std::unique_ptr<QtPrintServices> printServices;
    std::unique_ptr<Printer> printer;
    std::unique_ptr<DayPrintout> printout;
    const auto printing = [&]() -> DayPrintout& {
        if (!printout) {
            printServices = std::make_unique<QtPrintServices>();
            printer = std::make_unique<Printer>(*printServices);
            // A schedule saved over the database or a file that goes with
            // it would destroy every note.
            printer->SetProtectedFiles(instance.OwnFiles() + DatabaseFiles(path));
            printout = std::make_unique<DayPrintout>(window, *printer);
        }
        return *printout;
    };
    window.printSelected = [&] { printing().PrintSelected(); };
    window.printToday = [&] { printing().PrintToday(); };
    window.printSetup = [&] { printing().PrintSetup(); };
    window.showHelp = [&] { helpWindow = HelpWindow::Load(window); };
    window.exportICalendar = [&] { ExportFromWindow(&window, path, ChooseSaveFile); };
    window.importICalendar = [&] {
        ImportFromWindow(&window, path, fileDialog, [&window] { window.RedrawMonthView(); });
    };
    window.findNotes = [&] { FindWindow::Load(window, window); };
    window.closeEditorUnattended = [](QWidget* editor) {
        if (auto* dayEditor = qobject_cast<DayEditor*>(editor))
            dayEditor->CloseUnattended();
    };

    endSession = [&window] {
        window.EndSession();
        QApplication::exit(0);
    };
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) { endSession(); });

    try {
        window.StartUpSequence();
    } catch (const RecordsetError& error) {
        QMessageBox::critical(nullptr, kProductTitle,
                              QStringLiteral("Quorvale cannot use the database file \"%1\": %2.")
                                  .arg(QDir::toNativeSeparators(path), QString::fromStdString(error.what())));
        return 1;
    }
    window.show();
    // The whole file is checked once the month is up, without holding it
    // up, unless start-up had to check it before writing to it.
    QuickCheck check(path);
    if (!opened.checked)
        check.Start();
    return app.exec();
}
