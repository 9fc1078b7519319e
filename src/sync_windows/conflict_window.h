#pragma once

#include "store/sync_conflict.h"

#include <QDate>
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;

// The "Sync Conflicts" window: every hour changed differently here and on
// the server since the last sync, with both notes, each settled by the
// user's choice. Escape closes it and leaves every hour waiting.
class SyncConflictWindow : public QDialog {
    Q_OBJECT
public:
    explicit SyncConflictWindow(const QString& databasePath, QWidget* parent = nullptr);

    QTreeWidget* PendingList() const { return pending_; }
    QPushButton* KeepHereButton() const { return keepHere_; }
    QPushButton* KeepThereButton() const { return keepThere_; }
    QPushButton* KeepBothButton() const { return keepBoth_; }
    // Says when no hour waits, or when the file failed.
    QLabel* Status() const { return status_; }

public slots:
    // Reads the waiting hours from the file again, as after a sync run.
    void ReloadPendingHours();

signals:
    // The hour's note was settled and waits to be sent by the next sync.
    void HourSettled(const QDate& day, int slot);

private:
    void MakePendingList();
    void Settle(ConflictChoice choice);
    void EnableChoices();

    QString databasePath_;
    QTreeWidget* pending_ = nullptr;
    QPushButton* keepHere_ = nullptr;
    QPushButton* keepThere_ = nullptr;
    QPushButton* keepBoth_ = nullptr;
    QLabel* status_ = nullptr;
};
