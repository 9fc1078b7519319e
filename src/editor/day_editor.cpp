#include "editor/day_editor.h"

#include "db/logging.h"
#include "hosts/calendar_host.h"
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

SetDate* SetDate::Load(CalendarHost& host, const EditorRequest& request, FileOpenDialog& dialog, RetryPrompt* prompt,
                       ConflictPrompt* conflict, Notice* notice)
{
    static QtRetryPrompt warningBox;
    static QtConflictPrompt questionBox;
    static QtNotice messageBox;
    auto* editor = new SetDate(host, request, dialog, prompt ? *prompt : warningBox, conflict ? *conflict : questionBox);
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
        (notice ? *notice : messageBox).Show(host.CalendarWidget(), kCaption, text);
        return nullptr;
    }
    return editor;
}

SetDate::SetDate(CalendarHost& host, const EditorRequest& request, FileOpenDialog& dialog, RetryPrompt& prompt,
                 ConflictPrompt& conflict)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      host_(host), request_(request), dialog_(dialog), prompt_(prompt), conflict_(conflict)
{
    setObjectName("SetDate");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);
    setFixedSize(TwipsToPixels(7320), TwipsToPixels(4635));

    const QColor lightYellow = ColorFromBgr(0x00C0FFFF);
    const QFont entryFont = NamedFont("Arial", 8.25, true);

    tabStrip1_ = new TabStrip(this);
    tabStrip1_->setObjectName("TabStrip1");
    QStringList captions;
    for (const HourSlot& slot : kHourSlots)
        captions << slot.caption;
    tabStrip1_->SetTabs(captions, 6);
    tabStrip1_->SetSelectedIndex(21);
    tabStrip1_->setGeometry(TwipsRect(120, 120, 6975, 1380));

    text3_ = new QPlainTextEdit(this);
    text3_->setObjectName("Text3");
    text3_->setGeometry(TwipsRect(120, 1560, 7095, 1845));
    text3_->setFont(entryFont);
    text3_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text3_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text3_->setTabChangesFocus(true);
    QPalette entryPalette = text3_->palette();
    entryPalette.setColor(QPalette::Base, lightYellow);
    text3_->setPalette(entryPalette);
    text3_->installEventFilter(this);

    label2_ = new QLabel("Program Command Line", this);
    label2_->setObjectName("Label2(0)");
    label2_->setGeometry(TwipsRect(120, 3600, 2175, 255));
    label2_->setFont(NamedFont("Arial", 9, true));

    text1_ = new QLineEdit(this);
    text1_->setObjectName("Text1");
    text1_->setGeometry(TwipsRect(2280, 3600, 4215, 315));
    text1_->setFont(entryFont);
    text1_->setPalette(entryPalette);

    ssCommand1_ = new QPushButton("...    ", this);
    ssCommand1_->setObjectName("SSCommand1");
    ssCommand1_->setGeometry(TwipsRect(6600, 3720, 495, 255));

    label1_ = new QLabel(this);
    label1_->setObjectName("Label1");
    label1_->setGeometry(TwipsRect(120, 4080, 3135, 375));
    label1_->setFont(NamedFont("Arial", 15.75, true));
    QPalette captionPalette = label1_->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::black);
    label1_->setPalette(captionPalette);

    check1_ = new QCheckBox("Alarm", this);
    check1_->setObjectName("Check1");
    check1_->setGeometry(TwipsRect(3720, 4200, 855, 255));
    check1_->setFont(NamedFont("Arial", 9, true));
    QPalette alarmPalette = check1_->palette();
    alarmPalette.setColor(QPalette::WindowText, ColorFromBgr(0x000000FF));
    alarmPalette.setColor(QPalette::ButtonText, ColorFromBgr(0x000000FF));
    check1_->setPalette(alarmPalette);

    ssCommand5_ = new QPushButton("DEL", this);
    ssCommand5_->setObjectName("SSCommand5");
    ssCommand5_->setGeometry(TwipsRect(5160, 4200, 855, 375));

    ssCommand4_ = new QPushButton("DONE", this);
    ssCommand4_->setObjectName("SSCommand4");
    ssCommand4_->setGeometry(TwipsRect(6360, 4200, 855, 375));

    picture1_ = MarkerPicture(devicePixelRatioF());

    text3Binding_ = std::make_unique<BoundTextEdit>(text3_);
    check1Binding_ = std::make_unique<BoundCheckBox>(check1_);
    text1Binding_ = std::make_unique<BoundLineEdit>(text1_);
    text3Binding_->SetDataSource(&data1_);
    check1Binding_->SetDataSource(&data1_);
    text1Binding_->SetDataSource(&data1_);

    connect(tabStrip1_, &TabStrip::Click, this, &SetDate::TabChoice);
    connect(ssCommand1_, &QPushButton::clicked, this, &SetDate::Browse);
    connect(ssCommand4_, &QPushButton::clicked, this, &QWidget::close);
    connect(ssCommand5_, &QPushButton::clicked, this, &SetDate::DeleteDay);
    // The keyboard's ways to the next and previous hour and to "DONE".
    const auto shortcut = [this](QKeyCombination keys, auto action) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, action);
    };
    shortcut(Qt::CTRL | Qt::Key_PageDown, [this] { tabStrip1_->Choose(tabStrip1_->SelectedIndex() + 1); });
    shortcut(Qt::CTRL | Qt::Key_PageUp, [this] { tabStrip1_->Choose(tabStrip1_->SelectedIndex() - 1); });
    shortcut(Qt::CTRL | Qt::Key_Return, [this] { ssCommand4_->click(); });
    shortcut(Qt::CTRL | Qt::Key_Enter, [this] { ssCommand4_->click(); });
    text1_->setAccessibleName(label2_->text());
    // Whatever the user enters counts as a change of the day, not only what
    // is typed into the hour text.
    connect(text1_, &QLineEdit::textEdited, this, [this] { dayChanged_ = true; });
    connect(check1_, &QCheckBox::clicked, this, [this] { dayChanged_ = true; });
}

