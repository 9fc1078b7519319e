#include "calendar/calendar_menus.h"
#include "calendar/calendar_window.h"
#include "db/file_damage.h"
#include "db/quick_check.h"
#include "db/sqlite_db.h"
#include "editor/day_editor.h"
#include "exchange/exchange_commands.h"
#include "exchange/exchange_window.h"
#include "find/find_window.h"
#include "help/help_window.h"
#include "ical/icalendar_export.h"
#include "printing/day_printout.h"
#include "reminders/alarm_monitor.h"
#include "reminders/program_launcher.h"
#include "store/planner_database.h"
#include "sync/sync_order.h"
#include "sync/sync_pipe.h"
#include "sync_windows/account_dialog.h"
#include "sync_windows/conflict_window.h"
#include "sync_windows/held_deletions_prompt.h"
#include "sync_windows/sync_child.h"
#include "sync_windows/sync_scheduler.h"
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
#include "widgets/conflict_prompt.h"
#include "widgets/file_dialog.h"
#include "widgets/retry_prompt.h"
#include "widgets/wait_cursor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

namespace {

// A planner file the helper program makes has the calendar's own size.
static_assert(kPlannerDesignWidth == CalendarWindow::kDesignWidth);
static_assert(kPlannerDesignHeight == CalendarWindow::kDesignHeight);

// The arguments as the program was started with them, for the helper.
char** startArguments = nullptr;

// `--sync` is the helper program's: this program links neither the network
// nor the keyring. It runs in this process's place, with the same arguments
// and terminal, so that the password prompt, the keyring and the hand-over
// to a running calendar all happen there.
int ExecSyncHelper()
{
    std::fflush(nullptr);
    const QByteArray helper = QFile::encodeName(SyncHelperProgram());
    startArguments[0] = const_cast<char*>(helper.constData());
    ::execv(helper.constData(), startArguments);
    std::fprintf(stderr, "The sync's program %s cannot be started: %s.\n", helper.constData(), std::strerror(errno));
    return 2;
}

// The exchange with other calendars and the calendar sync work on the
// current directory's file and need no display either.
FileCommands ExchangeCommands()
{
    FileCommands commands;
    commands.exportICalendar = [](const QString& file) {
        return RunExportCommand(file, CurrentDatabasePath(), QDateTime::currentDateTimeUtc(), LocalZoneId());
    };
    commands.importICalendar = [](const QString& file) {
        return RunImportCommand(file, CurrentDatabasePath(), QDate::currentDate(), CalendarWindow::kDesignWidth,
                                CalendarWindow::kDesignHeight);
    };
    commands.sync = [](const QString&, const QString&, bool) { return ExecSyncHelper(); };
    return commands;
}

// One printer for the whole run, so that the printer dialog's choices hold
// for the print commands. Made at the first print command: the print
// server's plug-in and libraries would cost every start memory and time,
// whether it prints or not.
class Printing {
public:
    // protectedFiles names them at the first print.
    Printing(PrintHost& host, std::function<QStringList()> protectedFiles)
        : host_(host)
        , protectedFiles_(std::move(protectedFiles))
    {
    }

    DayPrintout& Printout()
    {
        if (!printout_) {
            services_ = std::make_unique<QtPrintServices>();
            printer_ = std::make_unique<Printer>(*services_);
            // A schedule saved over the database or a file that goes with
            // it would destroy every note.
            printer_->SetProtectedFiles(protectedFiles_());
            printout_ = std::make_unique<DayPrintout>(host_, *printer_);
        }
        return *printout_;
    }

private:
    PrintHost& host_;
    const std::function<QStringList()> protectedFiles_;
    std::unique_ptr<QtPrintServices> services_;
    std::unique_ptr<Printer> printer_;
    std::unique_ptr<DayPrintout> printout_;
};

// The program with a display: one run on the current directory's file,
// the calendar window and everything wired around it.
class Program {
public:
    Program();
    int Run();

private:
    // 0 or 1 when another program runs on the same file already.
    std::optional<int> ClaimFile();
    void ShowDamageMessages();
    // The calendar, or the day editor or help window that stands in for it
    // while open, comes to the front.
    void BringForward();
    // Ends the run as Exit does; before the window exists, at once.
    void EndSession();
    CalendarCommands Commands();
    // The sync's conflicts, in one window: a second choice of the menu
    // raises it.
    void ShowConflicts();
    void BuildWindow();
    bool StartUp();

