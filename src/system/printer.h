#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPainter;
class QPdfWriter;
class QPrinter;
class QWidget;
class PdfSaveFile;

// What the printer needs from the desktop around it: whether a printer is
// installed, the save dialog for a PDF file, the printer dialog and a message
// box. Tests answer in their place and read the PDF that comes out.
class PrintServices {
public:
    virtual ~PrintServices() = default;
    virtual bool PrinterInstalled() = 0;
    // The full path chosen, or nothing when the user cancels.
    virtual std::optional<QString> AskPdfFileName(QWidget* parent, const QString& proposedPath) = 0;
    // True when the user accepted the dialog, which then has set up printer.
    virtual bool ExecPrinterDialog(QPrinter& printer, QWidget* parent, const QString& title) = 0;
    virtual void ShowFailure(QWidget* parent, const QString& text) = 0;
    // Why the print server would turn a job for this printer away now (the
    // queue does not accept jobs), or nothing when it would take it or
    // cannot say.
    virtual std::optional<QString> PrinterRefusal(const QString& printerName) = 0;
    // Why the print server turned away the job just handed to it, or
    // nothing when it took it.
    virtual std::optional<QString> JobRefusal() = 0;
};

// The print server's printers, Qt's dialogs and a warning box.
class QtPrintServices : public PrintServices {
public:
    bool PrinterInstalled() override;
    std::optional<QString> AskPdfFileName(QWidget* parent, const QString& proposedPath) override;
    bool ExecPrinterDialog(QPrinter& printer, QWidget* parent, const QString& title) override;
    void ShowFailure(QWidget* parent, const QString& text) override;
    std::optional<QString> PrinterRefusal(const QString& printerName) override;
    std::optional<QString> JobRefusal() override;
};

// The lines of a text as the printer puts them on paper: CR LF, a lone CR
// and a lone LF each end one line, and no other character goes with them.
QStringList PrintedLines(const QString& text);

// The program's one printer. Text goes down the page line by line: each
// ended line moves down by the line height of the font in effect, and a
// line end inside a printed text (CR LF, CR or LF) ends a line too.
// Horizontal positions are twips from the left edge of the printable area.
//
// The first output after EndDoc opens a document. With no printer installed,
// or when the printer dialog chose a file, the document goes to a PDF file
// that the user names in a save dialog; Cancel there drops the document's
// output until EndDoc. The PDF goes to the name chosen by the rule of
// JudgeOutputTarget: a regular file is replaced only by a whole document (a
// failed write leaves it as it was), a FIFO or a device is written in
// place, anything else is refused. A job that cannot be opened or
// written, or that the print server turns away, is reported in one message
// naming the printer or file and the reason.
class Printer {
public:
    enum class LineEnd { End, Keep };

    explicit Printer(PrintServices& services);
    ~Printer();

    void SetFontName(const QString& name);
    void SetFontSize(double points);
    void SetFontBold(bool bold);
    void SetCurrentX(double twips);

    // End: the next output starts on the next line at X = 0. Keep: it
    // continues just after this text.
    void Print(const QString& text, LineEnd end = LineEnd::End);
    // Ends the document and hands it to the printer or writes the file.
    // False when nothing was printed (no output, cancelled or failed).
    bool EndDoc();
    // Drops the open document, as when the work printing it has failed.
    void KillDoc();

    // Shows the printer dialog over this printer; false on Cancel.
    bool ShowPrinterDialog(const QString& title);

    // The file name offered when the document goes to a PDF file, and the
    // window that dialogs and messages belong to.
    void SetProposedFileName(const QString& fileName) { proposedFileName_ = fileName; }
    void SetDialogParent(QWidget* parent) { parent_ = parent; }
    // Files a PDF is never written over (the open database and the files
    // that go with it), whatever path leads to them and whether they exist
    // yet or not. Choosing one in the save dialog says so and asks again.
    void SetProtectedFiles(const QStringList& paths) { protectedFiles_ = paths; }

    QPrinter& Device() { return *device_; }

private:
    enum class DocState { Closed, Open, Declined };

    bool OpenDocument();
    // Opens pdfOut_ over pdfFile_; the reason when it cannot.
    QString OpenPdfFile();
    void DrawOnLine(const QString& piece);
    void EndLine();
    QFont CurrentFont() const;
    void Fail(const QString& text);
    QString ProposedPath() const;
    bool IsProtected(const QString& path) const;

    PrintServices& services_;
    std::unique_ptr<QPrinter> device_;
    // The PDF of the open document goes through these; the printer keeps
    // the page setup they copy.
    std::unique_ptr<PdfSaveFile> pdfOut_;
    std::unique_ptr<QPdfWriter> pdfWriter_;
    // What the open document is drawn on: the printer or the PDF writer.
    QPagedPaintDevice* target_ = nullptr;
    std::unique_ptr<QPainter> painter_;
    DocState state_ = DocState::Closed;

    QString fontName_ = QStringLiteral("Arial");
    double fontSize_ = 10;
    bool fontBold_ = false;

    // In device dots from the printable area's top left corner.
    double x_ = 0;
    double y_ = 0;
    bool lineStarted_ = false;

    QString proposedFileName_;
    QWidget* parent_ = nullptr;
    QStringList protectedFiles_;
    QString pdfFile_;
};
