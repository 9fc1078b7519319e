/*
 * Runs the single Find window. Return in the query starts a NoteSearch on the calendar's database;
 * its Found batches fill the list, and its Finished or Failed signal sets the status line and
 * emits SearchEnded. Each result row carries its day and hour slot as item data. Activating a row
 * hands these to the reminder host to open the day editor, then closes the window. Only one window
 * exists at a time, tracked by a guarded pointer that clears itself when the window deletes itself
 * on close.
 */
#include "find/find_window.h"

#include "db/run_step.h"
#include "find/find_log.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "widgets/window_placement.h"
#include "window_contracts/calendar_host.h"
#include "window_contracts/reminder_host.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The window open now, if any: a second Find raises it.
QPointer<FindWindow> openWindow;

// These are the item data roles, with kSlotRole equal to Qt::UserRole + 1. A row without kDayRole
// cannot be opened.
enum Role { kDayRole = Qt::UserRole, kSlotRole };

}  // namespace

FindWindow* FindWindow::Load(CalendarHost& calendar, ReminderHost& reminders)
{
    // The pointer is null again after a closed window has deleted itself, so a new window is made.
    // Centring happens only at that point.
    if (!openWindow) {
        openWindow = new FindWindow(calendar, reminders);
        openWindow->show();
        CentreOnScreenOf(*openWindow, calendar.CalendarWidget());
    }
    openWindow->show();
    openWindow->raise();
    openWindow->activateWindow();
    openWindow->query_->setFocus();
    return openWindow;
}

FindWindow::FindWindow(CalendarHost& calendar, ReminderHost& reminders)
    : QWidget(calendar.CalendarWidget(), Qt::Window), calendar_(calendar), reminders_(reminders)
{
    setObjectName("Find");
    setWindowTitle("Find");
    setAttribute(Qt::WA_DeleteOnClose);
    // Left open, it must not keep the program running once the calendar is gone.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(560, 360);

    query_ = new QLineEdit(this);
    query_->setObjectName("Query");
    query_->setAccessibleName("Find notes");
    query_->setPlaceholderText("Words in a note, then Return");
    results_ = new QListWidget(this);
    results_->setObjectName("Results");
    results_->setAccessibleName("Notes found");
    results_->setUniformItemSizes(true);
    status_ = new QLabel(this);
    status_->setObjectName("Status");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(query_);
    layout->addWidget(results_, 1);
    layout->addWidget(status_);

    connect(query_, &QLineEdit::returnPressed, this, &FindWindow::StartSearch);
    // Return and a double-click alike.
    connect(results_, &QListWidget::itemActivated, this, &FindWindow::Open);
    connect(&search_, &NoteSearch::Found, this, &FindWindow::AddNotes);
    connect(&search_, &NoteSearch::Finished, this, &FindWindow::Finish);
    connect(&search_, &NoteSearch::Failed, this, &FindWindow::Fail);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

FindWindow::~FindWindow() = default;

void FindWindow::closeEvent(QCloseEvent* event)
{
    // The running search is stopped before the window goes away.
    search_.Cancel();
    QWidget::closeEvent(event);
}

void FindWindow::StartSearch()
{
    results_->clear();
    status_->clear();
    // A blank query cancels any running search and ends at once, still emitting SearchEnded, so
    // every Return is followed by an end.
    if (query_->text().trimmed().isEmpty()) {
        search_.Cancel();
        focusFirst_ = false;
        emit SearchEnded();
        return;
    }
    focusFirst_ = true;
    status_->setText("Searching...");
    search_.Start(calendar_.DatabasePath(), query_->text());
}

void FindWindow::AddNotes(const QList<FoundNote>& notes)
{
    // Repaints are held off while a batch is added.
    results_->setUpdatesEnabled(false);
    for (const FoundNote& note : notes) {
        auto* item = new QListWidgetItem(FoundNoteText(note), results_);
        item->setData(kDayRole, note.day);
        item->setData(kSlotRole, note.slot);
    }
    results_->setUpdatesEnabled(true);
    // Only the first batch after Return selects row 0. The focus moves to the list only if the
    // query still has it or the window is inactive, so a click elsewhere in the window between
    // batches is not undone.
    if (focusFirst_ && results_->count() > 0) {
        focusFirst_ = false;
        results_->setCurrentRow(0);
        if (query_->hasFocus() || !isActiveWindow())
            results_->setFocus();
    }
}

void FindWindow::Finish(qint64 total)
{
    focusFirst_ = false;
    // "1,000 of 2,345": grouped as the rest of the program's English.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // More were found than are listed. For example, 1000 rows out of 2345 found shows "1,000 of
    // 2,345 shown".
    if (total > results_->count()) {
        status_->setText(QStringLiteral("%1 of %2 shown").arg(locale.toString(results_->count()), locale.toString(total)));
    } else if (total == 0) {
        status_->setText("No note holds these words.");
    } else {
        status_->setText(total == 1 ? QStringLiteral("1 note found") : QStringLiteral("%1 notes found").arg(locale.toString(total)));
    }
    emit SearchEnded();
}

void FindWindow::Fail(const QString& reason)
{
    focusFirst_ = false;
    results_->clear();
    status_->clear();
    auto* item = new QListWidgetItem("The notes could not be searched: " + reason, results_);
    // A line to read, nothing to open.
    item->setFlags(Qt::ItemIsEnabled);
    emit SearchEnded();
}

void FindWindow::Open(QListWidgetItem* item)
{
    // The failure line has no day data, so activating it does nothing.
    if (!item || !item->data(kDayRole).isValid())
        return;
    // Its hand-off would overwrite what the open editor still relies on.
    if (reminders_.IsEditorOrDialogOpen()) {
        status_->setText("Close the day editor first.");
        return;
    }
    const QDate day = item->data(kDayRole).toDate();
    const int slot = item->data(kSlotRole).toInt();
    // The search is stopped before the hand-off, because the window closes on success.
    search_.Cancel();

    // The month view moves to the day, the window staying where the user put
    // it, and the editor opens at the hour as an alarm opens it.
    hide();
    // If the step fails, the window comes back with a message instead of closing.
    if (!RunStep(lcFind(), "opening a found note", DayKey(day.year(), day.month(), day.day()),
                 [&] { reminders_.OpenEditorAt(day, slot - 1); })) {
        show();
        status_->setText("The day could not be opened.");
        return;
    }
    close();
}
