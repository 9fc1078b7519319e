#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The file-open dialog as the windows use it: a filter of the form
// "Description|pattern|Description|pattern|" goes in, the chosen file's full
// path comes out, or nothing when the user cancels or the dialog fails.
class FileOpenDialog {
public:
    virtual ~FileOpenDialog() = default;
    virtual std::optional<QString> ShowOpen(QWidget* parent, const QString& filter) = 0;
};

// The platform's own dialog.
class QtFileOpenDialog : public FileOpenDialog {
public:
    std::optional<QString> ShowOpen(QWidget* parent, const QString& filter) override;
};

// That filter text as Qt name filters. Patterns are separated by ";" in the
// filter; "*.*" becomes "*", since a file name here need not hold a dot
// ("All Files (*.*)|*.*|" gives "All Files (*)").
QStringList NameFiltersFromFilter(const QString& filter);
