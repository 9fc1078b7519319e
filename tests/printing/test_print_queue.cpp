// The printer path against a real print server, the one scripts/private-cupsd
// starts (CUPS_SERVER names it) with two queues: quorvale-pdf, which takes
// jobs and writes each one to a PDF file, and quorvale-rejecting, which
// turns them away. Skipped, saying so, where no such server runs.
#include "system/printer.h"

#include "pdf_words.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

namespace {

constexpr const char* kAccepting = "quorvale-pdf";
constexpr const char* kRejecting = "quorvale-rejecting";

// The program's standard output, or nothing when it could not run or failed.
std::optional<QString> Run(const QString& program, const QStringList& arguments)
{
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
    void jobTakenOrRefused_data();
    void jobTakenOrRefused();

private:
    static QStringList Jobs(const QString& queue);

    // Where the accepting queue writes what it prints.
    QString printed_;
};

void TestPrintQueue::initTestCase()
{
    const QString where = qEnvironmentVariableIsSet("CUPS_SERVER")
                              ? QStringLiteral("The print server at CUPS_SERVER=%1").arg(qEnvironmentVariable("CUPS_SERVER"))
                              : QStringLiteral("The system's print server");
    const std::optional<QString> scheduler = Run("lpstat", {"-r"});
    if (!scheduler || !scheduler->contains("scheduler is running"))
        QSKIP(qPrintable(QStringLiteral("%1 is not running; `scripts/private-cupsd run ctest -R "
                                        "test_print_queue` runs this test beside one of its own.")
                             .arg(where)));
    // "device for quorvale-pdf: ///tmp/.../printed.pdf": lpstat leaves out the scheme.
    const std::optional<QString> devices = Run("lpstat", {"-v", kAccepting, kRejecting});
    const QRegularExpression device(QStringLiteral("device for %1: (?:file:)?(/\\S+)").arg(kAccepting));
    const QRegularExpressionMatch match = device.match(devices.value_or(QString()));
    if (!devices || !match.hasMatch())
        QSKIP(qPrintable(QStringLiteral("%1 lacks the queues %2 and %3 that scripts/private-cupsd makes.")
                             .arg(where, kAccepting, kRejecting)));
    printed_ = QDir::cleanPath(match.captured(1));
}

QStringList TestPrintQueue::Jobs(const QString& queue)
{
    return Run("lpstat", {"-W", "all", "-o", queue}).value_or(QString()).split('\n', Qt::SkipEmptyParts);
}

void TestPrintQueue::jobTakenOrRefused_data()
{
    QTest::addColumn<QString>("queue");
    // Whether the question before the job is answered here, and how.
    QTest::addColumn<bool>("answerForTheQueue");
    QTest::addColumn<std::optional<QString>>("queueAnswer");
    // The reason the message gives; none: the job is printed.
    QTest::addColumn<QString>("reason");
    QTest::newRow("accepting queue") << kAccepting << false << std::optional<QString>() << QString();
    QTest::newRow("queue rejecting jobs")
        << kRejecting << false << std::optional<QString>() << "its queue does not accept jobs";
    QTest::newRow("rejection seen only when the job is handed over")
        << kRejecting << true << std::optional<QString>() << "not accepting jobs";
    QTest::newRow("refusal told before the job")
        << kAccepting << true << std::optional<QString>("the paper tray is open") << "the paper tray is open";
}

void TestPrintQueue::jobTakenOrRefused()
{
    QFETCH(QString, queue);
    QFETCH(bool, answerForTheQueue);
    QFETCH(std::optional<QString>, queueAnswer);
    QFETCH(QString, reason);
    const qsizetype jobsBefore = Jobs(queue).size();
    // Each job replaces what the queue printed before.
    QFile printed(printed_);
    QVERIFY2(printed.resize(0), qPrintable(printed.errorString()));

    ServerDesktop desktop;
    desktop.answerForTheQueue = answerForTheQueue;
    desktop.queueAnswer = queueAnswer;
    Printer printer(desktop);
    printer.Device().setPrinterName(queue);
    QCOMPARE(printer.Device().outputFormat(), QPrinter::NativeFormat);

    if (!reason.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(queue) + ".*"
                                                              + QRegularExpression::escape(reason)));
    printer.Print("Quorvale v1.02");
    QCOMPARE(printer.EndDoc(), reason.isEmpty());

    QCOMPARE(desktop.pdfQuestions, 0);
    if (reason.isEmpty()) {
        QVERIFY(desktop.failures.isEmpty());
        QCOMPARE(Jobs(queue).size(), jobsBefore + 1);
        // The job the server took is the schedule, through to the page.
        QTRY_VERIFY_WITH_TIMEOUT(pdf_words::Read(printed_).ok, 30'000);
        const pdf_words::Document document = pdf_words::Read(printed_);
        QCOMPARE(document.pages.size(), 1);
        QVERIFY(pdf_words::Find(document.pages[0], "Quorvale"));
        QVERIFY(pdf_words::Find(document.pages[0], "v1.02"));
        return;
    }
    QCOMPARE(desktop.failures.size(), 1);
    QVERIFY2(desktop.failures[0].contains(QString("The printer \"%1\" did not take the schedule").arg(queue)),
             qPrintable(desktop.failures[0]));
    QVERIFY2(desktop.failures[0].contains(reason), qPrintable(desktop.failures[0]));
    QCOMPARE(Jobs(queue).size(), jobsBefore);
    QCOMPARE(QFileInfo(printed_).size(), 0);
}

QTEST_MAIN(TestPrintQueue)
#include "test_print_queue.moc"
