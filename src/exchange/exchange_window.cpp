#include "exchange/exchange_window.h"

#include "ical/icalendar_export.h"
#include "ical/icalendar_import.h"
#include "exchange/import_preview.h"
#include "store/planner_database.h"
#include "system/product.h"
#include "widgets/file_dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& proposed)
{
    const QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("Export to iCalendar"), proposed,
                                                        QStringLiteral("iCalendar Files (*.ics);;All Files (*)"));
    // The dialog returns an empty name on Cancel, so an empty name means no choice.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

QString ProposedExportPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the platform names no documents folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("Quorvale.ics"));
}

void ExportFromWindow(QWidget* window, const QString& databasePath, const SaveFileChooser& choose)
{
    const std::optional<QString> file = choose(window, ProposedExportPath());
    if (!file)
        return;
    const ExportOutcome outcome =
        ExportPlannerFile(databasePath, *file, QDateTime::currentDateTimeUtc(), LocalZoneId());
    if (outcome.ok)
        QMessageBox::information(window, kProductTitle, outcome.message);
    else
        QMessageBox::critical(window, kProductTitle, outcome.message);
}

void ImportFromWindow(QWidget* window, const QString& databasePath, FileOpenDialog& openDialog,
                      const std::function<void()>& imported)
{
    // This filter is written as pipe-separated description and pattern pairs, unlike the Qt filter
    // string the save dialog takes.
    const std::optional<QString> file =
        openDialog.ShowOpen(window, QStringLiteral("iCalendar Files (*.ics)|*.ics|All Files (*.*)|*.*|"));
    if (!file)
        return;
    const ExpansionRange range = DefaultExpansionRange(QDate::currentDate());
    // A file refused by its kind or first bytes is refused before any
    // preview; the preview reads the rest, once, beside the window.
    if (const QString problem = RefusalAtSight(*file); !problem.isEmpty()) {
        QMessageBox::critical(window, kProductTitle, problem);
        return;
    }
    // Judged as start-up judges it before a write; damage found only now
    // has been announced already, by the calendar's own message.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const WriteJudgement judged = JudgeBeforeWriting(databasePath);
    // The cursor is restored before any message box can open, so no box appears under a wait
    // cursor.
    QApplication::restoreOverrideCursor();
    if (!judged.ok) {
        if (!judged.announced)
            QMessageBox::critical(window, kProductTitle, judged.message);
        return;
    }
    ImportPreview preview(window, *file, databasePath, range, QTimeZone::systemTimeZone());
    // Any result but Accepted, such as Cancel or closing the preview, ends here without a refresh
    // or a report.
    if (preview.exec() != QDialog::Accepted)
        return;
    if (imported)
        imported();
    // The report is built from the outcome the preview returns from Written().
    QMessageBox::information(window, kProductTitle, ImportReport(preview.Written(), *file));
}
