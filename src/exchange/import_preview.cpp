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
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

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
    layout->addWidget(additions_, 3);

    auto* skippedLabel = new QLabel(QStringLiteral("Skipped:"), this);
    skipped_ = new QListWidget(this);
    skippedLabel->setBuddy(skipped_);
    skipped_->setAccessibleName(QStringLiteral("Skipped"));
    layout->addWidget(skippedLabel);
    layout->addWidget(skipped_, 1);

    count_ = new QLabel(this);
    layout->addWidget(count_);

    auto* buttons = new QDialogButtonBox(this);
    import_ = buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::AcceptRole);
    import_->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(import_, &QPushButton::clicked, this, &ImportPreview::Write);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(first_, &QDateEdit::dateChanged, this, &ImportPreview::Reload);
    connect(last_, &QDateEdit::dateChanged, this, &ImportPreview::Reload);
    resize(640, 480);
    Reload();
}

void ImportPreview::Reload()
{
    plan_ = ReadICalendarFile(icsPath_, {first_->date(), last_->date()}, local_);
    preview_ = plan_.ok ? MergeIntoPlanner(databasePath_, plan_, false) : MergeOutcome{};
    additions_->clear();
    skipped_->clear();
    QList<QTreeWidgetItem*> rows;
    for (const HourNote& note : preview_.added) {
        QString shown = note.text;
        shown.replace(QLatin1String("\r\n"), QStringLiteral(" / "));
        rows << new QTreeWidgetItem(QStringList{note.day.toString(QStringLiteral("ddd yyyy-MM-dd")),
                                                QString::fromLatin1(HourSlotAt(note.slot).caption),
                                                note.alarm ? QStringLiteral("Yes") : QString(), shown});
    }
    additions_->addTopLevelItems(rows);
    for (int column = 0; column < 3; ++column)
        additions_->resizeColumnToContents(column);
    for (const QString& line : GroupedSkips(preview_.skipped))
        skipped_->addItem(line);

    const QString problem = !plan_.ok ? plan_.error : preview_.ok ? QString() : preview_.error;
    if (!problem.isEmpty())
        count_->setText(problem);
    else
        count_->setText(QStringLiteral("%1 notes to add on %2 days; %3 skipped.%4")
                            .arg(preview_.added.size())
                            .arg(preview_.days)
                            .arg(preview_.skipped.size())
                            .arg(preview_.alarmsTicked > 0 ? QStringLiteral(" %1 alarms to tick on notes held already.")
                                                                 .arg(preview_.alarmsTicked)
                                                           : QString()));
    import_->setEnabled(problem.isEmpty() && (!preview_.added.empty() || preview_.alarmsTicked > 0));
}

void ImportPreview::Write()
{
    // Read again: the notes may have changed since the preview was made.
    written_ = MergeIntoPlanner(databasePath_, plan_, true);
    if (!written_.ok) {
        count_->setText(written_.error);
        return;
    }
    accept();
}
