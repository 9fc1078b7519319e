#include "editor/day_editor.h"

#include "db/run_step.h"
#include "editor/editor_log.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "system/fonts.h"
#include "system/product.h"
#include "widgets/conflict_prompt.h"
#include "widgets/file_dialog.h"
#include "widgets/marker_picture.h"
#include "widgets/retry_prompt.h"
#include "widgets/tab_strip.h"
#include "widgets/twips.h"
#include "widgets/window_placement.h"
#include "window_contracts/calendar_host.h"

#include <QCheckBox>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

constexpr const char* kCaption = kProductTitle;
constexpr const char* kBrowseFilter = "All Files (*.*)|*.*|";
// The hour shown when neither an alarm nor an entry names one: "8:00am".
constexpr int kDefaultSlot = 9;

// A number is written with one leading blank when it is not negative, so
// that the date caption reads "March 14, 1996".
QString NumberText(int value)
{
    return value < 0 ? QString::number(value) : ' ' + QString::number(value);
}

// "March 14, 1996": the day as the editor's date caption and its messages
// name it.
QString DateCaption(int month, int day, int yearValue)
{
    return MonthName(month) + NumberText(day) + "," + NumberText(1900 + yearValue);
}

}  // namespace

DayEditor* DayEditor::Load(CalendarHost& host, const EditorRequest& request, FileOpenDialog& dialog,
                           const EditorPrompts& prompts)
{
    auto* editor = new DayEditor(host, request, dialog, prompts.retry, prompts.conflict);
    try {
        editor->Opening();
    } catch (const std::exception& error) {
        LogAbandonedStep(lcEditor(), "SetDate opening", editor->dayKey_, error);
        const QString day = editor->month_ >= 1 && editor->month_ <= 12
            ? DateCaption(editor->month_, editor->day_, editor->yearValue_)
            : editor->dayKey_;
        // Closing now gives the calendar window back instead of leaving it
        // hidden behind an editor that has no day.
        editor->close();
        const QString text = day.isEmpty() ? QStringLiteral("The day editor could not be opened: %1.")
                                                 .arg(QString::fromUtf8(error.what()))
                                           : QStringLiteral("The day %1 could not be opened: %2.")
                                                 .arg(day, QString::fromUtf8(error.what()));
        prompts.notice.Show(host.CalendarWidget(), kCaption, text);
        return nullptr;
    }
    return editor;
}

DayEditor::DayEditor(CalendarHost& host, const EditorRequest& request, FileOpenDialog& dialog, RetryPrompt& prompt,
                 ConflictPrompt& conflict)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      host_(host), request_(request), dialog_(dialog), prompt_(prompt), conflict_(conflict)
{
    setObjectName("DayEditor");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);
    setFixedSize(TwipsToPixels(7320), TwipsToPixels(4635));
    // Made in the order that the keyboard's focus follows.
    BuildHourControls();
    BuildDayControls();
    hourMarker_ = MarkerPicture(devicePixelRatioF());
    BindControls();
    ConnectControls();
}

void DayEditor::BuildHourControls()
{
    const QColor lightYellow = ColorFromBgr(0x00C0FFFF);
    const QFont entryFont = NamedFont("Arial", 8.25, true);

    hourTabs_ = new TabStrip(this);
    hourTabs_->setObjectName("HourTabs");
    QStringList captions;
    for (const HourSlot& slot : kHourSlots)
        captions << slot.caption;
    hourTabs_->SetTabs(captions, 6);
    hourTabs_->SetSelectedIndex(21);
    hourTabs_->setGeometry(TwipsRect(120, 120, 6975, 1380));

    noteEdit_ = new QPlainTextEdit(this);
    noteEdit_->setObjectName("NoteEdit");
    noteEdit_->setGeometry(TwipsRect(120, 1560, 7095, 1845));
    noteEdit_->setFont(entryFont);
    noteEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    noteEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    noteEdit_->setTabChangesFocus(true);
    QPalette entryPalette = noteEdit_->palette();
    entryPalette.setColor(QPalette::Base, lightYellow);
    noteEdit_->setPalette(entryPalette);
    noteEdit_->installEventFilter(this);

    commandLineLabel_ = new QLabel("Program Command Line", this);
    commandLineLabel_->setObjectName("CommandLineLabel");
    commandLineLabel_->setGeometry(TwipsRect(120, 3600, 2175, 255));
    commandLineLabel_->setFont(NamedFont("Arial", 9, true));

    commandLineEdit_ = new QLineEdit(this);
    commandLineEdit_->setObjectName("CommandLineEdit");
    commandLineEdit_->setGeometry(TwipsRect(2280, 3600, 4215, 315));
    commandLineEdit_->setFont(entryFont);
    commandLineEdit_->setPalette(entryPalette);

    browseButton_ = new QPushButton("...    ", this);
    browseButton_->setObjectName("BrowseButton");
    browseButton_->setGeometry(TwipsRect(6600, 3720, 495, 255));
}

