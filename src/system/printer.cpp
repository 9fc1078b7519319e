/*
 * Prints plain text line by line on the chosen printer or into a PDF file, and reports a failed
 * job in one message. Printer opens a document at the first Print: for a PDF it asks for a file
 * name, refuses protected files, and draws through a QPdfWriter into a PdfSaveFile; for a printer
 * it first asks the print server whether the queue takes jobs. DrawOnLine and EndLine keep a pen
 * position in device dots and break pages. EndDoc finishes and then commits or reports the
 * document; Fail drops it and marks it Declined, so later output is ignored until EndDoc.
 */
#include "system/printer.h"

#include "system/system_log.h"
#include "system/fonts.h"
#include "system/output_file.h"
#include "system/product.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

#include <cups/cups.h>


#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

namespace {

constexpr const char* kJobName = kProductTitle;
// Twips are twentieths of a point, so 1440 make an inch; SetCurrentX turns them into device dots
// with this.
constexpr double kTwipsPerInch = 1440;

}  // namespace

// The PDF's file while it is written, by the rule for every document
// written to a name the user chose; the tail shows whether the PDF writer
// finished the document.
class PdfSaveFile : public OutputFile {
public:
    using OutputFile::OutputFile;

    // OutputFile::open gives false with a reason when JudgeOutputTarget refuses the name or the
    // file cannot be opened.
    bool Open() { return open(QIODevice::WriteOnly); }
    // The PDF trailer's end-of-file marker came last.
    bool EndsDocument() const { return tail_.trimmed().endsWith("%%EOF"); }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        // Only the last 64 bytes are kept, joined across writes, so a marker split over two writes
        // (say "%%E" then "OF\n") is still found.
        tail_ = (tail_ + QByteArray(data, int(length))).right(64);
        // The tail records bytes offered, not bytes taken; EndDoc checks AllTaken as well before
        // it trusts EndsDocument.
        return OutputFile::writeData(data, length);
    }

private:
    QByteArray tail_;
};

// One pass, cutting at each CR or LF and stepping over the LF of a CR LF. Example: "a\r\nb\rc\n"
// gives "a", "b", "c" and "", since a text that ends in a line end leaves an empty last piece; an
// empty text gives one empty piece.
QStringList PrintedLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    lines << text.mid(start);
    return lines;
}

