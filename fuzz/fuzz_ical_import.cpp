// Imports each input as an iCalendar file into a planner file, the way
// `quorvale --import-ics FILE` does, and stops the run (a crash for libFuzzer)
// when the planner file ends up in a state no import may leave it in:
// - a refused file left it changed;
// - a command line was written, changed or removed;
// - the same file imported a second time changed it again.
//
// Every input starts from the same planner file, copied afresh, in a folder
// of this process's own; the computer's zone is Europe/Berlin and today is
// 1 March 2026, so that an input imports the same way at every run.
#include "db/sqlite_db.h"
#include "exchange/exchange_commands.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Place {
    std::unique_ptr<QTemporaryDir> dir;
    QString ics;
    QString planner;
    QByteArray pristine;  // the planner file every input starts from
};

Place* place = nullptr;
const QDate kToday(2026, 3, 1);
const QString kOwnProgram = QStringLiteral("backup --all");

void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        __sanitizer_report_error_summary(qPrintable(message));
        std::abort();
    }
}

// Said where the sanitizers report, which stays open when libFuzzer closes
// stderr (-close_fd_mask=2) to quiet the import's own report lines.
[[noreturn]] void Fail(const char* what)
{
    __sanitizer_report_error_summary(what);
    std::abort();
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail("cannot write to the temporary folder");
}

// Every command line that is not null, Program0 included, in record order.
QStringList CommandLines(const QString& path)
{
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    QStringList columns{QuoteIdentifier(kProgramZeroField)};
    for (const HourSlot& slot : kHourSlots)
        columns << QuoteIdentifier(slot.programField);
    SqliteStatement query(db, "SELECT " + columns.join(", ") + " FROM planner ORDER BY rowid");
    QStringList found;
    while (query.Step()) {
        for (int i = 0; i < query.ColumnCount(); ++i) {
            if (const QVariant value = query.Column(i); !value.isNull())
                found << QStringLiteral("%1 %2").arg(i).arg(value.toString());
        }
    }
    return found;
}

int Import()
{
    // Budgets that the sanitizers' slower code meets well inside the run's
    // time limit per input; past them the file is refused as any other.
    ImportLimits limits;
    limits.notes = 5000;
    limits.milliseconds = 1000;
    return RunImportCommand(place->ics, place->planner, kToday, 6720, 5625, limits);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "Europe/Berlin", 1);
    qInstallMessageHandler(Quiet);
    place = new Place;
    // Memory rather than disk where there is some: SQLite syncs at every commit.
    const QString shm = QStringLiteral("/dev/shm");
    place->dir = std::make_unique<QTemporaryDir>(QFileInfo(shm).isWritable() ? shm + "/fuzz_ical_import-XXXXXX"
                                                                             : QString());
    if (!place->dir->isValid())
        Fail("cannot make a temporary folder");
    place->ics = place->dir->filePath("input.ics");
    place->planner = place->dir->filePath("config.dat");
    if (!PreparePlannerDatabase(place->planner, 6720, 5625).ok)
        Fail("cannot make the planner file");
    {
        // A note and a command line of the user's own in an hour that many
        // inputs will land in.
        SqliteDb db(place->planner, SqliteDb::Mode::ReadWrite);
        const HourSlot& hour = HourSlotAt(9);
        SqliteStatement insert(db, QStringLiteral("INSERT INTO planner (\"Date\", %1, %2) VALUES (?1, ?2, ?3)")
                                       .arg(QuoteIdentifier(hour.textField), QuoteIdentifier(hour.programField)));
        insert.Bind(1, DateText(QDate(2026, 3, 10)));
        insert.Bind(2, QStringLiteral("Own note"));
        insert.Bind(3, kOwnProgram);
        insert.Step();
    }
    place->pristine = Contents(place->planner);
    // The folder goes at the run's normal end; a crash leaves it for a look.
    std::atexit([] {
        delete place;
        place = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Write(place->ics, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const char* left : {"-journal", "-wal", "-shm"})
        QFile::remove(place->planner + left);
    Write(place->planner, place->pristine);
    const QStringList programs = CommandLines(place->planner);

    if (Import() != 0) {
        if (Contents(place->planner) != place->pristine)
            Fail("a refused file changed the planner file");
        return 0;
    }
    if (CommandLines(place->planner) != programs)
        Fail("an import touched a command line");
    const QByteArray once = Contents(place->planner);
    if (Import() != 0)
        Fail("a file imported once was refused the second time");
    if (Contents(place->planner) != once)
        Fail("importing the same file twice changed the planner file again");
    return 0;
}