void DayEditor::BuildDayControls()
{
    dateLabel_ = new QLabel(this);
    dateLabel_->setObjectName("DateLabel");
    dateLabel_->setGeometry(TwipsRect(120, 4080, 3135, 375));
    dateLabel_->setFont(NamedFont("Arial", 15.75, true));
    QPalette captionPalette = dateLabel_->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::black);
    dateLabel_->setPalette(captionPalette);

    alarmCheck_ = new QCheckBox("Alarm", this);
    alarmCheck_->setObjectName("AlarmCheck");
    alarmCheck_->setGeometry(TwipsRect(3720, 4200, 855, 255));
    alarmCheck_->setFont(NamedFont("Arial", 9, true));
    QPalette alarmPalette = alarmCheck_->palette();
    alarmPalette.setColor(QPalette::WindowText, ColorFromBgr(0x000000FF));
    alarmPalette.setColor(QPalette::ButtonText, ColorFromBgr(0x000000FF));
    alarmCheck_->setPalette(alarmPalette);

    deleteButton_ = new QPushButton("DEL", this);
    deleteButton_->setObjectName("DeleteButton");
    deleteButton_->setGeometry(TwipsRect(5160, 4200, 855, 375));

    doneButton_ = new QPushButton("DONE", this);
    doneButton_->setObjectName("DoneButton");
    doneButton_->setGeometry(TwipsRect(6360, 4200, 855, 375));
}

void DayEditor::BindControls()
{
    noteBinding_ = std::make_unique<BoundTextEdit>(noteEdit_);
    alarmBinding_ = std::make_unique<BoundCheckBox>(alarmCheck_);
    commandLineBinding_ = std::make_unique<BoundLineEdit>(commandLineEdit_);
    noteBinding_->SetDataSource(&planner_);
    alarmBinding_->SetDataSource(&planner_);
    commandLineBinding_->SetDataSource(&planner_);
}

void DayEditor::ConnectControls()
{
    connect(hourTabs_, &TabStrip::Click, this, &DayEditor::TabChoice);
    // An hour chosen with the pointer is an hour about to be written in.
    connect(hourTabs_, &TabStrip::PointerChoice, this, [this] {
        noteEdit_->setFocus(Qt::MouseFocusReason);
        noteEdit_->moveCursor(QTextCursor::End);
    });
    connect(browseButton_, &QPushButton::clicked, this, &DayEditor::Browse);
    connect(doneButton_, &QPushButton::clicked, this, &QWidget::close);
    connect(deleteButton_, &QPushButton::clicked, this, &DayEditor::DeleteDay);
    // The keyboard's ways to the next and previous hour and to "DONE".
    const auto shortcut = [this](QKeyCombination keys, auto action) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, action);
    };
    shortcut(Qt::CTRL | Qt::Key_PageDown, [this] { hourTabs_->Choose(hourTabs_->SelectedIndex() + 1); });
    shortcut(Qt::CTRL | Qt::Key_PageUp, [this] { hourTabs_->Choose(hourTabs_->SelectedIndex() - 1); });
    shortcut(Qt::CTRL | Qt::Key_Return, [this] { doneButton_->click(); });
    shortcut(Qt::CTRL | Qt::Key_Enter, [this] { doneButton_->click(); });
    commandLineEdit_->setAccessibleName(commandLineLabel_->text());
    // Whatever the user enters counts as a change of the day, not only what
    // is typed into the hour text.
    connect(commandLineEdit_, &QLineEdit::textEdited, this, [this] { dayChanged_ = true; });
    connect(alarmCheck_, &QCheckBox::clicked, this, [this] { dayChanged_ = true; });
}

DayEditor::~DayEditor() = default;

