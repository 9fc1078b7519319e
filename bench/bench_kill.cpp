// 1,000 SIGKILLs of a child that stores random notes through the record
// sets; after each, the file's integrity and every finished store are checked.
#include "store/kill_safety.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace kill_safety;

int main(int argc, char** argv)
{
    // The program reruns itself as the child: with the flag, a path and a number, it runs only the
    // child's work and returns before any QCoreApplication is made.
    if (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0)
        return RunChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toUInt());
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The runner gets this program's own path, so that it can start the child from it, and a fresh
    // random number on every run.
    KillRunner runner(QCoreApplication::applicationFilePath(), dir.filePath("config.dat"),
                      QRandomGenerator::global()->generate());
    if (!runner.Prepare()) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(dir.filePath("config.dat")));
        return 1;
    }
    Totals totals;
    // Stops at the first failed kill run and prints every problem gathered up to then.
    for (int i = 0; i < 1000; ++i) {
        if (!runner.KillOnce(40, totals)) {
            std::fprintf(stderr, "%s\n", qPrintable(totals.problems.join('\n')));
            return 1;
        }
    }
    // Otherwise at most the first 20 problems are printed before the totals.
    for (const QString& problem : totals.problems.mid(0, 20))
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    std::printf("kill_runs: %d\n", totals.killRuns);
    std::printf("damaged_files: %d\n", totals.damagedFiles);
    std::printf("lost_stores: %d\n", totals.lostStores);
    std::printf("completed_stores: %lld\n", static_cast<long long>(totals.completedStores));
    return 0;
}
