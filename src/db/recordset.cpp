/*
 * A record set over one table reads the column list once and prepares statements for the first
 * rowid, the last rowid and a row by rowid. The current record is an optional rowid. MoveFirst and
 * MoveLast only mark a pending move, which Resolve turns into a rowid when it is first needed. A
 * row is read on demand into row_, and loaded_ says whether it is still valid. AddNew and Edit
 * collect values in buffer_, and touched_ marks which columns Update writes. Where Expect recorded
 * values, Update checks them against the file inside a transaction before writing.
 */
#include "db/recordset.h"

#include "db/transaction.h"

#include <algorithm>

namespace {

// Field = 'value', blanks allowed around the parts; the value holds no
// apostrophe.
bool ParseCriteria(const QString& criteria, QString* field, QString* value)
{
    const qsizetype n = criteria.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && criteria[i].isSpace())
            ++i;
    };
    skipBlanks();
    // A name is letters, digits and underscores; for example "  Date = 'x' " gives field "Date"
    // and value "x".
    const qsizetype nameStart = i;
    while (i < n && (criteria[i].isLetterOrNumber() || criteria[i] == '_'))
        ++i;
    // An empty name fails, as for "= 'x'".
    if (i == nameStart)
        return false;
    *field = criteria.mid(nameStart, i - nameStart);
    skipBlanks();
    if (i >= n || criteria[i] != '=')
        return false;
    ++i;
    skipBlanks();
    if (i >= n || criteria[i] != '\'')
        return false;
    // valueStart is the first character after the opening apostrophe; "Date = ''" gives an empty
    // value.
    const qsizetype valueStart = ++i;
    while (i < n && criteria[i] != '\'')
        ++i;
    // An unclosed value, as in "Date = 'x", fails.
    if (i >= n)
        return false;
    *value = criteria.mid(valueStart, i - valueStart);
    ++i;
    skipBlanks();
    // Anything after the closing apostrophe but blanks fails, so "Date = 'a'b" is refused.
    return i == n;
}

bool IsNothing(const QVariant& value)
{
    // A null value or an empty string; any other type, 0 included, counts as an entry.
    return value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}

// Null and the empty text both mean no entry.
bool SameEntry(const QVariant& a, const QVariant& b)
{
    // A null and "" count as the same entry; 0 and null do not.
    return (IsNothing(a) && IsNothing(b)) || a == b;
}

}  // namespace

RecordConflict::RecordConflict(Fields changed)
    : DatabaseError("changed by another program meanwhile"), fields(std::move(changed))
{
}

Recordset::Recordset(SqliteDb& db, const QString& table) : db_(db), table_(table)
{
    // The table name is bound, not pasted into the SQL; a table that does not exist yields no
    // rows.
    SqliteStatement info(db_, "SELECT name FROM pragma_table_info(?1)");
    info.Bind(1, table);
    while (info.Step())
        columns_ << info.Column(0).toString();
    if (columns_.isEmpty())
        throw DatabaseError(("no table \"" + table + "\" in the database").toStdString());

    const QString quoted = QuoteIdentifier(table_);
    QStringList list;
    for (const QString& column : columns_)
        list << QuoteIdentifier(column);
    // min and max always return one row, NULL on an empty table, which Resolve reads as no current
    // record.
    firstStmt_ = std::make_unique<SqliteStatement>(db_, "SELECT min(rowid) FROM " + quoted);
    lastStmt_ = std::make_unique<SqliteStatement>(db_, "SELECT max(rowid) FROM " + quoted);
    // Selected in the order of columns_, so column i of this statement is field i everywhere else.
    rowStmt_ = std::make_unique<SqliteStatement>(
        db_, "SELECT " + list.join(',') + " FROM " + quoted + " WHERE rowid = ?1");
    // No callback is set yet at this point, so nothing is told of this first move.
    MoveFirst();
}

bool Recordset::HasField(const QString& name) const
{
    return columns_.contains(name);
}

void Recordset::RequireField(const QString& name) const
{
    if (!HasField(name))
        throw DatabaseError(("no field \"" + name + "\" in \"" + table_ + "\"").toStdString());
}

bool Recordset::HasCurrent() const
{
    // May run a query to settle a pending move, which is why current_ and pending_ are mutable.
    Resolve();
    return current_.has_value();
}

void Recordset::SetCurrent(std::optional<qint64> rowid, Pending pending, std::vector<QVariant> row)
{
    current_ = rowid;
    pending_ = pending;
    // Any edit in progress is dropped by a move.
    mode_ = EditMode::None;
    // Without a row, row_ keeps its old contents but loaded_ is false, so the next read fetches
    // the record afresh.
    loaded_ = !row.empty();
    if (loaded_)
        row_ = std::move(row);
    if (onCurrentChanged)
        onCurrentChanged();
}

void Recordset::MoveFirst()
{
    // Resolved only when the record is needed: the usual MoveFirst just
    // before a FindFirst then costs no query.
    SetCurrent(std::nullopt, Pending::First);
}

void Recordset::MoveLast()
{
    SetCurrent(std::nullopt, Pending::Last);
}

