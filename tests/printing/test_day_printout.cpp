/*
 * Prints day schedules through DayPrintout into PDF files and checks them by reading the words
 * back with pdf_words, comparing positions in points against the printable area's origin. Each
 * test fills the planner table with AddDay, hands a FakePrintServices to a Printer, and reads what
 * the fake recorded: proposed file names, failure messages and dialog counts. Rows flattens a page
 * into "label|text" lines so that layout can be compared as strings. The later tests build the
 * whole calendar window through Program and drive the Print menu, the day grid and the reminder
 * timer the way a user would.
 */
#include "printing/day_printout.h"
#include "reminders/program_launcher.h"
#include "system/process_start.h"

#include "calendar/calendar_window.h"
#include "calendar/grid_pixels.h"
#include "db/data_control.h"
#include "db/sqlite_db.h"
#include "fakes/calendar_desk.h"
#include "fakes/fake_print.h"
#include "fakes/fake_process_start.h"
#include "log_capture.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"
#include "system/fonts.h"
#include "system/printer.h"
#include "widgets/slider.h"
#include "window_contracts/print_host.h"

#include "output_targets.h"
#include "printing/pdf_words.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using pdf_words::Document;
using pdf_words::Page;
using pdf_words::Word;

namespace {

// Line heights of Arial bold (ascent, descent and leading), in points.
constexpr double kLine12 = 13.8;
constexpr double kLine8 = 9.2;
// One device dot of the 1200 dpi printer, in points.
constexpr double kDot = 72.0 / 1200;

using SlotTexts = std::map<int, QVariant>;
using MakePath = std::function<QString(const QDir& planner, const QString& lockFile)>;

// Each call adds a new record, so two calls for one date give two records. A slot whose value is a
// null QVariant or "" is written as given, which lets tests check that such slots print nothing.
void AddDay(const QString& path, const QDate& date, const SlotTexts& texts, bool withProgram = false)
{
    DataControl data;
    data.SetDatabaseName(path);
    data.SetRecordSource("planner");
    data.Refresh();
    Recordset& records = data.Recordset();
    records.AddNew();
    records.Fields("Date").SetValue(DateText(date));
    for (const auto& [slot, text] : texts)
        records.Fields(HourSlotAt(slot).textField).SetValue(text);
    if (withProgram) {
        records.Fields("Program10").SetValue("backup --all");
        records.Fields("10").SetValue(true);
    }
    records.Update();
}

// The printable area's top left corner on the page, in points.
QPointF PrintableOrigin(Printer& printer)
{
    // paintRectPixels is in device pixels; dividing by the resolution and multiplying by 72 gives
    // points, for example 300 px at 1200 dpi is 18 pt.
    const QPageLayout layout = printer.Device().pageLayout();
    const int dpi = printer.Device().resolution();
    return QPointF(layout.paintRectPixels(dpi).topLeft()) * 72.0 / dpi;
}

// The lines of a page from `top` on, one per 12 pt line: "label|text", and
// "" for a line with nothing on it. A column that does not start at its
// place (X = 100 or X = 2000 twips) is marked with "?".
QStringList Rows(const Page& page, double left, double top)
{
    // Both maps are keyed by line index from `top`: rows holds the words split into labels and
    // texts, starts the leftmost x of each group.
    std::map<long, std::pair<QStringList, QStringList>> rows;
    std::map<long, std::pair<double, double>> starts;
    long last = -1;
    for (const Word& word : page.words) {
        // Words more than half a line above `top`, such as the heading lines, are left out.
        if (word.yMin < top - kLine12 / 2)
            continue;
        const long row = std::lround((word.yMin - top) / kLine12);
        last = std::max(last, row);
        // Labels start 5 pt from the left and texts 100 pt, so the 50 pt mark splits them.
        const bool label = word.xMin < left + 50;
        auto& [labels, texts] = rows[row];
        // try_emplace starts both minima at 1e9, so the first word of a group sets its start.
        auto& [labelX, textX] = starts.try_emplace(row, 1e9, 1e9).first->second;
        (label ? labels : texts) << word.text;
        (label ? labelX : textX) = std::min(label ? labelX : textX, word.xMin);
    }
    QStringList result;
    // Line indexes without words give "" lines; when no word lies below `top`, last stays -1 and
    // the list is empty.
    for (long row = 0; row <= last; ++row) {
        if (!rows.count(row)) {
            result << QString();
            continue;
        }
        const auto& [labels, texts] = rows[row];
        const auto& [labelX, textX] = starts[row];
        QString line;
        if (!labels.isEmpty())
            line += (std::abs(labelX - left - 5) > kDot ? "?" : "") + labels.join(' ');
        line += '|';
        if (!texts.isEmpty())
            line += (std::abs(textX - left - 100) > kDot ? "?" : "") + texts.join(' ');
        result << line;
    }
    return result;
}

}  // namespace

// QtTest runs these slots in the order declared; each _data slot fills the table rows its test
// runs once per row.
class TestDayPrintout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void entriesFollowTheHeaderInSlotOrder();
    void hourTextsBecomeLines_data();
    void hourTextsBecomeLines();
    void dayWithoutRecordPrintsNothing_data();
    void dayWithoutRecordPrintsNothing();
    void dayBeyondTheMonthCarriesOver();
    void longScheduleContinuesOnTheNextPage();
    void noPrinterAsksForAFile();
    void failedJobShowsOneMessage_data();
    void failedJobShowsOneMessage();
    void pdfToAPipeOrADevice_data();
    void pdfToAPipeOrADevice();
    void fullDiskLeavesNoHalfFile_data();
    void fullDiskLeavesNoHalfFile();
    void failureWhileReadingDropsTheHalfSchedule();
    void recordMovedDuringTheSaveDialog_data();
    void recordMovedDuringTheSaveDialog();
    void databaseIsNeverPrintedOver_data();
    void databaseIsNeverPrintedOver();
    void printerDialogIsTitledAndCancelChangesNothing();
    void printerDialogChoiceHoldsForPrinting();
    void failingPrinterDialogEndsSilently();
    void printMenuPrintsTheHighlightedDay();
    void remindersTickingDuringTheSaveDialogChangeNothing();
    void printTodaySwitchesTheView_data();
    void printTodaySwitchesTheView();
    void failedPrintFromTheMenuLeavesOneLine();
};

