/*
 * Prints a schedule's text onto a QPrinter, either a printer or a PDF file the user names. Printer
 * keeps a document state. The first Print opens the document, each piece of text is drawn at a
 * running x and y in device pixels, a page breaks when the next line would pass its foot, and
 * EndDoc closes the document. Every failure goes through Fail, which aborts the job, deletes a PDF
 * this job started, leaves the state Declined and shows the message through PrintServices.
 * IdentityOf compares files by device and inode, so that the PDF cannot be saved over a protected
 * file.
 */
#include "platform/printer.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

namespace {

Q_LOGGING_CATEGORY(lcPrinter, "quorvale.printing")

constexpr const char* kJobName = "Quorvale v1.02";
constexpr double kTwipsPerInch = 1440;

// A file as the file system knows it: an existing file by its device and
// inode, a file not there yet by its folder's device and inode and its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // Empty for an existing file. Otherwise it is the last part of the path, and device and inode
    // are then those of its folder.
    QByteArray name;
    // All three parts are compared, so an existing file never equals a name that is not there yet.
    bool operator==(const FileIdentity& other) const
    {
        return std::tie(device, inode, name) == std::tie(other.device, other.inode, other.name);
    }
};

// None when the folder cannot be read, a link cannot be read, or the links run past 40 hops; a
// loop of links ends that way.
std::optional<FileIdentity> IdentityOf(const QString& path)
{
    // Made absolute by hand: cleaning "dir/.." away as text would be wrong
    // when dir is a symbolic link.
    QByteArray current = QFile::encodeName(path);
    // A relative path gets the current directory before it, e.g. "out.pdf" in /home/a becomes
    // "/home/a/out.pdf".
    if (!current.startsWith('/'))
        current = QFile::encodeName(QDir::currentPath()) + '/' + current;
    // A symbolic link that leads to no file yet names the file that
    // writing through it would create.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::stat(current.constData(), &info) == 0)
            return FileIdentity{info.st_dev, info.st_ino, {}};
        const qsizetype slash = current.lastIndexOf('/');
        // The folder of "/x" is "/" itself; that of "/home/a/out.pdf" is "/home/a".
        const QByteArray folder = slash == 0 ? QByteArray("/") : current.left(slash);
        if (::lstat(current.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // lstat may report a size of zero for a link; 4096 bytes are then tried instead.
            QByteArray target(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
            const ssize_t length = ::readlink(current.constData(), target.data(), target.size());
            // A target that fills the whole buffer may have been cut short, so no identity is
            // given.
            if (length <= 0 || length >= target.size())
                return std::nullopt;
            target.truncate(length);
            // A relative target is read from the link's own folder; the next pass resolves it
            // through stat.
            current = target.startsWith('/') ? target : folder + '/' + target;
            continue;
        }
        // A name that is not there yet, and is no link, is known by its folder and its name.
        if (::stat(folder.constData(), &info) != 0)
            return std::nullopt;
        return FileIdentity{info.st_dev, info.st_ino, current.mid(slash + 1)};
    }
    return std::nullopt;
}

}  // namespace

// Splits at CR, LF or CR LF, each taken as one break: "a\r\nb\rc" gives "a", "b", "c". A trailing
// break adds an empty last line, and empty text gives one empty line.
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
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

