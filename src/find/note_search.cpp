#include "find/note_search.h"

#include "db/background_read.h"
#include "find/find_log.h"
#include "store/hour_slot.h"
#include "store/note_walk.h"
#include "store/planner_database.h"

#include <QElapsedTimer>
#include <QStringList>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace {

// A batch goes out once it holds this many notes or has waited this long,
// so that the first notes show at once and a flood of them costs few signals.
constexpr int kBatchSize = 200;
constexpr qint64 kBatchWaitMs = 20;
// A note being stored by the editor holds the file for a moment only.
constexpr int kBusyTimeoutMs = 1000;

bool IsAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void LowerAscii(std::string_view text, std::string& into)
{
    into.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        into[i] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
}

// The first line of note that holds folded; empty when none does.
QString MatchingLine(const QString& note, const QString& folded)
{
    const QStringList lines = note.split('\n');
    for (QString line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (FoldForSearch(line).contains(folded))
            return line;
    }
    return QString();
}

}  // namespace

QString FoldForSearch(const QString& text)
{
    QString folded = text.toCaseFolded();
    bool plain = true;
    for (const QChar c : std::as_const(folded)) {
        if (c.unicode() >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain)
        return folded;
    // One text can be spelled by several sequences of characters: "é" as
    // one or as "e" and a combining accent, "fi" as a ligature. NFKC gives
    // each one spelling; it can make capitals of some signs ("ℌ" is
    // "H"), so those are folded again.
    const QString normalized = folded.normalized(QString::NormalizationForm_KC);
    if (normalized != folded)
        folded = normalized.toCaseFolded();
    // Case folding leaves the Turkish i's apart from "i" and the sharp s
    // apart from "ss"; a search is better finding too much than too little.
    folded.replace(QStringLiteral("i\u0307"), QStringLiteral("i"));
    folded.replace(QChar(0x0131), QLatin1Char('i'));
    folded.replace(QChar(0x0130), QLatin1Char('i'));
    folded.replace(QChar(0x00DF), QStringLiteral("ss"));
    folded.replace(QChar(0x1E9E), QStringLiteral("ss"));
    return folded;
}

QString FoundNoteText(const FoundNote& note)
{
    return DayHourText(note.day, note.slot) + QStringLiteral("  ") + note.line;
}

struct NoteSearch::Run : std::enable_shared_from_this<Run> {
    Run(const QString& path, const QString& folded) : read(path), folded(folded) {}

    BackgroundRead read;
    QString folded;
};

namespace {

// Whether a note holds the folded query, asked inside SQLite of every note.
class NoteMatcher {
public:
    explicit NoteMatcher(const QString& folded)
        : folded_(folded), needleBytes_(folded.toUtf8()),
          needle_(needleBytes_.constData(), size_t(needleBytes_.size())), asciiQuery_(IsAscii(needle_))
    {
    }

    bool Holds(std::string_view note)
    {
        if (IsAscii(note)) {
            // Folding leaves ASCII text ASCII: only an ASCII query can match.
            if (!asciiQuery_ || note.size() < needle_.size())
                return false;
            LowerAscii(note, lowered_);
            return std::string_view(lowered_).find(needle_) != std::string_view::npos;
        }
        return FoldForSearch(QString::fromUtf8(note.data(), qsizetype(note.size()))).contains(folded_);
    }

private:
    QString folded_;
    QByteArray needleBytes_;
    std::string_view needle_;
    bool asciiQuery_;
    std::string lowered_;
};

// The notes found, sent on in batches: one goes once it holds kBatchSize
// notes or has waited kBatchWaitMs.
class FoundBatches {
public:
    explicit FoundBatches(std::function<void(QList<FoundNote>&&)> send) : send_(std::move(send))
    {
        sinceSent_.start();
    }

    void Add(FoundNote&& note)
    {
        batch_.append(std::move(note));
        if (batch_.size() >= kBatchSize || sinceSent_.elapsed() >= kBatchWaitMs)
            Send();
    }
    // Sends the batch if it has waited long enough.
    void Look()
    {
        if (sinceSent_.elapsed() >= kBatchWaitMs)
            Send();
    }
    void Send()
    {
        if (batch_.isEmpty())
            return;
        send_(std::exchange(batch_, {}));
        sinceSent_.restart();
    }

private:
    std::function<void(QList<FoundNote>&&)> send_;
    QList<FoundNote> batch_;
    QElapsedTimer sinceSent_;
};

}  // namespace

NoteSearch::NoteSearch(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<FoundNote>();
    qRegisterMetaType<QList<FoundNote>>();
}

NoteSearch::~NoteSearch()
{
    current_.reset();
    for (const std::shared_ptr<Run>& run : runs_)
        run->read.Stop();
    for (const std::shared_ptr<Run>& run : runs_)
        run->read.Wait();
}

void NoteSearch::Cancel()
{
    if (current_)
        current_->read.Stop();
    current_.reset();
}

void NoteSearch::Start(const QString& path, const QString& query)
{
    Cancel();
    // Searches replaced earlier go once they have ended.
    std::erase_if(runs_, [](const std::shared_ptr<Run>& run) { return run->read.IsFinished(); });

    auto run = std::make_shared<Run>(path, FoldForSearch(query.trimmed()));
    current_ = run;
    if (run->folded.isEmpty()) {
        Deliver(*run, [this] {
            current_.reset();
            emit Finished(0);
        });
        return;
    }
    runs_.push_back(run);
    // Someone waits for it, unlike the quick check: at the usual priority.
    Run* running = run.get();
    run->read.Start([this, running] { Search(*running); });
}

template <typename Emit>
void NoteSearch::Deliver(Run& run, Emit&& emitIt)
{
    const std::weak_ptr<Run> weak = run.weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [this, weak, emitIt = std::forward<Emit>(emitIt)] {
            const std::shared_ptr<Run> run = weak.lock();
            if (!run || run != current_)
                return;
            emitIt();
        },
        Qt::QueuedConnection);
}