// The font substitutes are installed before anything is printed. The whole class stops here
// without pdftotext, since every check reads the PDF back through it.
void TestDayPrintout::initTestCase()
{
    InstallFontSubstitutes();
    QVERIFY2(!QStandardPaths::findExecutable("pdftotext").isEmpty(), "pdftotext (poppler-utils) is needed");
}

void TestDayPrintout::entriesFollowTheHeaderInSlotOrder()
{
    FakePrintHost desk;
    // Slot 5 is null and slot 20 is empty, so only slots 9 and 13 should print; slot 13 holds two
    // lines joined by CR LF.
    AddDay(desk.path, QDate(1996, 3, 14),
           {{9, "Dentist"}, {13, "Lunch with Ann\r\nBring plans"}, {5, QVariant()}, {20, ""}});
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    desk.Show(1996, 3, 14);
    printout.PrintSelected();

    QVERIFY(desktop.failures.isEmpty());
    const Document doc = pdf_words::Read(desk.Pdf());
    QVERIFY(doc.ok);
    QCOMPARE(doc.title, QString("Quorvale v1.02"));
    QCOMPARE(doc.pages.size(), 1);
    const Page& page = doc.pages.first();
    const QPointF origin = PrintableOrigin(printer);

    // The product line at X = 0, below one 8 pt space line.
    const Word* product = pdf_words::Find(page, "Quorvale");
    QVERIFY(product);
    QVERIFY(pdf_words::Find(page, "v1.02"));
    QVERIFY2(std::abs(product->xMin - origin.x()) <= kDot, qPrintable(QString::number(product->xMin)));
    // One 8 pt line is 9.2 pt, so the product line's top is expected 9.2 pt below the printable
    // origin, within 0.3 pt.
    QVERIFY2(std::abs(product->yMin - origin.y() - kLine8) < 0.3, qPrintable(QString::number(product->yMin)));

    // The label at X = 100 twips and its text at X = 2000 on the same line,
    // after the product line and two 8 pt space lines.
    const Word* label9 = pdf_words::Find(page, "8:00am");
    const Word* text9 = pdf_words::Find(page, "Dentist");
    QVERIFY(label9 && text9);
    QVERIFY(std::abs(label9->xMin - origin.x() - 5) <= kDot);
    QVERIFY(std::abs(text9->xMin - origin.x() - 100) <= kDot);
    QCOMPARE(text9->yMin, label9->yMin);
    // One 12 pt line and two 8 pt lines make 13.8 + 18.4 = 32.2 pt between the product line and
    // the first entry.
    QVERIFY2(std::abs(label9->yMin - product->yMin - (kLine12 + 2 * kLine8)) < 0.1,
             qPrintable(QString::number(label9->yMin - product->yMin)));

    // Slot 13 comes on the next line: the skipped slots leave no gap.
    const Word* label13 = pdf_words::Find(page, "12:00pm");
    const Word* first13 = pdf_words::Find(page, "Lunch");
    const Word* second13 = pdf_words::Find(page, "Bring");
    QVERIFY(label13 && first13 && second13);
    // Only one 12 pt line, 13.8 pt, lies between the two labels although slots 10 to 12 come
    // between them.
    QVERIFY(std::abs(label13->yMin - label9->yMin - kLine12) < 0.05);
    QCOMPARE(first13->yMin, label13->yMin);
    QVERIFY(std::abs(second13->yMin - label13->yMin - kLine12) < 0.05);
    QVERIFY(std::abs(second13->xMin - origin.x() - 100) <= kDot);

    // Rows starts at the first entry's top, so the heading lines fall outside it.
    QCOMPARE(Rows(page, origin.x(), label9->yMin),
             (QStringList{"8:00am|Dentist", "12:00pm|Lunch with Ann", "|Bring plans"}));
}

void TestDayPrintout::hourTextsBecomeLines_data()
{
    QTest::addColumn<SlotTexts>("texts");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("text ending with CR LF")
        << SlotTexts{{9, "Call Bob\r\n"}, {10, "Gym"}} << QStringList{"8:00am|Call Bob", "", "9:00am|Gym"};
    QTest::newRow("two CR LF in a row")
        << SlotTexts{{9, "One\r\n\r\nTwo"}} << QStringList{"8:00am|One", "", "|Two"};
    // A text of blanks still prints its label, with nothing in the text column.
    QTest::newRow("only blanks") << SlotTexts{{9, "   "}, {10, "Gym"}} << QStringList{"8:00am|", "9:00am|Gym"};
    QTest::newRow("lone CR") << SlotTexts{{1, "One\rTwo"}} << QStringList{"12:00am|One", "|Two"};
    QTest::newRow("lone LF") << SlotTexts{{24, "One\nTwo"}} << QStringList{"11:00pm|One", "|Two"};
    QTest::newRow("LF CR is two line ends") << SlotTexts{{9, "One\n\rTwo"}} << QStringList{"8:00am|One", "", "|Two"};
    // The slots are filled from 24 down to 1, but SlotTexts is a std::map and the expected rows
    // follow kHourSlots, so only slot order counts.
    QTest::newRow("every slot, in order") << [] {
        SlotTexts all;
        for (int slot = 24; slot >= 1; --slot)
            all[slot] = QString("S%1").arg(slot);
        return all;
    }() << [] {
        QStringList rows;
        for (const HourSlot& slot : kHourSlots)
            rows << QString("%1|S%2").arg(slot.caption).arg(slot.slot);
        return rows;
    }();
    // Odd slots hold "" and even slots a null, so no entry line is printed and Rows finds nothing
    // below the heading.
    QTest::newRow("24 empty or null texts") << [] {
        SlotTexts none;
        for (int slot = 1; slot <= 24; ++slot)
            none[slot] = slot % 2 ? QVariant(QString("")) : QVariant();
        return none;
    }() << QStringList{};
}