    // A logout, a shutdown or `kill` ends the run as Exit does, so that the
    // note being typed and the window size are stored and the guard's files
    // go with the program. The handlers go in before those files exist; a
    // signal that comes before the event loop waits for it in a pipe.
    TerminationSignals terminations_;
    const QString path_ = CurrentDatabasePath();
    SingleInstance instance_{path_};
    QPointer<QWidget> helpWindow_;
    QPointer<SyncConflictWindow> conflictWindow_;
    std::unique_ptr<QObject> damageShown_;
    SystemClock clock_;
    SystemBeeper beeper_;
    std::unique_ptr<CalendarWindow> window_;
    QtFileOpenDialog fileDialog_;
    QtRetryPrompt retryBox_;
    QtConflictPrompt conflictBox_;
    QtNotice noticeBox_;
    SystemProcessStart processStart_;
    // An alarm reaches the desktop's notifications too; choosing "Open"
    // there brings the alarm's editor forward as a second start does.
    DesktopNotifier notifier_;
    std::unique_ptr<AlarmMonitor> alarmMonitor_;
    std::unique_ptr<ProgramLauncher> programLauncher_;
    std::unique_ptr<Printing> printing_;
    // A failed sync reaches the desktop's notifications on its own, apart
    // from the alarm's.
    DesktopNotifier syncNotifier_;
    // Asks what becomes of notes a run did not clear for the user.
    QtHeldDeletionsPrompt heldDeletionsPrompt_;
    // Runs the automatic syncs and those that `--sync` hands over, one at a
    // time off the window's thread; it goes first, stopping a run under way.
    std::unique_ptr<SyncScheduler> sync_;
};

Program::Program()
{
    QObject::connect(&terminations_, &TerminationSignals::Received, &terminations_, [this] { EndSession(); });
}

std::optional<int> Program::ClaimFile()
{
    // A second program on the same file would ring every alarm twice and
    // start every command line twice: hand over to the running one instead.
    const SingleInstance::Role role = instance_.Claim();
    if (role != SingleInstance::Role::First)
        return role == SingleInstance::Role::HandedOver ? 0 : 1;
    QObject::connect(&instance_, &SingleInstance::ShowRequested, &instance_, [this] { BringForward(); });
    sync_ = std::make_unique<SyncScheduler>(path_, clock_, syncNotifier_, CalendarWindow::kDesignWidth,
                                            CalendarWindow::kDesignHeight);
    instance_.SetCallHandler([this](const QByteArray& question, SingleInstance::Reply reply) {
        const std::optional<SyncOrder> order = DecodeSyncOrder(question);
        if (!order) {
            SyncOutcome refused;
            refused.end = SyncEnd::Failed;
            refused.summary = QStringLiteral("The running calendar could not read the sync request.");
            reply(EncodeSyncOutcome(refused));
            return;
        }
        sync_->RunOrder(*order, [reply = std::move(reply)](const SyncOutcome& outcome) {
            reply(EncodeSyncOutcome(outcome));
        });
    });
    return std::nullopt;
}

void Program::BringForward()
{
    ::BringForward(window_.get(), {window_ ? window_->OpenEditor() : nullptr, helpWindow_.data()});
}

void Program::ShowConflicts()
{
    if (!conflictWindow_) {
        conflictWindow_ = new SyncConflictWindow(path_, window_.get());
        conflictWindow_->setAttribute(Qt::WA_DeleteOnClose);
        // A settled hour goes to the server with the next run, which starts now.
        QObject::connect(conflictWindow_, &SyncConflictWindow::HourSettled, sync_.get(), [this] {
            window_->RedrawMonthView();
            sync_->SyncNow();
        });
    }
    conflictWindow_->show();
    conflictWindow_->raise();
    conflictWindow_->activateWindow();
}

void Program::ShowDamageMessages()
{
    // One message per damaged file, shown from the event loop rather than
    // inside the read that found the damage.
    damageShown_ = std::make_unique<QObject>();
    QObject::connect(
        &FileDamage::Instance(), &FileDamage::Found, damageShown_.get(),
        [](const QString&, const QString& message) {
            QMessageBox::critical(QApplication::activeWindow(), kProductTitle, message + '.');
        },
        Qt::QueuedConnection);
}

void Program::EndSession()
{
    // A sync under way stops between two requests; what it committed stays.
    if (sync_)
        sync_->Stop();
    if (window_)
        window_->EndSession();
    QApplication::exit(0);
}

CalendarCommands Program::Commands()
{
    CalendarCommands commands;
    commands.loadEditor = [this](const EditorRequest& request) -> QWidget* {
        return DayEditor::Load(*window_, request, fileDialog_, {retryBox_, conflictBox_, noticeBox_});
    };
    commands.closeEditorUnattended = [](QWidget* editor) {
        if (auto* dayEditor = qobject_cast<DayEditor*>(editor))
            dayEditor->CloseUnattended();
    };
    commands.alarmTick = [this] { alarmMonitor_->Tick(); };
    commands.launcherTick = [this] { programLauncher_->Tick(); };
    commands.printSelected = [this] { printing_->Printout().PrintSelected(); };
    commands.printToday = [this] { printing_->Printout().PrintToday(); };
    commands.printSetup = [this] { printing_->Printout().PrintSetup(); };
    commands.showHelp = [this] { helpWindow_ = HelpWindow::Load(*window_); };
    commands.exportICalendar = [this] { ExportFromWindow(window_.get(), path_, ChooseSaveFile); };
    commands.importICalendar = [this] {
        ImportFromWindow(window_.get(), path_, fileDialog_, [this] { window_->RedrawMonthView(); });
    };
    commands.findNotes = [this] { FindWindow::Load(*window_, *window_); };
    commands.syncNow = [this] { sync_->SyncNow(); };
    commands.syncNowText = [this] { return sync_->MenuText(); };
    commands.dayEdited = [this](const EditorResult& result) { sync_->DayEdited(result); };
    commands.syncAccount = [this] {
        SyncAccountDialog dialog(path_, window_.get());
        // A new account or interval takes effect at once.
        QObject::connect(&dialog, &SyncAccountDialog::AccountChanged, sync_.get(), &SyncScheduler::SyncNow);
        dialog.exec();
    };
    commands.syncConflicts = [this] { ShowConflicts(); };
    return commands;
}

void Program::BuildWindow()
{
    window_ = std::make_unique<CalendarWindow>(clock_, beeper_, Commands());
    QObject::connect(&notifier_, &AlarmNotifier::Activated, &notifier_, [this] { BringForward(); });
    alarmMonitor_ = std::make_unique<AlarmMonitor>(*window_, *window_, clock_, beeper_, &notifier_);
    programLauncher_ = std::make_unique<ProgramLauncher>(*window_, clock_, processStart_);
    printing_ = std::make_unique<Printing>(*window_, [this] { return instance_.OwnFiles() + DatabaseFiles(path_); });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &notifier_, [this](QSessionManager&) { EndSession(); });
    // The notes a sync brought in show at once, and the menu says where sync stands.
    sync_->SetWindow(window_.get());
    sync_->SetHeldDeletionsPrompt(&heldDeletionsPrompt_);
    QObject::connect(sync_.get(), &SyncScheduler::Finished, window_.get(), [this] {
        window_->RedrawMonthView();
        ShowSyncStatus(*window_, sync_->MenuText());
        if (conflictWindow_)
            conflictWindow_->ReloadPendingHours();
    });
    QObject::connect(&syncNotifier_, &AlarmNotifier::Activated, &syncNotifier_, [this] { BringForward(); });
}

