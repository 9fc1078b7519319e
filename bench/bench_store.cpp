// One month's marks at 0, 10,000 and 1,000,000 day records: as the month
// view reads them (one read of the index through the day store), side by side
// with 31 searches through the record set (indexed) as it read them before,
// and with SQLite told not to use the index;
// then the start-up clean-up of empty days on the same files, once with many
// to delete and once, as at most start-ups, with none.
#include "db/data_control.h"
#include "store/day_key.h"
#include "store/planner_database.h"
#include "store/day_record.h"
#include "store/day_store.h"

#include "planner_fill.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtAlgorithms>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double MonthIndexed(Recordset& rs, int rounds, int* found)
{
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        *found = 0;
        for (int day = 1; day <= 31; ++day) {
            rs.MoveFirst();
            rs.FindFirst(DayCriteria(DayKey(1996, 3, day)));
            if (!rs.NoMatch())
                ++*found;
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

double MonthOneRead(SqliteDb& db, int rounds, int* found)
{
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round)
        *found = qPopulationCount(DaysWithRecords(db, 1996, 3, 31));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

double MonthUnindexed(const QString& path, int rounds)
{
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    SqliteStatement find(db, "SELECT rowid FROM planner NOT INDEXED WHERE \"Date\" = ?1");
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (int day = 1; day <= 31; ++day) {
            find.Reset();
            find.Bind(1, DayKey(1996, 3, day));
            while (find.Step()) {
            }
        }
    }
    find.Reset();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    for (const int records : {0, 10'000, 1'000'000}) {
        const QString path = dir.filePath(QString("bench-%1.dat").arg(records));
        PreparePlannerDatabase(path, 6720, 5625);
        // Consecutive days, so that the month looked up (March 1996) lies inside.
        FillPlanner(path, QDate(records > 100'000 ? 1000 : 1980, 1, 1), records);

        DataControl data;
        data.SetDatabaseName(path);
        data.SetRecordSource("planner");
        data.Refresh();
        int found = 0;
        MonthIndexed(data.Recordset(), 5, &found);  // warm the cache
        const double indexed = MonthIndexed(data.Recordset(), 200, &found);
        int foundOnce = 0;
        MonthOneRead(data.Database(), 5, &foundOnce);
        const double oneRead = MonthOneRead(data.Database(), 200, &foundOnce);
        const double unindexed = MonthUnindexed(path, records >= 1'000'000 ? 3 : 50);
        std::printf("marks_lookup_%d_one_read: %.3f ms\n", records, oneRead);
        std::printf("marks_lookup_%d_indexed: %.3f ms\n", records, indexed);
        std::printf("marks_lookup_%d_unindexed: %.3f ms\n", records, unindexed);
        std::printf("marks_lookup_%d_ratio: %.1f x\n", records, indexed > 0 ? unindexed / indexed : 0.0);
        std::printf("marks_lookup_%d_days_found: %d days\n", records, found);
        std::printf("marks_lookup_%d_days_found_one_read: %d days\n", records, foundOnce);

        // The fill leaves the days with neither note nor command line empty.
        auto start = Clock::now();
        const qint64 deleted = DeleteEmptyDays(path);
        const double deleting = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        start = Clock::now();
        DeleteEmptyDays(path);
        const double scanning = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("empty_days_cleanup_%d_deleted: %lld records\n", records, static_cast<long long>(deleted));
        std::printf("empty_days_cleanup_%d_deleting: %.3f ms\n", records, deleting);
        std::printf("empty_days_cleanup_%d_none_empty: %.3f ms\n", records, scanning);
        std::fflush(stdout);
    }
    return 0;
}
