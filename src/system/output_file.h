#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

class QSaveFile;

// How a document is written to the name the user chose for it.
enum class OutputKind {
    Replaceable,  // a regular file or no file yet: replaced only by a whole document
    Stream,       // a FIFO or a character device: written in place as it comes
    Refused,      // anything else: never written
};

struct OutputTarget {
    OutputKind kind = OutputKind::Refused;
    // Refused: what the file is, for the message ("it is a directory").
    QString refusal;
};

// The one rule for every document written to a name the user chose (an
// export, a schedule printed to PDF). Replacing a FIFO or a device with a
// regular file would take the reader's pipe or the device node away, so
// they are written in place; a symbolic link counts as what it leads to.
OutputTarget JudgeOutputTarget(const QString& path);

// Whether writing to path would write to one of files: the same file by any
// name (a hard or symbolic link, a spelling through ".."), or, for a file not
// there yet, the same name in the same folder. Documents are never written
// over the database or the files that go with it.
bool IsAnyOf(const QString& path, const QStringList& files);

// A document written by that rule. Every write is checked, a short one tried
// again for the rest, and a write that fails makes Commit fail with its
// reason. A replaceable file keeps what it held until Commit; a stream has
// whatever arrived. Opening a FIFO that no program reads fails at once.
class OutputFile : public QIODevice {
public:
    explicit OutputFile(const QString& path);
    ~OutputFile() override;

    // WriteOnly; false with errorString() when the name is refused or the
    // file cannot be opened.
    bool open(OpenMode mode) override;
    // Ends the document; false with errorString() unless every byte arrived.
    bool Commit();
    // Ends without the document: a replaceable file keeps what it held.
    void Cancel();
    OutputKind Kind() const { return kind_; }
    // Every byte written so far has arrived; else errorString() says why.
    bool AllTaken() const { return allTaken_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool Fail(const QString& reason);

    QString path_;
    OutputKind kind_ = OutputKind::Refused;
    std::unique_ptr<QSaveFile> save_;
    int fd_ = -1;
    qint64 handedOver_ = 0;
    bool allTaken_ = true;
    QString failure_;
};
