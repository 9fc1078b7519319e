#pragma once

#include "db/sqlite_db.h"

#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The current record was deleted through another connection.
class RecordGone : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// Update found fields changed through another connection since they were
// read; nothing was stored.
class RecordConflict : public DatabaseError {
public:
    // Each field with the value it holds in the file now.
    using Fields = std::vector<std::pair<QString, QVariant>>;
    explicit RecordConflict(Fields fields);
    Fields fields;
};

// A record set over one table of an open database, in the order the records
// were added. Navigation is by position in that order; there is at most one
// current record, and none after Delete until the next move or search.
class Recordset {
public:
    Recordset(SqliteDb& db, const QString& table);

    void MoveFirst();
    void MoveLast();
    // Takes only the form "Field = 'value'" (as "Date = 'key'"); anything
    // else raises. The value is bound, never pasted into SQL.
    void FindFirst(const QString& criteria);
    bool NoMatch() const { return noMatch_; }
    bool HasCurrent() const;

    void AddNew();
    // AddNew, starting from the values last read from the current record:
    // stores again a record that another connection has deleted.
    void AddCopy();
    void Edit();
    // After Edit: the field is stored by Update only while the file still
    // holds `read` there (or already holds the new value); otherwise Update
    // raises RecordConflict and stores nothing.
    void Expect(const QString& field, const QVariant& read);
    // Stores the record begun by AddNew or Edit. After AddNew the record that
    // was current stays current and the new record is last. Raises RecordGone
    // when the record edited no longer exists.
    void Update();
    // The record last stored by Update becomes current.
    void MoveLastModified();
    void Delete();

    class FieldRef {
    public:
        QVariant Value() const;
        void SetValue(const QVariant& value);
    private:
        friend class Recordset;
        FieldRef(Recordset& rs, QString name) : rs_(rs), name_(std::move(name)) {}
        Recordset& rs_;
        QString name_;
    };
    FieldRef Fields(const QString& name) { return FieldRef(*this, name); }
    QVariant FieldValue(const QString& name) const;

    const QStringList& FieldNames() const { return columns_; }
    // The connection the record set reads through.
    SqliteDb& Database() const { return db_; }
    bool HasField(const QString& name) const;

    // Called when the current record changes (move, search, refresh, delete)
    // and before Update stores, so that bound controls can follow.
    std::function<void()> onCurrentChanged;
    std::function<void()> beforeUpdate;
    std::function<void()> afterUpdate;

private:
    enum class EditMode { None, Edit, AddNew };
    enum class Pending { None, First, Last };
    // row: the record's fields when they were read along with it.
    void SetCurrent(std::optional<qint64> rowid, Pending pending = Pending::None, std::vector<QVariant> row = {});
    void Resolve() const;
    void LoadCurrent() const;
    void RequireField(const QString& name) const;
    void UpdateExpected(const QStringList& names, const QVariantList& values);
    // Sets the quoted fields of the current record; false when it no longer exists.
    bool UpdateCurrent(const QStringList& names, const QVariantList& values);

    SqliteDb& db_;
    QString table_;
    QStringList columns_;
    mutable Pending pending_ = Pending::None;
    mutable std::optional<qint64> current_;
    bool noMatch_ = false;
    EditMode mode_ = EditMode::None;
    std::vector<QVariant> buffer_;
    std::vector<bool> touched_;
    std::vector<std::optional<QVariant>> expected_;
    std::optional<qint64> lastModified_;
    mutable bool loaded_ = false;
    mutable std::vector<QVariant> row_;
    std::unique_ptr<SqliteStatement> firstStmt_, lastStmt_, rowStmt_;
    std::unique_ptr<SqliteStatement> findStmt_;
    QString findField_;
};
