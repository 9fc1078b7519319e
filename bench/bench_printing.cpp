// Printing a full day (24 hour entries of 10 lines each) to a PDF file on a
// planner file of 1,000,000 day records: the search, the drawing and the
// writing of the file, as the Print command does them with no printer
// installed.
#include "db/data_control.h"
#include "printing/day_printout.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"
#include "system/fonts.h"
#include "system/printer.h"
#include "window_contracts/print_host.h"

#include "fakes/fake_print.h"
#include "planner_fill.h"

#include <QApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

const QDate kDay(1996, 3, 14);

void FillTheDay(const QString& path)
{
    DataControl data;
    data.SetDatabaseName(path);
    data.SetRecordSource("planner");
    data.Refresh();
    Recordset& records = data.Recordset();
    records.FindFirst(DayCriteria(DateText(kDay)));
    records.Edit();
    for (const HourSlot& slot : kHourSlots) {
        QStringList lines;
        for (int line = 1; line <= 10; ++line)
            lines << QString("Entry %1, line %2: call the office about the quarterly figures").arg(slot.slot).arg(line);
        records.Fields(slot.textField).SetValue(lines.join("\r\n"));
    }
    records.Update();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallFontSubstitutes();

    FakePrintHost host;
    host.Show(kDay.year(), kDay.month(), kDay.day());
    const int records = 1'000'000;
    const QString path = host.path;
    const auto fillStart = Steady::now();
    FillPlanner(path, kDay.addDays(-records / 2), records);
    FillTheDay(path);
    const double fillSeconds = std::chrono::duration<double>(Steady::now() - fillStart).count();
    host.planner.Refresh();

    // No printer installed; every save dialog answers with the same file.
    FakePrintServices desktop;
    desktop.saveAs = host.Pdf("day.pdf");
    Printer printer(desktop);
    DayPrintout printout(host, printer);

    for (int i = 0; i < 3; ++i)  // warm the caches and the font engine
        printout.PrintSelected();
    const int rounds = 40;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Steady::now();
        printout.PrintSelected();
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    for (const QString& failure : desktop.failures)
        std::fprintf(stderr, "%s\n", qPrintable(failure));

    std::printf("print_fill_%d: %.2f s\n", records, fillSeconds);
    std::printf("print_full_day_pdf: %.1f ms\n", times[rounds / 2]);
    std::printf("print_full_day_pdf_max: %.1f ms\n", times.back());
    std::printf("print_full_day_pdf_size: %lld bytes\n", QFileInfo(desktop.saveAs).size());
    return 0;
}
