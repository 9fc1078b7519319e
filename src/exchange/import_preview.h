#pragma once

#include "ical/icalendar_import.h"

#include <QDialog>
#include <QTimeZone>

#include <atomic>
#include <memory>

class QDateEdit;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QTreeWidget;

// Shows what an iCalendar file would add before anything is written: every
// day, hour and text, what is skipped and why, and the count. The file is
// read once, beside the window, with a progress bar meanwhile; "Cancel"
// stops the reading. The range over which repeating events are expanded can
// be changed; the preview follows from what was read. "Import" writes it all
// in one transaction and closes; "Cancel" writes nothing.
class ImportPreview : public QDialog {
    Q_OBJECT

public:
    ImportPreview(QWidget* parent, const QString& icsPath, const QString& databasePath, const ExpansionRange& range,
                  const QTimeZone& local);
    ~ImportPreview() override;

    // What the reading beside the window is doing: reading and parsing the
    // file, expanding its repeating events, or waiting for another program
    // to let go of the planner file. Closing the window stops any of them.
    enum class Step { Reading, Expanding, Waiting, Done };
    Step ReadingStep() const { return Step(step_->load()); }

    // Whether the file has been read and the preview shows it.
    bool IsRead() const { return parsed_ != nullptr; }
    // How many times the file was parsed: once, whatever the range does.
    int Reads() const { return reads_; }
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
    QProgressBar* Progress() const { return progress_; }

    void reject() override;

private:
    void StartReading();
    void ShowProgress();
    void Read(std::shared_ptr<const ParsedICalendar> parsed, ImportPlan plan, MergeOutcome preview);
    void Refilter();
    void Show();
    void Write();

    QString icsPath_;
    QString databasePath_;
    QTimeZone local_;
    ExpansionRange readRange_;
    std::shared_ptr<const ParsedICalendar> parsed_;
    int reads_ = 0;
    // Shared with the reading thread.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<qint64>> done_ = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<qint64>> total_ = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<int>> step_ = std::make_shared<std::atomic<int>>(int(Step::Reading));
    QThread* reader_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QProgressBar* progress_ = nullptr;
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