void TestDayPrintout::hourTextsBecomeLines()
{
    QFETCH(SlotTexts, texts);
    QFETCH(QStringList, rows);
    FakePrintHost desk;
    // Command lines and alarms are not printed.
    AddDay(desk.path, QDate(2003, 11, 2), texts, true);
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    printout.PrintDaySchedule(2003, 11, 2);

    const Document doc = pdf_words::Read(desk.Pdf());
    QVERIFY(doc.ok);
    QCOMPARE(doc.pages.size(), 1);
    const Word* product = pdf_words::Find(doc.pages.first(), "Quorvale");
    QVERIFY(product);
    // The first entry line is 32.2 pt below the product line, as measured in
    // entriesFollowTheHeaderInSlotOrder.
    const double firstEntry = product->yMin + kLine12 + 2 * kLine8;
    QCOMPARE(Rows(doc.pages.first(), PrintableOrigin(printer).x(), firstEntry), rows);
}

void TestDayPrintout::dayWithoutRecordPrintsNothing_data()
{
    QTest::addColumn<bool>("otherDays");
    QTest::newRow("empty table") << false;
    QTest::newRow("other days only") << true;
}

void TestDayPrintout::dayWithoutRecordPrintsNothing()
{
    QFETCH(bool, otherDays);
    FakePrintHost desk;
    if (otherDays) {
        AddDay(desk.path, QDate(1996, 3, 13), {{9, "Before"}});
        AddDay(desk.path, QDate(1996, 3, 15), {{9, "After"}});
    }
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    desk.Show(1996, 3, 14);
    printout.PrintSelected();

    // Without a record for the day, no file is proposed, no dialog is shown and no message is
    // given.
    QVERIFY(desktop.proposals.isEmpty());
    QVERIFY(desktop.failures.isEmpty());
    QCOMPARE(desktop.dialogs, 0);
    QVERIFY(!QFile::exists(desk.Pdf()));
}

void TestDayPrintout::dayBeyondTheMonthCarriesOver()
{
    // Day 31 kept while a 30-day month is shown names the first of the next.
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 5, 1), {{9, "May Day"}});
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    desk.Show(1996, 4, 31);
    printout.PrintSelected();

    // The proposed file name is made from the carried-over date, 1996-05-01, and not from the 31st
    // shown.
    QCOMPARE(QFileInfo(desktop.proposals.value(0)).fileName(), QString("Quorvale-19960501.pdf"));
    const Document doc = pdf_words::Read(desk.Pdf());
    QVERIFY(doc.ok);
    QVERIFY(pdf_words::Find(doc.pages.value(0), "May"));
}

void TestDayPrintout::longScheduleContinuesOnTheNextPage()
{
    FakePrintHost desk;
    SlotTexts full;
    QStringList expected{"Quorvale", "v1.02"};
    // Ten lines in each of the 24 slots make 264 entry lines, more than one page holds.
    for (const HourSlot& slot : kHourSlots) {
        QStringList lines;
        for (int line = 1; line <= 10; ++line)
            lines << QString("s%1l%2").arg(slot.slot).arg(line);
        full[slot.slot] = lines.join("\r\n");
        expected << slot.caption << lines;
    }
    AddDay(desk.path, QDate(1996, 3, 14), full);
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    printout.PrintDaySchedule(1996, 3, 14);

    const Document doc = pdf_words::Read(desk.Pdf());
    QVERIFY(doc.ok);
    QVERIFY2(doc.pages.size() >= 2, qPrintable(QString::number(doc.pages.size())));
    const QPointF origin = PrintableOrigin(printer);
    // The printable height in device pixels, turned into points and added to the origin, gives the
    // lowest y a word may reach.
    const double foot = origin.y() + printer.Device().height() * 72.0 / printer.Device().resolution();

    QStringList printed;
    for (const Page& page : doc.pages) {
        // Each page's lines stay inside its printable area, one line height
        // apart, so that none is printed over another.
        double previous = -1;
        for (const Word& word : page.words) {
            printed << word.text;
            QVERIFY2(word.yMax <= foot + 0.5, qPrintable(word.text));
            // A word with a new top starts a new line, which must be at least one 12 pt line, less
            // 0.05 pt, below the line before.
            if (word.yMin != previous && previous >= 0)
                QVERIFY2(word.yMin - previous > kLine12 - 0.05, qPrintable(word.text));
            previous = word.yMin;
        }
    }
    // Words in reading order across all pages must equal the heading, then each caption followed
    // by its ten lines, so that no line is lost or repeated between pages.
    QCOMPARE(printed, expected);
    // The page after the first starts at the top of its printable area.
    QVERIFY(std::abs(doc.pages[1].words.first().yMin - origin.y()) < 2);
}