qint64 NoteSearch::ScanNotes(Run& run, const std::function<void(FoundNote&&)>& found,
                             const std::function<void()>& idle)
{
    // The search reads read-only, which a change another program cut short
    // would refuse until it is rolled back.
    const QString unfinished = RollBackUnfinishedChange(run.read.Path());
    if (!unfinished.isEmpty())
        throw DatabaseError(unfinished.toStdString());
    BackgroundRead::Connection connection(run.read, kBusyTimeoutMs);
    if (run.read.Stopping())
        return -1;
    NoteMatcher matcher(run.folded);
    qint64 total = 0;
    int shown = 0;
    ReadUnchanged(connection.Db(), QStringLiteral("search"), [&] {
        // A damaged file met by a search is told in the Find window alone,
        // not announced as a store's damage is.
        NoteWalk walk(connection.Db(), [&matcher](std::string_view note) { return matcher.Holds(note); },
                      SqliteStatement::Failures::Quiet);
        walk.SetIdle(idle);
        while (walk.Next()) {
            for (int slot = 1; slot <= kHourSlotCount; ++slot) {
                if (!(walk.Hours() & (qint64(1) << (slot - 1))))
                    continue;
                ++total;
                // Only the notes shown are read out of the file.
                if (shown < kShownLimit) {
                    ++shown;
                    found({walk.Day(), slot, MatchingLine(walk.Note(slot), run.folded)});
                }
            }
        }
    });
    return run.read.Stopping() ? -1 : total;
}

void NoteSearch::Search(Run& run)
{
    FoundBatches batches([this, &run](QList<FoundNote>&& notes) {
        Deliver(run, [this, notes = std::move(notes)] { emit Found(notes); });
    });
    qint64 total = -1;
    try {
        total = ScanNotes(
            run, [&](FoundNote&& note) { batches.Add(std::move(note)); }, [&] { batches.Look(); });
    } catch (const std::exception& error) {
        if (!run.read.Stopping())
            Abandon(run, QString::fromUtf8(error.what()));
        return;
    }
    if (total < 0)
        return;
    batches.Send();
    Deliver(run, [this, total] {
        current_.reset();
        emit Finished(total);
    });
}

void NoteSearch::Abandon(Run& run, const QString& failure)
{
    qCWarning(lcFind).noquote() << "search of" << run.read.Path() << "abandoned:" << failure;
    Deliver(run, [this, failure] {
        current_.reset();
        emit Failed(failure);
    });
}
