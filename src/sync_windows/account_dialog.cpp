/*
 * A dialog that edits a planner file's sync account: address, user, password, which notes travel
 * and the automatic interval. Every slow step, from asking the keyring and counting notes to
 * testing, saving and removing, runs on a short-lived thread through Beside, whose answer comes
 * back to the dialog's thread through a shared Mailbox that the destructor empties, so an answer
 * that arrives after the window is gone is dropped. The constructor shows the stored account and
 * then counts notes, and ShowEstimate joins that count with the chosen range. A test that found a
 * calendar is remembered so that OK can save its collection, and while saving or removing, busy_
 * holds OK, Cancel and Remove.
 */
#include "sync_windows/account_dialog.h"

#include "sync_windows/account_setup.h"

#include "db/sqlite_db.h"
#include "store/note_text.h"
#include "store/note_walk.h"
#include "store/sync_state.h"
#include "sync/address_shown.h"
#include "sync/sync_order.h"
#include "sync/sync_pipe.h"
#include "sync_windows/sync_child.h"
#include "sync_windows/syncing_log.h"
#include "sync_windows/upload_estimate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>

namespace {

// In minutes, and the longest is one day; the default is shown when the stored account has no
// automatic sync, so ticking the box starts from 15.
constexpr int kDefaultInterval = 15;
constexpr int kShortestInterval = 5;
constexpr int kLongestInterval = 24 * 60;

// Worked out from the current date at each call; ShowRange compares a stored start with it to tell
// "one year back" from a fixed date.
QDate YearBack()
{
    return QDate::currentDate().addYears(-1);
}

// A note that travels: text that is more than blanks, as the sync sends it.
bool Travels(std::string_view note)
{
    // Blank notes are left out of the count, since the sync does not send them.
    return !NoteIsBlank(note);
}

}  // namespace

// Where a thread beside the window leaves its answer: nowhere once the
// window has gone.
struct SyncAccountDialog::Mailbox {
    // receiver is set in the constructor and cleared under mutex in the destructor; threads read
    // it only while holding the same mutex.
    QMutex mutex;
    QObject* receiver = nullptr;
};

