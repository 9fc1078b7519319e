#pragma once

#include "db/data_control.h"
#include "widgets/bound_widgets.h"
#include "window_contracts/editor_request.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class CalendarHost;
class ConflictPrompt;
class FileOpenDialog;
class Notice;
class RetryPrompt;
class TabStrip;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The questions and messages of a day editor, each the caller's own: the
// program's message boxes, or a test's answers.
struct EditorPrompts {
    RetryPrompt& retry;
    ConflictPrompt& conflict;
    Notice& notice;
};

// The day editor: the 24 hour entries of one day (note, alarm flag, program
// command line), one hour at a time on a strip of hour tabs. It edits the day
// of its request, and when it closes it stores, keeps or removes the day's
// record, gives the calendar window back and tells what it did (Closed).
//
// The window deletes itself once closed; closing it by any means ("DONE",
// "DEL", the title bar) is its unloading.
class DayEditor : public QWidget {
    Q_OBJECT
public:
    // Creates the window and runs its opening. When the opening fails (no
    // usable database), the window closes again at once, which shows the
    // calendar window again, the failure is told through prompts.notice, and
    // nullptr is returned. prompts.retry asks whether to try again when the
    // day's entries cannot be stored at closing; prompts.conflict asks
    // whether to store over another program's change of an entry.
    static DayEditor* Load(CalendarHost& host, const EditorRequest& request, FileOpenDialog& dialog,
                           const EditorPrompts& prompts);

    ~DayEditor() override;

    // Closes as "DONE" does when the session ends and nobody can answer a
    // question: entries that would need one are written to a text file
    // beside the database instead. False when the window stayed open.
    bool CloseUnattended();

    TabStrip* HourTabs() const { return hourTabs_; }
    QPlainTextEdit* NoteEdit() const { return noteEdit_; }
    QLineEdit* CommandLineEdit() const { return commandLineEdit_; }
    QCheckBox* AlarmCheck() const { return alarmCheck_; }
    QLabel* DateLabel() const { return dateLabel_; }
    QPushButton* BrowseButton() const { return browseButton_; }
    QPushButton* DoneButton() const { return doneButton_; }
    QPushButton* DeleteButton() const { return deleteButton_; }
    DataControl& Planner() { return planner_; }

    // The editor's own state, taken from its request at opening.
    bool NewRecord() const { return newRecord_; }
    bool DayChanged() const { return dayChanged_; }
    QString DayKeyText() const { return dayKey_; }

signals:
    // Once, when the window has closed and given the calendar window back.
    void Closed(const EditorResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True for a press on this window that belongs to the click that opened
    // it: see showEvent.
    bool IgnoredPress(QObject* watched, QEvent* event);
    DayEditor(CalendarHost& host, const EditorRequest& request, FileOpenDialog& dialog, RetryPrompt& prompt,
            ConflictPrompt& conflict);

    void BuildHourControls();
    void BuildDayControls();
    // The note, the alarm flag and the command line, to the planner's record.
    void BindControls();
    void ConnectControls();
    void Opening();
    void TabChoice(int previousIndex);
    void MarkHourTabs();
    void Browse();
    void DeleteDay();
    // Stores the day's record; false when the user chose to go back to the
    // editor rather than store over another program's change.
    bool StoreDay();
    QString ConflictText(const RecordConflict::Fields& fields) const;
    // False when the entries could not be stored and the user chose to stay.
    bool Closing();
    // What this editor did with its day, as far as it has gone.
    EditorResult Result() const;
    // Keeps the hour shown, as typed, in a text file beside the database;
    // logs where it went, or that it could not be kept.
    void KeepUnsaved(const QString& reason);

    int OpeningSlot(int alarmSlot);
    void BindSlot(int slot);
    bool AnyBoundChanged() const;
    bool RecordHoldsEntries();

    CalendarHost& host_;
    const EditorRequest request_;
    FileOpenDialog& dialog_;
    RetryPrompt& prompt_;
    ConflictPrompt& conflict_;

    TabStrip* hourTabs_ = nullptr;
    QPlainTextEdit* noteEdit_ = nullptr;
    QLabel* commandLineLabel_ = nullptr;
    QLineEdit* commandLineEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLabel* dateLabel_ = nullptr;
    QCheckBox* alarmCheck_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QImage hourMarker_;

    // Declared before the bindings, so that they leave it before it goes.
    DataControl planner_;
    std::unique_ptr<BoundTextEdit> noteBinding_;
    std::unique_ptr<BoundCheckBox> alarmBinding_;
    std::unique_ptr<BoundLineEdit> commandLineBinding_;

    int month_ = 0;
    int day_ = 0;
    int yearValue_ = 0;
    QString dayKey_;
    bool newRecord_ = false;
    bool dayChanged_ = false;
    bool closed_ = false;
    bool deleted_ = false;
    bool stored_ = false;
    bool unattended_ = false;

    QElapsedTimer shownAt_;
    bool ignoringRelease_ = false;
};