void TestDayPrintout::noPrinterAsksForAFile()
{
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}});
    AddDay(desk.path, QDate(1996, 3, 15), {{9, "Dance"}});
    // saveAs is left unset, which the first print below answers as a Cancel.
    FakePrintServices desktop;
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    desk.Show(1996, 3, 14);

    // The user's documents folder, as the desktop's settings name it.
    QTemporaryDir settings;
    const QString documents = QDir(settings.path()).filePath("Papers");
    QVERIFY(QDir().mkpath(documents));
    QFile dirs(QDir(settings.path()).filePath("user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // The desktop settings file names the folder "Papers" as XDG_DOCUMENTS_DIR, and the proposal
    // is expected there.
    dirs.write(QString("XDG_DOCUMENTS_DIR=\"%1\"\n").arg(documents).toUtf8());
    dirs.close();
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    // The scope guard puts XDG_CONFIG_HOME back when the test ends, on a failed check too.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", configBefore); });

    // Cancel: nothing is written and nothing is said.
    printout.PrintSelected();
    const QString proposed = QDir(documents).filePath("Quorvale-19960314.pdf");
    QCOMPARE(desktop.proposals, QStringList{proposed});
    QVERIFY(desktop.failures.isEmpty());
    QVERIFY(QDir(documents).isEmpty());

    // The next print starts a document of its own, in the file chosen.
    desktop.saveAs = desk.Pdf("chosen.pdf");
    desk.Show(1996, 3, 15);
    printout.PrintSelected();
    QCOMPARE(desktop.proposals.size(), 2);
    // chopped(6) drops "14.pdf", so the second proposal differs from the first only in the day.
    QCOMPARE(desktop.proposals[1], proposed.chopped(6) + "15.pdf");
    const Document doc = pdf_words::Read(desk.Pdf("chosen.pdf"));
    QVERIFY(doc.ok);
    QStringList words;
    for (const Word& word : doc.pages.value(0).words)
        words << word.text;
    // Only the 15th's words are printed: nothing of the cancelled 14th is carried into this job.
    QCOMPARE(words, (QStringList{"Quorvale", "v1.02", "8:00am", "Dance"}));

    // After a file has been written, the next proposal is in its folder.
    printout.PrintSelected();
    // The third proposal is made in the folder of chosen.pdf instead of the documents folder.
    QCOMPARE(desktop.proposals.value(2), desk.Pdf("Quorvale-19960315.pdf"));
}

void TestDayPrintout::failedJobShowsOneMessage_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "missing/schedule.pdf" << "No such file or directory";
    QTest::newRow("a folder") << "." << "it is a directory";
}

void TestDayPrintout::failedJobShowsOneMessage()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}, {10, "Gym"}});
    FakePrintServices desktop;
    // cleanPath turns "." into the desk's folder itself, so that row writes onto a directory.
    desktop.saveAs = QDir::cleanPath(desk.dir.filePath(target));
    Printer printer(desktop);
    DayPrintout printout(desk, printer);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be written"));
    printout.PrintDaySchedule(1996, 3, 14);
    QCOMPARE(desktop.failures.size(), 1);
    // The message names the path in native separators as well as the reason.
    QVERIFY2(desktop.failures[0].contains(QDir::toNativeSeparators(desktop.saveAs)), qPrintable(desktop.failures[0]));
    QVERIFY2(desktop.failures[0].contains(reason), qPrintable(desktop.failures[0]));

    // The failed job is over: the next print works.
    desktop.saveAs = desk.Pdf();
    // A second print with a writable target adds no failure, and the file holds the schedule.
    printout.PrintDaySchedule(1996, 3, 14);
    QCOMPARE(desktop.failures.size(), 1);
    QVERIFY(pdf_words::Find(pdf_words::Read(desk.Pdf()).pages.value(0), "Gym"));
}

void TestDayPrintout::pdfToAPipeOrADevice_data()
{
    QTest::addColumn<QString>("kind");
    // Why the schedule was not written; none: it was.
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO with a reader") << "fifo read" << QString();
    QTest::newRow("FIFO nobody reads") << "fifo unread" << "no program reads from it";
    QTest::newRow("the always-full device") << "full" << "No space left on device";
    QTest::newRow("a socket") << "socket" << "it is a socket";
}