// Each thread's lambda holds its own shared_ptr to the mailbox, so the mailbox outlives the dialog
// while any thread still runs. work runs on the new thread and must not touch widgets; done runs
// on the dialog's thread through a queued call on the receiver, so it may. Every call starts a
// thread of its own, and nothing waits for it or stops it.
template <typename Result>
void SyncAccountDialog::Beside(std::function<Result()> work, std::function<void(Result)> done)
{
    const std::shared_ptr<Mailbox> mailbox = mailbox_;
    QThread* thread = QThread::create([mailbox, work = std::move(work), done = std::move(done)]() mutable {
        Result result = work();
        // Posted under the lock, so that the window cannot go between the
        // look and the post; a post still queued when it goes is dropped.
        QMutexLocker lock(&mailbox->mutex);
        if (mailbox->receiver)
            QMetaObject::invokeMethod(
                mailbox->receiver,
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
                Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("sync account"));
    // A server that does not answer may keep the thread past the window.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

SyncAccountDialog::SyncAccountDialog(const QString& databasePath, QWidget* parent)
    : QDialog(parent), databasePath_(databasePath), mailbox_(std::make_shared<Mailbox>())
{
    // Set before ShowStoredAccount and CountNotes, the first callers of Beside, so their answers
    // have somewhere to go.
    mailbox_->receiver = this;
    setWindowTitle(QStringLiteral("Sync Account"));
    setObjectName(QStringLiteral("syncAccountDialog"));
    // Controls must exist before they are laid out and connected, and the fields are filled only
    // after the connections exist, so the text changes of ShowStoredAccount already reach
    // ShowEstimate.
    MakeControls();
    LayOut();
    Connect();
    ShowStoredAccount();
    CountNotes();
}

void SyncAccountDialog::MakeControls()
{
    url_ = new QLineEdit(this);
    url_->setObjectName(QStringLiteral("url"));
    url_->setPlaceholderText(QStringLiteral("https://calendar.example.org/"));
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("user"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);

    yearBack_ = new QRadioButton(QStringLiteral("From one year back"), this);
    yearBack_->setObjectName(QStringLiteral("rangeYearBack"));
    fromDate_ = new QRadioButton(QStringLiteral("From a date:"), this);
    fromDate_->setObjectName(QStringLiteral("rangeFromDate"));
    allNotes_ = new QRadioButton(QStringLiteral("All notes"), this);
    allNotes_->setObjectName(QStringLiteral("rangeAll"));
    ranges_ = new QButtonGroup(this);
    for (QRadioButton* range : {yearBack_, fromDate_, allNotes_})
        ranges_->addButton(range);
    rangeStart_ = new QDateEdit(YearBack(), this);
    rangeStart_->setObjectName(QStringLiteral("rangeStart"));
    rangeStart_->setCalendarPopup(true);
    rangeStart_->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
    estimate_ = new QLabel(this);
    estimate_->setObjectName(QStringLiteral("estimate"));
    estimate_->setWordWrap(true);

    syncEvery_ = new QCheckBox(QStringLiteral("Sync every"), this);
    syncEvery_->setObjectName(QStringLiteral("syncEvery"));
    interval_ = new QSpinBox(this);
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setRange(kShortestInterval, kLongestInterval);
    interval_->setSuffix(QStringLiteral(" minutes"));

    test_ = new QPushButton(QStringLiteral("Test"), this);
    test_->setObjectName(QStringLiteral("test"));
    // Test and the other side buttons are not auto-default, so Enter in a field does not press
    // them.
    test_->setAutoDefault(false);
    useAddress_ = new QPushButton(QStringLiteral("Use this address"), this);
    useAddress_->setObjectName(QStringLiteral("useThisAddress"));
    useAddress_->setAutoDefault(false);
    // Shown only when a test answers with another server's address.
    useAddress_->hide();
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    // Selectable, so that a server's error can be copied from the status line.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("buttons"));
    remove_ = buttons_->addButton(QStringLiteral("Remove Account"), QDialogButtonBox::ActionRole);
    remove_->setObjectName(QStringLiteral("removeAccount"));
    remove_->setAutoDefault(false);
}

void SyncAccountDialog::LayOut()
{
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Server or calendar address:"), url_);
    form->addRow(QStringLiteral("User name:"), user_);
    form->addRow(QStringLiteral("Password:"), password_);
    auto* rangeBox = new QVBoxLayout;
    rangeBox->addWidget(yearBack_);
    auto* fromDateRow = new QHBoxLayout;
    fromDateRow->addWidget(fromDate_);
    fromDateRow->addWidget(rangeStart_);
    fromDateRow->addStretch();
    rangeBox->addLayout(fromDateRow);
    rangeBox->addWidget(allNotes_);
    rangeBox->addWidget(estimate_);
    form->addRow(QStringLiteral("Notes that travel:"), rangeBox);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(syncEvery_);
    intervalRow->addWidget(interval_);
    intervalRow->addStretch();
    form->addRow(QStringLiteral("Automatic sync:"), intervalRow);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(test_, 0, Qt::AlignTop);
    testRow->addWidget(status_, 1);
    testRow->addWidget(useAddress_, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    // Wide enough for the estimate and the test's answer on a line or two,
    // and never shorter than their wrapped lines need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // About 72 average characters wide in the dialog's own font.
    setMinimumWidth(fontMetrics().averageCharWidth() * 72);
    layout->addLayout(form);
    layout->addLayout(testRow);
    layout->addStretch();
    layout->addWidget(buttons_);
}

void SyncAccountDialog::Connect()
{
    connect(buttons_, &QDialogButtonBox::accepted, this, &SyncAccountDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &SyncAccountDialog::reject);
    connect(remove_, &QPushButton::clicked, this, &SyncAccountDialog::ConfirmRemoval);
    connect(test_, &QPushButton::clicked, this, &SyncAccountDialog::TestCalendar);
    // textEdited fires only on typing, not on setText, so the warning and addressEntered_ follow
    // the user's own changes alone.
    connect(url_, &QLineEdit::textEdited, this, &SyncAccountDialog::WarnOfPlainHttp);
    connect(useAddress_, &QPushButton::clicked, this, &SyncAccountDialog::UseOfferedAddress);
    // Typing the address or the user name sets the account up again.
    for (QLineEdit* field : {url_, user_}) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            addressEntered_ = true;
            useAddress_->hide();
            ShowEstimate();
        });
    }
    // textChanged also fires on setText, so a stored or offered address filled in by code updates
    // the estimate too.
    connect(url_, &QLineEdit::textChanged, this, &SyncAccountDialog::ShowEstimate);
    connect(user_, &QLineEdit::textChanged, this, &SyncAccountDialog::ShowEstimate);
    connect(ranges_, &QButtonGroup::buttonToggled, this, [this] {
        rangeStart_->setEnabled(fromDate_->isChecked());
        ShowEstimate();
    });
    connect(rangeStart_, &QDateEdit::dateChanged, this, &SyncAccountDialog::ShowEstimate);
    // The interval can be changed only while the box is ticked.
    connect(syncEvery_, &QCheckBox::toggled, interval_, &QSpinBox::setEnabled);
}

SyncAccountDialog::~SyncAccountDialog()
{
    // Cleared under the lock, so no thread can be between looking at receiver and posting to it
    // while the window goes.
    QMutexLocker lock(&mailbox_->mutex);
    mailbox_->receiver = nullptr;
}

void SyncAccountDialog::ShowStoredAccount()
{
    // A read error leaves stored empty, so the fields show as for no account and Remove is
    // disabled, with the problem in the status line.
    std::optional<SyncAccount> stored;
    try {
        SqliteDb db(databasePath_, SqliteDb::Mode::ReadOnly);
        NoBusyWait noWait(db);
        stored = ReadSyncAccount(db);
    } catch (const DatabaseError& error) {
        const QString problem = QStringLiteral("The sync account cannot be read from %1: %2.")
                                    .arg(databasePath_, QString::fromUtf8(error.what()));
        qCWarning(lcSyncing).noquote() << problem;
        ShowStatus(problem);
    }
    hasStoredAccount_ = stored.has_value();
    storedUrl_ = stored ? stored->url : QString();
    storedUser_ = stored ? stored->user : QString();
    storedRangeStart_ = stored ? stored->rangeStart : YearBack();
    url_->setText(storedUrl_);
    user_->setText(storedUser_);
    addressEntered_ = false;
    password_->clear();
    password_->setPlaceholderText({});
    ShowRange(storedRangeStart_);
    // A stored interval of 0 means no automatic sync: the box is unticked and the spin box shows
    // 15; a stored 30 gives a ticked box showing 30.
    const int interval = stored ? stored->intervalMinutes : kDefaultInterval;
    syncEvery_->setChecked(interval > 0);
    interval_->setEnabled(interval > 0);
    interval_->setValue(interval > 0 ? interval : kDefaultInterval);
    remove_->setEnabled(hasStoredAccount_);
    // The keyring is asked only when a stored account has a user name to look up.
    if (stored && !stored->user.isEmpty())
        LookUpStoredPassword();
}

// No start selects all notes; a start equal to exactly one year before today selects "From one
// year back"; any other start is a fixed date.
void SyncAccountDialog::ShowRange(const std::optional<QDate>& start)
{
    if (!start) {
        allNotes_->setChecked(true);
        rangeStart_->setDate(YearBack());
    } else if (*start == YearBack()) {
        yearBack_->setChecked(true);
        rangeStart_->setDate(*start);
    } else {
        fromDate_->setChecked(true);
        rangeStart_->setDate(*start);
    }
    rangeStart_->setEnabled(fromDate_->isChecked());
}

void SyncAccountDialog::LookUpStoredPassword()
{
    const QString user = storedUser_;
    const QString host = PasswordHostOf(QUrl(storedUrl_));
    // The keyring may have to ask for its own password first.
    Beside<bool>([user, host] { return KeyringHolds(user, host); },
                 [this, user](bool found) {
                     // Used only if the field still holds the stored user; a name typed meanwhile
                     // gets no placeholder.
                     if (found && user_->text() == user)
                         password_->setPlaceholderText(QStringLiteral("Kept in the keyring"));
                 });
}

void SyncAccountDialog::CountNotes()
{
    estimate_->setText(QStringLiteral("Counting the notes..."));
    const QString path = databasePath_;
    Beside<NoteCounts>(
        [path] {
            NoteCounts counts;
            try {
                SqliteDb db(path, SqliteDb::Mode::ReadOnly);
                NoteWalk walk(db, Travels);
                while (walk.Next())
                    counts.notes.emplace_back(walk.Day(), std::popcount(quint64(walk.Hours())));
                // The day of each synced item is kept, so links in the chosen range can be taken
                // off the estimate.
                for (const SyncItem& item : ReadSyncItems(db))
                    counts.links.push_back(item.day);
            } catch (const DatabaseError& error) {
                counts.problem = QStringLiteral("The notes cannot be counted: %1.").arg(QString::fromUtf8(error.what()));
                qCWarning(lcSyncing).noquote() << counts.problem;
            }
            return counts;
        },
        [this](NoteCounts counts) {
            noteCounts_ = std::move(counts);
            ShowEstimate();
        });
}

void SyncAccountDialog::ShowEstimate()
{
    // Nothing until the count arrives; "Counting the notes..." stays meanwhile.
    if (!noteCounts_)
        return;
    if (!noteCounts_->problem.isEmpty()) {
        estimate_->setText(noteCounts_->problem);
        return;
    }
    const std::optional<QDate> start = ChosenRangeStart();
    // No start takes every day; otherwise only days on or after the start.
    const auto inRange = [&start](const QDate& day) { return !start || day >= *start; };
    qint64 notes = 0;
    for (const auto& [day, count] : noteCounts_->notes)
        if (inRange(day))
            notes += count;
    // The same calendar keeps its links; another, or the same set up
    // again, starts without any.
    if (hasStoredAccount_ && !addressEntered_ && url_->text().trimmed() == storedUrl_
        && user_->text().trimmed() == storedUser_)
        notes -= std::count_if(noteCounts_->links.begin(), noteCounts_->links.end(), inRange);
    // Held at zero, since links may outnumber notes in the range: 5 notes and 7 links show 0, not
    // -2.
    estimate_->setText(UploadEstimateText(std::max<qint64>(notes, 0)));
}

std::optional<QDate> SyncAccountDialog::ChosenRangeStart() const
{
    if (allNotes_->isChecked())
        return std::nullopt;
    if (fromDate_->isChecked())
        return rangeStart_->date();
    // One year back is the fallback when neither other button is checked.
    return YearBack();
}

void SyncAccountDialog::WarnOfPlainHttp()
{
    // A warning, not a refusal: it only clears its own earlier line, found by its opening words,
    // so other status lines stay.
    const QUrl url(url_->text().trimmed(), QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty()
        && !IsLoopbackAddress(url))
        ShowStatus(QStringLiteral("Plain HTTP is allowed only to a server on this computer: use https:// for %1.")
                       .arg(url.host()));
    else if (status_->text().startsWith(QLatin1String("Plain HTTP")))
        ShowStatus({});
}

// The checks run in this order and stop at the first problem, which goes to the status line with
// focus on its field. Only with forSaving are the range and interval filled; a test leaves them at
// their defaults.
std::optional<SyncAccountDialog::Entries> SyncAccountDialog::CheckedEntries(bool forSaving)
{
    const QString text = url_->text().trimmed();
    const auto refuse = [this](QWidget* field, const QString& why) {
        ShowStatus(why);
        field->setFocus();
        // The lambda returns std::nullopt_t, which becomes an empty optional<Entries> at each
        // return that uses it.
        return std::nullopt;
    };
    if (text.isEmpty())
        return refuse(url_, QStringLiteral("Enter the address of the calendar server, or of the calendar itself."));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.host().isEmpty())
        return refuse(url_, QStringLiteral("\"%1\" is no calendar address: enter one that starts with https://.")
                                .arg(AddressShown(text)));
    if (scheme == QLatin1String("http") && !IsLoopbackAddress(url))
        return refuse(url_,
                      QStringLiteral("Plain HTTP is allowed only to a server on this computer: use https:// for %1.")
                          .arg(url.host()));
    if (!url.password().isEmpty())
        return refuse(url_, QStringLiteral("Leave the password out of the address: enter it under Password."));
    Entries entries;
    entries.url = url.adjusted(QUrl::RemoveUserInfo);
    entries.user = user_->text().trimmed();
    if (entries.user.isEmpty())
        entries.user = url.userName();
    if (entries.user.contains(u':'))
        return refuse(user_, QStringLiteral("The user name cannot hold a colon (:)."));
    entries.password = password_->text();
    // A password needs a user, but a user with an empty password is let through.
    if (entries.user.isEmpty() && !entries.password.isEmpty())
        return refuse(user_, QStringLiteral("Enter the user name that goes with the password."));
    if (forSaving) {
        entries.rangeStart = ChosenRangeStart();
        entries.intervalMinutes = syncEvery_->isChecked() ? interval_->value() : 0;
    }
    return entries;
}

