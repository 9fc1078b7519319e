/*
 * Turns a filter string of description and pattern pairs, split by "|", into name filters for a
 * file-open dialog.
 */
#include "widgets/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QStringList NameFiltersFromFilter(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList result;
    // Parts pair up as description then pattern; an odd last part has no pattern and is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const QString pattern = parts[i + 1].trimmed();
        if (pattern.isEmpty())
            continue;
        QStringList patterns;
        for (const QString& one : pattern.split(';', Qt::SkipEmptyParts))
            patterns << (one.trimmed() == "*.*" ? QStringLiteral("*") : one.trimmed());
        // The description usually repeats the pattern in brackets; show the
        // pattern that is really applied instead of listing both.
        const QString repeated = "(" + pattern + ")";
        // For "Text files (*.txt)|*.txt|All files (*.*)|*.*" the two filters become "Text files
        // (*.txt)" and "All files (*)".
        if (description.endsWith(repeated))
            description = description.chopped(repeated.size()).trimmed();
        if (description.isEmpty())
            description = patterns.join(' ');
        result << description + " (" + patterns.join(' ') + ")";
    }
    return result;
}

std::optional<QString> QtFileOpenDialog::ShowOpen(QWidget* parent, const QString& filter)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = NameFiltersFromFilter(filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // Cancel, or a choice with no file, gives no path; otherwise the absolute path in native
    // separators.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(QFileInfo(chosen.first()).absoluteFilePath());
}
