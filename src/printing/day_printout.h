#pragma once

#include <QString>

#include <cstdint>

class PrintHost;
class Printer;

// The commands of the calendar window's Print menu: the schedule of the
// highlighted day or of today on the printer, and the printer dialog.
class DayPrintout {
public:
    DayPrintout(PrintHost& host, Printer& printer);

    void PrintSelected();
    // Runs the Today command first, then prints the day it shows.
    void PrintToday();
    // The printer dialog; Cancel or a failure ends it without a word.
    void PrintSetup();

    // The day's hour entries under a header, as one document; a day without
    // a record prints nothing.
    void PrintDaySchedule(int16_t year, int16_t month, int16_t day);

private:
    // PrintDaySchedule of the day the month view highlights; a failure ends
    // the command with the one line PrintDaySchedule leaves.
    void PrintHighlightedDay();
    void SetFont(double points);
    void PrintText(const QString& text);

    PrintHost& host_;
    Printer& printer_;
};