void SyncAccountDialog::TestCalendar()
{
    const std::optional<Entries> entries = CheckedEntries(false);
    if (!entries)
        return;
    // Test stays disabled until its answer arrives, so only one test runs at a time.
    test_->setEnabled(false);
    useAddress_->hide();
    ShowStatus(QStringLiteral("Looking for the calendar at %1...").arg(entries->url.host()));
    // Copied out, so the thread reads no widget.
    const QUrl url = entries->url;
    const QString user = entries->user;
    const QString password = entries->password;
    Beside<SyncTestAnswer>([url, user, password] { return Discover(url, user, password); },
                        [this, url, user](SyncTestAnswer outcome) {
                            test_->setEnabled(true);
                            if (!outcome.found) {
                                ShowStatus(outcome.problem);
                                // The button appears only when the failed test names another
                                // server with a host; otherwise it is hidden.
                                OfferAddress(outcome.otherServer);
                                return;
                            }
                            // Kept so that accept reuses this collection when the saved URL and
                            // user equal these exactly.
                            testedUrl_ = url.toString();
                            testedUser_ = user;
                            testedCollection_ = outcome.collection.toString();
                            ShowStatus(QStringLiteral("%1 the calendar \"%2\" at %3.")
                                           .arg(outcome.created ? QStringLiteral("Made") : QStringLiteral("Found"),
                                                outcome.displayName, outcome.collection.toDisplayString()));
                        });
}

