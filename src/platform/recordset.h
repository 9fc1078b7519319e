#pragma once

#include "platform/sqlite_db.h"

#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    void Edit();
    // Stores the record begun by AddNew or Edit. After AddNew the record that
    // was current stays current and the new record is last.
    void Update();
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
    bool HasField(const QString& name) const;

    // Called when the current record changes (move, search, refresh, delete)
    // and before Update stores, so that bound controls can follow.
    std::function<void()> onCurrentChanged;
    std::function<void()> beforeUpdate;
    std::function<void()> afterUpdate;

private:
    enum class EditMode { None, Edit, AddNew };
    enum class Pending { None, First, Last };
    void SetCurrent(std::optional<qint64> rowid, Pending pending = Pending::None);
    void Resolve() const;
    void LoadCurrent() const;
    void RequireField(const QString& name) const;

    SqliteDb& db_;
    QString table_;
    QStringList columns_;
    mutable Pending pending_ = Pending::None;
    mutable std::optional<qint64> current_;
    bool noMatch_ = false;
    EditMode mode_ = EditMode::None;
    std::vector<QVariant> buffer_;
    std::vector<bool> touched_;
    mutable bool loaded_ = false;
    mutable std::vector<QVariant> row_;
    std::unique_ptr<SqliteStatement> firstStmt_, lastStmt_, rowStmt_;
    std::unique_ptr<SqliteStatement> findStmt_;
    QString findField_;
};