// A PDF chosen to go to a pipe or a device is written into it, which stays
// what it was; a write that fails says why.
void TestDayPrintout::pdfToAPipeOrADevice()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}});
    int reader = -1;
    int listener = -1;
    // reader and listener start at -1 and are used only once Make has set them to a descriptor.
    const QString target = output_targets::Make(kind, desk.dir.path(), &reader, &listener);
    QVERIFY(!target.isEmpty());
    const QString type = output_targets::TypeOf(target);
    // The reader takes the PDF as it comes, as a program at a pipe's end does.
    QByteArray piped;
    std::thread reading;
    if (reader >= 0)
        reading = std::thread([&] { piped = output_targets::Drain(reader, 30'000); });
    // The guard joins the thread and closes the descriptors on any return, a failed check
    // included.
    const auto stopReading = qScopeGuard([&] {
        if (reading.joinable()) {
            reading.join();
            ::close(reader);
        }
        if (listener >= 0)
            ::close(listener);
    });

    FakePrintServices desktop;
    desktop.saveAs = target;
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    if (!reason.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be written.*" + reason));
    printout.PrintDaySchedule(1996, 3, 14);
    // The join comes before the checks so that piped holds every byte written; after it the thread
    // is no longer joinable and the guard closes only the listener.
    if (reading.joinable()) {
        reading.join();
        ::close(reader);
    }
    // The target keeps its type: a FIFO, a device or a socket is not replaced by a regular file.
    QCOMPARE(output_targets::TypeOf(target), type);
    if (!reason.isEmpty()) {
        QCOMPARE(desktop.failures.size(), 1);
        QVERIFY2(desktop.failures[0].contains(reason), qPrintable(desktop.failures[0]));
        return;
    }
    QVERIFY(desktop.failures.isEmpty());
    // The piped bytes go into a file so that pdftotext can read them; the message shows their size
    // and first 400 bytes.
    QFile copy(desk.Pdf("piped.pdf"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(piped);
    copy.close();
    QVERIFY2(pdf_words::Find(pdf_words::Read(copy.fileName()).pages.value(0), "Dentist"),
             qPrintable(QStringLiteral("%1 bytes: %2").arg(piped.size()).arg(QString::fromLatin1(piped.left(400)))));
}

void TestDayPrintout::fullDiskLeavesNoHalfFile_data()
{
    QTest::addColumn<bool>("earlierFile");
    QTest::newRow("new file") << false;
    QTest::newRow("over an earlier schedule") << true;
}

// A disk that fills up while the PDF is written, made real by a file size
// limit of half the document.
void TestDayPrintout::fullDiskLeavesNoHalfFile()
{
    QFETCH(bool, earlierFile);
    FakePrintHost desk;
    SlotTexts full;
    for (const HourSlot& slot : kHourSlots)
        full[slot.slot] = QString("Hour %1 of a long day\r\nwith a second line").arg(slot.slot);
    AddDay(desk.path, QDate(1996, 3, 14), full);
    AddDay(desk.path, QDate(1996, 3, 15), {{9, "Earlier"}});
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);

    // A first print of the full day measures the whole PDF, which must exceed 4096 bytes for the
    // halved limit below to cut it.
    printout.PrintDaySchedule(1996, 3, 14);
    const qint64 wholeSize = QFileInfo(desk.Pdf()).size();
    QVERIFY(wholeSize > 4096);
    QFile::remove(desk.Pdf());
    QByteArray earlier;
    if (earlierFile) {
        printout.PrintDaySchedule(1996, 3, 15);
        QFile file(desk.Pdf());
        QVERIFY(file.open(QIODevice::ReadOnly));
        earlier = file.readAll();
        // A complete earlier PDF ends with "%%EOF\n"; it is kept byte for byte to compare after
        // the failed print.
        QVERIFY(earlier.endsWith("%%EOF\n"));
    }
    QVERIFY(desktop.failures.isEmpty());

    rlimit limit;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit before = limit;
    // With SIGXFSZ ignored, a write past the file size limit fails with EFBIG, "File too large",
    // instead of ending the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The guard restores the limit and the signal handler on any return, a failed check included.
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
    });
    // Half the whole size, so for a 10000 byte PDF the writing stops after 5000 bytes.
    limit.rlim_cur = rlim_t(wholeSize / 2);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be written.*File too large"));
    printout.PrintDaySchedule(1996, 3, 14);
    // The limit is lifted at once so that reading the files below and the other tests are not held
    // to it.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);

    QCOMPARE(desktop.failures.size(), 1);
    QVERIFY2(desktop.failures[0].contains(QDir::toNativeSeparators(desk.Pdf())), qPrintable(desktop.failures[0]));
    QVERIFY2(desktop.failures[0].contains("File too large"), qPrintable(desktop.failures[0]));
    // After the failed print the earlier schedule is unchanged byte for byte, or no file is there
    // at all.
    if (earlierFile) {
        QFile file(desk.Pdf());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    } else {
        QVERIFY(!QFile::exists(desk.Pdf()));
    }
    // Nor is a half-written file left beside it.
    QCOMPARE(QDir(desk.dir.path()).entryList({"printed.pdf*"}, QDir::Files),
             earlierFile ? QStringList{"printed.pdf"} : QStringList{});
}

void TestDayPrintout::failureWhileReadingDropsTheHalfSchedule()
{
    // A file whose planner table lacks an hour field fails while the day
    // is read, before any dialog is shown.
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}, {20, "Dinner"}});
    {
        SqliteDb db(desk.path, SqliteDb::Mode::ReadWrite);
        // Dropping column p5 makes reading the day fail after the record exists.
        db.Exec("ALTER TABLE planner DROP COLUMN p5");
    }
    // Refresh makes the desk's planner see the changed table before the print.
    desk.planner.Refresh();
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    Printer printer(desktop);
    DayPrintout printout(desk, printer);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("schedule of .*19960314.* was not printed.*p5"));
    // The failure is logged with the day and the missing field, then thrown on as DatabaseError;
    // no file is proposed or written and no message is shown.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, printout.PrintDaySchedule(1996, 3, 14));
    QVERIFY(desktop.proposals.isEmpty());
    QVERIFY(!QFile::exists(desk.Pdf()));
    QVERIFY(desktop.failures.isEmpty());
}

void TestDayPrintout::recordMovedDuringTheSaveDialog_data()
{
    // What the reminder timers or the day editor's closing do meanwhile.
    QTest::addColumn<bool>("reopen");
    QTest::newRow("moved to another day's record") << false;
    QTest::newRow("record set opened again") << true;
}

void TestDayPrintout::recordMovedDuringTheSaveDialog()
{
    QFETCH(bool, reopen);
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}, {13, "Lunch"}});
    AddDay(desk.path, QDate(1996, 3, 20), {{10, "Dance"}, {24, "Late\r\nshow"}});
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    // whileAsking runs while the save dialog is open: it moves the planner's current record to the
    // 14th or opens the record set again.
    desktop.whileAsking = [&] {
        if (reopen)
            desk.planner.Refresh();
        else
            desk.planner.Recordset().FindFirst(DayCriteria(DateText(QDate(1996, 3, 14))));
    };
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    desk.Show(1996, 3, 20);
    printout.PrintSelected();

    QCOMPARE(desktop.proposals.size(), 1);
    QVERIFY(desktop.failures.isEmpty());
    const Document doc = pdf_words::Read(desk.Pdf());
    QVERIFY(doc.ok);
    QStringList words;
    for (const Word& word : doc.pages.value(0).words)
        words << word.text;
    // The printout still shows only the 20th, so what happens to the planner's current record
    // during the dialog does not change what is printed.
    QCOMPARE(words, (QStringList{"Quorvale", "v1.02", "9:00am", "Dance", "11:00pm", "Late", "show"}));
}

