/*
 * Shows every hour whose note was changed both here and on the server, and lets the user settle
 * one hour at a time. ReloadPendingHours reads the file read-only and rebuilds the list. Each row
 * keeps the raw text and alarm of both sides in item data, apart from the displayed text. Settle
 * rebuilds that record from the current row and hands it to SettleConflict, which refuses when the
 * file no longer matches. After every attempt the list is reread, and HourSettled is emitted only
 * for an hour actually settled.
 */
#include "sync_windows/conflict_window.h"

#include "db/run_step.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "store/sync_state.h"
#include "sync_windows/syncing_log.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Column indexes follow the order of the header labels set in MakePendingList.
enum Column { kHourColumn, kHereColumn, kThereColumn };
// Roles count up from Qt::UserRole. Day and slot sit on the hour column, and each side's text and
// alarm on that side's column.
enum Role { kDayRole = Qt::UserRole, kSlotRole, kTextRole, kAlarmRole };

// The accessible name repeats the visible text; the object name lets the button be found by name.
QPushButton* ChoiceButton(QWidget* parent, const char* text, const char* name, const char* description)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setAccessibleDescription(description);
    return button;
}

// A side's note as the list shows it: its lines as lines, and a deleted
// note said in words rather than left blank.
QString SideText(const QString& text, bool alarm)
{
    // Example: "Lunch\r\n\r\n" with an alarm becomes "Lunch\n(alarm)". Empty text shows
    // "(deleted)" whatever the alarm flag.
    if (text.isEmpty())
        return QStringLiteral("(deleted)");
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    if (alarm)
        shown += QStringLiteral("\n(alarm)");
    return shown;
}

QString DayKeyOf(const QDate& day)
{
    return DayKey(day.year(), day.month(), day.day());
}

}  // namespace

