// Exports and imports a hundred years of notes, one a day, through real
// planner files; prints each time in ms.
#include "db/sqlite_db.h"
#include "exchange/icalendar_export.h"
#include "exchange/icalendar_import.h"
#include "store/day_key.h"
#include "store/planner_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kDays = 36500;
    QTemporaryDir dir;
    const QString source = dir.filePath("source.dat");
    const QString target = dir.filePath("target.dat");
    for (const QString& path : {source, target}) {
        if (!PreparePlannerDatabase(path, 6720, 5625).ok)
            return 1;
    }
    {
        SqliteDb db(source, SqliteDb::Mode::ReadWrite);
        db.Exec("BEGIN");
        SqliteStatement insert(db, "INSERT INTO planner (\"Date\", \"a9\", \"10\") VALUES (?1, ?2, ?3)");
        const QDate first(1950, 1, 1);
        for (int i = 0; i < kDays; ++i) {
            insert.Reset();
            insert.Bind(1, DateText(first.addDays(i)));
            insert.Bind(2, QStringLiteral("Meeting %1\r\nRoom 4").arg(i));
            insert.Bind(3, i % 7 == 0 ? QVariant(1) : QVariant());
            insert.Step();
        }
        db.Exec("COMMIT");
    }
    const QString ics = dir.filePath("notes.ics");

    QElapsedTimer timer;
    timer.start();
    const ExportOutcome exported = ExportPlannerFile(source, ics, QDateTime::currentDateTimeUtc(), "Europe/Berlin");
    const double exportMs = timer.nsecsElapsed() / 1e6;
    if (!exported.ok || exported.notes != kDays) {
        std::fprintf(stderr, "%s\n", qPrintable(exported.message));
        return 1;
    }

    timer.restart();
    const ImportPlan plan =
        ReadICalendarFile(ics, DefaultExpansionRange(QDate::currentDate()), QTimeZone("Europe/Berlin"));
    const MergeOutcome merged = plan.ok ? MergeIntoPlanner(target, plan, true) : MergeOutcome{};
    const double importMs = timer.nsecsElapsed() / 1e6;
    if (!merged.ok || merged.added.size() != size_t(kDays)) {
        std::fprintf(stderr, "%s%s\n", qPrintable(plan.error), qPrintable(merged.error));
        return 1;
    }
    std::printf("ics_export_%d: %.1f ms\n", kDays, exportMs);
    std::printf("ics_import_%d: %.1f ms\n", kDays, importMs);
    return 0;
}
