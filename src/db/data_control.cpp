/*
 * Ties a named SQLite file and table to a Recordset and keeps a list of BoundControl pointers,
 * which it does not own, in step with that record set. Refresh opens the connection once and
 * builds a new record set over it, then hooks three callbacks into it. A change of current record
 * makes every control Show. Before Update stores, changed control contents go into the edit buffer
 * along with the values they were loaded with. After a successful store the controls are marked
 * stored. Renaming the file drops both the record set and the connection, so the next Refresh
 * opens them anew.
 */
#include "db/data_control.h"

#include "db/bound_field.h"
#include "db/logging.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

DataControl::DataControl(QObject* parent) : QObject(parent) {}

DataControl::~DataControl()
{
    // Iterates over a copy, so the loop stays valid even if SetDataSource changes bound_.
    for (BoundControl* control : std::vector<BoundControl*>(bound_))
        control->SetDataSource(nullptr);
}

void DataControl::SetDatabaseName(const QString& path)
{
    if (path != databaseName_) {
        databaseName_ = path;
        // The record set holds a reference to the connection and statements prepared on it, so it
        // must go before the connection does.
        recordset_.reset();
        db_.reset();
    }
}

void DataControl::SetRecordSource(const QString& table)
{
    // Nothing is reopened here; the new table is read only by the next Refresh.
    recordSource_ = table;
}

void DataControl::Refresh()
{
    std::unique_ptr<::Recordset> fresh;
    try {
        // The connection is opened once and reused by later refreshes; ReadWrite does not create a
        // missing file, so that case fails here.
        if (!db_)
            db_ = std::make_unique<SqliteDb>(databaseName_, SqliteDb::Mode::ReadWrite);
        // Built into a local so that a failure leaves the open record set untouched.
        fresh = std::make_unique<::Recordset>(*db_, recordSource_);
    } catch (const std::exception& error) {
        // With no record set to fall back on, the caller gets the failure.
        if (!recordset_)
            throw;
        // Another program holding the file longer than the busy timeout must
        // not leave the windows without records: the old set reads the same
        // file.
        qCWarning(lcStore).noquote() << "refresh of" << recordSource_ << "kept the open record set:" << error.what();
        // Keeps Refresh's promise that the first record becomes current; through the hooked
        // callback the controls show it.
        recordset_->MoveFirst();
        return;
    }
    recordset_ = std::move(fresh);
    // The lambdas capture this; they live inside recordset_, which this object owns, so they never
    // outlive it.
    recordset_->onCurrentChanged = [this] { ShowCurrent(); };
    recordset_->beforeUpdate = [this] { PushBound(); };
    recordset_->afterUpdate = [this] {
        for (BoundControl* control : bound_)
            control->MarkStored();
    };
    // The record set's constructor moved to the first record before any callback was set, so the
    // controls are shown once here.
    ShowCurrent();
}

::Recordset& DataControl::Recordset()
{
    if (!recordset_)
        throw DatabaseError("the record set is not open");
    return *recordset_;
}

SqliteDb& DataControl::Database()
{
    if (!db_)
        throw DatabaseError("the record set is not open");
    return *db_;
}

void DataControl::Attach(BoundControl* control)
{
    // A control attached twice is kept once, so it is not shown or pushed twice.
    if (std::find(bound_.begin(), bound_.end(), control) == bound_.end())
        bound_.push_back(control);
}

void DataControl::Detach(BoundControl* control)
{
    // Removes every copy of the pointer; a pointer never attached changes nothing.
    bound_.erase(std::remove(bound_.begin(), bound_.end(), control), bound_.end());
}

void DataControl::ShowCurrent()
{
    for (BoundControl* control : bound_)
        control->Show();
}

void DataControl::PushBound()
{
    for (BoundControl* control : bound_) {
        // Unbound controls and unchanged ones are skipped, so their fields are not written by
        // Update.
        if (!control->DataField().isEmpty() && control->Changed()) {
            recordset_->Fields(control->DataField()).SetValue(control->Contents());
            // Records what the control was loaded with, so that Update refuses to overwrite a
            // change another program made meanwhile; outside Edit this is ignored.
            recordset_->Expect(control->DataField(), control->Loaded());
        }
    }
}

void DataControl::TakeAsLoaded(const QString& field, const QVariant& value)
{
    for (BoundControl* control : bound_) {
        if (control->DataField() == field)
            control->TakeLoaded(value);
    }
}

bool DataControl::FindKeepingControls(const QString& criteria)
{
    ::Recordset& records = Recordset();
    // Mutes the current-record callback for the search and restores it on every way out, including
    // a throw from FindFirst. Without this, both moves would make the controls show the record and
    // lose their unsaved contents.
    struct Quiet {
        ::Recordset& records;
        std::function<void()> saved = std::exchange(records.onCurrentChanged, nullptr);
        ~Quiet() { records.onCurrentChanged = std::move(saved); }
    } quiet{records};
    records.MoveFirst();
    records.FindFirst(criteria);
    return !records.NoMatch();
}

QVariant DataControl::CurrentValue(const QString& field) const
{
    // Each case gives a null value instead of raising; HasCurrent may run a query to settle a
    // pending move.
    if (!recordset_ || !recordset_->HasCurrent() || !recordset_->HasField(field))
        return QVariant();
    return recordset_->FieldValue(field);
}