void Recordset::Resolve() const
{
    if (pending_ == Pending::None)
        return;
    SqliteStatement& statement = pending_ == Pending::First ? *firstStmt_ : *lastStmt_;
    // Cleared before stepping, so the query runs once per pending move.
    pending_ = Pending::None;
    statement.Reset();
    // min and max return exactly one row, so this step's result needs no check.
    statement.Step();
    const QVariant id = statement.Column(0);
    // A statement left on a row holds a read lock that would block the
    // other windows' writes.
    statement.Reset();
    current_ = id.isNull() ? std::nullopt : std::optional<qint64>(id.toLongLong());
}

void Recordset::FindFirst(const QString& criteria)
{
    QString field;
    QString value;
    if (!ParseCriteria(criteria, &field, &value))
        throw DatabaseError(("criteria not understood: " + criteria).toStdString());
    RequireField(field);
    // The search statement is kept while the field stays the same: "Date = 'a'" then "Date = 'b'"
    // reuse it, while "Name = 'x'" builds a new one.
    if (!findStmt_ || findField_ != field) {
        // Records keep the order they were added in, which is rowid order; the
        // first match is the smallest rowid among the (normally one) matches.
        // The found record is read in the same statement: a second one would
        // cost the file's locking a second time, the larger part of a lookup.
        QStringList list;
        for (const QString& column : columns_)
            list << QuoteIdentifier(column);
        findStmt_ = std::make_unique<SqliteStatement>(
            db_, "SELECT rowid," + list.join(',') + " FROM " + QuoteIdentifier(table_) + " WHERE "
                     + QuoteIdentifier(field) + " = ?1 ORDER BY rowid LIMIT 1");
        findField_ = field;
    }
    findStmt_->Reset();
    // The value is bound as text.
    findStmt_->Bind(1, value);
    std::optional<qint64> found;
    std::vector<QVariant> row;
    if (findStmt_->Step()) {
        // Column 0 is the rowid, so field i is read from column i + 1.
        found = findStmt_->ColumnInt64(0);
        row.resize(columns_.size());
        for (int i = 0; i < columns_.size(); ++i)
            row[i] = findStmt_->Column(i + 1);
    }
    findStmt_->Reset();
    // With no match, the current record and any pending move stay as they were.
    noMatch_ = !found;
    if (found)
        SetCurrent(found, Pending::None, std::move(row));
}

void Recordset::AddNew()
{
    // A pending move is settled first, so the record current before AddNew stays current after
    // Update.
    Resolve();
    mode_ = EditMode::AddNew;
    // All columns start null and untouched; untouched columns are left out of the INSERT, so the
    // table's defaults fill them.
    buffer_.assign(columns_.size(), QVariant());
    touched_.assign(columns_.size(), false);
    expected_.assign(columns_.size(), std::nullopt);
}

void Recordset::AddCopy()
{
    AddNew();
    // When no row has been read yet, row_ is empty and the new record starts blank.
    if (row_.size() != buffer_.size())
        return;
    for (size_t i = 0; i < row_.size(); ++i) {
        buffer_[i] = row_[i];
        // Null values stay untouched, so those columns get the table's defaults.
        touched_[i] = !row_[i].isNull();
    }
}

void Recordset::Edit()
{
    Resolve();
    if (!current_)
        throw DatabaseError("no current record");
    // Read afresh: the row a search read along with it may since have been
    // changed or removed by another program.
    loaded_ = false;
    LoadCurrent();
    mode_ = EditMode::Edit;
    // The buffer starts from the stored values, so FieldValue shows them while editing.
    buffer_ = row_;
    touched_.assign(columns_.size(), false);
    expected_.assign(columns_.size(), std::nullopt);
}

void Recordset::Expect(const QString& field, const QVariant& read)
{
    RequireField(field);
    // Outside Edit the expectation is dropped; the field name is still checked.
    if (mode_ == EditMode::Edit)
        expected_[columns_.indexOf(field)] = read;
}

void Recordset::Update()
{
    if (mode_ == EditMode::None)
        throw DatabaseError("Update without AddNew or Edit");
    // A damaged file refuses the store before any control is pushed or anything is written.
    db_.RequireUndamaged();
    if (beforeUpdate)
        beforeUpdate();

    QStringList names;
    QVariantList values;
    // Only touched columns are written; with columns a, b, c and only b set, names is ["b"] and
    // values [b's value].
    for (int i = 0; i < columns_.size(); ++i) {
        if (touched_[i]) {
            names << QuoteIdentifier(columns_[i]);
            values << buffer_[i];
        }
    }
    if (mode_ == EditMode::AddNew) {
        QString sql = "INSERT INTO " + QuoteIdentifier(table_);
        // With nothing set, the new record takes every column's default.
        if (names.isEmpty()) {
            sql += " DEFAULT VALUES";
        } else {
            QStringList marks;
            for (int i = 1; i <= names.size(); ++i)
                marks << QString("?%1").arg(i);
            sql += " (" + names.join(',') + ") VALUES (" + marks.join(',') + ")";
        }
        SqliteStatement insert(db_, sql);
        for (int i = 0; i < values.size(); ++i)
            insert.Bind(i + 1, values[i]);
        insert.Step();
        // The rowid of the new record, for MoveLastModified.
        lastModified_ = sqlite3_last_insert_rowid(db_.Handle());
    } else if (std::any_of(expected_.cbegin(), expected_.cend(), [](const auto& e) { return e.has_value(); })) {
        UpdateExpected(names, values);
    } else if (!names.isEmpty() && !UpdateCurrent(names, values)) {
        throw RecordGone("the current record no longer exists");
    }
    if (mode_ == EditMode::Edit)
        lastModified_ = current_;
    // A throw before here leaves mode_ as it was, so the same edit can be tried again.
    mode_ = EditMode::None;
    // The next read fetches the stored row, defaults included.
    loaded_ = false;
    if (afterUpdate)
        afterUpdate();
}

