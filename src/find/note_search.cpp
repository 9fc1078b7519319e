#include "find/note_search.h"

#include "find/find_log.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// A batch goes out once it holds this many notes or has waited this long,
// so that the first notes show at once and a flood of them costs few signals.
constexpr int kBatchSize = 200;
constexpr qint64 kBatchWaitMs = 20;
// How often, in rows read, a batch that waits is looked at.
constexpr int kRowsBetweenLooks = 4096;
// From this many records on, the two halves of the file are searched at once.
constexpr qint64 kSplitRecords = 100000;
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
    QList<sqlite3*> running;

    void Stop()
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        for (sqlite3* db : std::as_const(running))
            sqlite3_interrupt(db);
    }
};

namespace {

// A read-only connection of a search, interrupted when the search stops.
class SearchConnection {
public:
    SearchConnection(const QString& path, QMutex& mutex, QList<sqlite3*>& running, std::atomic<bool>& stopping)
        : db_(path, SqliteDb::Mode::ReadOnly), mutex_(mutex), running_(running), stopping_(stopping)
    {
        // SQLite's own wait: the program's wait hook belongs to the window's thread.
        db_.SetBusyTimeout(0);
        sqlite3_busy_timeout(db_.Handle(), kBusyTimeoutMs);
        // An interrupt that comes before a statement has begun is forgotten;
        // between its steps SQLite asks here whether to stop.
        sqlite3_progress_handler(
            db_.Handle(), 1000, [](void* flag) { return int(static_cast<std::atomic<bool>*>(flag)->load()); },
            &stopping_);
        QMutexLocker lock(&mutex_);
        running_.append(db_.Handle());
    }
    ~SearchConnection()
    {
        QMutexLocker lock(&mutex_);
        running_.removeOne(db_.Handle());
    }
    SearchConnection(const SearchConnection&) = delete;
    SearchConnection& operator=(const SearchConnection&) = delete;

    const SqliteDb& Db() const { return db_; }

private:
    SqliteDb db_;
    QMutex& mutex_;
    QList<sqlite3*>& running_;
    std::atomic<bool>& stopping_;
};

constexpr const char* kMatchFunction = "quorvale_hours_holding";

// The SQL function quorvale_hours_holding(note1, ..., note24): a bit for
// each hour whose note holds the folded query, bit 0 for the first hour.
class NoteMatcher {
public:
    explicit NoteMatcher(const QString& folded)
        : folded_(folded), needleBytes_(folded.toUtf8()),
          needle_(needleBytes_.constData(), size_t(needleBytes_.size())), asciiQuery_(IsAscii(needle_))
    {
    }

    static void Call(sqlite3_context* context, int count, sqlite3_value** notes)
    {
        auto* self = static_cast<NoteMatcher*>(sqlite3_user_data(context));
        qint64 hours = 0;
        for (int i = 0; i < count; ++i) {
            if (sqlite3_value_type(notes[i]) == SQLITE_NULL)
                continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(notes[i]));
            if (text && self->Holds(std::string_view(text, size_t(sqlite3_value_bytes(notes[i])))))
                hours |= qint64(1) << i;
        }
        sqlite3_result_int64(context, hours);
    }

private:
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

    QString folded_;
    QByteArray needleBytes_;
    std::string_view needle_;
    bool asciiQuery_;
    std::string lowered_;
};