bool QtPrintServices::PrinterInstalled()
{
    // With no printer name at all, OpenDocument sends the document to a PDF file.
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

std::optional<QString> QtPrintServices::AskPdfFileName(QWidget* parent, const QString& proposedPath)
{
    QFileDialog dialog(parent, QStringLiteral("Save the Schedule as PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PDF files (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    // The dialog opens in the proposed folder with the proposed name filled in; the default suffix
    // adds ".pdf" to a name typed without one.
    dialog.setDirectory(QFileInfo(proposedPath).absolutePath());
    dialog.selectFile(QFileInfo(proposedPath).fileName());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with no name counts as a cancel.
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

bool QtPrintServices::ExecPrinterDialog(QPrinter& printer, QWidget* parent, const QString& title)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(title);
    return dialog.exec() == QDialog::Accepted;
}

void QtPrintServices::ShowFailure(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, kJobName, text);
}

namespace {

// The print server's library, opened at the first question put to it: linked
// into the program, it would load its TLS, Kerberos and service discovery
// libraries at every start, printing or not. Qt's print plug-in has usually
// loaded it already, and then this is the same copy, with the same last
// answer of the server.
struct CupsLibrary {
    // Typed from the declarations in cups.h, so each call is checked against the header's
    // signature; filled from dlsym in Open.
    decltype(&cupsGetNamedDest) getNamedDest = nullptr;
    decltype(&cupsGetOption) getOption = nullptr;
    decltype(&cupsFreeDests) freeDests = nullptr;
    decltype(&cupsLastError) lastError = nullptr;
    decltype(&cupsLastErrorString) lastErrorString = nullptr;

    static const CupsLibrary* Get()
    {
        // Open runs once; a failed open stays nullptr for the rest of the run and is not tried
        // again.
        static const CupsLibrary* const library = Open();
        return library;
    }

private:
    static const CupsLibrary* Open()
    {
        // RTLD_NOW resolves every symbol while loading. The handle is kept open, so the function
        // pointers stay valid.
        void* handle = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            qCWarning(lcPrinter) << "cannot open the print server's library:" << ::dlerror();
            return nullptr;
        }
        // Static, so the pointer returned outlives Open; it is filled only once the library has
        // opened.
        static CupsLibrary cups;
        cups.getNamedDest = reinterpret_cast<decltype(&cupsGetNamedDest)>(::dlsym(handle, "cupsGetNamedDest"));
        cups.getOption = reinterpret_cast<decltype(&cupsGetOption)>(::dlsym(handle, "cupsGetOption"));
        cups.freeDests = reinterpret_cast<decltype(&cupsFreeDests)>(::dlsym(handle, "cupsFreeDests"));
        cups.lastError = reinterpret_cast<decltype(&cupsLastError)>(::dlsym(handle, "cupsLastError"));
        cups.lastErrorString =
            reinterpret_cast<decltype(&cupsLastErrorString)>(::dlsym(handle, "cupsLastErrorString"));
        // Any missing function makes the whole library count as absent, so callers get nullptr and
        // treat the server as unable to say.
        if (!cups.getNamedDest || !cups.getOption || !cups.freeDests || !cups.lastError || !cups.lastErrorString) {
            qCWarning(lcPrinter) << "the print server's library lacks a function this program asks it";
            return nullptr;
        }
        return &cups;
    }
};

}  // namespace

std::optional<QString> QtPrintServices::PrinterRefusal(const QString& printerName)
{
    const CupsLibrary* cups = CupsLibrary::Get();
    // Without the library no refusal is reported and the job goes ahead.
    if (!cups)
        return std::nullopt;
    const QByteArray name = printerName.toLocal8Bit();
    // An empty name passes nullptr, which asks the server for its default destination.
    cups_dest_t* dest = cups->getNamedDest(CUPS_HTTP_DEFAULT, name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (!dest) {
        qCWarning(lcPrinter).noquote() << QStringLiteral("The print server did not tell whether \"%1\" takes jobs: %2")
                                              .arg(printerName, QString::fromUtf8(cups->lastErrorString()));
        return std::nullopt;
    }
    std::optional<QString> refusal;
    const char* accepting = cups->getOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    // Only an answer other than "true" refuses; when the option is missing the job goes ahead.
    // Example: "false" with the state message "Paused" gives "its queue does not accept jobs
    // (Paused)".
    if (accepting && qstrcmp(accepting, "true") != 0) {
        refusal = QStringLiteral("its queue does not accept jobs");
        const char* message = cups->getOption("printer-state-message", dest->num_options, dest->options);
        if (message && *message)
            *refusal += QStringLiteral(" (%1)").arg(QString::fromUtf8(message));
    }
    // The copied strings are already in refusal, so dest is freed on both paths.
    cups->freeDests(1, dest);
    return refusal;
}

std::optional<QString> QtPrintServices::JobRefusal()
{
    const CupsLibrary* cups = CupsLibrary::Get();
    if (!cups)
        return std::nullopt;
    // Qt hands the job to the print server in the same thread and drops
    // its answer; the server's last answer is still there to read.
    if (cups->lastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return std::nullopt;
    QString reason = QString::fromUtf8(cups->lastErrorString()).trimmed();
    // The messages in EndDoc end in their own period after the reason, so a reason such as
    // "Printer paused." does not end in two.
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

Printer::Printer(PrintServices& services)
    : services_(services)
    , device_(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    // The PDF writer copies both names from the printer in OpenDocument.
    device_->setDocName(kJobName);
    device_->setCreator(kJobName);
}

Printer::~Printer()
{
    KillDoc();
}

void Printer::SetFontName(const QString& name)
{
    fontName_ = name;
}

void Printer::SetFontSize(double points)
{
    fontSize_ = points;
}

void Printer::SetFontBold(bool bold)
{
    fontBold_ = bold;
}

void Printer::SetCurrentX(double twips)
{
    // Converted with the printer's resolution when called; a PDF writer gets the same resolution,
    // so at 1200 dpi 720 twips become 600 dots on either.
    x_ = twips * device_->resolution() / kTwipsPerInch;
}

QFont Printer::CurrentFont() const
{
    QFont font = NamedFont(fontName_, fontSize_, fontBold_);
    return font;
}

void Printer::Print(const QString& text, LineEnd end)
{
    // Output while Declined, or after an open that failed, is dropped.
    if (state_ == DocState::Closed && !OpenDocument())
        return;
    if (state_ != DocState::Open)
        return;
    // A text ending in a line end yields an empty last piece, so "c\n" with End draws "c", ends
    // the line, then ends an empty one.
    const QStringList pieces = PrintedLines(text);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        DrawOnLine(pieces[i]);
        // DrawOnLine may have failed and dropped the document; nothing more is drawn.
        if (state_ != DocState::Open)
            return;
        // Every piece but the last ends its line; the last ends it only for End, so Keep leaves x_
        // just after the text.
        if (i + 1 < pieces.size() || end == LineEnd::End)
            EndLine();
    }
}

void Printer::DrawOnLine(const QString& piece)
{
    const QFont font = CurrentFont();
    // Measured on the target so every size comes in the target's own dots.
    const QFontMetricsF metrics(font, target_);
    // A line that would run past the foot of the page starts the next page;
    // a line already begun stays where it is.
    if (!lineStarted_ && y_ > 0 && y_ + metrics.lineSpacing() > target_->height()) {
        if (!target_->newPage()) {
            Fail(QStringLiteral("The printer \"%1\" could not start a new page of the schedule.")
                     .arg(device_->printerName()));
            return;
        }
        y_ = 0;
    }
    // Set for an empty piece too, so a later Keep text on this line is never moved to a new page.
    lineStarted_ = true;
    if (piece.isEmpty())
        return;
    painter_->setFont(font);
    // drawText takes the baseline, so the ascent is added to the top of the line.
    painter_->drawText(QPointF(x_, y_ + metrics.ascent()), piece);
    x_ += metrics.horizontalAdvance(piece);
}

void Printer::EndLine()
{
    // The spacing is that of the font in effect at the line's end, not the one the line was drawn
    // in.
    y_ += QFontMetricsF(CurrentFont(), target_).lineSpacing();
    x_ = 0;
    lineStarted_ = false;
}

QString Printer::ProposedPath() const
{
    // The folder of the last PDF, or of a file chosen in the printer dialog,
    // before the documents folder.
    QString folder;
    if (!device_->outputFileName().isEmpty())
        folder = QFileInfo(device_->outputFileName()).absolutePath();
    // The fallbacks run in order: the last file's folder, the documents folder, then home, each
    // only when it exists.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // With no proposed name, a fixed default name is offered.
    const QString name = proposedFileName_.isEmpty() ? QStringLiteral("Quorvale.pdf") : proposedFileName_;
    return QDir(folder).filePath(name);
}

bool Printer::IsProtected(const QString& path) const
{
    return IsAnyOf(path, protectedFiles_);
}

QString Printer::OpenPdfFile()
{
    // A new file for each document; on failure it is dropped, so a non-null pdfOut_ always means
    // an open PDF, which EndDoc and KillDoc test.
    pdfOut_ = std::make_unique<PdfSaveFile>(pdfFile_);
    if (pdfOut_->Open())
        return QString();
    const QString reason = pdfOut_->errorString();
    pdfOut_.reset();
    return reason;
}

bool Printer::OpenDocument()
{
    pdfFile_.clear();
    // A file chosen in the printer dialog sets PdfFormat, so it goes this way too.
    const bool toPdf = !services_.PrinterInstalled() || device_->outputFormat() == QPrinter::PdfFormat;
    if (toPdf) {
        std::optional<QString> chosen;
        // Asks again after each protected choice until the user picks another file or cancels.
        for (;;) {
            chosen = services_.AskPdfFileName(parent_, ProposedPath());
            if (!chosen || chosen->isEmpty()) {
                // Declined drops the rest of the output until EndDoc, which then returns false.
                state_ = DocState::Declined;
                return false;
            }
            if (!IsProtected(*chosen))
                break;
            services_.ShowFailure(
                parent_, QStringLiteral("\"%1\" is Quorvale's own database or belongs to it. The schedule cannot be "
                                        "saved over it; choose another file.")
                             .arg(QDir::toNativeSeparators(QFileInfo(*chosen).absoluteFilePath())));
        }
        // Absolute, so the messages and the name remembered for the next proposal do not depend on
        // the working directory.
        pdfFile_ = QFileInfo(*chosen).absoluteFilePath();
        const QString reason = OpenPdfFile();
        if (!reason.isEmpty()) {
            Fail(QStringLiteral("The schedule could not be written to \"%1\": %2.")
                     .arg(QDir::toNativeSeparators(pdfFile_), reason));
            return false;
        }
        device_->setOutputFormat(QPrinter::PdfFormat);
        // ProposedPath offers this file's folder next time.
        device_->setOutputFileName(pdfFile_);
        // The writer writes into pdfOut_, so every byte goes through OutputFile's rule; EndDoc and
        // KillDoc reset the writer before pdfOut_.
        pdfWriter_ = std::make_unique<QPdfWriter>(pdfOut_.get());
        pdfWriter_->setTitle(device_->docName());
        pdfWriter_->setCreator(device_->creator());
        // Copied so that SetCurrentX, which reads the printer's resolution, places text in the
        // writer's dots.
        pdfWriter_->setResolution(device_->resolution());
        pdfWriter_->setPageLayout(device_->pageLayout());
        target_ = pdfWriter_.get();
    } else {
        // A queue that does not take jobs is reported before anything is drawn.
        if (const std::optional<QString> refusal = services_.PrinterRefusal(device_->printerName())) {
            Fail(QStringLiteral("The printer \"%1\" did not take the schedule: %2.")
                     .arg(device_->printerName(), *refusal));
            return false;
        }
        target_ = device_.get();
    }

    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(target_)) {
        // Reset before Fail, so KillDoc does not end or abort a painter that never began.
        painter_.reset();
        Fail(toPdf ? QStringLiteral("The schedule could not be written to \"%1\": the PDF file could not be started.")
                         .arg(QDir::toNativeSeparators(pdfFile_))
                   : QStringLiteral("The printer \"%1\" could not be opened for the schedule.")
                         .arg(device_->printerName()));
        return false;
    }
    state_ = DocState::Open;
    x_ = 0;
    y_ = 0;
    lineStarted_ = false;
    return true;
}

bool Printer::EndDoc()
{
    const DocState was = state_;
    // Closed is set first, so the next Print opens a new document whatever happens below.
    state_ = DocState::Closed;
    x_ = 0;
    y_ = 0;
    lineStarted_ = false;
    // Nothing was opened, the save dialog was cancelled, or the job already failed.
    if (was != DocState::Open)
        return false;

    // Ending the painter finishes the last page; on the PDF writer this is where the trailer is
    // written.
    const bool ended = painter_->end();
    painter_.reset();
    if (pdfOut_) {
        pdfWriter_.reset();
        QString reason;
        // A whole document needs all three: the painter ended, every byte arrived, and the trailer
        // came last. Anything less is cancelled, so a replaced file keeps what it held; a write
        // error is named before "not finished".
        if (!ended || !pdfOut_->AllTaken() || !pdfOut_->EndsDocument()) {
            reason = !pdfOut_->AllTaken() ? pdfOut_->errorString() : QStringLiteral("the PDF document was not finished");
            pdfOut_->Cancel();
        } else if (!pdfOut_->Commit()) {
            reason = pdfOut_->errorString();
        }
        if (!reason.isEmpty()) {
            Fail(QStringLiteral("The schedule could not be written to \"%1\": %2.")
                     .arg(QDir::toNativeSeparators(pdfFile_), reason));
            // Fail left Declined; every EndDoc ends Closed, so the next output opens a new
            // document.
            state_ = DocState::Closed;
            return false;
        }
        pdfOut_.reset();
    } else {
        // The server is asked only after a job ended, which is when Qt has handed it over.
        const std::optional<QString> refusal = ended ? services_.JobRefusal() : std::nullopt;
        if (!ended || refusal) {
            Fail(refusal ? QStringLiteral("The printer \"%1\" did not take the schedule: %2.")
                               .arg(device_->printerName(), *refusal)
                         : QStringLiteral("The printer \"%1\" did not take the schedule.").arg(device_->printerName()));
            state_ = DocState::Closed;
            return false;
        }
    }
    target_ = nullptr;
    return true;
}

void Printer::KillDoc()
{
    if (painter_) {
        // Only the printer has a job to withdraw; the PDF is dropped by Cancel below.
        if (target_ == device_.get())
            device_->abort();
        painter_->end();
    }
    painter_.reset();
    // Not committed: the file chosen keeps what it held.
    pdfWriter_.reset();
    if (pdfOut_)
        pdfOut_->Cancel();
    pdfOut_.reset();
    target_ = nullptr;
    // With nothing open, only the state changes; the destructor relies on this.
    state_ = DocState::Closed;
}

void Printer::Fail(const QString& text)
{
    qCWarning(lcPrinter).noquote() << text;
    // No half schedule is left on paper or in the file.
    KillDoc();
    // Declined after KillDoc's Closed, so the remaining output is dropped until EndDoc; the
    // message comes after the document is gone.
    state_ = DocState::Declined;
    services_.ShowFailure(parent_, text);
}

bool Printer::ShowPrinterDialog(const QString& title)
{
    // The dialog edits the printer in place; choosing a file there sets PdfFormat, which
    // OpenDocument follows.
    return services_.ExecPrinterDialog(*device_, parent_, title);
}
