// The printer path against a real print server: a queue of the test's own
// that prints to /dev/null, made with lpadmin and removed at the end. Needs
// a running cupsd and the right to add queues; skipped otherwise.
#include "system/printer.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

namespace {

// The program's standard output, or nothing when it could not run or failed.
std::optional<QString> Run(const QString& program, const QStringList& arguments)
{
    // lpadmin and cupsaccept live in sbin, which a user's PATH may lack.
    const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
    if (path.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The real print server's answers, except the queue's answer before the
// job where a row gives one; the message box is recorded.
struct ServerDesktop : QtPrintServices {
    bool answerForTheQueue = false;
    std::optional<QString> queueAnswer;
    QStringList failures;
    int pdfQuestions = 0;

    std::optional<QString> PrinterRefusal(const QString& printerName) override
    {
        return answerForTheQueue ? queueAnswer : QtPrintServices::PrinterRefusal(printerName);
    }
    std::optional<QString> AskPdfFileName(QWidget*, const QString&) override
    {
        ++pdfQuestions;
        return std::nullopt;
    }
    void ShowFailure(QWidget*, const QString& text) override { failures << text; }
};

}  // namespace

class TestPrintQueue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedJobShowsOneMessage_data();
    void refusedJobShowsOneMessage();

private:
    QStringList Jobs() const;

    const QString queue_ = QString("quorvale-test-%1").arg(QCoreApplication::applicationPid());
    bool made_ = false;
};

void TestPrintQueue::initTestCase()
{
    const std::optional<QString> scheduler = Run("lpstat", {"-r"});
    if (!scheduler || !scheduler->contains("scheduler is running"))
        QSKIP("No print server: cupsd is not running (lpstat -r), so no queue can be made.");
    if (!Run("lpadmin", {"-p", queue_, "-E", "-v", "file:/dev/null"}))
        QSKIP("lpadmin could not add a print queue (not installed, or no right to add queues).");
    made_ = true;
}

void TestPrintQueue::cleanupTestCase()
{
    if (made_)
        Run("lpadmin", {"-x", queue_});
}

QStringList TestPrintQueue::Jobs() const
{
    return Run("lpstat", {"-W", "all", "-o", queue_}).value_or(QString()).split('\n', Qt::SkipEmptyParts);
}

void TestPrintQueue::refusedJobShowsOneMessage_data()
{
    QTest::addColumn<bool>("accepting");
    // Whether the question before the job is answered here, and how.
    QTest::addColumn<bool>("answerForTheQueue");
    QTest::addColumn<std::optional<QString>>("queueAnswer");
    // The reason the message gives; none: the job is printed.
    QTest::addColumn<QString>("reason");
    QTest::newRow("accepting queue") << true << false << std::optional<QString>() << QString();
    QTest::newRow("queue rejecting jobs")
        << false << false << std::optional<QString>() << "its queue does not accept jobs";
    QTest::newRow("rejection seen only when the job is handed over")
        << false << true << std::optional<QString>() << "not accepting jobs";
    QTest::newRow("refusal told before the job")
        << true << true << std::optional<QString>("the paper tray is open") << "the paper tray is open";
}

void TestPrintQueue::refusedJobShowsOneMessage()
{
    QFETCH(bool, accepting);
    QFETCH(bool, answerForTheQueue);
    QFETCH(std::optional<QString>, queueAnswer);
    QFETCH(QString, reason);
    QVERIFY(Run(accepting ? "cupsaccept" : "cupsreject", {queue_}));
    const qsizetype jobsBefore = Jobs().size();

    ServerDesktop desktop;
    desktop.answerForTheQueue = answerForTheQueue;
    desktop.queueAnswer = queueAnswer;
    Printer printer(desktop);
    printer.Device().setPrinterName(queue_);
    QCOMPARE(printer.Device().outputFormat(), QPrinter::NativeFormat);

    if (!reason.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(queue_) + ".*" + reason));
    printer.Print("Quorvale v1.02");
    QCOMPARE(printer.EndDoc(), reason.isEmpty());

    QCOMPARE(desktop.pdfQuestions, 0);
    if (reason.isEmpty()) {
        QVERIFY(desktop.failures.isEmpty());
        QCOMPARE(Jobs().size(), jobsBefore + 1);
        return;
    }
    QCOMPARE(desktop.failures.size(), 1);
    QVERIFY2(desktop.failures[0].contains(QString("The printer \"%1\" did not take the schedule").arg(queue_)),
             qPrintable(desktop.failures[0]));
    QVERIFY2(desktop.failures[0].contains(reason), qPrintable(desktop.failures[0]));
    QCOMPARE(Jobs().size(), jobsBefore);
}

QTEST_MAIN(TestPrintQueue)
#include "test_print_queue.moc"
