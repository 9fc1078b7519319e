#pragma once

#include <QString>

#include <functional>
#include <optional>

class FileOpenDialog;
class QWidget;

// The Tools menu's "Export to iCalendar..." and "Import from iCalendar...".

// Asks where to save, proposing the name in `proposed`; nothing on Cancel.
using SaveFileChooser = std::function<std::optional<QString>(QWidget* parent, const QString& proposed)>;
// The platform's save dialog.
std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& proposed);
// Quorvale.ics in the user's documents folder.
QString ProposedExportPath();

// Exports the planner file to a file the user chooses and reports the
// result in a message.
void ExportFromWindow(QWidget* window, const QString& databasePath, const SaveFileChooser& choose);

// Asks for a file, previews it and, on "Import", writes it; `imported` runs
// after a write so that the calendar can draw its marks afresh.
void ImportFromWindow(QWidget* window, const QString& databasePath, FileOpenDialog& openDialog,
                      const std::function<void()>& imported);