void SyncAccountDialog::OfferAddress(const QUrl& address)
{
    offeredAddress_ = address;
    useAddress_->setVisible(address.isValid() && !address.host().isEmpty());
}

void SyncAccountDialog::UseOfferedAddress()
{
    useAddress_->hide();
    // setText does not emit textEdited, so addressEntered_ is set here by hand and the estimate
    // drops the links.
    url_->setText(offeredAddress_.toString());
    addressEntered_ = true;
    ShowEstimate();
    ShowStatus(QStringLiteral("The address is now %1: \"Test\" looks for the calendar there, and \"OK\" keeps it.")
                   .arg(offeredAddress_.toDisplayString()));
    url_->setFocus();
}

void SyncAccountDialog::accept()
{
    // A second OK while saving is ignored.
    if (busy_)
        return;
    const std::optional<Entries> entries = CheckedEntries(true);
    if (!entries)
        return;
    SaveOrder order;
    order.databasePath = databasePath_;
    order.url = entries->url.toString();
    order.user = entries->user;
    order.password = entries->password;
    order.rangeStart = entries->rangeStart;
    order.intervalMinutes = entries->intervalMinutes;
    // True when the address or user was typed, or an offered address taken, since the dialog
    // showed the stored account.
    order.setUpAgain = addressEntered_;
    // Both sides are the URL without user info as a string, so a test of the same entries matches
    // here.
    if (order.url == testedUrl_ && order.user == testedUser_)
        order.collection = testedCollection_;
    SetBusy(true);
    ShowStatus(QStringLiteral("Saving the account..."));
    Beside<Saved>([order] { return SaveAccount(order); },
                  [this](Saved saved) {
                      SetBusy(false);
                      // AccountChanged follows whatever was written, even when a problem comes
                      // after; on a problem the dialog stays open.
                      if (saved.written)
                          emit AccountChanged();
                      if (!saved.problem.isEmpty()) {
                          ShowStatus(saved.problem);
                          return;
                      }
                      ShowStatus({});
                      QDialog::accept();
                  });
}