SetDate::~SetDate() = default;

void SetDate::Opening()
{
    show();
    CentreOnScreenOf(*this, host_.CalendarWidget());

    newRecord_ = false;
    dayChanged_ = false;
    if (!request_.day.isValid())
        throw RecordsetError("no day was named");
    month_ = request_.day.month();
    day_ = request_.day.day();
    yearValue_ = request_.day.year() - 1900;

    int alarmSlot = 0;
    if (request_.hour && *request_.hour >= 0 && *request_.hour < kHourSlotCount) {
        alarmSlot = *request_.hour + 1;
        tabStrip1_->SetSelectedIndex(alarmSlot - 1);
    }

    // Formed before the file is opened, so that a failure can name the day.
    dayKey_ = DayKey(1900 + yearValue_, month_, day_);
    data1_.SetDatabaseName(host_.DatabasePath());
    data1_.SetRecordSource(kPlannerTable);
    data1_.Refresh();

    Recordset& records = data1_.Recordset();
    if (!FindDay(records, dayKey_)) {
        AddDay(records, dayKey_);
        newRecord_ = true;
    }

    label1_->setText(DateCaption(month_, day_, yearValue_));

    // The tab shown and the fields edited agree from the start.
    const int slot = OpeningSlot(alarmSlot);
    tabStrip1_->SetSelectedIndex(slot - 1);
    BindSlot(slot);
    MarkHourTabs();
    text3_->setFocus();
}

int SetDate::OpeningSlot(int alarmSlot)
{
    if (alarmSlot != 0)
        return alarmSlot;
    for (const HourSlot& slot : kHourSlots) {
        if (IsEntry(data1_.CurrentValue(slot.textField)) || IsEntry(data1_.CurrentValue(slot.programField)))
            return slot.slot;
    }
    return kDefaultSlot;
}