// Qt::Window gives the dialog a frame of its own even though it has a parent.
SyncConflictWindow::SyncConflictWindow(const QString& databasePath, QWidget* parent)
    : QDialog(parent, Qt::Window), databasePath_(databasePath)
{
    setObjectName("SyncConflicts");
    setWindowTitle("Sync Conflicts");
    // Left open, it must not keep the program running once the calendar is gone.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* intro = new QLabel("These hours were changed both here and on the server since the last sync. "
                             "Nothing is sent for an hour until you choose.",
                             this);
    intro->setObjectName("Intro");
    intro->setWordWrap(true);

    // Must come before setBuddy and the layout, which both use pending_.
    MakePendingList();
    intro->setBuddy(pending_);

    status_ = new QLabel(this);
    status_->setObjectName("Status");
    status_->setWordWrap(true);

    keepHere_ = ChoiceButton(this, "Keep this computer's", "KeepHere",
                             "The hour keeps this computer's note, here and on the server");
    keepThere_ = ChoiceButton(this, "Keep the server's", "KeepThere",
                              "The hour keeps the server's note, here and on the server");
    keepBoth_ = ChoiceButton(this, "Keep both", "KeepBoth",
                             "The hour keeps this computer's note and the server's on a line of its own");
    // Return picks the choice that keeps both notes.
    keepBoth_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(keepHere_);
    buttons->addWidget(keepThere_);
    buttons->addWidget(keepBoth_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(pending_, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    setTabOrder(pending_, keepHere_);
    setTabOrder(keepHere_, keepThere_);
    setTabOrder(keepThere_, keepBoth_);

    // Room for three columns of a few words each, in the screen's own font.
    const QFontMetrics metrics = fontMetrics();
    // Wide enough for about 110 average characters and tall enough for 24 lines.
    resize(metrics.averageCharWidth() * 110, metrics.lineSpacing() * 24);

    connect(keepHere_, &QPushButton::clicked, this, [this] { Settle(ConflictChoice::KeepHere); });
    connect(keepThere_, &QPushButton::clicked, this, [this] { Settle(ConflictChoice::KeepThere); });
    connect(keepBoth_, &QPushButton::clicked, this, [this] { Settle(ConflictChoice::KeepBoth); });
    connect(pending_, &QTreeWidget::currentItemChanged, this, &SyncConflictWindow::EnableChoices);

    // Runs after the buttons exist, because it ends by enabling or disabling them.
    ReloadPendingHours();
    pending_->setFocus();
}

void SyncConflictWindow::MakePendingList()
{
    pending_ = new QTreeWidget(this);
    pending_->setObjectName("PendingHours");
    pending_->setAccessibleName("Pending hours");
    pending_->setAccessibleDescription("Each hour with this computer's note and the server's note");
    pending_->setColumnCount(3);
    pending_->setHeaderLabels({"Hour", "This computer's", "The server's"});
    pending_->setRootIsDecorated(false);
    pending_->setUniformRowHeights(false);
    pending_->setWordWrap(true);
    pending_->setAllColumnsShowFocus(true);
    pending_->setAlternatingRowColors(true);
    pending_->setSelectionMode(QAbstractItemView::SingleSelection);
    pending_->header()->setStretchLastSection(false);
    pending_->header()->setSectionResizeMode(kHourColumn, QHeaderView::ResizeToContents);
    pending_->header()->setSectionResizeMode(kHereColumn, QHeaderView::Stretch);
    pending_->header()->setSectionResizeMode(kThereColumn, QHeaderView::Stretch);
}

void SyncConflictWindow::ReloadPendingHours()
{
    // The current row is remembered as an index, or 0 when there is none. Example: settling the
    // last of five rows at index 4 leaves four, and qMin(4, 3) selects the new last row.
    const int row = pending_->currentItem() ? pending_->indexOfTopLevelItem(pending_->currentItem()) : 0;
    std::vector<PendingHour> hours;
    // On failure RunStep returns false and hours stays empty, so the list is cleared and the
    // status says so. A file without sync tables reads as no pending hours.
    const bool read = RunStep(lcSyncing(), "reading the sync conflicts", QString(), [&] {
        SqliteDb db(databasePath_, SqliteDb::Mode::ReadOnly);
        if (HasSyncTables(db))
            hours = ReadPendingHours(db);
    });

    pending_->clear();
    for (const PendingHour& hour : hours) {
        auto* item = new QTreeWidgetItem(pending_);
        item->setText(kHourColumn, DayHourText(hour.day, hour.slot));
        item->setText(kHereColumn, SideText(hour.hereText, hour.hereAlarm));
        item->setText(kThereColumn, SideText(hour.thereText, hour.thereAlarm));
        // The raw values are kept because SideText alters what is shown, and Settle must compare
        // against exactly what the file held.
        item->setData(kHourColumn, kDayRole, hour.day);
        item->setData(kHourColumn, kSlotRole, hour.slot);
        item->setData(kHereColumn, kTextRole, hour.hereText);
        item->setData(kHereColumn, kAlarmRole, hour.hereAlarm);
        item->setData(kThereColumn, kTextRole, hour.thereText);
        item->setData(kThereColumn, kAlarmRole, hour.thereAlarm);
        item->setTextAlignment(kHourColumn, Qt::AlignLeft | Qt::AlignTop);
        item->setTextAlignment(kHereColumn, Qt::AlignLeft | Qt::AlignTop);
        item->setTextAlignment(kThereColumn, Qt::AlignLeft | Qt::AlignTop);
    }
    if (pending_->topLevelItemCount() > 0)
        pending_->setCurrentItem(pending_->topLevelItem(qMin(row, pending_->topLevelItemCount() - 1)));

    // Read failure is checked first, so an unread file never claims that nothing waits.
    if (!read)
        status_->setText("The sync conflicts could not be read.");
    else if (hours.empty())
        status_->setText("No hour waits for a decision.");
    else
        status_->clear();
    // After clear() with no rows left, there is no current item, so all three choices are
    // disabled.
    EnableChoices();
}

void SyncConflictWindow::EnableChoices()
{
    const bool chosen = pending_->currentItem() != nullptr;
    keepHere_->setEnabled(chosen);
    keepThere_->setEnabled(chosen);
    keepBoth_->setEnabled(chosen);
}

void SyncConflictWindow::Settle(ConflictChoice choice)
{
    QTreeWidgetItem* item = pending_->currentItem();
    // A click can still arrive with no row selected, and it then does nothing.
    if (!item)
        return;
    // Rebuilt from the stored roles rather than the displayed cells, so line endings and the alarm
    // flag match the file.
    PendingHour shown;
    shown.day = item->data(kHourColumn, kDayRole).toDate();
    shown.slot = item->data(kHourColumn, kSlotRole).toInt();
    shown.hereText = item->data(kHereColumn, kTextRole).toString();
    shown.hereAlarm = item->data(kHereColumn, kAlarmRole).toBool();
    shown.thereText = item->data(kThereColumn, kTextRole).toString();
    shown.thereAlarm = item->data(kThereColumn, kAlarmRole).toBool();
    const QDate day = shown.day;
    const int slot = shown.slot;
    // The user chose between the notes shown; an edit in the day editor or
    // a sync run since then would be thrown away unseen, so such an hour is
    // shown again instead.
    bool changed = false;
    // If the step throws before SettleConflict returns, changed stays false and settled is false,
    // so the failure message is shown.
    const bool settled = RunStep(lcSyncing(), "settling a sync conflict", DayKeyOf(day), [&] {
        SqliteDb db(databasePath_, SqliteDb::Mode::ReadWrite);
        // Compared inside the settling's own transaction, so that nothing
        // can come between.
        changed = !SettleConflict(db, day, slot, choice, &shown);
    });
    // Rereads in every case, so a changed hour now shows its new notes and a settled one is gone.
    ReloadPendingHours();
    if (!settled) {
        status_->setText("The hour could not be settled; it still waits.");
        return;
    }
    if (changed) {
        status_->setText("The hour changed since it was shown; look at it again before choosing.");
        return;
    }
    // Back on the list, where Return settles the next hour as both.
    if (pending_->topLevelItemCount() > 0)
        pending_->setFocus();
    // Reached only after a successful settle of an unchanged hour.
    emit HourSettled(day, slot);
}
