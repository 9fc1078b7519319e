#include "store/planner_database.h"

#include "db/file_damage.h"
#include "db/logging.h"
#include "db/quick_check.h"
#include "db/sqlite_db.h"
#include "db/transaction.h"
#include "store/day_record.h"
#include "store/hour_slot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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

// What an existing file lacks, found without writing to it.
struct SchemaGaps {
    QStringList statements;  // in the order they must run
    bool regRecord = false;
    bool Any() const { return !statements.isEmpty() || regRecord; }
};

void FindTableGaps(const SqliteDb& db, const QString& table, const std::vector<Column>& columns, QStringList& statements)
{
    const QStringList existing = ExistingColumns(db, table);
    if (existing.isEmpty()) {
        QStringList definitions;
        for (const auto& [name, kind] : columns)
            definitions << QuoteIdentifier(name) + ' ' + kind;
        statements << "CREATE TABLE " + QuoteIdentifier(table) + " (" + definitions.join(", ") + ")";
        return;
    }
    for (const auto& [name, kind] : columns) {
        if (!existing.contains(name))
            statements << "ALTER TABLE " + QuoteIdentifier(table) + " ADD COLUMN " + QuoteIdentifier(name) + ' ' + kind;
    }
}

SchemaGaps FindSchemaGaps(const SqliteDb& db)
{
    SchemaGaps gaps;
    const bool regExists = !ExistingColumns(db, "reg").isEmpty();
    FindTableGaps(db, "planner", PlannerColumns(), gaps.statements);
    FindTableGaps(db, "reg", RegColumns(), gaps.statements);

    SqliteStatement index(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'planner' AND name = 'Date'");
    index.Step();
    if (index.ColumnInt64(0) == 0)
        gaps.statements << "CREATE INDEX \"Date\" ON \"planner\" (\"Date\")";

    if (regExists) {
        SqliteStatement count(db, "SELECT count(*) FROM \"reg\"");
        count.Step();
        gaps.regRecord = count.ColumnInt64(0) == 0;
    } else {
        gaps.regRecord = true;
    }
    return gaps;
}

void FillSchemaGaps(SqliteDb& db, const SchemaGaps& gaps, float designWidth, float designHeight)
{
    for (const QString& statement : gaps.statements)
        SqliteStatement(db, statement).Step();
    if (gaps.regRecord) {
        SqliteStatement insert(db, "INSERT INTO \"reg\" (\"Width\", \"Height\") VALUES (?1, ?2)");
        insert.Bind(1, designWidth);
        insert.Bind(2, designHeight);
        insert.Step();
    }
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

// The record sets step through "planner" and "reg" by rowid, which a
// WITHOUT ROWID table does not have.
QStringList TablesWithoutRowid(const SqliteDb& db)
{
    SqliteStatement list(db, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND wr = 1"
                             " AND name COLLATE NOCASE IN ('planner', 'reg') ORDER BY name COLLATE NOCASE");
    QStringList tables;
    while (list.Step())
        tables << '"' + list.Column(0).toString() + '"';
    return tables;
}

// Why the tables the file holds cannot be used as they are; empty when they can.
QString SchemaRefusal(const SqliteDb& db)
{
    const QStringList withoutRowid = TablesWithoutRowid(db);
    if (!withoutRowid.isEmpty()) {
        const bool one = withoutRowid.size() == 1;
        return QStringLiteral("the %1 %2 WITHOUT ROWID, and Quorvale finds its records by rowid")
            .arg(withoutRowid.join(" and "), one ? "table is" : "tables are");
    }
    const QStringList wrongColumns = ColumnsNotKeepingText(db);
    if (!wrongColumns.isEmpty()) {
        const bool one = wrongColumns.size() == 1;
        return QStringLiteral("the \"planner\" %1 %2 %3 not keep text as it was typed")
            .arg(one ? "column" : "columns", wrongColumns.join(", "), one ? "does" : "do");
    }
    return QString();
}

// The condition that picks the empty days, for a read-only count and for the
// deletion alike; empty when "planner" has no field but "Date".
QString EmptyDayCondition(const SqliteDb& db)
{
    return EmptyDayCondition(ExistingColumns(db, kPlannerTable));
}

qint64 CountEmptyDays(const SqliteDb& db, const QString& condition)
{
    SqliteStatement count(db, "SELECT count(*) FROM \"planner\" WHERE " + condition);
    count.Step();
    return count.ColumnInt64(0);
}

qint64 RemoveEmptyDays(SqliteDb& db, const QString& condition)
{
    db.RequireUndamaged();
    // One statement is one transaction: all such days go, or none.
    SqliteStatement remove(db, "DELETE FROM \"planner\" WHERE " + condition);
    remove.Step();
    return sqlite3_changes64(db.Handle());
}

// The damage message once the file was found damaged, by the quick check run
// now or by an earlier read; empty when it may be written.
QString DamageBeforeWriting(const SqliteDb& db)
{
    QuickCheckNow(db);
    return FileDamage::Instance().Message(db.FileName());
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

QString CurrentDatabasePath()
{
#ifdef Q_OS_UNIX
    // The system keeps a directory's name as bytes; one that is not text in
    // the file-name encoding ("cal\xff") comes back from QString as another
    // directory. The current directory itself still is the right one.
    if (char* name = ::getcwd(nullptr, 0)) {
        const QByteArray directory(name);
        std::free(name);
        const QString text = QFile::decodeName(directory);
        return QFile::encodeName(text) == directory ? DatabasePathIn(text) : QStringLiteral("config.dat");
    }
#endif
    return DatabasePathIn(QDir::currentPath());
}

namespace {

// What start-up finds in an existing file before writing anything to it.
struct Survey {
    SchemaGaps gaps;
    QString emptyDay;  // the condition for empty days; empty when not swept
    qint64 emptyDays = 0;
};

Survey SurveyFile(const SqliteDb& db, const QString& path, bool sweep)
{
    Survey survey;
    survey.gaps = FindSchemaGaps(db);
    survey.emptyDay = sweep ? EmptyDayCondition(db) : QString();
    if (survey.emptyDay.isEmpty())
        return survey;
    try {
        survey.emptyDays = CountEmptyDays(db, survey.emptyDay);
    } catch (const DatabaseError& error) {
        qCWarning(lcStore).noquote() << "counting the empty days of" << path << "failed:" << error.what();
    }
    return survey;
}

// A write that is rolled back proves the file and its directory take writes
// (the journal lives beside the file); the gaps are filled in the same
// transaction, which is then kept.
void ProveWritableAndFill(SqliteDb& db, const SchemaGaps& gaps, float designWidth, float designHeight)
{
    Transaction probe(db);
    SqliteStatement version(db, "PRAGMA user_version");
    version.Step();
    const QByteArray rewrite = "PRAGMA user_version = " + QByteArray::number(version.ColumnInt64(0));
    db.Exec(rewrite.constData());
    FillSchemaGaps(db, gaps, designWidth, designHeight);
    if (gaps.Any())
        probe.Commit();
    else
        probe.Rollback();
}

qint64 SweepEmptyDays(SqliteDb& db, const QString& path, const QString& condition)
{
    try {
        return RemoveEmptyDays(db, condition);
    } catch (const DatabaseError& error) {
        qCWarning(lcStore).noquote() << "deleting the empty days of" << path << "failed:" << error.what();
        return 0;
    }
}

OpenResult Open(const QString& path, float designWidth, float designHeight, bool sweep)
{
    const QFileInfo info(path);
    const bool exists = info.exists();
    if (exists && !info.isFile())
        return Failure(path, "it is not a file");
    if (exists) {
        const QString unfinished = RollBackUnfinishedChange(path);
        if (!unfinished.isEmpty()) {
            OpenResult result;
            result.message = unfinished;
            return result;
        }
    }

    try {
        SqliteDb db(path, exists ? SqliteDb::Mode::ReadWrite : SqliteDb::Mode::ReadWriteCreate);
        if (sqlite3_db_readonly(db.Handle(), "main") == 1)
            return Failure(path, "it cannot be opened for writing");
        // Everything that could refuse the file, or call for a write to it,
        // is read before anything is written: a foreign or damaged file must
        // stay as it was.
        db.Exec("SELECT count(*) FROM sqlite_master");
        const QString refusal = SchemaRefusal(db);
        if (!refusal.isEmpty())
            return Failure(path, refusal);
        const Survey survey = SurveyFile(db, path, sweep);

        OpenResult result;
        result.created = !exists;
        result.checked = !exists;
        // Only a file about to be written is checked here; any other waits
        // for the check that runs once the window is up.
        if (exists && (survey.gaps.Any() || survey.emptyDays > 0)) {
            const QString damage = DamageBeforeWriting(db);
            if (!damage.isEmpty()) {
                result.message = damage + '.';
                return result;
            }
            result.checked = true;
        }
        ProveWritableAndFill(db, survey.gaps, designWidth, designHeight);
        if (survey.emptyDays > 0)
            result.emptyDaysDeleted = SweepEmptyDays(db, path, survey.emptyDay);
        result.ok = true;
        return result;
    } catch (const DatabaseError& error) {
        return Failure(path, QString::fromStdString(error.what()));
    }
}

}  // namespace

OpenResult PreparePlannerDatabase(const QString& path, float designWidth, float designHeight)
{
    return Open(path, designWidth, designHeight, false);
}

OpenResult OpenPlannerAtStartUp(const QString& path, float designWidth, float designHeight)
{
    return Open(path, designWidth, designHeight, true);
}

namespace {

// A journal beside the file, under any of its names: a change under way in
// another program, or one cut short.
bool HasJournal(const QString& path)
{
    const QStringList files = DatabaseFiles(path);
    return std::any_of(files.begin(), files.end(), [](const QString& file) {
        return file.endsWith(QLatin1String("-journal")) && QFileInfo(file).size() > 0;
    });
}

// Why a change cut short is still in the journal, and what the user can do.
QString CannotRollBack(const SqliteDb& db, int rc)
{
    const int why = sqlite3_system_errno(db.Handle());
    if ((rc & 0xff) == SQLITE_READONLY || why == EACCES || why == EPERM || why == EROFS)
        return Failure(db.Path(), "a change to it was cut short and must be rolled back first, which needs leave "
                                  "to write to the file and to its folder. Make both writable for you, then try "
                                  "again")
            .message;
    return Failure(db.Path(), "a change to it was cut short and cannot be rolled back: " + db.LastError()).message;
}

}  // namespace

QString RollBackUnfinishedChange(const QString& path)
{
    if (!QFileInfo(path).isFile() || !HasJournal(path))
        return {};
    SqliteDb db;
    try {
        db = SqliteDb(path, SqliteDb::Mode::ReadWrite);
    } catch (const DatabaseError& error) {
        // The open that follows names the reason.
        qCInfo(lcStore).noquote() << "cannot open" << path << "to roll back its journal:" << error.what();
        return {};
    }
    // The first read takes the file's shared lock, and with it SQLite plays
    // a journal that no writer holds back into the file and deletes it. A
    // connection that may not write the file (opened read-only) or whose
    // folder keeps the journal fails here, and every read-only open after it.
    const int rc = sqlite3_exec(db.Handle(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const int primary = rc & 0xff;
    if (primary == SQLITE_READONLY || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        const QString message = CannotRollBack(db, rc);
        qCWarning(lcStore).noquote() << "cannot roll back the unfinished change of" << path << ":" << db.LastError();
        return message;
    }
    // A writer under way (busy) or a damaged file: the steps after it say so.
    if (rc != SQLITE_OK)
        qCInfo(lcStore).noquote() << "the journal of" << path << "was left:" << db.LastError();
    return {};
}

WriteJudgement JudgeBeforeWriting(const QString& path)
{
    WriteJudgement judgement;
    const QFileInfo info(path);
    if (!info.exists()) {
        judgement.ok = true;
        return judgement;
    }
    if (!info.isFile()) {
        judgement.message = Failure(path, "it is not a file").message;
        return judgement;
    }
    const QString unfinished = RollBackUnfinishedChange(path);
    if (!unfinished.isEmpty()) {
        judgement.message = unfinished;
        return judgement;
    }
    try {
        const SqliteDb db(path, SqliteDb::Mode::ReadOnly);
        const bool knownBefore = !FileDamage::Instance().Message(db.FileName()).isEmpty();
        const QString damage = DamageBeforeWriting(db);
        if (!damage.isEmpty()) {
            judgement.message = damage + '.';
            judgement.announced = !knownBefore;
            return judgement;
        }
    } catch (const DatabaseError& error) {
        judgement.message = Failure(path, QString::fromStdString(error.what())).message;
        return judgement;
    }
    judgement.ok = true;
    return judgement;
}

qint64 DeleteEmptyDays(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    const QString condition = EmptyDayCondition(db);
    if (condition.isEmpty() || CountEmptyDays(db, condition) == 0)
        return 0;
    const QString damage = DamageBeforeWriting(db);
    if (!damage.isEmpty())
        throw DatabaseError(damage.toStdString());
    return RemoveEmptyDays(db, condition);
}
