#include "ical/icalendar_import.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <ctime>

// The import's time budget is the reading thread's CPU time: a reader that
// is paused, or waits on its window, is not charged for the wait, while one
// that works past the budget is still refused.
namespace {

const QTimeZone kBerlin("Europe/Berlin");
const ExpansionRange kRange = DefaultExpansionRange(QDate(2026, 3, 1));

// One daily series counted from the year 1450, so that its expansion takes
// libical a few hundred thousand steps before it reaches the range.
QByteArray LongCountedSeries()
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\nBEGIN:VEVENT\r\nUID:long@test\r\n"
           "DTSTART:14500101T090000\r\nRRULE:FREQ=DAILY;COUNT=211000\r\nSUMMARY:Counted\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n";
}

qint64 ThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The child's side: says it is about to read, reads the file within the
// budget as --import-ics would, and prints what it found.
int ReadWithin(const char* path, const char* milliseconds)
{
    std::puts("reading");
    std::fflush(stdout);
    ImportLimits limits;
    limits.milliseconds = QByteArray(milliseconds).toLongLong();
    const ImportPlan plan = ReadICalendarFile(QString::fromLocal8Bit(path), kRange, kBerlin, limits);
    std::puts(plan.ok ? qPrintable(QStringLiteral("notes %1").arg(plan.notes.size())) : qPrintable(plan.error));
    return 0;
}

char ProcessState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : '?';
}

}  // namespace

class TestIcalTimeBudget : public QObject {
    Q_OBJECT

private slots:
    // A reader stopped (SIGSTOP) for longer than its budget in the middle of
    // a file goes on where it was once continued, and imports the file.
    void aPausedReaderStillImports()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("long.ics");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(LongCountedSeries());
        file.close();

        // What the reading costs here, and finds, unpaused.
        const qint64 before = ThreadCpuMilliseconds();
        const ImportPlan quiet = ReadICalendarFile(path, kRange, kBerlin);
        const qint64 cost = std::max<qint64>(ThreadCpuMilliseconds() - before, 20);
        QVERIFY2(quiet.ok, qPrintable(quiet.error));
        QVERIFY(!quiet.notes.empty());
        const qint64 budget = std::max<qint64>(3 * cost, 500);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--read-within", path, QString::number(budget)});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("reading"));
        // The child has used at most this much CPU time by now, a quarter of
        // what it needs: it is in the middle of the file.
        QThread::msleep(cost / 4);
        QElapsedTimer paused;
        paused.start();
        QCOMPARE(::kill(pid_t(child.processId()), SIGSTOP), 0);
        QTRY_COMPARE(ProcessState(child.processId()), 'T');
        QThread::msleep(budget + 300);
        QCOMPARE(::kill(pid_t(child.processId()), SIGCONT), 0);
        QVERIFY(child.waitForFinished(60000));
        // Longer than the budget by the wall clock, well within it by the
        // child's own time.
        QVERIFY(paused.elapsed() > budget);
        QCOMPARE(child.readAll().trimmed(), QStringLiteral("notes %1").arg(quiet.notes.size()).toUtf8());
    }

    // The preview's reading hands its progress to the window, which may keep
    // it waiting; the waits are not the reading's time.
    void aReaderKeptWaitingByItsWindowStillImports()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("many.ics");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n");
        for (int i = 0; i < 1024; ++i)
            file.write(QStringLiteral("BEGIN:VEVENT\r\nUID:%1@test\r\nDTSTART:20260310T080000\r\nSUMMARY:Event %1\r\n"
                                      "END:VEVENT\r\n")
                           .arg(i)
                           .toUtf8());
        file.write("END:VCALENDAR\r\n");
        file.close();

        ImportLimits limits;
        limits.milliseconds = 300;
        QElapsedTimer wall;
        wall.start();
        const auto parsed = ParsedICalendar::Read(path, limits, [](qsizetype done, qsizetype total) {
            if (done > 0 && done < total)
                QThread::msleep(150);
            return true;
        });
        QVERIFY(wall.elapsed() > limits.milliseconds);
        QVERIFY2(parsed->error.isEmpty(), qPrintable(parsed->error));
        const ImportPlan plan = parsed->Plan(kRange, kBerlin);
        QVERIFY2(plan.ok, qPrintable(plan.error));
        QCOMPARE(plan.notes.size(), size_t(1024));
    }

    // Work past the budget is refused all the same, by the parse and by the
    // expansion.
    void workPastTheBudgetIsRefused()
    {
        ImportLimits limits;
        limits.milliseconds = 100;
        const ImportPlan plan = ReadICalendar(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:slow@test\r\nDTSTART:00010101T000000\r\n"
            "RRULE:FREQ=SECONDLY;COUNT=2000000000;BYSECOND=7\r\nSUMMARY:Slow\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
            QStringLiteral("slow.ics"), kRange, kBerlin, limits);
        QVERIFY(!plan.ok);
        QVERIFY2(plan.error.contains("longer than 0.1 seconds"), qPrintable(plan.error));
    }
};

int main(int argc, char* argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--read-within") == 0)
        return ReadWithin(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestIcalTimeBudget test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_ical_time_budget.moc"