void DayEditor::Opening()
{
    show();
    // Without a window manager that hands it the focus, the editor would get
    // the keys of whatever lies under the pointer, and none of its shortcuts.
    activateWindow();
    CentreOnScreenOf(*this, host_.CalendarWidget());

    newRecord_ = false;
    dayChanged_ = false;
    if (!request_.day.isValid())
        throw DatabaseError("no day was named");
    month_ = request_.day.month();
    day_ = request_.day.day();
    yearValue_ = request_.day.year() - 1900;

    int alarmSlot = 0;
    if (request_.hour && *request_.hour >= 0 && *request_.hour < kHourSlotCount) {
        alarmSlot = *request_.hour + 1;
        hourTabs_->SetSelectedIndex(alarmSlot - 1);
    }

    // Formed before the file is opened, so that a failure can name the day.
    dayKey_ = DayKey(1900 + yearValue_, month_, day_);
    planner_.SetDatabaseName(host_.DatabasePath());
    planner_.SetRecordSource(kPlannerTable);
    planner_.Refresh();

    Recordset& records = planner_.Recordset();
    if (!FindDay(records, dayKey_)) {
        AddDay(records, dayKey_);
        newRecord_ = true;
    }

    dateLabel_->setText(DateCaption(month_, day_, yearValue_));

    // The tab shown and the fields edited agree from the start.
    const int slot = OpeningSlot(alarmSlot);
    hourTabs_->SetSelectedIndex(slot - 1);
    BindSlot(slot);
    MarkHourTabs();
    noteEdit_->setFocus();
}

int DayEditor::OpeningSlot(int alarmSlot)
{
    if (alarmSlot != 0)
        return alarmSlot;
    for (const HourSlot& slot : kHourSlots) {
        if (IsEntry(planner_.CurrentValue(slot.textField)) || IsEntry(planner_.CurrentValue(slot.programField)))
            return slot.slot;
    }
    return kDefaultSlot;
}

void DayEditor::BindSlot(int slot)
{
    const HourSlot& hour = HourSlotAt(slot);
    noteBinding_->SetDataField(hour.textField);
    alarmBinding_->SetDataField(hour.alarmField);
    commandLineBinding_->SetDataField(hour.programField);
    noteEdit_->setAccessibleName(QString("Note, ") + hour.caption);
}

void DayEditor::TabChoice(int previousIndex)
{
    bool stored = false;
    RunStep(lcEditor(), "hour tab chosen: store the hour left", dayKey_, [&] { stored = StoreDay(); });
    if (!stored) {
        // The entries of the hour left could not be stored: stay on that hour
        // rather than replace them with another hour's fields.
        hourTabs_->SetSelectedIndex(previousIndex);
        return;
    }
    BindSlot(hourTabs_->SelectedIndex() + 1);
    MarkHourTabs();
}

void DayEditor::MarkHourTabs()
{
    // Markers are only ever added: an hour emptied since keeps its marker
    // until the editor closes.
    for (const HourSlot& slot : kHourSlots) {
        if (IsEntry(planner_.CurrentValue(slot.textField)))
            hourTabs_->SetTabPicture(slot.slot - 1, hourMarker_);
    }
    for (const HourSlot& slot : kHourSlots) {
        if (IsEntry(planner_.CurrentValue(slot.programField)))
            hourTabs_->SetTabPicture(slot.slot - 1, hourMarker_);
    }
}

void DayEditor::Browse()
{
    std::optional<QString> chosen;
    if (!RunStep(lcEditor(), "browse for a program", dayKey_, [&] { chosen = dialog_.ShowOpen(this, kBrowseFilter); }))
        return;
    if (!chosen || chosen->isEmpty())
        return;
    QString commandLine = *chosen;
    // Quoted, so that the command line names this file when it is started.
    if (std::any_of(commandLine.cbegin(), commandLine.cend(), [](QChar c) { return c.isSpace(); }))
        commandLine = '"' + commandLine + '"';
    commandLineEdit_->setText(commandLine);
    dayChanged_ = true;
}

void DayEditor::DeleteDay()
{
    // A day that could not be removed is stored as it stands at the closing.
    deleted_ = RunStep(lcEditor(), "DEL: delete the day", dayKey_, [&] { planner_.Recordset().Delete(); });
    dayChanged_ = true;
    close();
}