void TestDayPrintout::databaseIsNeverPrintedOver_data()
{
    // How the save dialog's first answer is made from the planner's folder
    // and the lock file, and whether it is refused; the second answer is
    // "second.pdf" or, without one, Cancel.
    QTest::addColumn<MakePath>("makeFirst");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("second");
    // The database's own path, as the desk names it.
    const auto same = [](const QDir& dir, const QString&) { return dir.filePath("config.dat"); };
    QTest::newRow("the database") << MakePath(same) << true << true;
    QTest::newRow("the database, then Cancel") << MakePath(same) << true << false;
    QTest::newRow("a hard link") << MakePath([](const QDir& dir, const QString&) {
        const QString link = dir.filePath("notes.pdf");
        // A hard link names the same file under another name; failing to make it gives "", which
        // the test's QVERIFY rejects.
        return ::link(qPrintable(dir.filePath("config.dat")), qPrintable(link)) == 0 ? link : QString();
    }) << true << true;
    QTest::newRow("a symbolic link") << MakePath([](const QDir& dir, const QString&) {
        const QString link = dir.filePath("notes.pdf");
        // The symbolic link's target "config.dat" is relative, so it is resolved against the
        // link's own folder.
        return QFile::link("config.dat", link) ? link : QString();
    }) << true << true;
    QTest::newRow("a spelling through ..") << MakePath([](const QDir& dir, const QString&) {
        return dir.mkdir("sub") ? dir.filePath("sub/../config.dat") : QString();
    }) << true << true;
    // The journal is refused by its name, before any such file exists.
    QTest::newRow("the journal, not there yet") << MakePath([](const QDir& dir, const QString&) {
        return dir.filePath("config.dat-journal");
    }) << true << true;
    QTest::newRow("a link to the log, not there yet") << MakePath([](const QDir& dir, const QString&) {
        const QString link = dir.filePath("notes.pdf");
        return QFile::link(dir.filePath("config.dat-wal"), link) ? link : QString();
    }) << true << true;
    QTest::newRow("the lock file") << MakePath([](const QDir&, const QString& lock) {
        return lock;
    }) << true << true;
    // This name only begins like the journal's and must be written like any other file.
    QTest::newRow("a name that only begins alike") << MakePath([](const QDir& dir, const QString&) {
        return dir.filePath("config.dat-journal.pdf");
    }) << false << true;
}

void TestDayPrintout::databaseIsNeverPrintedOver()
{
    QFETCH(MakePath, makeFirst);
    QFETCH(bool, refused);
    QFETCH(bool, second);
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}});
    // The lock file lives in another folder than the database.
    QTemporaryFile lock(QDir(QDir::tempPath()).filePath("quorvale-XXXXXX.lock"));
    QVERIFY(lock.open());
    QVERIFY(lock.write("4242\n") == 5 && lock.flush());
    const QString first = makeFirst(QDir(desk.dir.path()), lock.fileName());
    QVERIFY(!first.isEmpty());
    const auto readAll = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The database's bytes before the print, to show afterwards that it was not written.
    const QByteArray database = readAll(desk.path);
    QVERIFY(!database.isEmpty());
    // Whether the first answer existed before, so that a refusal can be shown to create or remove
    // nothing.
    const bool firstExisted = QFileInfo::exists(first);

    FakePrintServices desktop;
    // An empty second answer is taken as Cancel.
    desktop.answers = QStringList{first, second ? desk.Pdf("second.pdf") : QString()};
    Printer printer(desktop);
    // The database, its journal, -wal and -shm files and the lock file are all protected, so each
    // row's first answer is checked against this list.
    printer.SetProtectedFiles(
        {desk.path, desk.path + "-journal", desk.path + "-wal", desk.path + "-shm", lock.fileName()});
    DayPrintout printout(desk, printer);
    printout.PrintDaySchedule(1996, 3, 14);

    QCOMPARE(readAll(desk.path), database);
    QCOMPARE(readAll(lock.fileName()), QByteArray("4242\n"));
    // No -wal file may appear next to the database either.
    QCOMPARE(QFileInfo::exists(desk.path + "-wal"), false);
    if (!refused) {
        QCOMPARE(desktop.proposals.size(), 1);
        QVERIFY(desktop.failures.isEmpty());
        QVERIFY(pdf_words::Find(pdf_words::Read(first).pages.value(0), "Dentist"));
        return;
    }
    QCOMPARE(desktop.proposals.size(), 2);
    // After a refusal the dialog asks again with the same proposal as before.
    QCOMPARE(desktop.proposals[1], desktop.proposals[0]);
    QCOMPARE(desktop.failures.size(), 1);
    QVERIFY2(desktop.failures[0].contains("Quorvale's own database"), qPrintable(desktop.failures[0]));
    QVERIFY2(desktop.failures[0].contains("cannot be saved over it"), qPrintable(desktop.failures[0]));
    // A refused answer leaves its path as it was, created or removed by nothing.
    QCOMPARE(QFileInfo::exists(first), firstExisted);
    if (second)
        QVERIFY(pdf_words::Find(pdf_words::Read(desk.Pdf("second.pdf")).pages.value(0), "Dentist"));
    else
        QVERIFY(!QFile::exists(desk.Pdf("second.pdf")));
}

