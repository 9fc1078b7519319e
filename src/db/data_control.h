#pragma once

#include "db/recordset.h"
#include "db/sqlite_db.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class BoundControl;

// Names a database file and one of its tables, opens a record set over it on
// Refresh and keeps the controls bound to it in step with its current record.
class DataControl : public QObject {
    Q_OBJECT
public:
    explicit DataControl(QObject* parent = nullptr);
    ~DataControl() override;

    QString DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const QString& path);
    QString RecordSource() const { return recordSource_; }
    void SetRecordSource(const QString& table);

    // Opens, or opens again, the record set; the first record becomes current.
    // Raises DatabaseError when the file or table cannot be opened and no
    // record set is open; an open one is kept (and the failure logged) until
    // its replacement opens.
    void Refresh();
    // Raises DatabaseError when Refresh has not opened one.
    ::Recordset& Recordset();
    bool IsOpen() const { return recordset_ != nullptr; }
    // The connection under the record set; raises when none is open.
    SqliteDb& Database();

    // Bound controls register themselves; see BoundControl.
    void Attach(BoundControl* control);
    void Detach(BoundControl* control);
    // The field of the current record as a bound control shows it: null when
    // there is no open record set, no current record or no such field.
    QVariant CurrentValue(const QString& field) const;
    // The controls bound to field count value as the one they were shown.
    void TakeAsLoaded(const QString& field, const QVariant& value);
    // Makes the first record matching criteria current while the bound
    // controls keep what they hold, so that the next Update stores their
    // changes into it; false, with no record current, when none matches.
    bool FindKeepingControls(const QString& criteria);

private:
    void ShowCurrent();
    void PushBound();

    QString databaseName_;
    QString recordSource_;
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<::Recordset> recordset_;
    std::vector<BoundControl*> bound_;
};
