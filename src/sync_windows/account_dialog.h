#pragma once

#include <QDate>
#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// Tools > "Sync Account...": the calendar server, the login, the range of
// notes that travels and the interval of the automatic runs. The password
// goes to the keyring, never to the planner file. Everything that may wait
// on a server, the keyring or the file's lock runs beside the window, which
// never waits for it: "Test", "OK" (the account is stored, then the dialog
// closes) and "Remove Account". Entering the address or user name again
// sets the account up again: OK then has the calendar take every note as
// new, and the next run sends them again.
class SyncAccountDialog : public QDialog {
    Q_OBJECT

public:
    explicit SyncAccountDialog(const QString& databasePath, QWidget* parent = nullptr);
    // Work still under way beside the window finishes on its own; its
    // answer is dropped.
    ~SyncAccountDialog() override;

    // Stores the account when what was entered holds; closes once stored.
    void accept() override;
    // Ignored while the account is being stored or removed, which then
    // ends as it would with the dialog open.
    void reject() override;

signals:
    // The account was stored or removed: the automatic runs take it up.
    void AccountChanged();

private:
    // The controls, their places, and what each does.
    void MakeControls();
    void LayOut();
    void Connect();

    // What was entered, checked.
    struct Entries {
        QUrl url;  // without any user name in it
        QString user;
        QString password;  // empty: the keyring's
        std::optional<QDate> rangeStart;
        int intervalMinutes = 0;
    };
    // How many notes each day holds, and how many of those are linked to the
    // server already.
    struct NoteCounts {
        std::vector<std::pair<QDate, int>> notes;
        std::vector<QDate> links;
        QString problem;
    };

    void ShowStoredAccount();
    void ShowRange(const std::optional<QDate>& start);
    void LookUpStoredPassword();
    void CountNotes();
    void ShowEstimate();
    void WarnOfPlainHttp();
    std::optional<QDate> ChosenRangeStart() const;
    // The entries, or nothing after saying what is wrong with them.
    std::optional<Entries> CheckedEntries(bool forSaving);
    void TestCalendar();
    // A test the server sent to another server offers that address.
    void OfferAddress(const QUrl& address);
    void UseOfferedAddress();
    void ConfirmRemoval();
    void RemoveAccount();
    void ShowStatus(const QString& text);
    void SetBusy(bool busy);

    // Runs work on a thread of its own and then done on the window's thread,
    // unless the window has gone by then.
    template <typename Result>
    void Beside(std::function<Result()> work, std::function<void(Result)> done);

    const QString databasePath_;
    // What the file held when the dialog opened, or was last stored.
    std::optional<QDate> storedRangeStart_;
    QString storedUrl_;
    QString storedUser_;
    bool hasStoredAccount_ = false;
    bool busy_ = false;
    // The calendar "Test" found, and for which address and user.
    QString testedUrl_;
    QString testedUser_;
    QString testedCollection_;
    // The address or user name was typed (or taken from a test) since the
    // stored account was shown.
    bool addressEntered_ = false;
    QUrl offeredAddress_;
    std::optional<NoteCounts> noteCounts_;

    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;

    QLineEdit* url_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QRadioButton* yearBack_ = nullptr;
    QRadioButton* fromDate_ = nullptr;
    QRadioButton* allNotes_ = nullptr;
    QButtonGroup* ranges_ = nullptr;
    QDateEdit* rangeStart_ = nullptr;
    QLabel* estimate_ = nullptr;
    QCheckBox* syncEvery_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* useAddress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* remove_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};
