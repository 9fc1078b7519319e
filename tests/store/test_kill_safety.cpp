// A program killed at any moment while it stores leaves a sound file that
// holds every store it finished: real child processes, real SIGKILLs.
#include "store/kill_safety.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace kill_safety;

// Stores into a file from real child processes that are killed part-way, then checks the file; a
// second slot tampers with a file by hand to show that the check catches it.
class KillSafetyTest : public QObject {
    Q_OBJECT

private:
    // Shared by both slots for the whole run; each slot uses its own file names in it, so their
    // files never meet.
    QTemporaryDir dir_;

    // Names the seed so that a failing run can be repeated with the same choices, and shows at
    // most the first ten problems, joined by bars.
    static QString Report(const Totals& totals, quint32 seed)
    {
        return QString("seed %1: %2").arg(seed).arg(totals.problems.mid(0, 10).join(" | "));
    }

private slots:
    void killedWhileStoringKeepsEveryFinishedStore()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        // The runner starts this same executable as its child, which main turns into the storing
        // program.
        KillRunner runner(QCoreApplication::applicationFilePath(), dir_.filePath("killed.dat"), seed);
        QVERIFY(runner.Prepare());
        Totals totals;
        // Totals add up over all forty rounds; a round that returns false ends the test at once
        // with what has gathered so far.
        for (int i = 0; i < 40; ++i)
            QVERIFY2(runner.KillOnce(40, totals), qPrintable(Report(totals, seed)));

        QCOMPARE(totals.killRuns, 40);
        QVERIFY2(totals.damagedFiles == 0, qPrintable(Report(totals, seed)));
        QVERIFY2(totals.lostStores == 0, qPrintable(Report(totals, seed)));
        // Otherwise the kills proved nothing.
        QVERIFY2(totals.completedStores > 0, qPrintable(Report(totals, seed)));
        QVERIFY2(totals.killedInStep > 0, qPrintable(Report(totals, seed)));
    }

    // The check itself must see a loss or damage, or a passing run above
    // would mean nothing.
    void checkSeesLossesAndDamage_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("a note changed") << "UPDATE planner SET a8 = 'other' WHERE rowid = (SELECT min(rowid) FROM planner WHERE a8 IS NOT NULL)" << false;
        QTest::newRow("a record removed") << "DELETE FROM planner WHERE rowid = (SELECT min(rowid) FROM planner)" << false;
        QTest::newRow("a record added") << "INSERT INTO planner (\"Date\") VALUES ('20991231')" << false;
        QTest::newRow("the table's first page overwritten") << "" << true;
    }
    void checkSeesLossesAndDamage()
    {
        QFETCH(QString, tamper);
        QFETCH(bool, damaged);
        const QString path = dir_.filePath(QString("tampered-%1.dat").arg(QTest::currentDataTag()).replace(' ', '-'));
        KillRunner runner(QCoreApplication::applicationFilePath(), path, 7);
        QVERIFY(runner.Prepare());
        // A filled file with a note in "a8" of several days.
        {
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            db.Exec("INSERT INTO planner (\"Date\", a8) VALUES ('19960101', 'one'), ('19960102', 'two')");
        }
        Totals totals;
        runner.Check({}, totals);  // takes the file as it stands
        QVERIFY(totals.problems.size() > 0);  // two records it never saw stored
        // Emptied so that the next check counts only what the tampering causes.
        totals = Totals();

        if (damaged) {
            qint64 pageSize = 0, rootPage = 0;
            {
                // This connection closes at the block's end, before the file is written behind
                // SQLite's back.
                SqliteDb db(path, SqliteDb::Mode::ReadWrite);
                SqliteStatement size(db, "PRAGMA page_size");
                size.Step();
                pageSize = size.ColumnInt64(0);
                SqliteStatement root(db, "SELECT rootpage FROM sqlite_master WHERE name = 'planner'");
                root.Step();
                rootPage = root.ColumnInt64(0);
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Pages count from 1: with a page size of 4096 and the table's root at page 2, the
            // write starts at byte 4096 and covers that whole page.
            QVERIFY(file.seek((rootPage - 1) * pageSize));
            file.write(QByteArray(int(pageSize), '\x5a'));
        } else {
            SqliteDb db(path, SqliteDb::Mode::ReadWrite);
            db.Exec(tamper.toUtf8().constData());
        }
        runner.Check({}, totals);
        // Overwritten bytes must count as one damaged file and no lost store; each SQL change must
        // count as a lost store and no damage.
        QCOMPARE(totals.damagedFiles, damaged ? 1 : 0);
        QCOMPARE(totals.lostStores > 0, !damaged);
    }
};

int main(int argc, char** argv)
{
    // Started with the child flag, a path and a seed, the executable is the child that the runner
    // kills, and it returns before any test harness is set up.
    if (argc == 4 && qstrcmp(argv[1], kChildFlag) == 0)
        return RunChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toUInt());
    QCoreApplication app(argc, argv);
    KillSafetyTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_kill_safety.moc"
