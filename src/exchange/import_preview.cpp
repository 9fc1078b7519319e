/*
 * Builds the import preview dialog and drives it through three stages. A worker thread reads and
 * parses the iCalendar file, expands it into a plan and makes a first dry-run merge, then hands
 * all three back to the window thread through a queued call. The window keeps the parsed file, so
 * changing the range re-plans and re-previews on the window thread without parsing again. Progress
 * crosses threads only through the shared atomics, which a timer polls every 100 ms. Import then
 * merges the kept plan for real.
 */
#include "exchange/import_preview.h"

#include "store/hour_slot.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>

// StartReading is called last because it reads the date edits and disables the button and the
// edits, so every widget must exist by then.
ImportPreview::ImportPreview(QWidget* parent, const QString& icsPath, const QString& databasePath,
                             const ExpansionRange& range, const QTimeZone& local)
    : QDialog(parent), icsPath_(icsPath), databasePath_(databasePath), local_(local)
{
    setWindowTitle(QStringLiteral("Import from iCalendar"));
    auto* layout = new QVBoxLayout(this);
    auto* file = new QLabel(QStringLiteral("From %1").arg(QDir::toNativeSeparators(icsPath)), this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file);

    auto* rangeRow = new QHBoxLayout;
    // The edits start at the range passed in, and that range is what the first read expands over.
    first_ = new QDateEdit(range.first, this);
    last_ = new QDateEdit(range.last, this);
    for (QDateEdit* edit : {first_, last_}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    auto* rangeLabel = new QLabel(QStringLiteral("Repeating events from"), this);
    rangeLabel->setBuddy(first_);
    rangeRow->addWidget(rangeLabel);
    rangeRow->addWidget(first_);
    rangeRow->addWidget(new QLabel(QStringLiteral("to"), this));
    rangeRow->addWidget(last_);
    rangeRow->addStretch();
    layout->addLayout(rangeRow);

    additions_ = new QTreeWidget(this);
    additions_->setRootIsDecorated(false);
    additions_->setHeaderLabels({QStringLiteral("Day"), QStringLiteral("Hour"), QStringLiteral("Alarm"),
                                 QStringLiteral("Text to add")});
    additions_->setAccessibleName(QStringLiteral("Notes to add"));
    // The stretch factors 3 and 1 give the additions list three times the spare height of the
    // skipped list.
    layout->addWidget(additions_, 3);

    auto* skippedLabel = new QLabel(QStringLiteral("Skipped:"), this);
    skipped_ = new QListWidget(this);
    skippedLabel->setBuddy(skipped_);
    skipped_->setAccessibleName(QStringLiteral("Skipped"));
    layout->addWidget(skippedLabel);
    layout->addWidget(skipped_, 1);

    count_ = new QLabel(this);
    layout->addWidget(count_);
    progress_ = new QProgressBar(this);
    progress_->setAccessibleName(QStringLiteral("Reading the file"));
    layout->addWidget(progress_);

    auto* buttons = new QDialogButtonBox(this);
    import_ = buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::AcceptRole);
    import_->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // Import is connected to Write and not to accepted, so the dialog closes only when the real
    // merge succeeds.
    connect(import_, &QPushButton::clicked, this, &ImportPreview::Write);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A date change that arrives before the file is read reaches Refilter, which returns early
    // because nothing is parsed yet.
    connect(first_, &QDateEdit::dateChanged, this, &ImportPreview::Refilter);
    connect(last_, &QDateEdit::dateChanged, this, &ImportPreview::Refilter);
    resize(640, 480);
    StartReading();
}

ImportPreview::~ImportPreview()
{
    // Raising the flag first lets the reading thread stop at its next check, so the wait that
    // follows is short. The thread must have finished before it is deleted.
    cancel_->store(true);
    if (reader_) {
        reader_->wait();
        delete reader_;
    }
}

void ImportPreview::reject()
{
    // Cancel only raises the flag; the thread is waited for in the destructor.
    cancel_->store(true);
    QDialog::reject();
}

// The file is read and parsed beside the window, and the first preview made
// there too; the window only shows it.
void ImportPreview::StartReading()
{
    // Import and the range stay locked until Read brings the result back.
    import_->setEnabled(false);
    first_->setEnabled(false);
    last_->setEnabled(false);
    count_->setText(QStringLiteral("Reading %1...").arg(QDir::toNativeSeparators(icsPath_)));
    // A 0..0 range shows a busy bar until ShowProgress learns a total.
    progress_->setRange(0, 0);
    readRange_ = {first_->date(), last_->date()};
    // These copies mean the thread never reads the window's members. The copied shared pointers
    // keep the atomics alive for as long as the thread holds them.
    const QString icsPath = icsPath_;
    const QString databasePath = databasePath_;
    const ExpansionRange range = readRange_;
    const QTimeZone local = local_;
    const auto cancel = cancel_;
    const auto done = done_;
    const auto total = total_;
    const auto step = step_;
    // Each step looks at the cancel flag as it goes, so that closing the
    // window, which waits for this thread, never waits long.
    reader_ = QThread::create([=, this] {
        // The progress callback stores counts into the shared atomics for the timer to show, and
        // hands back whether to go on.
        std::shared_ptr<const ParsedICalendar> parsed =
            ParsedICalendar::Read(icsPath, {}, [&](qsizetype doneNow, qsizetype totalNow) {
                done->store(doneNow);
                total->store(totalNow);
                return !cancel->load();
            });
        if (cancel->load())
            return;
        step->store(int(Step::Expanding));
        ImportPlan plan = parsed->Plan(range, local, [&] { return cancel->load(); });
        if (cancel->load())
            return;
        // This is a dry run with write false, and its callback marks the Waiting step. A failed
        // plan skips the merge, and Show then reports the plan's error.
        MergeOutcome preview = plan.ok ? MergeIntoPlanner(databasePath, plan, false,
                                                          [&] {
                                                              step->store(int(Step::Waiting));
                                                              return !cancel->load();
                                                          })
                                       : MergeOutcome{};
        step->store(int(Step::Done));
        if (cancel->load())
            return;
        // Runs on the window's thread. The window outlives this thread (it
        // waits for it), and a call still queued when it closes is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, parsed, plan = std::move(plan), preview = std::move(preview)]() mutable {
                Read(parsed, std::move(plan), std::move(preview));
            },
            Qt::QueuedConnection);
    });
    progressTimer_ = new QTimer(this);
    connect(progressTimer_, &QTimer::timeout, this, &ImportPreview::ShowProgress);
    // Every 100 ms the window copies the atomics into the label and the bar.
    progressTimer_->start(100);
    reader_->start();
}