void Recordset::UpdateExpected(const QStringList& names, const QVariantList& values)
{
    // The comparison and the write are one transaction, so no other program
    // can slip a change in between.
    Transaction transaction(db_);
    try {
        rowStmt_->Reset();
        rowStmt_->Bind(1, *current_);
        // The record was deleted meanwhile.
        if (!rowStmt_->Step()) {
            rowStmt_->Reset();
            throw RecordGone("the current record no longer exists");
        }
        RecordConflict::Fields changed;
        for (int i = 0; i < columns_.size(); ++i) {
            if (!expected_[i])
                continue;
            const QVariant now = rowStmt_->Column(i);
            // A field counts as changed only if the file holds neither the value read nor the new
            // one. Read "a", new "b": the file holding "c" is a conflict reported with "c", while
            // the file holding "b" is not.
            if (!SameEntry(now, *expected_[i]) && !SameEntry(now, buffer_[i]))
                changed.emplace_back(columns_[i], now);
        }
        rowStmt_->Reset();
        // Reset first, so the row is let go before the throw.
        if (!changed.empty())
            throw RecordConflict(std::move(changed));
        // Even with nothing to write, the check has run and the transaction commits.
        if (!names.isEmpty())
            UpdateCurrent(names, values);
        transaction.Commit();
    } catch (...) {
        // The statement lets go of the row before the rollback.
        rowStmt_->Reset();
        throw;
    }
}

bool Recordset::UpdateCurrent(const QStringList& names, const QVariantList& values)
{
    QStringList sets;
    for (int i = 0; i < names.size(); ++i)
        sets << names[i] + QString(" = ?%1").arg(i + 1);
    SqliteStatement update(db_, "UPDATE " + QuoteIdentifier(table_) + " SET " + sets.join(',')
                                    + QString(" WHERE rowid = ?%1").arg(names.size() + 1));
    for (int i = 0; i < values.size(); ++i)
        update.Bind(i + 1, values[i]);
    update.Bind(int(values.size()) + 1, *current_);
    update.Step();
    // sqlite3_changes counts the rows changed by the connection's latest statement; 0 means no row
    // had that rowid.
    return sqlite3_changes(db_.Handle()) > 0;
}

void Recordset::MoveLastModified()
{
    if (!lastModified_)
        throw DatabaseError("no record was stored");
    SetCurrent(lastModified_);
}

void Recordset::Delete()
{
    Resolve();
    if (!current_)
        throw DatabaseError("no current record");
    db_.RequireUndamaged();
    SqliteStatement remove(db_, "DELETE FROM " + QuoteIdentifier(table_) + " WHERE rowid = ?1");
    remove.Bind(1, *current_);
    remove.Step();
    // Afterwards there is no current record until the next move or search.
    SetCurrent(std::nullopt);
}

void Recordset::LoadCurrent() const
{
    // Callers must have a current rowid here; a row still valid is not read again.
    if (loaded_)
        return;
    rowStmt_->Reset();
    rowStmt_->Bind(1, *current_);
    if (!rowStmt_->Step()) {
        rowStmt_->Reset();
        throw RecordGone("the current record no longer exists");
    }
    row_.resize(columns_.size());
    for (int i = 0; i < columns_.size(); ++i)
        row_[i] = rowStmt_->Column(i);
    rowStmt_->Reset();
    loaded_ = true;
}

QVariant Recordset::FieldValue(const QString& name) const
{
    RequireField(name);
    const auto index = columns_.indexOf(name);
    // During AddNew or Edit the buffer answers, for untouched fields too.
    if (mode_ != EditMode::None)
        return buffer_[index];
    Resolve();
    if (!current_)
        throw DatabaseError("no current record");
    LoadCurrent();
    return row_[index];
}

QVariant Recordset::FieldRef::Value() const
{
    return rs_.FieldValue(name_);
}

void Recordset::FieldRef::SetValue(const QVariant& value)
{
    rs_.RequireField(name_);
    if (rs_.mode_ == EditMode::None)
        throw DatabaseError("field set without AddNew or Edit");
    const auto index = rs_.columns_.indexOf(name_);
    rs_.buffer_[index] = value;
    // Marked touched even when the value equals the old one, so Update writes it.
    rs_.touched_[index] = true;
}