void TestDayPrintout::printerDialogIsTitledAndCancelChangesNothing()
{
    FakePrintHost desk;
    // The real print services, so the platform's own printer dialog is shown.
    QtPrintServices platform;
    Printer printer(platform);
    DayPrintout printout(desk, printer);
    const QString fileBefore = printer.Device().outputFileName();
    const QPageLayout layoutBefore = printer.Device().pageLayout();
    const int copiesBefore = printer.Device().copyCount();

    QString title;
    bool answered = false;
    // A zero timer runs once the dialog's own event loop is running; it reads the modal dialog's
    // title and rejects it.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        title = dialog->windowTitle();
        answered = true;
        dialog->reject();
    });
    printout.PrintSetup();
    // answered shows the dialog was shown and reached as the active modal widget.
    QVERIFY(answered);
    QCOMPARE(title, QString("Print"));
    // Cancel leaves the output file, the page layout and the copy count as they were.
    QCOMPARE(printer.Device().outputFileName(), fileBefore);
    QVERIFY(printer.Device().pageLayout().isEquivalentTo(layoutBefore));
    QCOMPARE(printer.Device().copyCount(), copiesBefore);
}

void TestDayPrintout::printerDialogChoiceHoldsForPrinting()
{
    FakePrintHost desk;
    AddDay(desk.path, QDate(1996, 3, 14), {{9, "Dentist"}});
    FakePrintServices desktop;
    desktop.saveAs = desk.Pdf();
    // The fake dialog turns the page to landscape and accepts.
    desktop.dialog = [](QPrinter& printer) {
        printer.setPageOrientation(QPageLayout::Landscape);
        return true;
    };
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    printout.PrintSetup();
    QCOMPARE(desktop.dialogTitle, QString("Print"));
    printout.PrintDaySchedule(1996, 3, 14);

    const Document doc = pdf_words::Read(desk.Pdf());
    QVERIFY(doc.ok);
    // The next print keeps the dialog's choice: the page is wider than high.
    QVERIFY(doc.pages.value(0).width > doc.pages.value(0).height);
}

void TestDayPrintout::failingPrinterDialogEndsSilently()
{
    FakePrintHost desk;
    FakePrintServices desktop;
    // The dialog throws instead of answering.
    desktop.dialog = [](QPrinter&) -> bool { throw std::runtime_error("no print system"); };
    Printer printer(desktop);
    DayPrintout printout(desk, printer);
    // The failure is logged as a warning; the user gets no failure message, and the dialog was
    // called once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("printer dialog failed.*no print system"));
    printout.PrintSetup();
    QCOMPARE(desktop.dialogs, 1);
    QVERIFY(desktop.failures.isEmpty());
}

namespace {

// The program in a directory of its own, with its Print menu wired as at
// start-up and the clock standing at `now`.
struct Program : CalendarDesk {
    // desktop is declared before printer because members are built in declaration order and
    // printer is built on desktop.
    FakePrintServices desktop;
    Printer printer{desktop};
    // Made in Start, once the window exists.
    std::unique_ptr<DayPrintout> printout;

    // Prepare runs in the constructor, so AddDay can fill Path() before Start.
    explicit Program(const QDateTime& now) : CalendarDesk(now) { Prepare(); }

    CalendarWindow& Start(std::function<void()> launcherTick = {})
    {
        CalendarCommands commands;
        // The commands call through printout only when run; printout is set after Build and before
        // StartUp.
        commands.printSelected = [this] { printout->PrintSelected(); };
        commands.printToday = [this] { printout->PrintToday(); };
        commands.printSetup = [this] { printout->PrintSetup(); };
        commands.launcherTick = std::move(launcherTick);
        Build(std::move(commands));
        // DayPrintout takes the built window as its host, so it can only be made after Build.
        printout = std::make_unique<DayPrintout>(*window, printer);
        return StartUp();
    }

    void ClickDay(int day)
    {
        PictureBox& dayGrid = window->DayGrid();
        const QRect inside = grid_pixels::Inside(dayGrid, window->Grid().CellOfDay(day).cell);
        // The grid widget may be wider than its image; half the difference is the border on each
        // side, for example (204 - 200) / 2 = 2 px, added to reach the cell's centre.
        const int border = (dayGrid.width() - dayGrid.Image().width()) / 2;
        // The point is mapped into window coordinates, since the mouse events go to the window's
        // handle.
        const QPoint point = dayGrid.mapTo(window.get(), inside.center() + QPoint(border, border));
        // The mouse is moved onto the cell before clicking, as a user's pointer would be.
        QTest::mouseMove(window->windowHandle(), point);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, point);
    }
};

}  // namespace

void TestDayPrintout::printMenuPrintsTheHighlightedDay()
{
    Program program(QDateTime(QDate(1996, 3, 14), QTime(10, 0)));
    AddDay(program.Path(), QDate(1996, 3, 14), {{9, "Dentist"}});
    AddDay(program.Path(), QDate(1996, 3, 20), {{9, "Dance"}});
    CalendarWindow& window = program.Start();
    program.ClickDay(20);
    // The click highlights the 20th while the clock stays at the 14th.
    QCOMPARE(window.Grid().HighlightedDay, int16_t(20));

    program.desktop.saveAs = program.dir.filePath("menu.pdf");
    MenuCommand(window, "PrintSelectedMenu").trigger();
    // The menu prints the highlighted 20th and not today.
    QCOMPARE(QFileInfo(program.desktop.proposals.value(0)).fileName(), QString("Quorvale-19960320.pdf"));
    const Document doc = pdf_words::Read(program.desktop.saveAs);
    QVERIFY(pdf_words::Find(doc.pages.value(0), "Dance"));
    QVERIFY(!pdf_words::Find(doc.pages.value(0), "Dentist"));
    // The view is left as it was.
    QCOMPARE(window.Grid().HighlightedDay, int16_t(20));
    // Printing leaves the highlighted day and the month shown as they were.
    QCOMPARE(window.Grid().ViewMonth, int16_t(3));
}