void SetDate::BindSlot(int slot)
{
    const HourSlot& hour = HourSlotAt(slot);
    text3Binding_->SetDataField(hour.textField);
    check1Binding_->SetDataField(hour.alarmField);
    text1Binding_->SetDataField(hour.programField);
    text3_->setAccessibleName(QString("Note, ") + hour.caption);
}

void SetDate::TabChoice(int previousIndex)
{
    bool stored = false;
    RunStep(lcEditor(), "TabStrip1 Click", dayKey_, [&] { stored = StoreDay(); });
    if (!stored) {
        // The entries of the hour left could not be stored: stay on that hour
        // rather than replace them with another hour's fields.
        tabStrip1_->SetSelectedIndex(previousIndex);
        return;
    }
    BindSlot(tabStrip1_->SelectedIndex() + 1);
    MarkHourTabs();
}

void SetDate::MarkHourTabs()
{
    // Markers are only ever added: an hour emptied since keeps its marker
    // until the editor closes.
    for (const HourSlot& slot : kHourSlots) {
        if (IsEntry(data1_.CurrentValue(slot.textField)))
            tabStrip1_->SetTabPicture(slot.slot - 1, picture1_);
    }
    for (const HourSlot& slot : kHourSlots) {
        if (IsEntry(data1_.CurrentValue(slot.programField)))
            tabStrip1_->SetTabPicture(slot.slot - 1, picture1_);
    }
}

void SetDate::Browse()
{
    std::optional<QString> chosen;
    if (!RunStep(lcEditor(), "SSCommand1 Click", dayKey_, [&] { chosen = dialog_.ShowOpen(this, kBrowseFilter); }))
        return;
    if (!chosen || chosen->isEmpty())
        return;
    QString commandLine = *chosen;
    // Quoted, so that the command line names this file when it is started.
    if (std::any_of(commandLine.cbegin(), commandLine.cend(), [](QChar c) { return c.isSpace(); }))
        commandLine = '"' + commandLine + '"';
    text1_->setText(commandLine);
    dayChanged_ = true;
}

void SetDate::DeleteDay()
{
    // A day that could not be removed is stored as it stands at the closing.
    deleted_ = RunStep(lcEditor(), "SSCommand5 Click", dayKey_, [&] { data1_.Recordset().Delete(); });
    dayChanged_ = true;
    close();
}