// None when the dialog is cancelled or returns no file name.
std::optional<QString> QtPrintServices::AskPdfFileName(QWidget* parent, const QString& proposedPath)
{
    QFileDialog dialog(parent, QStringLiteral("Save the Schedule as PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("PDF files (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setDirectory(QFileInfo(proposedPath).absolutePath());
    dialog.selectFile(QFileInfo(proposedPath).fileName());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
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

Printer::Printer(PrintServices& services)
    : services_(services)
    , device_(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    device_->setDocName(kJobName);
    device_->setCreator(kJobName);
}

// A document still open is aborted, and a PDF it started is removed.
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

void Printer::SetFontItalic(bool italic)
{
    fontItalic_ = italic;
}

void Printer::SetCurrentX(double twips)
{
    // Twips become device pixels: 720 twips at 1200 dpi give x = 600.
    x_ = twips * device_->resolution() / kTwipsPerInch;
}

// Built anew for each use, so a setter takes effect with the next piece drawn.
QFont Printer::CurrentFont() const
{
    QFont font(fontName_);
    font.setPointSizeF(fontSize_);
    font.setBold(fontBold_);
    font.setItalic(fontItalic_);
    return font;
}

// A line ends between the pieces, and after the last only with LineEnd::End. "a\nb" without it
// leaves x after "b", where the next Print goes on.
void Printer::Print(const QString& text, LineEnd end)
{
    if (state_ == DocState::Closed && !OpenDocument())
        return;
    if (state_ != DocState::Open)
        return;
    const QStringList pieces = PrintedLines(text);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        DrawOnLine(pieces[i]);
        // DrawOnLine can fail on a new page, leaving the document Declined.
        if (state_ != DocState::Open)
            return;
        if (i + 1 < pieces.size() || end == LineEnd::End)
            EndLine();
    }
}

void Printer::DrawOnLine(const QString& piece)
{
    const QFont font = CurrentFont();
    const QFontMetricsF metrics(font, device_.get());
    // A line that would run past the foot of the page starts the next page;
    // a line already begun stays where it is.
    if (!lineStarted_ && y_ > 0 && y_ + metrics.lineSpacing() > device_->height()) {
        if (!device_->newPage()) {
            Fail(QStringLiteral("The printer \"%1\" could not start a new page of the schedule.")
                     .arg(device_->printerName()));
            return;
        }
        y_ = 0;
    }
    // Set even for an empty piece, so that a later piece on the same line cannot start a new page.
    lineStarted_ = true;
    if (piece.isEmpty())
        return;
    painter_->setFont(font);
    painter_->drawText(QPointF(x_, y_ + metrics.ascent()), piece);
    x_ += metrics.horizontalAdvance(piece);
}

void Printer::EndLine()
{
    // The spacing follows the font in force when the line ends.
    y_ += QFontMetricsF(CurrentFont(), device_.get()).lineSpacing();
    x_ = 0;
    lineStarted_ = false;
}

// The folder chain is the last output file's folder, then Documents, then home. The file name is
// the one proposed, else "Quorvale.pdf".
QString Printer::ProposedPath() const
{
    // The folder of the last PDF, or of a file chosen in the printer dialog,
    // before the documents folder.
    QString folder;
    if (!device_->outputFileName().isEmpty())
        folder = QFileInfo(device_->outputFileName()).absolutePath();
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString name = proposedFileName_.isEmpty() ? QStringLiteral("Quorvale.pdf") : proposedFileName_;
    return QDir(folder).filePath(name);
}

// A path whose identity cannot be found counts as unprotected; empty entries are skipped.
bool Printer::IsProtected(const QString& path) const
{
    const std::optional<FileIdentity> chosen = IdentityOf(path);
    if (!chosen)
        return false;
    for (const QString& own : protectedFiles_) {
        if (!own.isEmpty() && IdentityOf(own) == chosen)
            return true;
    }
    return false;
}

bool Printer::OpenDocument()
{
    pdfFile_.clear();
    fileStarted_ = false;
    // PDF output is used when no printer is installed, or when PDF was chosen in the printer
    // dialog.
    const bool toPdf = !services_.PrinterInstalled() || device_->outputFormat() == QPrinter::PdfFormat;
    if (toPdf) {
        std::optional<QString> chosen;
        for (;;) {
            chosen = services_.AskPdfFileName(parent_, ProposedPath());
            // Declined makes every later Print do nothing until EndDoc sets the state back to
            // Closed.
            if (!chosen || chosen->isEmpty()) {
                state_ = DocState::Declined;
                return false;
            }
            // The dialog comes back until a file that is not protected is chosen, or it is
            // cancelled.
            if (!IsProtected(*chosen))
                break;
            services_.ShowFailure(
                parent_, QStringLiteral("\"%1\" is Quorvale's own database or belongs to it. The schedule cannot be "
                                        "saved over it; choose another file.")
                             .arg(QDir::toNativeSeparators(QFileInfo(*chosen).absoluteFilePath())));
        }
        pdfFile_ = QFileInfo(*chosen).absoluteFilePath();
        // Opened here first because the PDF writer does not say why it fails.
        QFile probe(pdfFile_);
        // Opening for writing empties the file, and fileStarted_ then lets KillDoc remove it after
        // a failure.
        if (!probe.open(QIODevice::WriteOnly)) {
            const QString reason = probe.errorString();
            Fail(QStringLiteral("The schedule could not be written to \"%1\": %2.")
                     .arg(QDir::toNativeSeparators(pdfFile_), reason));
            return false;
        }
        probe.close();
        fileStarted_ = true;
        device_->setOutputFormat(QPrinter::PdfFormat);
        device_->setOutputFileName(pdfFile_);
    }

    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(device_.get())) {
        painter_.reset();
        Fail(toPdf ? QStringLiteral("The schedule could not be written to \"%1\": the PDF file could not be started.")
                         .arg(QDir::toNativeSeparators(pdfFile_))
                   : QStringLiteral("The printer \"%1\" could not be opened for the schedule.")
                         .arg(device_->printerName()));
        return false;
    }
    // Drawing starts at the top left of the first page.
    state_ = DocState::Open;
    x_ = 0;
    y_ = 0;
    lineStarted_ = false;
    return true;
}

// False for any state but Open, e.g. after a failure. The state is always left Closed, so the next
// Print opens a new document.
bool Printer::EndDoc()
{
    const DocState was = state_;
    state_ = DocState::Closed;
    x_ = 0;
    y_ = 0;
    lineStarted_ = false;
    if (was != DocState::Open)
        return false;

    const bool ended = painter_->end();
    painter_.reset();
    if (!pdfFile_.isEmpty()) {
        const QFileInfo written(pdfFile_);
        // A missing or empty PDF counts as a failure even when the painter ended cleanly.
        if (!ended || !written.exists() || written.size() == 0) {
            Fail(QStringLiteral("The schedule could not be written to \"%1\": the file is empty or missing.")
                     .arg(QDir::toNativeSeparators(pdfFile_)));
            // Fail left the state Declined; this document is over, so it goes back to Closed.
            state_ = DocState::Closed;
            return false;
        }
        // Cleared so that the destructor's KillDoc keeps the finished PDF.
        fileStarted_ = false;
    } else {
        if (!ended) {
            Fail(QStringLiteral("The printer \"%1\" did not take the schedule.").arg(device_->printerName()));
            state_ = DocState::Closed;
            return false;
        }
    }
    return true;
}

void Printer::KillDoc()
{
    if (painter_) {
        // The device is aborted before the painter ends, so the job is dropped rather than
        // completed.
        device_->abort();
        painter_->end();
    }
    painter_.reset();
    if (fileStarted_ && !pdfFile_.isEmpty())
        QFile::remove(pdfFile_);
    fileStarted_ = false;
    state_ = DocState::Closed;
}

// Logs the text, aborts the job, marks it Declined and shows the message.
void Printer::Fail(const QString& text)
{
    qCWarning(lcPrinter).noquote() << text;
    // The file was emptied when the job began; no half schedule is left.
    KillDoc();
    state_ = DocState::Declined;
    services_.ShowFailure(parent_, text);
}

// The dialog works on the same device, so its choices, a PDF output among them, hold for later
// documents.
bool Printer::ShowPrinterDialog(const QString& title)
{
    return services_.ExecPrinterDialog(*device_, parent_, title);
}