void TestDayPrintout::remindersTickingDuringTheSaveDialogChangeNothing()
{
    // Today has notes of its own; the user takes a while over the save dialog.
    Program program(QDateTime(QDate(1996, 3, 14), QTime(9, 0)));
    // Today's record also carries the program line that the launcher acts on.
    AddDay(program.Path(), QDate(1996, 3, 14), {{9, "Dentist"}}, true);
    AddDay(program.Path(), QDate(1996, 3, 20), {{9, "Dance"}});
    RecordingProcessStart started;
    std::unique_ptr<ProgramLauncher> launcher;
    // The tick lambda checks launcher for null, since the timer can fire before the launcher is
    // made below.
    CalendarWindow& window = program.Start([&] {
        if (launcher)
            launcher->Tick();
    });
    // The launcher is made after Start because it needs the window.
    launcher = std::make_unique<ProgramLauncher>(window, program.clock, started);
    // A 10 ms interval lets several ticks pass while the save dialog is open.
    Named<QTimer>(window, "LauncherTimer").setInterval(10);
    program.ClickDay(20);

    int ticks = 0;
    const auto counter = QObject::connect(&Named<QTimer>(window, "LauncherTimer"), &QTimer::timeout, [&] { ++ticks; });
    // QTRY_VERIFY spins the event loop, so the timer keeps firing during the dialog until at least
    // five ticks have passed.
    program.desktop.whileAsking = [&] { QTRY_VERIFY(ticks >= 5); };
    program.desktop.saveAs = program.dir.filePath("twentieth.pdf");
    MenuCommand(window, "PrintSelectedMenu").trigger();
    QObject::disconnect(counter);

    // The launcher did its work meanwhile, and the printout is the 20th's.
    QVERIFY(!started.started.isEmpty());
    const Document doc = pdf_words::Read(program.desktop.saveAs);
    QVERIFY(doc.ok);
    QVERIFY(pdf_words::Find(doc.pages.value(0), "Dance"));
    QVERIFY(!pdf_words::Find(doc.pages.value(0), "Dentist"));
}

void TestDayPrintout::printTodaySwitchesTheView_data()
{
    QTest::addColumn<bool>("todayHasRecord");
    QTest::newRow("today has a record") << true;
    QTest::newRow("today has no record") << false;
}

void TestDayPrintout::printTodaySwitchesTheView()
{
    QFETCH(bool, todayHasRecord);
    // The clock stands at 16 July 2031, 9:30, while the view below is moved to 14 March 1996.
    Program program(QDateTime(QDate(2031, 7, 16), QTime(9, 30)));
    if (todayHasRecord)
        AddDay(program.Path(), QDate(2031, 7, 16), {{10, "Standup"}});
    AddDay(program.Path(), QDate(1996, 3, 14), {{9, "Dentist"}});
    CalendarWindow& window = program.Start();
    Named<Slider>(window, "YearSlider").SetValue(1996);
    Named<Slider>(window, "MonthSlider").SetValue(3);
    program.ClickDay(14);
    // Before printing, the view is on the year 1996.
    QCOMPARE(window.Grid().ViewYear, int16_t(1996));

    program.desktop.saveAs = program.dir.filePath("today.pdf");
    // Print Today moves the view to today whether or not today has a record.
    MenuCommand(window, "PrintTodayMenu").trigger();

    const MonthGrid& grid = window.Grid();
    QCOMPARE(grid.ViewYear, int16_t(2031));
    QCOMPARE(grid.ViewMonth, int16_t(7));
    QCOMPARE(grid.HighlightedDay, int16_t(16));
    // Only today's cell is drawn inverted.
    QCOMPARE(grid_pixels::InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(16).cell});
    // The window's hand shows the clock's time.
    QCOMPARE(window.Hand().CurrentDate, std::optional<QDateTime>(QDateTime(QDate(2031, 7, 16), QTime(9, 30))));

    if (todayHasRecord) {
        QCOMPARE(QFileInfo(program.desktop.proposals.value(0)).fileName(), QString("Quorvale-20310716.pdf"));
        const Document doc = pdf_words::Read(program.desktop.saveAs);
        QVERIFY(pdf_words::Find(doc.pages.value(0), "Standup"));
    } else {
        // Without a record for today, no file is proposed or written, and no message is given.
        QVERIFY(program.desktop.proposals.isEmpty());
        QVERIFY(!QFile::exists(program.desktop.saveAs));
    }
    QVERIFY(program.desktop.failures.isEmpty());
}

// A print command that fails shows no message of its own: one line on
// standard error, naming the day, is what is left of it.
void TestDayPrintout::failedPrintFromTheMenuLeavesOneLine()
{
    Program program(QDateTime(QDate(1996, 3, 14), QTime(10, 0)));
    AddDay(program.Path(), QDate(1996, 3, 14), {{9, "Dentist"}, {20, "Dinner"}});
    CalendarWindow& window = program.Start();
    {
        SqliteDb db(program.Path(), SqliteDb::Mode::ReadWrite);
        // Dropping column p5 makes reading the day fail, as in
        // failureWhileReadingDropsTheHalfSchedule.
        db.Exec("ALTER TABLE planner DROP COLUMN p5");
    }
    // Refresh makes the window's planner see the changed table before the menu command.
    window.Planner().Refresh();
    program.desktop.saveAs = program.dir.filePath("menu.pdf");

    LogCapture log;
    // The menu command returns normally: the error does not leave the command.
    MenuCommand(window, "PrintSelectedMenu").trigger();
    // Exactly one line is logged, and it names the day as 19960314.
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines[0].contains("19960314"), qPrintable(log.lines[0]));
    QVERIFY(!QFile::exists(program.desktop.saveAs));
}

QTEST_MAIN(TestDayPrintout)
#include "test_day_printout.moc"
