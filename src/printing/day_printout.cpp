/*
 * Carries out the Print menu commands. PrintSelected and PrintToday read the date the host
 * highlights and pass it to PrintDaySchedule. PrintDaySchedule finds that day's record, copies
 * every hour's text, then sends the header and the filled hours to the Printer and ends the
 * document. On a failure it logs one line with the day's key, kills the document and rethrows, and
 * PrintHighlightedDay swallows the exception so the command ends quietly. PrintSetup only shows
 * the printer dialog over the calendar widget.
 */
#include "printing/day_printout.h"

#include "db/data_control.h"
#include "db/run_step.h"
#include "printing/printing_log.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "system/printer.h"
#include "system/product.h"
#include "window_contracts/print_host.h"

#include <QLoggingCategory>

#include <array>
#include <cstddef>
#include <exception>

namespace {

// Horizontal position set before each hour caption; the entry text starts further right at
// kTextColumn.
constexpr double kLabelColumn = 100;
constexpr double kTextColumn = 2000;

}  // namespace

DayPrintout::DayPrintout(PrintHost& host, Printer& printer)
    : host_(host)
    , printer_(printer)
{
}

void DayPrintout::PrintSelected()
{
    PrintHighlightedDay();
}

void DayPrintout::PrintToday()
{
    // The Today command must run first so that ViewDate below returns today rather than the
    // previously highlighted day.
    host_.Today();
    PrintHighlightedDay();
}

void DayPrintout::PrintHighlightedDay()
{
    const PrintHost::HighlightedDate shown = host_.ViewDate();
    try {
        PrintDaySchedule(shown.year, shown.month, shown.day);
    } catch (const std::exception&) {
        // Already logged with the day's key; a second line would tell of
        // the same failure again.
    }
}

void DayPrintout::PrintSetup()
{
    try {
        printer_.SetDialogParent(host_.CalendarWidget());
        printer_.ShowPrinterDialog(QStringLiteral("Print"));
    } catch (const std::exception& error) {
        qCWarning(lcPrinting) << "The printer dialog failed:" << error.what();
    }
}

void DayPrintout::SetFont(double points)
{
    printer_.SetFontName(QStringLiteral("Arial"));
    printer_.SetFontSize(points);
    printer_.SetFontBold(true);
}

void DayPrintout::PrintDaySchedule(int16_t year, int16_t month, int16_t day)
{
    const QString key = DayKey(year, month, day);
    try {
        // The whole day is read before anything is printed: the save dialog
        // and the printer dialog run the event loop, and whatever runs there
        // may move or reopen the record set.
        Recordset& records = host_.Planner().Recordset();
        // A day without a record returns here before any Printer call, so no empty document is
        // started.
        if (!FindDay(records, key))
            return;
        std::array<QString, kHourSlotCount> texts;
        for (std::size_t i = 0; i < kHourSlots.size(); ++i) {
            const QVariant value = records.Fields(kHourSlots[i].textField).Value();
            // Values that IsEntry rejects leave the slot's text empty, and the printing loop skips
            // that hour entirely.
            if (IsEntry(value))
                texts[i] = value.toString();
        }

        printer_.SetDialogParent(host_.CalendarWidget());
        printer_.SetProposedFileName(QStringLiteral("Quorvale-%1.pdf").arg(key));
        SetFont(8);
        printer_.Print(QStringLiteral(" "));
        SetFont(12);
        printer_.Print(kProductTitle);
        SetFont(8);
        printer_.Print(QStringLiteral(" "));
        printer_.Print(QStringLiteral(" "));

        for (std::size_t i = 0; i < kHourSlots.size(); ++i) {
            if (texts[i].isEmpty())
                continue;
            SetFont(12);
            printer_.SetCurrentX(kLabelColumn);
            // Keep is passed so that the first line from PrintText can follow the caption at
            // kTextColumn.
            printer_.Print(kHourSlots[i].caption, Printer::LineEnd::Keep);
            PrintText(texts[i]);
        }
        printer_.EndDoc();
    } catch (const std::exception& error) {
        // Half a schedule is not handed to the printer.
        qCWarning(FailureCategory(lcPrinting(), error)) << "The schedule of" << key << "was not printed:" << error.what();
        // Discards whatever part of the schedule was already sent.
        printer_.KillDoc();
        // Rethrown so that the caller learns of the failure; PrintHighlightedDay catches it
        // without logging again.
        throw;
    }
}

void DayPrintout::PrintText(const QString& text)
{
    for (const QString& line : PrintedLines(text)) {
        printer_.SetCurrentX(kTextColumn);
        printer_.Print(line);
    }
}