bool Program::StartUp()
{
    try {
        window_->StartUpSequence();
    } catch (const DatabaseError& error) {
        QMessageBox::critical(nullptr, kProductTitle,
                              QStringLiteral("Quorvale cannot use the database file \"%1\": %2.")
                                  .arg(QDir::toNativeSeparators(path_), QString::fromStdString(error.what())));
        return false;
    }
    window_->show();
    sync_->Start();
    return true;
}

int Program::Run()
{
    if (const std::optional<int> status = ClaimFile())
        return *status;
    ShowDamageMessages();
    // Before the first drawing, since a program killed while a new day was
    // open leaves an empty record that would carry a mark for ever.
    const OpenResult opened = OpenPlannerAtStartUp(path_, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
    if (!opened.ok) {
        // The refusal names any damage itself; a message queued for it on
        // the way would only repeat it.
        damageShown_.reset();
        QMessageBox::critical(nullptr, kProductTitle, opened.message);
        return 1;
    }
    // Start-up may have just made the file; a start through a hard link of
    // it elsewhere looks for this program under the file's own name.
    instance_.ClaimFile();
    BuildWindow();
    if (!StartUp())
        return 1;
    // The whole file is checked once the month is up, without holding it
    // up, unless start-up had to check it before writing to it.
    QuickCheck check(path_);
    if (!opened.checked)
        check.Start();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    startArguments = argv;
    const FileCommands commands = ExchangeCommands();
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
    Program program;
    return program.Run();
}