bool SetDate::StoreDay()
{
    Recordset& records = data1_.Recordset();
    for (;;) {
        try {
            records.Edit();
            records.Update();
            return true;
        } catch (const RecordGone&) {
            // Another program removed the day while it was open here. If it
            // has added the day again, the changes made here go into that
            // record: a second record of the day would never be shown.
            if (data1_.FindKeepingControls(DayCriteria(dayKey_))) {
                // An hour the new record leaves empty was emptied with the
                // deletion, not changed: only a different text there asks.
                for (const HourSlot& slot : kHourSlots) {
                    for (const char* field : {slot.textField, slot.alarmField, slot.programField}) {
                        const QVariant now = records.FieldValue(field);
                        if (!IsEntry(now))
                            data1_.TakeAsLoaded(field, now);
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
                data1_.TakeAsLoaded(field, value);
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

QString SetDate::ConflictText(const RecordConflict::Fields& fields) const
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
        .arg(hour, label1_->text(), entries.join('\n'));
}

bool SetDate::AnyBoundChanged() const
{
    return text3Binding_->Changed() || check1Binding_->Changed() || text1Binding_->Changed();
}

bool SetDate::RecordHoldsEntries()
{
    Recordset& records = data1_.Recordset();
    const QStringList fields = records.FieldNames();
    return std::any_of(fields.begin(), fields.end(),
                       [&](const QString& field) { return HoldsEntry(field, records.FieldValue(field)); });
}

bool SetDate::Closing()
{
    RunStep(lcEditor(), "closing: Data1 and Data2 Refresh", dayKey_, [&] { host_.RefreshRecordSets(); });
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
            const bool entriesAtStake = !deleted_ && data1_.IsOpen() && (dayChanged_ || AnyBoundChanged());
            bool kept = false;
            if (entriesAtStake) {
                const bool retry = !unattended_
                    && prompt_.AskRetry(this, kCaption,
                                        QStringLiteral("The entries for %1 could not be stored: %2.\n\n"
                                                       "Retry keeps this window open so that you can try "
                                                       "again; Discard closes it without them.")
                                            .arg(label1_->text(), QString::fromUtf8(error.what())));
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
            if (data1_.Recordset().HasCurrent() && !RecordHoldsEntries()) {
                data1_.Recordset().Delete();
                // The day is as it was before the editor opened.
                stored_ = false;
            }
        });
    }
    RunStep(lcEditor(), "closing: calendar window Visible", dayKey_, [&] { host_.SetCalendarVisible(true); });
    RunStep(lcEditor(), "closing: Pic2 and Pic Cls", dayKey_, [&] { host_.ClearPictures(); });
    RunStep(lcEditor(), "closing: Timer1 Enabled", dayKey_, [&] { host_.SetAlarmTimerEnabled(true); });
    return true;
}

bool SetDate::CloseUnattended()
{
    unattended_ = true;
    return close();
}

void SetDate::KeepUnsaved(const QString& reason)
{
    const QString hour = HourSlotAt(tabStrip1_->SelectedIndex() + 1).caption;
    const QString base = host_.DatabasePath() + ".unsaved-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString path = base + ".txt";
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1-%2.txt").arg(base).arg(n);
    QString text = QStringLiteral("Day: %1 (%2)\r\nHour: %3\r\nAlarm: %4\r\nProgram Command Line: %5\r\n\r\n")
                       .arg(label1_->text(), dayKey_, hour, check1_->isChecked() ? "on" : "off", text1_->text());
    text += text3Binding_->Contents().toString() + "\r\n";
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

void SetDate::closeEvent(QCloseEvent* event)
{
    if (!closed_) {
        if (!Closing()) {
            event->ignore();
            return;
        }
        closed_ = true;
        const auto outcome = deleted_ ? EditorResult::Outcome::Deleted
            : stored_                 ? EditorResult::Outcome::Stored
                                      : EditorResult::Outcome::Unchanged;
        emit Closed({request_.day, outcome, dayChanged_});
    }
    event->accept();
}

bool SetDate::event(QEvent* event)
{
    // On a screen with another device pixel ratio the markers are made again
    // for it, so that they stay as sharp as the captions beside them.
    if (event->type() == QEvent::ScreenChangeInternal && picture1_.devicePixelRatio() != devicePixelRatioF()) {
        picture1_ = MarkerPicture(devicePixelRatioF());
        for (int index = 0; index < tabStrip1_->Tabs(); ++index) {
            if (tabStrip1_->HasTabPicture(index))
                tabStrip1_->SetTabPicture(index, picture1_);
        }
    }
    return QWidget::event(event);
}

void SetDate::showEvent(QShowEvent* event)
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

bool SetDate::IgnoredPress(QObject* watched, QEvent* event)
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

bool SetDate::eventFilter(QObject* watched, QEvent* event)
{
    if (IgnoredPress(watched, event))
        return true;
    // Tab only moves the focus out of the note box, so it changes nothing.
    const auto changesText = [](const QKeyEvent* key) {
        return !key->text().isEmpty() && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab;
    };
    if (watched == text3_ && event->type() == QEvent::KeyPress && changesText(static_cast<QKeyEvent*>(event))) {
        dayChanged_ = true;
    }
    return QWidget::eventFilter(watched, event);
}
