#include "store/planner_database.h"

#include "platform/sqlite_db.h"
#include "store/hour_slot.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Column = std::pair<QString, const char*>;  // name, declared kind

std::vector<Column> PlannerColumns()
{
    std::vector<Column> columns{{"Date", "TEXT"}};
    for (const HourSlot& slot : kHourSlots)
        columns.emplace_back(slot.textField, "TEXT");
    columns.emplace_back(kProgramZeroField, "TEXT");
    for (const HourSlot& slot : kHourSlots)
        columns.emplace_back(slot.programField, "TEXT");
    for (const HourSlot& slot : kHourSlots)
        columns.emplace_back(slot.alarmField, "BOOLEAN");
    return columns;
}

const std::vector<Column>& RegColumns()
{
    static const std::vector<Column> columns{{"Width", "REAL"}, {"Height", "REAL"}};
    return columns;
}

QStringList ExistingColumns(const SqliteDb& db, const QString& table)
{
    SqliteStatement info(db, "SELECT name FROM pragma_table_info(?1)");
    info.Bind(1, table);
    QStringList names;
    while (info.Step())
        names << info.Column(0).toString();
    return names;
}

// Creates the table or adds the columns it lacks; true when anything changed.
bool CompleteTable(SqliteDb& db, const QString& table, const std::vector<Column>& columns)
{
    const QStringList existing = ExistingColumns(db, table);
    if (existing.isEmpty()) {
        QStringList definitions;
        for (const auto& [name, kind] : columns)
            definitions << QuoteIdentifier(name) + ' ' + kind;
        SqliteStatement(db, "CREATE TABLE " + QuoteIdentifier(table) + " (" + definitions.join(", ") + ")").Step();
        return true;
    }
    bool changed = false;
    for (const auto& [name, kind] : columns) {
        if (!existing.contains(name)) {
            SqliteStatement(db, "ALTER TABLE " + QuoteIdentifier(table) + " ADD COLUMN " + QuoteIdentifier(name) + ' ' + kind).Step();
            changed = true;
        }
    }
    return changed;
}

bool CompleteSchema(SqliteDb& db, float designWidth, float designHeight)
{
    bool changed = CompleteTable(db, "planner", PlannerColumns());
    changed = CompleteTable(db, "reg", RegColumns()) || changed;

    SqliteStatement index(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'planner' AND name = 'Date'");
    index.Step();
    if (index.ColumnInt64(0) == 0) {
        db.Exec("CREATE INDEX \"Date\" ON \"planner\" (\"Date\")");
        changed = true;
    }

    SqliteStatement count(db, "SELECT count(*) FROM \"reg\"");
    count.Step();
    if (count.ColumnInt64(0) == 0) {
        SqliteStatement insert(db, "INSERT INTO \"reg\" (\"Width\", \"Height\") VALUES (?1, ?2)");
        insert.Bind(1, designWidth);
        insert.Bind(2, designHeight);
        insert.Step();
        changed = true;
    }
    return changed;
}

// Columns of "planner" that hold text but whose declared type would make
// SQLite turn it into something else ("007" into 7), or keep another
// program's numbers and blobs that a text search never finds.
QStringList ColumnsNotKeepingText(const SqliteDb& db)
{
    std::vector<QString> textColumns;
    for (const auto& [name, kind] : PlannerColumns()) {
        if (QByteArray(kind) == "TEXT")
            textColumns.push_back(name);
    }
    SqliteStatement info(db, "SELECT name, type FROM pragma_table_info('planner')");
    QStringList wrong;
    while (info.Step()) {
        const QString name = info.Column(0).toString();
        const QString type = info.Column(1).toString().toUpper();
        // SQLite's affinity rules: a type naming INT is numeric even when it
        // also says CHAR or TEXT.
        const bool text = !type.contains("INT")
            && (type.contains("CHAR") || type.contains("CLOB") || type.contains("TEXT"));
        if (!text && std::find(textColumns.begin(), textColumns.end(), name) != textColumns.end())
            wrong << QStringLiteral("\"%1\" (%2)").arg(name, type.isEmpty() ? QStringLiteral("no type") : type);
    }
    return wrong;
}

OpenResult Failure(const QString& path, const QString& reason)
{
    OpenResult result;
    result.message = QStringLiteral("Quorvale cannot use the database file \"%1\": %2.")
                         .arg(QDir::toNativeSeparators(path), reason);
    return result;
}

}  // namespace

QString DatabasePathIn(const QString& directory)
{
    return QDir(directory).filePath("config.dat");
}

OpenResult PreparePlannerDatabase(const QString& path, float designWidth, float designHeight)
{
    const QFileInfo info(path);
    const bool exists = info.exists();
    if (exists && !info.isFile())
        return Failure(path, "it is not a file");

    try {
        SqliteDb db(path, exists ? SqliteDb::Mode::ReadWrite : SqliteDb::Mode::ReadWriteCreate);
        if (sqlite3_db_readonly(db.Handle(), "main") == 1)
            return Failure(path, "it cannot be opened for writing");
        // Reading the schema first tells a foreign or damaged file before
        // anything is written to it.
        db.Exec("SELECT count(*) FROM sqlite_master");
        const QStringList wrongColumns = ColumnsNotKeepingText(db);
        if (!wrongColumns.isEmpty()) {
            const bool one = wrongColumns.size() == 1;
            return Failure(path, QStringLiteral("the \"planner\" %1 %2 %3 not keep text as it was typed")
                                     .arg(one ? "column" : "columns", wrongColumns.join(", "), one ? "does" : "do"));
        }
        db.Exec("BEGIN IMMEDIATE");
        try {
            // A write that is rolled back proves the file and its directory
            // take writes (the journal lives beside the file).
            SqliteStatement version(db, "PRAGMA user_version");
            version.Step();
            const QByteArray probe = "PRAGMA user_version = " + QByteArray::number(version.ColumnInt64(0));
            db.Exec(probe.constData());
            const bool changed = CompleteSchema(db, designWidth, designHeight);
            db.Exec(changed ? "COMMIT" : "ROLLBACK");
        } catch (...) {
            sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        OpenResult result;
        result.ok = true;
        result.created = !exists;
        return result;
    } catch (const RecordsetError& error) {
        return Failure(path, QString::fromStdString(error.what()));
    }
}

qint64 DeleteEmptyDays(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    QStringList alarmFields;
    for (const HourSlot& slot : kHourSlots)
        alarmFields << slot.alarmField;
    QStringList empty;
    for (const QString& column : ExistingColumns(db, "planner")) {
        if (column == "Date")
            continue;
        // A flag ticked and cleared again holds 0, which is no alarm.
        empty << (alarmFields.contains(column) ? "coalesce(" + QuoteIdentifier(column) + ", 0) IN (0, '')"
                                               : "coalesce(" + QuoteIdentifier(column) + ", '') = ''");
    }
    if (empty.isEmpty())
        return 0;
    db.RequireUndamaged();
    // One statement is one transaction: all such days go, or none.
    SqliteStatement remove(db, "DELETE FROM \"planner\" WHERE " + empty.join(" AND "));
    remove.Step();
    return sqlite3_changes64(db.Handle());
}
