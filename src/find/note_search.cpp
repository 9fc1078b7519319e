#include "find/note_search.h"

#include "db/logging.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <string>
#include <string_view>

namespace {

// A batch goes out once it holds this many notes or has waited this long,
// so that the first notes show at once and a flood of them costs few signals.
constexpr int kBatchSize = 200;
constexpr qint64 kBatchWaitMs = 20;
// How often, in rows read, a batch that waits is looked at.
constexpr int kRowsBetweenLooks = 4096;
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
    const QString day = QLocale::c().dayName(note.day.dayOfWeek(), QLocale::LongFormat);
    return QStringLiteral("%1, %2 %3, %4  %5  %6")
        .arg(day, MonthName(note.day.month()))
        .arg(note.day.day())
        .arg(note.day.year())
        .arg(QString::fromLatin1(HourSlotAt(note.slot).caption), note.line);
}

struct NoteSearch::Run {
    QString path;
    QString folded;
    std::atomic<bool> stopping = false;
    QMutex mutex;
    sqlite3* running = nullptr;

    void Stop()
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        if (running)
            sqlite3_interrupt(running);
    }
};

NoteSearch::NoteSearch(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<FoundNote>();
    qRegisterMetaType<QList<FoundNote>>();
}

NoteSearch::~NoteSearch()
{
    current_.reset();
    for (const std::shared_ptr<Run>& run : runs_)
        run->Stop();
    for (const std::unique_ptr<QThread>& thread : threads_)
        thread->wait();
}

void NoteSearch::Cancel()
{
    if (current_)
        current_->Stop();
    current_.reset();
}

void NoteSearch::Start(const QString& path, const QString& query)
{
    Cancel();
    // Threads of searches replaced earlier go once they have ended.
    for (size_t i = threads_.size(); i-- > 0;) {
        if (threads_[i]->isFinished()) {
            threads_.erase(threads_.begin() + qsizetype(i));
            runs_.erase(runs_.begin() + qsizetype(i));
        }
    }

    auto run = std::make_shared<Run>();
    run->path = path;
    run->folded = FoldForSearch(query.trimmed());
    current_ = run;
    if (run->folded.isEmpty()) {
        Deliver(run, [this] { emit Finished(0); });
        return;
    }
    runs_.push_back(run);
    threads_.emplace_back(QThread::create([this, run] { Search(run); }));
    threads_.back()->start(QThread::LowPriority);
}

template <typename Emit>
void NoteSearch::Deliver(const std::shared_ptr<Run>& run, Emit&& emitIt)
{
    const std::weak_ptr<Run> weak = run;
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

void NoteSearch::Search(const std::shared_ptr<Run>& run)
{
    // The day's key first, then each hour's note; a table scan in key order
    // through the "Date" index, so that the notes come out in the order they
    // are shown and the first of them soon.
    QStringList columns{QuoteIdentifier(kDateField)};
    for (const HourSlot& hour : kHourSlots)
        columns << QuoteIdentifier(QString::fromLatin1(hour.textField));
    const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3, rowid")
                               .arg(columns.join(", "), QuoteIdentifier(kPlannerTable), QuoteIdentifier(kDateField))
                               .toUtf8();

    const QByteArray folded = run->folded.toUtf8();
    const bool asciiQuery = IsAscii(std::string_view(folded.constData(), size_t(folded.size())));
    const std::string_view needle(folded.constData(), size_t(folded.size()));

    QList<FoundNote> batch;
    qint64 total = 0;
    int shown = 0;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    const auto sendBatch = [&] {
        if (batch.isEmpty())
            return;
        Deliver(run, [this, notes = std::exchange(batch, {})] { emit Found(notes); });
        sinceBatch.restart();
    };

    QString failure;
    try {
        SqliteDb db(run->path, SqliteDb::Mode::ReadOnly);
        // SQLite's own wait: the program's wait hook belongs to the window's thread.
        db.SetBusyTimeout(0);
        sqlite3_busy_timeout(db.Handle(), kBusyTimeoutMs);
        // An interrupt that comes before a statement has begun is forgotten;
        // between its steps SQLite asks here whether to stop.
        sqlite3_progress_handler(
            db.Handle(), 1000,
            [](void* stopping) { return int(static_cast<std::atomic<bool>*>(stopping)->load()); },
            &run->stopping);
        {
            QMutexLocker lock(&run->mutex);
            if (run->stopping)
                return;
            run->running = db.Handle();
        }
        struct Leave {
            Run& run;
            ~Leave()
            {
                QMutexLocker lock(&run.mutex);
                run.running = nullptr;
            }
        } leave{*run};

        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db.Handle(), sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
            throw RecordsetError(sqlite3_errmsg(db.Handle()));
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);

        std::string lowered;
        QByteArray lastKey;
        int rows = 0;
        int rc;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            if (++rows % kRowsBetweenLooks == 0 && !batch.isEmpty() && sinceBatch.elapsed() >= kBatchWaitMs)
                sendBatch();
            const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            const QByteArray key(keyText ? keyText : "", sqlite3_column_bytes(raw, 0));
            // Every window shows a day's first record only.
            if (key == lastKey)
                continue;
            lastKey = key;
            QDate day;
            for (int column = 1; column <= kHourSlotCount; ++column) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
                if (!text)
                    continue;
                const std::string_view note(text, size_t(sqlite3_column_bytes(raw, column)));
                if (note.size() < needle.size() && asciiQuery)
                    continue;
                bool holds;
                if (IsAscii(note)) {
                    // Folding leaves ASCII text ASCII: only an ASCII query can match.
                    if (!asciiQuery)
                        continue;
                    LowerAscii(note, lowered);
                    holds = std::string_view(lowered).find(needle) != std::string_view::npos;
                } else {
                    holds = FoldForSearch(QString::fromUtf8(note.data(), qsizetype(note.size()))).contains(run->folded);
                }
                if (!holds)
                    continue;
                if (!day.isValid()) {
                    day = QDate::fromString(QString::fromLatin1(key), QStringLiteral("yyyyMMdd"));
                    // A record whose key is no date cannot be opened.
                    if (!day.isValid())
                        break;
                }
                ++total;
                if (shown < kShownLimit) {
                    ++shown;
                    batch.append({day, column,
                                  MatchingLine(QString::fromUtf8(note.data(), qsizetype(note.size())), run->folded)});
                    if (batch.size() >= kBatchSize || sinceBatch.elapsed() >= kBatchWaitMs)
                        sendBatch();
                }
            }
        }
        if (rc != SQLITE_DONE) {
            if (run->stopping)
                return;
            throw RecordsetError(sqlite3_errmsg(db.Handle()));
        }
    } catch (const std::exception& error) {
        if (run->stopping)
            return;
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        qCWarning(lcFind).noquote() << "search of" << run->path << "abandoned:" << failure;
        Deliver(run, [this, failure] { emit Failed(failure); });
        return;
    }
    sendBatch();
    Deliver(run, [this, total] { emit Finished(total); });
}