void SyncAccountDialog::reject()
{
    // Cancel and Escape are ignored while busy, so the dialog waits for the answer.
    if (!busy_)
        QDialog::reject();
}

void SyncAccountDialog::ConfirmRemoval()
{
    auto* confirm = new QMessageBox(QMessageBox::Question, QStringLiteral("Remove Account"),
                                    QStringLiteral("Remove the sync account? Its password leaves the keyring and "
                                                   "the links to the server's calendar are forgotten. No note "
                                                   "changes, here or on the server."),
                                    QMessageBox::Cancel, this);
    confirm->setObjectName(QStringLiteral("confirmRemoval"));
    // Opened window-modal and freed when closed, so the dialog's own thread is not blocked waiting
    // on it.
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* removeButton = confirm->addButton(QStringLiteral("Remove Account"), QMessageBox::DestructiveRole);
    removeButton->setObjectName(QStringLiteral("confirmRemove"));
    confirm->setDefaultButton(QMessageBox::Cancel);
    connect(confirm, &QMessageBox::finished, this, [this, confirm, removeButton] {
        // Only the Remove Account button removes; Cancel or closing the box does nothing.
        if (confirm->clickedButton() == removeButton)
            RemoveAccount();
    });
    confirm->open();
}

void SyncAccountDialog::RemoveAccount()
{
    SetBusy(true);
    ShowStatus(QStringLiteral("Removing the account..."));
    const QString path = databasePath_;
    Beside<Removal>([path] { return RemoveAccountAndPassword(path); },
                    [this](Removal removal) {
                        SetBusy(false);
                        // What was typed stays while the account does.
                        if (!removal.accountGone) {
                            ShowStatus(removal.problem);
                            return;
                        }
                        // Cleared so that a later save cannot reuse the removed account's
                        // collection.
                        testedUrl_.clear();
                        testedUser_.clear();
                        testedCollection_.clear();
                        // The file is read again, now without an account: the fields reset, Remove
                        // is disabled and the estimate no longer takes links off.
                        ShowStoredAccount();
                        ShowEstimate();
                        // The account may be gone while a problem, such as one from the keyring,
                        // is still reported instead of the plain message.
                        ShowStatus(removal.problem.isEmpty()
                                       ? QStringLiteral("The sync account was removed; every note stays as it was.")
                                       : removal.problem);
                        emit AccountChanged();
                    });
}

void SyncAccountDialog::ShowStatus(const QString& text)
{
    status_->setText(text);
}

void SyncAccountDialog::SetBusy(bool busy)
{
    busy_ = busy;
    buttons_->setEnabled(!busy);
    // Leaving busy enables the button box again, but Remove only while an account is stored.
    if (!busy)
        remove_->setEnabled(hasStoredAccount_);
}
