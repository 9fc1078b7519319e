#include "exchange/exchange_commands.h"
#include "ical/planner_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Every input the fuzzer starts from (fuzz/corpus) and every one it found
// doing harm once (fuzz/regressions), imported as the command line imports,
// with this computer's zone and today fixed as in the fuzzer, into a planner
// file that holds a note and a command line of the user's. A refused file
// leaves the file byte-identical; an accepted one touches no command line,
// and importing it a second time changes nothing.
class TestIcalFuzzInputs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("TZ", "Europe/Berlin"); }

    void importLeavesThePlannerSane_data()
    {
        QTest::addColumn<QString>("path");
        int found = 0;
        for (const char* folder : {"corpus", "regressions"}) {
            const QDir dir(QStringLiteral(QUORVALE_FUZZ_DIR "/%1").arg(folder));
            for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Name)) {
                QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(folder, file.fileName())))
                    << file.absoluteFilePath();
                ++found;
            }
        }
        if (found == 0)
            qFatal("no fuzz inputs under %s", QUORVALE_FUZZ_DIR);
    }

    void importLeavesThePlannerSane()
    {
        QFETCH(QString, path);
        const QDate today(2026, 3, 1);

        QTemporaryDir dir;
        const QString planner = dir.filePath("config.dat");
        MakePlanner(planner);
        AddHour(planner, QDate(2026, 3, 10), 9, QStringLiteral("Own note"), false, QStringLiteral("backup --all"));
        const QByteArray before = FileHash(planner);

        if (RunImportCommand(path, planner, today, 6720, 5625) != 0) {
            QCOMPARE(FileHash(planner), before);
            return;
        }
        QCOMPARE(CommandLines(planner), QStringList{"backup --all"});
        QVERIFY(PlannerRows(planner).join('\n').contains("Own note"));
        const QStringList once = PlannerRows(planner);
        QCOMPARE(RunImportCommand(path, planner, today, 6720, 5625), 0);
        QCOMPARE(PlannerRows(planner), once);
    }
};

QTEST_GUILESS_MAIN(TestIcalFuzzInputs)
#include "test_ical_fuzz_inputs.moc"
