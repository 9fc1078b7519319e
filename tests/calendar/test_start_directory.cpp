// A working directory whose name is not text (the byte 0xFF): the database is
// the "config.dat" inside it, not one in the directory its name reads as.
#include "calendar/calendar_window.h"
#include "fakes/fake_beeper.h"
#include "fakes/fake_clock.h"
#include "system/single_instance.h"
#include "store/planner_database.h"

#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

bool Exists(const QByteArray& path)
{
    struct stat status;
    return ::stat(path.constData(), &status) == 0;
}

// The rows of "reg" in the file at path, named by its bytes; -1 when the
// file cannot be read.
qint64 RegRecords(const QByteArray& path)
{
    sqlite3* db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM reg", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// Makes the directory named by bytes current until the end of the scope.
class InDirectory {
public:
    explicit InDirectory(const QByteArray& directory)
    {
        char* previous = ::getcwd(nullptr, 0);
        previous_ = previous;
        std::free(previous);
        entered_ = ::chdir(directory.constData()) == 0;
    }
    ~InDirectory()
    {
        if (::chdir(previous_.constData()) != 0)
            qFatal("cannot return to %s", previous_.constData());
    }
    bool Entered() const { return entered_; }

private:
    QByteArray previous_;
    bool entered_ = false;
};

}  // namespace

class TestStartDirectory : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QByteArray raw_;    // ".../cal\xff"
    QByteArray lossy_;  // what its name becomes through text: ".../cal\xef\xbf\xbd"

private slots:
    void init()
    {
        const QByteArray base = QFile::encodeName(dir_.path()) + '/' + QTest::currentTestFunction();
        QVERIFY(::mkdir(base.constData(), 0700) == 0);
        raw_ = base + "/cal\xff";
        lossy_ = base + "/cal\xef\xbf\xbd";
        QVERIFY(::mkdir(raw_.constData(), 0700) == 0);
    }

    // QTemporaryDir cannot name the directory it would have to remove.
    void cleanupTestCase()
    {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
    }

    void startUpOpensTheFileInsideIt()
    {
        CountingBeeper beeper;
        ManualClock clock(QDateTime(QDate(1996, 3, 14), QTime(10, 0)));
        CalendarWindow window(clock, beeper);
        {
            InDirectory in(raw_);
            QVERIFY(in.Entered());
            const QString path = CurrentDatabasePath();
            const OpenResult opened =
                OpenPlannerAtStartUp(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
            QVERIFY2(opened.ok, qPrintable(opened.message));
            QVERIFY(opened.created);
            // Both the single-instance guard and the window take the same path.
            SingleInstance instance(path);
            QVERIFY(instance.Claim() == SingleInstance::Role::First);
            window.StartUpSequence();
            QCOMPARE(window.DatabasePath(), path);
        }
        QCOMPARE(RegRecords(raw_ + "/config.dat"), 1);
        QVERIFY(!Exists(lossy_));
    }

    void programStartedInItCreatesTheFileInsideIt()
    {
        QProcess program;
        {
            // The program takes the directory it is started in; QProcess can
            // name a working directory only as text.
            InDirectory in(raw_);
            QVERIFY(in.Entered());
            program.start(QUORVALE_EXE, {});
            QVERIFY(program.waitForStarted());
        }
        QTRY_COMPARE_WITH_TIMEOUT(RegRecords(raw_ + "/config.dat"), 1, 10000);
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
        program.kill();
        program.waitForFinished();
        QVERIFY(!Exists(lossy_));
    }
};

QTEST_MAIN(TestStartDirectory)
#include "test_start_directory.moc"
