#pragma once

#include "find/note_search.h"

#include <QWidget>

class CalendarHost;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class ReminderHost;

// The "Find" window: a query line and the list of the hour notes that hold
// the query. Opening a result opens the day editor on that day at that hour,
// the way an alarm does, and closes this window.
//
// The window deletes itself once closed.
class FindWindow : public QWidget {
    Q_OBJECT
public:
    // Shows the Find window of the calendar, made at the first call; a later
    // call while it is open brings it to the front.
    static FindWindow* Load(CalendarHost& calendar, ReminderHost& reminders);

    ~FindWindow() override;

    QLineEdit* Query() const { return query_; }
    QListWidget* Results() const { return results_; }
    // "1,000 of 2,345 shown" and the like, under the results.
    QLabel* Status() const { return status_; }
    // True while a search runs for the query last entered.
    bool IsSearching() const { return search_.IsRunning(); }

signals:
    // The search for the query last entered has ended, found or failed.
    void SearchEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    FindWindow(CalendarHost& calendar, ReminderHost& reminders);

    void StartSearch();
    void AddNotes(const QList<FoundNote>& notes);
    void Finish(qint64 total);
    void Fail(const QString& reason);
    void Open(QListWidgetItem* item);

    CalendarHost& calendar_;
    ReminderHost& reminders_;
    NoteSearch search_;
    QLineEdit* query_ = nullptr;
    QListWidget* results_ = nullptr;
    QLabel* status_ = nullptr;
    // Return was pressed in the query: the first result takes the focus
    // when it comes.
    bool focusFirst_ = false;
};
