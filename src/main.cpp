#include "calendar/calendar_window.h"
#include "editor/day_editor.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/file_dialog.h"
#include "platform/fonts.h"
#include "platform/process_start.h"
#include "platform/sqlite_db.h"
#include "reminders/alarm_monitor.h"
#include "reminders/program_launcher.h"
#include "store/planner_database.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    InstallFontSubstitutes();

    const QString path = DatabasePathIn(QDir::currentPath());
    const OpenResult opened =
        PreparePlannerDatabase(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
    if (!opened.ok) {
        QMessageBox::critical(nullptr, "Quorvale v1.02", opened.message);
        return 1;
    }

    SystemClock clock;
    SystemBeeper beeper;
    CalendarWindow window(clock, beeper);

    QtFileOpenDialog fileDialog;
    window.loadSetDate = [&] { window.SetOpenEditor(SetDate::Load(window, fileDialog)); };

    SystemProcessStart processStart;
    AlarmMonitor alarmMonitor(window, window, clock, beeper);
    ProgramLauncher programLauncher(window, clock, processStart);
    window.timer1Tick = [&] { alarmMonitor.Tick(); };
    window.timer2Tick = [&] { programLauncher.Tick(); };

    try {
        window.StartUpSequence();
    } catch (const RecordsetError& error) {
        QMessageBox::critical(nullptr, "Quorvale v1.02",
                              QStringLiteral("Quorvale cannot use the database file \"%1\": %2.")
                                  .arg(QDir::toNativeSeparators(path), QString::fromStdString(error.what())));
        return 1;
    }
    window.show();
    return app.exec();
}