void ImportPreview::ShowProgress()
{
    const QString file = QDir::toNativeSeparators(icsPath_);
    switch (ReadingStep()) {
    case Step::Reading:
        count_->setText(QStringLiteral("Reading %1...").arg(file));
        break;
    case Step::Expanding:
        count_->setText(QStringLiteral("Expanding the repeating events of %1...").arg(file));
        break;
    case Step::Waiting:
        count_->setText(QStringLiteral("Waiting for %1, which another program is using...")
                            .arg(QDir::toNativeSeparators(databasePath_)));
        break;
    case Step::Done:
        break;
    }
    const qint64 total = total_->load();
    // Until a total arrives the bar stays busy.
    if (total <= 0)
        return;
    // QProgressBar takes int, so large counts are clamped. For example, a total of 3,000,000,000
    // is shown as INT_MAX, 2,147,483,647.
    progress_->setRange(0, int(std::min<qint64>(total, INT_MAX)));
    progress_->setValue(int(std::min<qint64>(done_->load(), INT_MAX)));
}

void ImportPreview::Read(std::shared_ptr<const ParsedICalendar> parsed, ImportPlan plan, MergeOutcome preview)
{
    // This is reached only through the queued call, so it runs on the window thread.
    progressTimer_->stop();
    progress_->hide();
    parsed_ = std::move(parsed);
    // This counts parses. Refilter never touches it, so it stays 1 after any range change.
    ++reads_;
    first_->setEnabled(true);
    last_->setEnabled(true);
    const ExpansionRange shown{first_->date(), last_->date()};
    // Refilter re-plans from the parsed file kept above, so the thread's plan for the old range is
    // dropped.
    if (shown.first != readRange_.first || shown.last != readRange_.last) {
        Refilter();  // the range changed while the file was read
        return;
    }
    plan_ = std::move(plan);
    preview_ = std::move(preview);
    Show();
}

void ImportPreview::Refilter()
{
    if (!parsed_)
        return;
    // This runs on the window thread without a cancel callback and reuses the parsed file. The
    // dry-run merge reads the planner file again on each change.
    plan_ = parsed_->Plan({first_->date(), last_->date()}, local_);
    preview_ = plan_.ok ? MergeIntoPlanner(databasePath_, plan_, false) : MergeOutcome{};
    Show();
}

void ImportPreview::Show()
{
    additions_->clear();
    skipped_->clear();
    QList<QTreeWidgetItem*> rows;
    for (const HourNote& note : preview_.added) {
        QString shown = note.text;
        // Multi-line texts fit one row: "Call\r\nBring notes" is shown as "Call / Bring notes".
        shown.replace(QLatin1String("\r\n"), QStringLiteral(" / "));
        rows << new QTreeWidgetItem(QStringList{note.day.toString(QStringLiteral("ddd yyyy-MM-dd")),
                                                QString::fromLatin1(HourSlotAt(note.slot).caption),
                                                note.alarm ? QStringLiteral("Yes") : QString(), shown});
    }
    additions_->addTopLevelItems(rows);
    // Only the first three columns are fitted, and the text column takes the rest.
    for (int column = 0; column < 3; ++column)
        additions_->resizeColumnToContents(column);
    for (const QString& line : GroupedSkips(preview_))
        skipped_->addItem(line);

    // A plan error wins over a merge error, and either one replaces the counts.
    const QString problem = !plan_.ok ? plan_.error : preview_.ok ? QString() : preview_.error;
    if (!problem.isEmpty())
        count_->setText(problem);
    else
        count_->setText(QStringLiteral("%1 notes to add on %2 days; %3 skipped.%4")
                            .arg(preview_.added.size())
                            .arg(preview_.days)
                            .arg(SkippedCount(preview_))
                            .arg(preview_.alarmsTicked > 0 ? QStringLiteral(" %1 alarms to tick on notes held already.")
                                                                 .arg(preview_.alarmsTicked)
                                                           : QString())
                        + (preview_.notUtf8 > 0 ? ' ' + NotUtf8Notice(preview_.notUtf8) + '.' : QString()));
    // Import is offered only when nothing failed and there is at least one note to add or one
    // alarm to tick.
    import_->setEnabled(problem.isEmpty() && (!preview_.added.empty() || preview_.alarmsTicked > 0));
}

// This merges plan_, the plan shown, with write true. The merge reads the planner file afresh, so
// a text that a note gained since the preview is skipped rather than written twice.
void ImportPreview::Write()
{
    // Read again: the notes may have changed since the preview was made.
    written_ = MergeIntoPlanner(databasePath_, plan_, true);
    // On failure the dialog stays open with the reason, and written_ holds the outcome for the
    // caller.
    if (!written_.ok) {
        count_->setText(written_.error);
        return;
    }
    accept();
}
