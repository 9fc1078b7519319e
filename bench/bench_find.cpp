// The search of every note for a word found about once a month: ms to the
// complete result list at 36,500 day records (a hundred years) and at
// 1,000,000, the ms to the first notes found, and the processor time.
#include "find/note_search.h"
#include "store/planner_database.h"

#include "planner_fill.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Timing {
    double first = -1;
    double complete = 0;
    double cpu = 0;
    qint64 total = 0;
};

Timing SearchOnce(const QString& path, const QString& query)
{
    NoteSearch search;
    QEventLoop loop;
    QElapsedTimer timer;
    Timing timing;
    double cpuStart = 0;
    QObject::connect(&search, &NoteSearch::Found, [&] {
        if (timing.first < 0)
            timing.first = double(timer.nsecsElapsed()) / 1e6;
    });
    QObject::connect(&search, &NoteSearch::Finished, [&](qint64 total) {
        timing.complete = double(timer.nsecsElapsed()) / 1e6;
        timing.cpu = CpuMs() - cpuStart;
        timing.total = total;
        loop.quit();
    });
    QObject::connect(&search, &NoteSearch::Failed, [&](const QString& reason) {
        std::fprintf(stderr, "search failed: %s\n", qPrintable(reason));
        loop.quit();
    });
    cpuStart = CpuMs();
    timer.start();
    search.Start(path, query);
    loop.exec();
    return timing;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    for (const int records : {36'500, 1'000'000}) {
        const QString path = dir.filePath(QStringLiteral("find_%1.dat").arg(records));
        if (!PreparePlannerDatabase(path, 6720, 5625).ok)
            return 1;
        FillPlanner(path, QDate(1900, 1, 1), records);
        {
            // An appointment about once a month, beside the meetings.
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            SqliteStatement mark(db, "UPDATE planner SET \"p3\" = ?1 WHERE rowid % ?2 = 0");
            mark.Bind(1, QStringLiteral("Zahnärztin Termin\r\nmit Jörg"));
            mark.Bind(2, 30);
            mark.Step();
        }
        SearchOnce(path, "zahnärztin");  // the file in the page cache, as after start-up
        std::vector<double> complete;
        std::vector<double> first;
        std::vector<double> cpu;
        qint64 total = 0;
        for (int round = 0; round < 5; ++round) {
            const Timing timing = SearchOnce(path, "zahnärztin");
            complete.push_back(timing.complete);
            first.push_back(timing.first);
            cpu.push_back(timing.cpu);
            total = timing.total;
        }
        std::printf("find_%d: %.1f ms\n", records, Median(complete));
        std::fprintf(stderr, "(%lld notes found)\n", static_cast<long long>(total));
        std::printf("find_%d_first: %.1f ms\n", records, Median(first));
        // Processor time of the search: on a busy machine the
        // elapsed time says more about the other programs.
        std::printf("find_%d_cpu: %.1f ms\n", records, Median(cpu));
        std::fflush(stdout);
    }
    return 0;
}