bool DayEditor::StoreDay()
{
    Recordset& records = planner_.Recordset();
    for (;;) {
        try {
            records.Edit();
            records.Update();
            return true;
        } catch (const RecordGone&) {
            // Another program removed the day while it was open here. If it
            // has added the day again, the changes made here go into that
            // record: a second record of the day would never be shown.
            if (planner_.FindKeepingControls(DayCriteria(dayKey_))) {
                // An hour the new record leaves empty was emptied with the
                // deletion, not changed: only a different text there asks.
                for (const HourSlot& slot : kHourSlots) {
                    for (const char* field : {slot.textField, slot.alarmField, slot.programField}) {
                        const QVariant now = records.FieldValue(field);
                        if (!IsEntry(now))
                            planner_.TakeAsLoaded(field, now);
                    }
                }
                continue;
            }
            records.AddCopy();
            records.Fields(kDateField).SetValue(dayKey_);
            records.Update();
            records.MoveLastModified();
            return true;
        } catch (const RecordConflict& conflict) {
            // Once shown in the question, the other program's entry is what
            // the next store may go over, whichever the answer.
            for (const auto& [field, value] : conflict.fields)
                planner_.TakeAsLoaded(field, value);
            const bool overwrite = !unattended_ && conflict_.AskOverwrite(this, kCaption, ConflictText(conflict.fields));
            // Nobody can answer once the session ends, even while asked.
            if (unattended_) {
                KeepUnsaved(QString::fromUtf8(conflict.what()));
                return true;
            }
            if (!overwrite)
                return false;
        }
    }
}

QString DayEditor::ConflictText(const RecordConflict::Fields& fields) const
{
    QString hour;
    QStringList entries;
    for (const auto& [field, value] : fields) {
        for (const HourSlot& slot : kHourSlots) {
            if (field == slot.textField) {
                QString text = IsEntry(value) ? value.toString() : QStringLiteral("(no text)");
                entries << text.replace("\r\n", "\n");
            } else if (field == slot.programField) {
                entries << "Program Command Line: " + (IsEntry(value) ? value.toString() : QStringLiteral("(none)"));
            } else if (field == slot.alarmField) {
                entries << (AlarmFlagSet(value) ? QStringLiteral("Alarm: on") : QStringLiteral("Alarm: off"));
            } else {
                continue;
            }
            hour = slot.caption;
        }
    }
    return QStringLiteral("Another program has changed the entry for %1 on %2 while this window was open. "
                          "It now reads:\n\n%3\n\nOverwrite it with the entry in this window, or go back to "
                          "the editor?")
        .arg(hour, dateLabel_->text(), entries.join('\n'));
}

bool DayEditor::AnyBoundChanged() const
{
    return noteBinding_->Changed() || alarmBinding_->Changed() || commandLineBinding_->Changed();
}

bool DayEditor::RecordHoldsEntries()
{
    Recordset& records = planner_.Recordset();
    const QStringList fields = records.FieldNames();
    return std::any_of(fields.begin(), fields.end(),
                       [&](const QString& field) { return HoldsEntry(field, records.FieldValue(field)); });
}

bool DayEditor::Closing()
{
    RunStep(lcEditor(), "closing: refresh the calendar's records", dayKey_, [&] { host_.RefreshRecordSets(); });
    // A new record is always stored first, so that the check below sees what
    // the controls hold.
    if (dayChanged_ || newRecord_ || AnyBoundChanged()) {
        try {
            if (!StoreDay())
                return false;
            stored_ = true;
        } catch (const std::exception& error) {
            // After "DEL" there is nothing to store; otherwise the user's
            // entries are at stake and the user decides.
            const bool entriesAtStake = !deleted_ && planner_.IsOpen() && (dayChanged_ || AnyBoundChanged());
            bool kept = false;
            if (entriesAtStake) {
                const bool retry = !unattended_
                    && prompt_.AskRetry(this, kCaption,
                                        QStringLiteral("The entries for %1 could not be stored: %2.\n\n"
                                                       "Retry keeps this window open so that you can try "
                                                       "again; Discard closes it without them.")
                                            .arg(dateLabel_->text(), QString::fromUtf8(error.what())));
                // Nobody can answer once the session ends, even while asked.
                if (unattended_) {
                    KeepUnsaved(QString::fromUtf8(error.what()));
                    kept = true;
                } else if (retry) {
                    return false;
                }
            }
            // After "DEL" there is no record left to store; that is no fault.
            if (!deleted_ && !kept)
                LogAbandonedStep(lcEditor(), "closing: store the day", dayKey_, error);
        }
    }
    if (newRecord_) {
        RunStep(lcEditor(), "closing: delete the added record", dayKey_, [&] {
            if (planner_.Recordset().HasCurrent() && !RecordHoldsEntries()) {
                planner_.Recordset().Delete();
                // The day is as it was before the editor opened.
                stored_ = false;
            }
        });
    }
    RunStep(lcEditor(), "closing: calendar window Visible", dayKey_, [&] { host_.SetCalendarVisible(true); });
    RunStep(lcEditor(), "closing: tell the calendar", dayKey_, [&] { host_.DayEdited(Result()); });
    RunStep(lcEditor(), "closing: let the alarms run again", dayKey_, [&] { host_.SetAlarmTimerEnabled(true); });
    return true;
}

