#pragma once

#include "exchange/icalendar_import.h"

#include <QDialog>
#include <QTimeZone>

class QDateEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;

// Shows what an iCalendar file would add before anything is written: every
// day, hour and text, what is skipped and why, and the count. The range over
// which repeating events are expanded can be changed; the preview follows.
// "Import" writes it all in one transaction and closes; "Cancel" writes
// nothing.
class ImportPreview : public QDialog {
    Q_OBJECT

public:
    ImportPreview(QWidget* parent, const QString& icsPath, const QString& databasePath, const ExpansionRange& range,
                  const QTimeZone& local);

    // After "Import": what was written, or why nothing was.
    const MergeOutcome& Written() const { return written_; }
    // What the preview shows now.
    const ImportPlan& Plan() const { return plan_; }
    const MergeOutcome& Preview() const { return preview_; }

    QTreeWidget* Additions() const { return additions_; }
    QListWidget* Skipped() const { return skipped_; }
    QLabel* Count() const { return count_; }
    QDateEdit* RangeFirst() const { return first_; }
    QDateEdit* RangeLast() const { return last_; }
    QPushButton* ImportButton() const { return import_; }

private:
    void Reload();
    void Write();

    QString icsPath_;
    QString databasePath_;
    QTimeZone local_;
    ImportPlan plan_;
    MergeOutcome preview_;
    MergeOutcome written_;
    QTreeWidget* additions_ = nullptr;
    QListWidget* skipped_ = nullptr;
    QLabel* count_ = nullptr;
    QDateEdit* first_ = nullptr;
    QDateEdit* last_ = nullptr;
    QPushButton* import_ = nullptr;
};