// A statement of a search, on SQLite's own calls: a damaged file met by a
// search is told in the Find window alone, not announced as a store's
// damage is, and the bytes of a million notes are read without a QVariant
// for each.
class SearchStatement {
public:
    SearchStatement(const SqliteDb& db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db.Handle(), text.constData(), int(text.size()), &stmt_, nullptr) != SQLITE_OK) {
            const std::string reason = sqlite3_errmsg(db.Handle());
            sqlite3_finalize(stmt_);
            throw RecordsetError(reason);
        }
    }
    ~SearchStatement() { sqlite3_finalize(stmt_); }
    SearchStatement(const SearchStatement&) = delete;
    SearchStatement& operator=(const SearchStatement&) = delete;

    void Bind(int index, const QString& value)
    {
        const QByteArray text = value.toUtf8();
        sqlite3_bind_text(stmt_, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    void Bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    // SQLITE_ROW, SQLITE_DONE or the failure.
    int Step() { return sqlite3_step(stmt_); }
    sqlite3_stmt* Handle() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Raises the connection's last failure unless rc is a row or the end.
void Check(int rc, const SqliteDb& db)
{
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw RecordsetError(sqlite3_errmsg(db.Handle()));
}

// Runs a statement without rows on the search's connection.
void Execute(const SqliteDb& db, const char* sql)
{
    if (sqlite3_exec(db.Handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw RecordsetError(sqlite3_errmsg(db.Handle()));
}

// The file at path as the system knows it; what a copy over it, a cut or a
// rename changes.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    static FileState Of(const QString& path)
    {
        FileState state;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            state.device = info.st_dev;
            state.inode = info.st_ino;
            state.size = info.st_size;
            state.modified = info.st_mtim;
        }
        return state;
    }
    bool operator==(const FileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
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
        Deliver(run, [this] {
            current_.reset();
            emit Finished(0);
        });
        return;
    }
    runs_.push_back(run);
    threads_.emplace_back(QThread::create([this, run] { Search(run); }));
    // Someone waits for it, unlike the quick check.
    threads_.back()->start();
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

qint64 NoteSearch::ScanPart(Run& run, const QString& from, const QString& to,
                           const std::function<void(FoundNote&&)>& found, const std::function<void()>& idle)
{
    SearchConnection connection(run.path, run.mutex, run.running, run.stopping);
    if (run.stopping)
        return -1;
    NoteMatcher matcher(run.folded);
    // The notes are compared inside SQLite, each hour's a bit of the answer:
    // asking for 24 columns of every record one by one costs more than the
    // comparison.
    if (sqlite3_create_function_v2(connection.Db().Handle(), kMatchFunction, kHourSlotCount,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC, &matcher, &NoteMatcher::Call, nullptr,
                                   nullptr, nullptr)
        != SQLITE_OK)
        throw RecordsetError(sqlite3_errmsg(connection.Db().Handle()));

    // The day's key, which hours hold the query and the record, in key order
    // through the "Date" index, so that the notes come out in the order they
    // are shown. The notes themselves are read again only for the few shown.
    QStringList notes;
    for (const HourSlot& hour : kHourSlots)
        notes << QuoteIdentifier(QString::fromLatin1(hour.textField));
    const QString key = QuoteIdentifier(kDateField);
    QStringList bounds;
    if (!from.isEmpty())
        bounds << key + " >= ?1";
    if (!to.isEmpty())
        bounds << key + " < ?2";
    const QString sql = QStringLiteral("SELECT %1, %2(%3), rowid FROM %4%5 ORDER BY %1, rowid")
                            .arg(key, QString::fromLatin1(kMatchFunction), notes.join(", "),
                                 QuoteIdentifier(kPlannerTable),
                                 bounds.isEmpty() ? QString() : " WHERE " + bounds.join(" AND "));
    SearchStatement statement(connection.Db(), sql);
    if (!from.isEmpty())
        statement.Bind(1, from);
    if (!to.isEmpty())
        statement.Bind(2, to);
    sqlite3_stmt* raw = statement.Handle();
    SearchStatement record(connection.Db(), QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1")
                                                .arg(notes.join(", "), QuoteIdentifier(kPlannerTable)));

    // One read transaction for the whole part: while it holds the file, no
    // writer that takes SQLite's locks can change it, so a change seen
    // between its first row and its end is another program's (a backup
    // copied over the file), whose pages mixed with those read before make
    // no sound result.
    Execute(connection.Db(), "BEGIN");
    FileState atStart;
    qint64 total = 0;
    int shown = 0;
    std::string lastKey;
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (++rows == 1)
            atStart = FileState::Of(run.path);
        if (rows % kRowsBetweenLooks == 0)
            idle();
        const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        const std::string_view dayKey(keyText ? keyText : "", size_t(sqlite3_column_bytes(raw, 0)));
        // Every window shows a day's first record only.
        if (rows > 1 && dayKey == lastKey)
            continue;
        lastKey.assign(dayKey);
        const qint64 hours = sqlite3_column_int64(raw, 1);
        if (hours == 0)
            continue;
        const QDate day = QDate::fromString(QString::fromLatin1(dayKey.data(), qsizetype(dayKey.size())),
                                            QStringLiteral("yyyyMMdd"));
        // A record whose key is no date cannot be opened.
        if (!day.isValid())
            continue;
        bool read = false;
        for (int slot = 1; slot <= kHourSlotCount; ++slot) {
            if (!(hours & (qint64(1) << (slot - 1))))
                continue;
            ++total;
            if (shown >= kShownLimit)
                continue;
            if (!read) {
                sqlite3_reset(record.Handle());
                record.Bind(1, sqlite3_column_int64(raw, 2));
                // Read in the same transaction as the key, so it is there.
                Check(record.Step(), connection.Db());
                read = true;
            }
            ++shown;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(record.Handle(), slot - 1));
            const QString note = QString::fromUtf8(text, sqlite3_column_bytes(record.Handle(), slot - 1));
            found({day, slot, MatchingLine(note, run.folded)});
        }
    }
    if (run.stopping)
        return -1;
    if (rows > 0 && !(FileState::Of(run.path) == atStart))
        throw RecordsetError(QStringLiteral("the file \"%1\" was changed by another program during the search")
                                 .arg(QDir::toNativeSeparators(run.path))
                                 .toStdString());
    Check(rc, connection.Db());
    sqlite3_reset(record.Handle());
    Execute(connection.Db(), "COMMIT");
    return total;
}

void NoteSearch::Search(const std::shared_ptr<Run>& run)
{
    QList<FoundNote> batch;
    qint64 shown = 0;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    const auto sendBatch = [&] {
        if (batch.isEmpty())
            return;
        Deliver(run, [this, notes = std::exchange(batch, {})] { emit Found(notes); });
        sinceBatch.restart();
    };
    const auto add = [&](FoundNote&& note) {
        ++shown;
        batch.append(std::move(note));
        if (batch.size() >= kBatchSize || sinceBatch.elapsed() >= kBatchWaitMs)
            sendBatch();
    };
    const auto look = [&] {
        if (sinceBatch.elapsed() >= kBatchWaitMs)
            sendBatch();
    };

    QString failure;
    qint64 total = 0;
    try {
        // A large file is searched in two halves by key at once, one on
        // each core; the notes of the later half wait for the earlier one.
        // The halves are split at the day midway between the first and the
        // last, which the index gives at once, unlike a count of the records.
        QString middle;
        if (QThread::idealThreadCount() > 1) {
            SearchConnection connection(run->path, run->mutex, run->running, run->stopping);
            const auto single = [&](const QString& sql) {
                SearchStatement statement(connection.Db(), sql);
                const int rc = statement.Step();
                Check(rc, connection.Db());
                const char* text = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(statement.Handle(), 0)) : nullptr;
                return text ? QString::fromUtf8(text) : QString();
            };
            const QString table = QuoteIdentifier(kPlannerTable);
            const QString key = QuoteIdentifier(kDateField);
            // Records are added, never renumbered: the last number is near the count.
            const qint64 records = single("SELECT max(rowid) FROM " + table).toLongLong();
            if (records >= kSplitRecords) {
                const QDate first = QDate::fromString(single(QStringLiteral("SELECT min(%1) FROM %2").arg(key, table)), "yyyyMMdd");
                const QDate last = QDate::fromString(single(QStringLiteral("SELECT max(%1) FROM %2").arg(key, table)), "yyyyMMdd");
                if (first.isValid() && last.isValid() && first < last)
                    middle = DateText(first.addDays(first.daysTo(last) / 2 + 1));
            }
        }
        if (run->stopping)
            return;

        QList<FoundNote> later;
        qint64 laterTotal = 0;
        std::exception_ptr laterFailure;
        std::unique_ptr<QThread> laterHalf;
        if (!middle.isEmpty()) {
            laterHalf.reset(QThread::create([&] {
                try {
                    laterTotal = ScanPart(*run, middle, QString(), [&](FoundNote&& note) { later.append(std::move(note)); }, [] {});
                } catch (...) {
                    laterFailure = std::current_exception();
                }
            }));
            laterHalf->start();
        }
        // The later half works on this frame's values: it ends first, even
        // when the earlier half has failed.
        struct Join {
            std::unique_ptr<QThread>& thread;
            ~Join()
            {
                if (thread)
                    thread->wait();
            }
        } join{laterHalf};

        total = ScanPart(*run, QString(), middle, add, look);
        if (total < 0)
            return;
        if (laterHalf) {
            laterHalf->wait();
            laterHalf.reset();
            if (laterFailure)
                std::rethrow_exception(laterFailure);
            if (laterTotal < 0)
                return;
            total += laterTotal;
            for (FoundNote& note : later) {
                if (shown >= kShownLimit)
                    break;
                add(std::move(note));
            }
        }
    } catch (const std::exception& error) {
        if (run->stopping)
            return;
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        qCWarning(lcFind).noquote() << "search of" << run->path << "abandoned:" << failure;
        Deliver(run, [this, failure] {
            current_.reset();
            emit Failed(failure);
        });
        return;
    }
    sendBatch();
    Deliver(run, [this, total] {
        current_.reset();
        emit Finished(total);
    });
}