EditorResult DayEditor::Result() const
{
    const auto outcome = deleted_ ? EditorResult::Outcome::Deleted
        : stored_                 ? EditorResult::Outcome::Stored
                                  : EditorResult::Outcome::Unchanged;
    return {request_.day, outcome, dayChanged_};
}

bool DayEditor::CloseUnattended()
{
    unattended_ = true;
    return close();
}

void DayEditor::KeepUnsaved(const QString& reason)
{
    const QString hour = HourSlotAt(hourTabs_->SelectedIndex() + 1).caption;
    const QString base = host_.DatabasePath() + ".unsaved-" + host_.Now().toString("yyyyMMdd-hhmmss");
    QString path = base + ".txt";
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1-%2.txt").arg(base).arg(n);
    QString text = QStringLiteral("Day: %1 (%2)\r\nHour: %3\r\nAlarm: %4\r\nProgram Command Line: %5\r\n\r\n")
                       .arg(dateLabel_->text(), dayKey_, hour, alarmCheck_->isChecked() ? "on" : "off", commandLineEdit_->text());
    text += noteBinding_->Contents().toString() + "\r\n";
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        if (file.commit()) {
            qCWarning(lcEditor).noquote() << QStringLiteral("The entry for %1 %2 could not be stored as the session ended (%3); "
                                                            "it was written to %4")
                                                 .arg(dayKey_, hour, reason, QDir::toNativeSeparators(path));
            return;
        }
    }
    qCWarning(lcEditor).noquote() << QStringLiteral("The entry for %1 %2 could not be stored as the session ended (%3), "
                                                    "nor written to %4: %5")
                                         .arg(dayKey_, hour, reason, QDir::toNativeSeparators(path), file.errorString());
}

void DayEditor::closeEvent(QCloseEvent* event)
{
    if (!closed_) {
        if (!Closing()) {
            event->ignore();
            return;
        }
        closed_ = true;
        emit Closed(Result());
    }
    event->accept();
}

bool DayEditor::event(QEvent* event)
{
    // On a screen with another device pixel ratio the markers are made again
    // for it, so that they stay as sharp as the captions beside them.
    if (event->type() == QEvent::ScreenChangeInternal && hourMarker_.devicePixelRatio() != devicePixelRatioF()) {
        hourMarker_ = MarkerPicture(devicePixelRatioF());
        for (int index = 0; index < hourTabs_->Tabs(); ++index) {
            if (hourTabs_->HasTabPicture(index))
                hourTabs_->SetTabPicture(index, hourMarker_);
        }
    }
    return QWidget::event(event);
}

void DayEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The editor opens centred, often under the pointer that double-clicked a
    // day: a third click of a triple-click or a bouncing button would land on
    // "DEL" or "DONE". Presses are ignored for one double-click interval. The
    // release of the press that opened the editor may never come here (the
    // hidden calendar holds the pointer until then), so nothing waits for it:
    // a later press always follows a release and starts a gesture of its own.
    shownAt_.start();
    ignoringRelease_ = false;
    qApp->installEventFilter(this);
}

bool DayEditor::IgnoredPress(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    if (type == QEvent::MouseButtonRelease) {
        const bool ignore = ignoringRelease_;
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            ignoringRelease_ = false;
        return ignore;
    }
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (!shownAt_.isValid() || shownAt_.elapsed() < interval) {
        ignoringRelease_ = true;
        return true;
    }
    return false;
}

bool DayEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (IgnoredPress(watched, event))
        return true;
    // Tab only moves the focus out of the note box, so it changes nothing.
    const auto changesText = [](const QKeyEvent* key) {
        return !key->text().isEmpty() && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab;
    };
    if (watched == noteEdit_ && event->type() == QEvent::KeyPress && changesText(static_cast<QKeyEvent*>(event))) {
        dayChanged_ = true;
    }
    return QWidget::eventFilter(watched, event);
}
