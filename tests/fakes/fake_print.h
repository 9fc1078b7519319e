#pragma once

#include "calendar/calendar_window.h"
#include "db/data_control.h"
#include "store/planner_database.h"
#include "system/printer.h"
#include "window_contracts/print_host.h"

#include <QPrinter>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <optional>

// The desktop around the printer: no printer installed; the save dialog
// answers with saveAs (empty: Cancel) and the printer dialog with `dialog`.
class FakePrintServices : public PrintServices {
public:
    bool installed = false;
    QString saveAs;
    // Answers of the save dialog, one per question ("": Cancel), before saveAs.
    QStringList answers;
    QStringList proposals;
    QStringList failures;
    int dialogs = 0;
    QString dialogTitle;
    std::function<bool(QPrinter&)> dialog = [](QPrinter&) { return false; };
    // Runs while the save dialog is open, as the event loop's timers would.
    std::function<void()> whileAsking = [] {};

    bool PrinterInstalled() override { return installed; }
    std::optional<QString> AskPdfFileName(QWidget*, const QString& proposedPath) override
    {
        proposals << proposedPath;
        whileAsking();
        const QString answer = answers.isEmpty() ? saveAs : answers.takeFirst();
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    }
    bool ExecPrinterDialog(QPrinter& printer, QWidget*, const QString& title) override
    {
        ++dialogs;
        dialogTitle = title;
        return dialog(printer);
    }
    void ShowFailure(QWidget*, const QString& text) override { failures << text; }
    // Reached only with a real print queue: see test_print_queue.
    std::optional<QString> PrinterRefusal(const QString&) override { return std::nullopt; }
    std::optional<QString> JobRefusal() override { return std::nullopt; }
};

// The calendar window's side of the print commands over a planner file of
// its own, with the highlighted date set by hand.
class FakePrintHost : public PrintHost {
public:
    QTemporaryDir dir;
    QString path = DatabasePathIn(dir.path());
    DataControl planner;
    HighlightedDate date;
    QWidget calendar;

    FakePrintHost()
    {
        PreparePlannerDatabase(path, CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
        planner.SetDatabaseName(path);
        planner.SetRecordSource("planner");
        planner.Refresh();
    }
    void Show(int year, int month, int day) { date = {int16_t(year), int16_t(month), int16_t(day)}; }
    QString Pdf(const QString& name = "printed.pdf") const { return dir.filePath(name); }

    HighlightedDate ViewDate() const override { return date; }
    void Today() override {}
    DataControl& Planner() override { return planner; }
    QWidget* CalendarWidget() override { return &calendar; }
};
