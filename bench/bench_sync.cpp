// Times the calendar sync against real Radicale and Xandikos servers of its
// own on loopback, each seeded on disk with one note a day at 9:00 (100
// years by default): the first pull onto an empty desk, a note changed here
// and one changed there, a run with no change, and the client's own work per
// note on a first upload. Requests are counted in the server's own log.
// First of all, the client alone reads a calendar query of 200,000 hrefs
// (42 MB) from a loopback server of the benchmark's own: its peak memory;
// and its peak memory on an endless chunked reply, refused at the cap.
// Prints one figure a line as `name: value unit`; asserts nothing.
//
//   bench_sync [--notes N] [--small N] [--push M] [--server radicale|xandikos] [--listing-only]
#include "db/sqlite_db.h"
#include "ical/hour_note.h"
#include "ical/icalendar_export.h"
#include "proc_status.h"
#include "store/day_key.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"
#include "store/sync_state.h"
#include "sync/dav_client.h"
#include "sync/dav_failure.h"
#include "sync/sync_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

namespace {

// Times a calendar sync client against local Radicale and Xandikos processes, and measures its
// memory on a very large and an endless reply, printing each figure as one line on stdout.
// SeededServer lays out a server's calendar on disk, writes notes into it, starts the server and
// counts requests from the server's log. MakeDesk and WriteDeskNotes build the planner file that
// the sync reads, and MeasuredRun wraps RunSync with wall time, CPU, peak memory, disk and request
// deltas. BenchCalendar chains a pull, an idle run, an edit here and an edit there against one
// server, so each run starts from the state the one before left. OneReplyServer and EndlessServer
// are single-connection threads used by the listing benches, which main runs before it looks for
// any external server.
constexpr int kNoteSlot = 10;  // 9:00
const QDate kFirstDay(1950, 1, 1);

// Defaults used when no flag is given. 36500 notes at one a day span about 100 years (365 × 100).
// Main sorts the sizes, so `small` runs before `notes`. `servers` holds both kinds until --server
// narrows it to one.
struct Options {
    int notes = 36500;
    int small = 2000;
    int push = 200;
    QStringList servers{QStringLiteral("radicale"), QStringLiteral("xandikos")};
    bool listingOnly = false;
};

// Flushes after each figure, so a long run shows its lines as they come and a run stopped later
// keeps the ones already printed.
void Print(const QString& name, double value, const char* unit)
{
    std::printf("%s: %.3f %s\n", qPrintable(name), value, unit);
    std::fflush(stdout);
}

void PrintCount(const QString& name, qint64 value)
{
    // Counts are printed with no unit and cast so the argument matches %lld.
    std::printf("%s: %lld\n", qPrintable(name), static_cast<long long>(value));
    std::fflush(stdout);
}

// Bytes this process has had written to disk so far, from /proc/self/io.
qint64 BytesWritten()
{
    // Reads the whole file and scans its lines. The value after the 12-byte prefix "write_bytes:"
    // is trimmed and parsed; for example, "write_bytes: 4096" gives 4096. Callers take the
    // difference of two reads.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    }
    // Returns -1 when no line carries the field.
    return -1;
}

void Warn(const QString& line)
{
    // Problems go to stderr, flushed, so stdout holds only figures in the `name: value unit` form.
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

double CpuSeconds()
{
    // User plus system CPU time of the whole process, all threads included, in seconds. For
    // example, 1 s 250000 µs of user time and 0 s 500000 µs of system time give 1.75.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sets the peak resident memory back to what is resident now, so that each
// run's peak is its own.
void ResetPeakMemory()
{
    // Writing 5 to clear_refs is the kernel's way to set VmHWM back to the current resident size.
    // If the file cannot be opened, the peak stays as it was, and later growth figures then
    // include what came before.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The i-th seeded note: a day from kFirstDay on, at 9:00, two lines, an alarm
// on every seventh.
HourNote SeedNote(const QDate& first, int i)
{
    // Note i falls on day i after `first`, so notes 0..n-1 fill consecutive days and no two share
    // a day. The test i % 7 == 0 sets the alarm on notes 0, 7, 14 and so on. The CRLF makes each
    // text two lines.
    return HourNote{first.addDays(i), kNoteSlot, QStringLiteral("Meeting %1\r\nRoom 4").arg(i), i % 7 == 0};
}

QByteArray UidOf(const QByteArray& ics)
{
    // Searches for the property name with its leading CRLF, so that "UID:" inside another
    // property's value is not taken. An empty result means no UID line was found.
    const int at = ics.indexOf("\r\nUID:");
    if (at < 0)
        return {};
    // 6 is the length of CRLF plus "UID:", so `from` is the value's first byte, and the value runs
    // to the next CRLF.
    const int from = at + 6;
    return ics.mid(from, ics.indexOf("\r\n", from) - from);
}

// A Radicale or Xandikos of the benchmark's own, on a free loopback port,
// whose calendar can be filled on disk before it starts. It logs every
// request it receives, which is how requests are counted.
class SeededServer {
public:
    // Every member that branches on the kind picks its command line, configuration, folder layout
    // and log format from this value.
    enum class Kind { Radicale, Xandikos };

    explicit SeededServer(Kind kind) : kind_(kind) {}
    // Stopping in the destructor's body ends the server before dir_ is destroyed and its files are
    // removed.
    ~SeededServer() { Stop(); }
    SeededServer(const SeededServer&) = delete;
    SeededServer& operator=(const SeededServer&) = delete;

    QString Name() const { return kind_ == Kind::Radicale ? QStringLiteral("radicale") : QStringLiteral("xandikos"); }
    // The htpasswd file is written with this user and password, and every client in this file
    // signs in with them, so both sides stay in step.
    QString User() const { return QStringLiteral("alice"); }
    QString Password() const { return QStringLiteral("bench password"); }
    // The path after the port must match Folder's path below each server's root. port_ is 0 until
    // Start has run, so the URL is usable only after Start.
    QUrl Collection() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(port_)
                        .arg(kind_ == Kind::Radicale ? "/alice/quorvale/" : "/user/calendars/calendar/"));
    }

    // Makes an empty calendar on disk, with the server's own layout.
    bool Prepare(QString* error)
    {
        // Without a valid temporary directory, every path built below would point nowhere usable.
        if (!dir_.isValid()) {
            *error = QStringLiteral("no temporary directory");
            return false;
        }
        // Radicale needs only its configuration, the folder and a props file before it first runs;
        // it is not started here.
        if (kind_ == Kind::Radicale) {
            if (!WriteRadicaleConfig(error))
                return false;
            QDir().mkpath(Folder());
            // The props file gives the folder a display name and the VCALENDAR tag, which marks it
            // as a calendar collection.
            QFile props(QDir(Folder()).filePath(QStringLiteral(".Radicale.props")));
            if (!props.open(QIODevice::WriteOnly) ||
                props.write("{\"D:displayname\": \"Quorvale\", \"tag\": \"VCALENDAR\"}") < 0) {
                *error = QStringLiteral("cannot write %1").arg(props.fileName());
                return false;
            }
            return true;
        }
        // Xandikos makes its calendar's git repository itself on a first start.
        if (!Start(error))
            return false;
        // The server is stopped again so the seed files and commit are made while it is not
        // running. Start later launches it afresh on a new port.
        Stop();
        // The .git folder shows that the --defaults start made the calendar's repository.
        if (!QFile::exists(QDir(Folder()).filePath(QStringLiteral(".git")))) {
            *error = QStringLiteral("xandikos made no calendar at %1").arg(Folder());
            return false;
        }
        return true;
    }

    // Writes one resource per note into the calendar's folder, as the sync
    // names and writes them; Xandikos's are then committed in one commit.
    bool Seed(const std::vector<HourNote>& notes, const QByteArray& zone, QString* error)
    {
        // A fixed stamp, not the current time, keeps the written files the same from one run to
        // the next.
        const QDateTime stamp(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        const QDir folder(Folder());
        for (const HourNote& note : notes) {
            // Each note is written on its own, so each resource holds one event and its file is
            // named by its UID plus .ics.
            const QByteArray ics = WriteICalendar({note}, stamp, zone);
            const QByteArray uid = UidOf(ics);
            QFile file(folder.filePath(QString::fromUtf8(uid) + QStringLiteral(".ics")));
            // Stops at the first note whose UID cannot be found or whose file is not written
            // whole. Files already written stay in place.
            if (uid.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(ics) != ics.size()) {
                *error = QStringLiteral("cannot write %1").arg(file.fileName());
                return false;
            }
        }
        // All files go in with one add and one commit rather than one git run per note. An empty
        // seed skips both, since git fails a commit with nothing staged.
        if (kind_ == Kind::Xandikos && !notes.empty()) {
            if (!Git({QStringLiteral("add"), QStringLiteral("--all")}, error))
                return false;
            // The -c settings give the commit an author, so it succeeds where git has no identity
            // configured.
            if (!Git({QStringLiteral("-c"), QStringLiteral("user.name=bench"), QStringLiteral("-c"),
                      QStringLiteral("user.email=bench@localhost"), QStringLiteral("commit"), QStringLiteral("--quiet"),
                      QStringLiteral("--message=Seed %1 events").arg(notes.size())},
                     error))
                return false;
        }
        return true;
    }

    bool Start(QString* error)
    {
        // Stopping first means a second Start does not leave the earlier process running.
        Stop();
        // The port is chosen before the configuration is written, because Radicale's configuration
        // names it.
        port_ = FreePort();
        process_ = std::make_unique<QProcess>();
        // Both streams append to one log that survives restarts, which is why Requests counts from
        // the first start.
        process_->setStandardOutputFile(LogPath(), QIODevice::Append);
        process_->setStandardErrorFile(LogPath(), QIODevice::Append);
        if (kind_ == Kind::Radicale) {
            // Rewritten on every start because the configuration holds the new port.
            if (!WriteRadicaleConfig(error))
                return false;
            process_->start(QStringLiteral("radicale"),
                            {QStringLiteral("--config"), dir_.filePath(QStringLiteral("config"))});
        } else {
            process_->start(QStringLiteral("xandikos"),
                            {QStringLiteral("-d"), dir_.filePath(QStringLiteral("store")), QStringLiteral("--defaults"),
                             QStringLiteral("-l"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(port_)});
        }
        // Allows 10 s for the process to start, then up to 60 s for it to accept connections.
        if (!process_->waitForStarted(10000)) {
            *error = Name() + QStringLiteral(" did not start: ") + process_->errorString();
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        // Polls by connecting, and a successful connect shows the server listens. The loop ends
        // early if the process exits, and the log's last 2000 bytes become the error.
        while (process_->state() == QProcess::Running && waited.elapsed() < 60000) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(500))
                return true;
            QThread::msleep(100);
        }
        *error = Name() + QStringLiteral(" did not answer: ") + QString::fromUtf8(Log().right(2000));
        return false;
    }

    void Stop()
    {
        // Nothing to do when the server was never started or has already ended.
        if (!process_ || process_->state() == QProcess::NotRunning)
            return;
        // Sends SIGTERM first, and SIGKILL only if the process has not ended within 10 s.
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(10000);
        }
    }

    // Requests the server has logged since it was first started.
    int Requests() const
    {
        // Xandikos logs a request once its reply is sent.
        QThread::msleep(300);
        // Scans the whole log on every call. Callers subtract the count taken before a run, so
        // requests from earlier starts, checks and runs drop out.
        const QByteArray log = Log();
        int count = 0;
        for (const QByteArray& line : log.split('\n')) {
            // Radicale's line names the path and the sender, and Xandikos's goes through the
            // aiohttp access logger; each match counts as one request.
            if (kind_ == Kind::Radicale ? line.contains(" request for '") && line.contains("' received from ")
                                        : line.contains("INFO:aiohttp.access:"))
                ++count;
        }
        return count;
    }

    // Seconds the server says it spent on the requests it answered; Radicale
    // logs them, Xandikos does not (-1).
    double ServerSeconds() const
    {
        // Returns -1 for Xandikos, which MeasuredRun and PrintServerShare read as "no figure".
        if (kind_ != Kind::Radicale)
            return -1;
        double total = 0;
        for (const QByteArray& line : Log().split('\n')) {
            // Takes the number between the 5-byte "' in " and " seconds: ". For example, a line "…
            // response status for '/x/' in 0.012 seconds: 207" adds 0.012. Lines missing a marker,
            // or with the markers out of order, add nothing.
            const int at = line.indexOf("response status for '");
            // lastIndexOf is used so that "' in " inside a quoted path earlier on the line is not
            // taken.
            const int in = line.lastIndexOf("' in ");
            const int unit = line.indexOf(" seconds: ", in);
            if (at >= 0 && in > at && unit > in)
                total += line.mid(in + 5, unit - in - 5).toDouble();
        }
        return total;
    }

    QByteArray Log() const
    {
        QFile log(LogPath());
        // A log that cannot be read counts as empty, so Requests gives 0 and ServerSeconds 0.
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

private:
    // The calendar's folder below the temporary directory. Seed writes into it, Git runs in it,
    // and Prepare checks it for .git.
    QString Folder() const
    {
        return dir_.filePath(kind_ == Kind::Radicale ? QStringLiteral("collections/collection-root/alice/quorvale")
                                                     : QStringLiteral("store/user/calendars/calendar"));
    }
    QString LogPath() const { return dir_.filePath(QStringLiteral("log")); }

    // Port 0 asks the system for any free port. The probe closes on return, and the number goes to
    // the server, which binds it afterwards.
    static quint16 FreePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Runs git in the calendar folder.
    bool Git(const QStringList& arguments, QString* error) const
    {
        QProcess git;
        git.setWorkingDirectory(Folder());
        git.start(QStringLiteral("git"), arguments);
        // Allows five minutes, since a commit of a large seed can be slow. A timeout, crash or
        // non-zero exit fails, with git's stderr in the message.
        if (!git.waitForFinished(300000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
            *error = QStringLiteral("git %1 failed: %2")
                         .arg(arguments.join(' '), QString::fromLocal8Bit(git.readAllStandardError()));
            return false;
        }
        return true;
    }

    bool WriteRadicaleConfig(QString* error)
    {
        QProcess htpasswd;
        // With -nbB, htpasswd prints one bcrypt entry for the user to stdout instead of writing a
        // file; that output becomes the users file.
        htpasswd.start(QStringLiteral("htpasswd"), {QStringLiteral("-nbB"), User(), Password()});
        // Allows 20 s, since bcrypt hashing is deliberately slow.
        if (!htpasswd.waitForFinished(20000) || htpasswd.exitCode() != 0) {
            *error = QStringLiteral("htpasswd failed: ") + QString::fromLocal8Bit(htpasswd.readAllStandardError());
            return false;
        }
        QFile users(dir_.filePath(QStringLiteral("users")));
        QFile config(dir_.filePath(QStringLiteral("config")));
        if (!users.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write radicale's configuration");
            return false;
        }
        // Trimmed and given a single newline, so the file holds one clean entry.
        users.write(htpasswd.readAllStandardOutput().trimmed() + '\n');
        // Info-level logging makes each request and its duration appear in the log that Requests
        // and ServerSeconds read. owner_only limits a user to that user's own collections.
        config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n"
                                    "[auth]\ntype = htpasswd\nhtpasswd_filename = %2\nhtpasswd_encryption = bcrypt\n"
                                    "[rights]\ntype = owner_only\n"
                                    "[storage]\nfilesystem_folder = %3\n"
                                    "[logging]\nlevel = info\n")
                         .arg(port_)
                         .arg(users.fileName(), dir_.filePath(QStringLiteral("collections")))
                         .toUtf8());
        return true;
    }

    Kind kind_;
    // Holds the config, users, collections, store and log. It is removed with the object, after
    // Stop has run.
    QTemporaryDir dir_;
    // 0 until Start picks a port.
    quint16 port_ = 0;
    // Null until the first Start, and replaced on every Start.
    std::unique_ptr<QProcess> process_;
};

// A planner file with the server's calendar as its account and no range, so
// that every note travels.
bool MakeDesk(const QString& path, const SeededServer& server, QString* error)
{
    const OpenResult opened = PreparePlannerDatabase(path, 6720, 5625);
    if (!opened.ok) {
        *error = QStringLiteral("cannot make the planner file %1").arg(path);
        return false;
    }
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    // The sync tables must exist before the account row can be written.
    PrepareSyncTables(db);
    SyncAccount account;
    account.url = server.Collection().toString();
    account.user = server.User();
    // With no range start, every date travels, which matters because the seed begins at kFirstDay,
    // far in the past.
    account.rangeStart = std::nullopt;
    account.intervalMinutes = 0;
    WriteSyncAccount(db, account);
    return true;
}

// Writes notes straight into the planner, as another program might.
void WriteDeskNotes(const QString& path, const std::vector<HourNote>& notes)
{
    // The slot's column names for the note text and the alarm, spliced into both statements.
    const HourSlot& slot = HourSlotAt(kNoteSlot);
    SqliteDb db(path, SqliteDb::Mode::ReadWrite);
    // One transaction for all notes, so a large push seed is committed once instead of once per
    // row.
    db.Exec("BEGIN");
    SqliteStatement update(db, QStringLiteral("UPDATE planner SET \"%1\" = ?1, \"%2\" = ?2 WHERE \"Date\" = ?3")
                                   .arg(QString::fromLatin1(slot.textField), QString::fromLatin1(slot.alarmField)));
    SqliteStatement insert(db, QStringLiteral("INSERT INTO planner (\"Date\", \"%1\", \"%2\") VALUES (?3, ?1, ?2)")
                                   .arg(QString::fromLatin1(slot.textField), QString::fromLatin1(slot.alarmField)));
    // changes() reports whether the UPDATE matched a row. A day already in the planner is updated
    // in place; a missing day gets a new row.
    SqliteStatement changes(db, QStringLiteral("SELECT changes()"));
    for (const HourNote& note : notes) {
        update.Reset();
        update.Bind(1, note.text);
        // An alarm is stored as 1, and no alarm as NULL.
        update.Bind(2, note.alarm ? QVariant(1) : QVariant());
        update.Bind(3, DateText(note.day));
        update.Step();
        changes.Reset();
        // changes() greater than 0 means the day existed and was updated, so the insert is
        // skipped.
        if (changes.Step() && changes.ColumnInt64(0) > 0)
            continue;
        insert.Reset();
        insert.Bind(1, note.text);
        insert.Bind(2, note.alarm ? QVariant(1) : QVariant());
        // Both statements bind the date as ?3, so the same three values feed either one.
        insert.Bind(3, DateText(note.day));
        insert.Step();
    }
    db.Exec("COMMIT");
}

QString DeskText(const QString& path, const QDate& day)
{
    // Returns the 9:00 text of one day, or an empty string when the day has no row. BenchCalendar
    // uses it to check that a remote edit arrived.
    SqliteDb db(path, SqliteDb::Mode::ReadOnly);
    SqliteStatement select(db, QStringLiteral("SELECT \"%1\" FROM planner WHERE \"Date\" = ?1")
                                   .arg(QString::fromLatin1(HourSlotAt(kNoteSlot).textField)));
    select.Bind(1, DateText(day));
    return select.Step() ? select.Column(0).toString() : QString();
}

struct RunFigures {
    SyncOutcome outcome;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    // VmHWM growth in kB over the run, measured after the peak is reset to the current resident
    // size.
    long peakGrowthKb = 0;
    int requests = 0;
    double serverSeconds = -1;  // -1 when the server does not say
    // Taken from /proc/self/io, so it covers the whole process during the run.
    qint64 bytesWritten = 0;     // to the planner file and its journal
};

RunFigures MeasuredRun(const SeededServer& server, const QString& desk)
{
    RunFigures figures;
    SyncRequest request;
    request.databasePath = desk;
    request.password = server.Password();
    // Every "before" figure is read before the timer starts, so the 300 ms sleep inside each
    // Requests call stays outside the timed run.
    const int requestsBefore = server.Requests();
    const double serverBefore = server.ServerSeconds();
    // Resetting first makes the VmHWM growth this run's own, not a peak left by an earlier run or
    // by seeding.
    ResetPeakMemory();
    const long peakBefore = StatusKb("VmHWM");
    const double cpuBefore = CpuSeconds();
    const qint64 writtenBefore = BytesWritten();
    QElapsedTimer timer;
    timer.start();
    // RunSync does the whole sync on the planner file. Its outcome carries the end state, the
    // counts and the skipped lines.
    figures.outcome = RunSync(request);
    figures.wallSeconds = timer.nsecsElapsed() / 1e9;
    figures.cpuSeconds = CpuSeconds() - cpuBefore;
    figures.bytesWritten = BytesWritten() - writtenBefore;
    figures.peakGrowthKb = StatusKb("VmHWM") - peakBefore;
    figures.requests = server.Requests() - requestsBefore;
    // Only a server that logs times gives a delta; otherwise serverSeconds stays -1.
    if (serverBefore >= 0)
        figures.serverSeconds = server.ServerSeconds() - serverBefore;
    // A run that did not end Synced is still measured and printed; the warning tells the reader
    // its figures are suspect.
    if (figures.outcome.end != SyncEnd::Synced)
        Warn(QStringLiteral("%1: the run ended with: %2").arg(server.Name(), figures.outcome.summary));
    for (const QString& line : figures.outcome.skipped)
        Warn(QStringLiteral("%1: skipped: %2").arg(server.Name(), line));
    return figures;
}

void PrintServerShare(const QString& name, const RunFigures& figures)
{
    // Prints nothing for a server that logs no times.
    if (figures.serverSeconds >= 0)
        Print(name, figures.serverSeconds, "s");
}

std::unique_ptr<SeededServer> SeededWith(SeededServer::Kind kind, const std::vector<HourNote>& notes,
                                         const QString& prefix)
{
    // Seeding and starting are timed and printed separately. Any failure is reported and returns
    // null, and the callers then skip this server.
    auto server = std::make_unique<SeededServer>(kind);
    QString error;
    QElapsedTimer timer;
    timer.start();
    // LocalZoneId gives the seed files the same zone the client writes, so the notes can be
    // matched after a pull.
    if (!server->Prepare(&error) || !server->Seed(notes, LocalZoneId(), &error)) {
        Warn(prefix + QStringLiteral(": ") + error);
        return nullptr;
    }
    Print(prefix + QStringLiteral("_seed"), timer.nsecsElapsed() / 1e9, "s");
    timer.restart();
    if (!server->Start(&error)) {
        Warn(prefix + QStringLiteral(": ") + error);
        return nullptr;
    }
    Print(prefix + QStringLiteral("_start"), timer.nsecsElapsed() / 1e9, "s");
    return server;
}

// The seeded calendar as the server sees it: how many events it lists, and
// how long the first listing and the first sync token took. Radicale caches
// each item and its history then, as it would have when each was uploaded,
// so that the runs that follow meet the server a user's uploads leave.
bool CheckServer(const SeededServer& server, int expected, const QString& prefix)
{
    try {
        DavClient client(server.Collection(), server.User(), server.Password());
        // Ten minutes covers listing the largest seed in one query.
        client.SetTimeout(std::chrono::minutes(10));
        QElapsedTimer timer;
        timer.start();
        // A start at 1900 with no end lists every event, since kFirstDay and all later notes fall
        // inside.
        const QList<DavResource> listed =
            client.CalendarQuery(server.Collection(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC),
                                 QDateTime(), false);
        Print(prefix + QStringLiteral("_check_query"), timer.nsecsElapsed() / 1e9, "s");
        PrintCount(prefix + QStringLiteral("_check_events"), listed.size());
        timer.restart();
        const QString token = dav::DavName("sync-token");
        // Depth 0 asks only the collection itself for its sync-token property.
        const Multistatus status = client.Propfind(server.Collection(), 0, {token});
        Print(prefix + QStringLiteral("_check_token"), timer.nsecsElapsed() / 1e9, "s");
        // A missing token or a wrong event count would make every later figure meaningless, so
        // this server is skipped.
        if (status.responses.isEmpty() || status.responses.first().Text(token).isEmpty()) {
            Warn(prefix + QStringLiteral(": the server gave no sync token"));
            return false;
        }
        if (listed.size() != expected) {
            Warn(QStringLiteral("%1: the server lists %2 events, %3 were seeded").arg(prefix).arg(listed.size()).arg(expected));
            return false;
        }
        return true;
    } catch (const DavFailure& failure) {
        Warn(prefix + QStringLiteral(": the check failed: ") + failure.message());
        return false;
    }
}

// The requests of one change here, each timed alone from outside the
// sync: where a change's time goes on a server that logs no times.
void TimeChangeRequests(const SeededServer& server, const QString& desk, HourNote note, const QString& prefix)
{
    QString token;
    {
        // Opened in its own scope, so the read-only handle closes before any request is sent.
        SqliteDb db(desk, SqliteDb::Mode::ReadOnly);
        // value_or yields an empty token when the planner has no account row.
        token = ReadSyncAccount(db).value_or(SyncAccount{}).syncToken;
    }
    try {
        DavClient client(server.Collection(), server.User(), server.Password());
        // New text makes the PUT a real change of the resource.
        note.text = QStringLiteral("Edited by the timing");
        const QByteArray ics =
            WriteICalendar({note}, QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC), LocalZoneId());
        // Built from the UID the way Seed names files, so it addresses this note's seeded
        // resource.
        const QUrl url = server.Collection().resolved(QUrl(QString::fromUtf8(UidOf(ics)) + QStringLiteral(".ics")));
        QElapsedTimer timer;
        timer.start();
        const DavResource current = client.Get(url);
        Print(prefix + QStringLiteral("_request_get"), timer.nsecsElapsed() / 1e9, "s");
        timer.restart();
        // The ETag from the GET goes in If-Match, making this the conditional write a sync sends.
        client.Put(url, ics, current.etag);
        Print(prefix + QStringLiteral("_request_put_if_match"), timer.nsecsElapsed() / 1e9, "s");
        timer.restart();
        // Starts from the desk's token, so the reply covers at least the change just put.
        client.SyncCollection(server.Collection(), token);
        Print(prefix + QStringLiteral("_request_sync_collection"), timer.nsecsElapsed() / 1e9, "s");
    } catch (const DavFailure& failure) {
        Warn(prefix + QStringLiteral(": timing the requests failed: ") + failure.message());
    }
}

// Pull onto an empty desk, then a run with no change, a note changed here
// and one changed there, at `count` notes on the server.
void BenchCalendar(SeededServer::Kind kind, int count, const QTemporaryDir& work)
{
    const QString name = kind == SeededServer::Kind::Radicale ? QStringLiteral("radicale") : QStringLiteral("xandikos");
    // For example, Radicale at 2000 notes gives the prefix "radicale_2000", which starts every
    // figure and the desk's file name.
    const QString prefix = QStringLiteral("%1_%2").arg(name).arg(count);
    std::vector<HourNote> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i)
        notes.push_back(SeedNote(kFirstDay, i));
    const std::unique_ptr<SeededServer> server = SeededWith(kind, notes, prefix);
    if (!server || !CheckServer(*server, count, prefix))
        return;

    // The desk is made fresh, so the first run is a pull onto an empty planner.
    const QString desk = work.filePath(prefix + QStringLiteral(".dat"));
    QString error;
    if (!MakeDesk(desk, *server, &error)) {
        Warn(prefix + QStringLiteral(": ") + error);
        return;
    }
    const RunFigures pull = MeasuredRun(*server, desk);
    Print(prefix + QStringLiteral("_pull"), pull.wallSeconds, "s");
    Print(prefix + QStringLiteral("_pull_client_cpu"), pull.cpuSeconds, "s");
    // Client CPU as a share of wall time; for example, 3 s of CPU over 12 s of wall time is 25%.
    // std::max keeps a zero wall time from dividing by zero.
    Print(prefix + QStringLiteral("_pull_client_share"), 100.0 * pull.cpuSeconds / std::max(pull.wallSeconds, 1e-9), "%");
    // kB divided by 1024 gives MB.
    Print(prefix + QStringLiteral("_pull_peak_rss_growth"), pull.peakGrowthKb / 1024.0, "MB");
    PrintServerShare(prefix + QStringLiteral("_pull_server"), pull);
    Print(prefix + QStringLiteral("_pull_client_disk_writes"), pull.bytesWritten / 1048576.0, "MB");
    PrintCount(prefix + QStringLiteral("_pull_requests"), pull.requests);
    PrintCount(prefix + QStringLiteral("_pull_notes"), pull.outcome.counts.pulled);
    // Every seeded note should arrive on the empty desk; a shortfall is warned about, and the
    // later runs still go ahead.
    if (pull.outcome.counts.pulled != count)
        Warn(QStringLiteral("%1: %2 notes pulled, %3 on the server")
                 .arg(prefix)
                 .arg(pull.outcome.counts.pulled)
                 .arg(count));

    // Runs right after the pull with nothing changed on either side, so it shows the fixed cost of
    // a sync.
    const RunFigures idle = MeasuredRun(*server, desk);
    PrintCount(prefix + QStringLiteral("_nochange_requests"), idle.requests);
    Print(prefix + QStringLiteral("_nochange"), idle.wallSeconds, "s");
    PrintServerShare(prefix + QStringLiteral("_nochange_server"), idle);
    Print(prefix + QStringLiteral("_nochange_client_cpu"), idle.cpuSeconds, "s");

    // A note in the middle of the range, edited here.
    HourNote here = SeedNote(kFirstDay, count / 2);
    here.text = QStringLiteral("Edited on this desk\r\nRoom 5");
    WriteDeskNotes(desk, {here});
    const RunFigures pushed = MeasuredRun(*server, desk);
    PrintCount(prefix + QStringLiteral("_change_here_requests"), pushed.requests);
    Print(prefix + QStringLiteral("_change_here"), pushed.wallSeconds, "s");
    PrintServerShare(prefix + QStringLiteral("_change_here_server"), pushed);
    Print(prefix + QStringLiteral("_change_here_client_cpu"), pushed.cpuSeconds, "s");
    // Exactly one push is expected, since only one note changed on the desk.
    if (pushed.outcome.counts.pushed != 1)
        Warn(QStringLiteral("%1: %2 pushed for one note edited here").arg(prefix).arg(pushed.outcome.counts.pushed));

    // Another, edited there as a phone would: read it, write it back with
    // If-Match. These two requests are not the run's.
    HourNote there = SeedNote(kFirstDay, count / 3);
    there.text = QStringLiteral("Edited on the phone");
    try {
        DavClient phone(server->Collection(), server->User(), server->Password());
        const QByteArray ics =
            WriteICalendar({there}, QDateTime(QDate(2026, 2, 1), QTime(12, 0), Qt::UTC), LocalZoneId());
        const QUrl url = server->Collection().resolved(QUrl(QString::fromUtf8(UidOf(ics)) + QStringLiteral(".ics")));
        const DavResource current = phone.Get(url);
        // The PUT must report Written. Any other outcome ends this server's bench, since a pull
        // measured without the change would mean nothing.
        if (phone.Put(url, ics, current.etag).outcome != PutResult::Outcome::Written) {
            Warn(prefix + QStringLiteral(": the phone's edit was refused"));
            return;
        }
    } catch (const DavFailure& failure) {
        Warn(prefix + QStringLiteral(": the phone's edit failed: ") + failure.message());
        return;
    }
    const RunFigures pulled = MeasuredRun(*server, desk);
    PrintCount(prefix + QStringLiteral("_change_there_requests"), pulled.requests);
    Print(prefix + QStringLiteral("_change_there"), pulled.wallSeconds, "s");
    PrintServerShare(prefix + QStringLiteral("_change_there_server"), pulled);
    Print(prefix + QStringLiteral("_change_there_client_cpu"), pulled.cpuSeconds, "s");
    // Checks the desk's row directly, so a run that ends Synced without taking the edit is still
    // caught.
    if (DeskText(desk, there.day) != there.text)
        Warn(prefix + QStringLiteral(": the phone's edit did not reach the desk"));
    // count / 4 is a note neither edit touched; at 2000 notes that is note 500.
    TimeChangeRequests(*server, desk, SeedNote(kFirstDay, count / 4), prefix);
}

// A first upload of `count` notes to an empty calendar: the client's own
// CPU time per note.
void BenchPush(SeededServer::Kind kind, int count, const QTemporaryDir& work)
{
    const QString name = kind == SeededServer::Kind::Radicale ? QStringLiteral("radicale") : QStringLiteral("xandikos");
    const QString prefix = QStringLiteral("%1_push_%2").arg(name).arg(count);
    // An empty seed only prepares and starts the server; nothing is written or committed.
    const std::unique_ptr<SeededServer> server = SeededWith(kind, {}, prefix);
    if (!server)
        return;
    const QString desk = work.filePath(prefix + QStringLiteral(".dat"));
    QString error;
    if (!MakeDesk(desk, *server, &error)) {
        Warn(prefix + QStringLiteral(": ") + error);
        return;
    }
    std::vector<HourNote> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back(SeedNote(QDate::currentDate().addDays(-count / 2), i));
    WriteDeskNotes(desk, notes);
    const RunFigures push = MeasuredRun(*server, desk);
    Print(prefix, push.wallSeconds, "s");
    PrintServerShare(prefix + QStringLiteral("_server"), push);
    PrintCount(prefix + QStringLiteral("_requests"), push.requests);
    PrintCount(prefix + QStringLiteral("_notes"), push.outcome.counts.pushed);
    // Per-note figures in ms; for example, 4 s over 200 notes is 20 ms a note.
    Print(prefix + QStringLiteral("_wall_per_note"), 1000.0 * push.wallSeconds / count, "ms");
    Print(prefix + QStringLiteral("_client_cpu_per_note"), 1000.0 * push.cpuSeconds / count, "ms");
    if (push.outcome.counts.pushed != count)
        Warn(QStringLiteral("%1: %2 pushed of %3").arg(prefix).arg(push.outcome.counts.pushed).arg(count));
}

// A multistatus of `count` resources, each with an ETag and an empty
// calendar: about 210 bytes a resource, 42 MB at 200,000.
QByteArray LargeListing(int count)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                      "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">";
    // The reservation is a lower estimate, and the array grows past it when the responses run
    // longer.
    body.reserve(qsizetype(count) * 170);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<d:response><d:href>/cal/e" + n + ".ics</d:href><d:propstat><d:prop><d:getetag>\"" + n +
                "\"</d:getetag><c:calendar-data>BEGIN:VCALENDAR\r\n</c:calendar-data></d:prop><d:status>"
                "HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    // The closing tag makes the body a complete multistatus document.
    return body + "</d:multistatus>";
}

// Serves reply to one request on a loopback port of its own, from a thread
// of its own, a megabyte at a time so that its socket holds little of it.
class OneReplyServer {
public:
    explicit OneReplyServer(const QByteArray& reply)
    {
        // The thread serves one connection only; its listener and socket live and die within the
        // lambda.
        thread_.reset(QThread::create([this, reply] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            // Stored atomically, so the constructor's wait loop on the other thread sees the port
            // once the thread is listening.
            port_.store(server.serverPort());
            // If no client connects within 60 s, the thread ends without replying.
            if (!server.waitForNewConnection(60000))
                return;
            QTcpSocket* socket = server.nextPendingConnection();
            QByteArray request;
            // Reads until the query's closing tag, so the reply starts only once the request is
            // whole. A 10 s silence stops the wait.
            while (!request.contains("</c:calendar-query>") && socket->waitForReadyRead(10000))
                request += socket->readAll();
            // Content-Length tells the client where the body ends; Connection: close tells it the
            // socket will not be reused.
            const QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                                    "Content-Length: " + QByteArray::number(reply.size()) +
                                    "\r\nConnection: close\r\n\r\n";
            socket->write(head);
            // Sends 1 MB slices and drains each before the next, so the socket's buffer holds
            // about one slice at most.
            for (qsizetype at = 0; at < reply.size(); at += 1024 * 1024) {
                socket->write(reply.mid(at, 1024 * 1024));
                while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(10000)) {
                }
            }
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(10000);
        }));
        thread_->start();
        // Blocks until the thread has a port, or has ended without one, in which case Port returns
        // 0.
        while (port_.load() == 0 && thread_->isRunning())
            QThread::msleep(10);
    }
    // Waits for the thread, which ends once the reply is sent or the 60 s wait for a connection
    // has passed.
    ~OneReplyServer() { thread_->wait(); }
    quint16 Port() const { return port_.load(); }

private:
    std::unique_ptr<QThread> thread_;
    std::atomic<quint16> port_{0};
};

// The client's peak memory while it reads a calendar query of `count`
// hrefs, measured above what the process held with the reply built.
void BenchLargeListing(int count)
{
    const QString prefix = QStringLiteral("listing_%1").arg(count);
    // Built before the peak is reset, so the reply's own memory is not counted as the client's
    // growth.
    const QByteArray reply = LargeListing(count);
    Print(prefix + QStringLiteral("_reply"), reply.size() / 1048576.0, "MB");
    OneReplyServer server(reply);
    const QUrl collection(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port()));
    // The server's thread was started above, so its memory is part of what is resident when the
    // peak is reset.
    ResetPeakMemory();
    const long peakBefore = StatusKb("VmHWM");
    QElapsedTimer timer;
    timer.start();
    try {
        DavClient client(collection, QStringLiteral("alice"), QStringLiteral("secret"));
        const QList<DavResource> listed = client.CalendarQuery(collection, QDateTime(), QDateTime(), true);
        Print(prefix + QStringLiteral("_read"), timer.nsecsElapsed() / 1e9, "s");
        // Growth above the resident size at reset, in MB.
        Print(prefix + QStringLiteral("_peak_rss_growth"), (StatusKb("VmHWM") - peakBefore) / 1024.0, "MB");
        PrintCount(prefix + QStringLiteral("_resources"), listed.size());
    } catch (const DavFailure& failure) {
        Warn(prefix + QStringLiteral(": the listing failed: ") + failure.message());
    }
}

// Serves one endless chunked reply, 64 KB a chunk, from a thread of its
// own until the client hangs up or a minute has passed.
class EndlessServer {
public:
    EndlessServer()
    {
        thread_.reset(QThread::create([this] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            port_.store(server.serverPort());
            if (!server.waitForNewConnection(60000))
                return;
            QTcpSocket* socket = server.nextPendingConnection();
            QByteArray request;
            // Reads only until the blank line ending the headers; the request body is not awaited.
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
                request += socket->readAll();
            socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n");
            // The chunk size line is hex: 10000 is 0x10000, which is 65536 bytes, followed by
            // CRLF. No zero-size chunk is ever sent, so the body never ends.
            const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
            QElapsedTimer sending;
            sending.start();
            while (socket->state() == QAbstractSocket::ConnectedState && sending.elapsed() < 60000) {
                socket->write(chunk);
                // Keeps writing until more than 1 MB waits in the buffer, then waits. Sending
                // stops when the client disconnects or after 60 s.
                while (socket->bytesToWrite() > 1024 * 1024 && socket->waitForBytesWritten(1000)) {
                }
            }
            // abort drops the connection at once, without waiting to flush what is still buffered.
            socket->abort();
        }));
        thread_->start();
        while (port_.load() == 0 && thread_->isRunning())
            QThread::msleep(10);
    }
    ~EndlessServer() { thread_->wait(); }
    quint16 Port() const { return port_.load(); }

private:
    std::unique_ptr<QThread> thread_;
    std::atomic<quint16> port_{0};
};

// The client's peak memory on an endless chunked reply, which it is to
// refuse at its cap.
void BenchEndlessReply()
{
    EndlessServer server;
    const QUrl collection(QStringLiteral("http://127.0.0.1:%1/cal/").arg(server.Port()));
    ResetPeakMemory();
    const long peakBefore = StatusKb("VmHWM");
    QElapsedTimer timer;
    timer.start();
    try {
        DavClient client(collection, QStringLiteral("alice"), QStringLiteral("secret"));
        // Returning normally means no cap stopped the read; the refusal is expected to come as a
        // DavFailure.
        client.CalendarQuery(collection, QDateTime(), QDateTime(), false);
        Warn(QStringLiteral("endless: the reply was taken whole"));
    } catch (const DavFailure& failure) {
        // Time to refusal and peak growth are printed only when the client refused.
        Print(QStringLiteral("endless_refused"), timer.nsecsElapsed() / 1e9, "s");
        Print(QStringLiteral("endless_peak_rss_growth"), (StatusKb("VmHWM") - peakBefore) / 1024.0, "MB");
        Warn(QStringLiteral("endless: ") + failure.message());
    }
}

bool ParseOptions(const QStringList& arguments, Options* options)
{
    // Starts at 1 to skip the program name. Every option except --listing-only takes the next
    // argument as its value, and ++i then skips that value.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const QString value = arguments.value(i + 1);
        bool number = false;
        // Parsed before the option is known, and used only by the numeric options.
        const int n = value.toInt(&number);
        if (argument == QLatin1String("--listing-only")) {
            options->listingOnly = true;
            continue;
        }
        if (argument == QLatin1String("--server") && (value == "radicale" || value == "xandikos")) {
            options->servers = {value};
        } else if (number && n > 0 && argument == QLatin1String("--notes")) {
            options->notes = n;
        } else if (number && n > 0 && argument == QLatin1String("--small")) {
            options->small = n;
        } else if (number && n > 0 && argument == QLatin1String("--push")) {
            options->push = n;
        } else {
            // Fails on an unknown option, a missing or non-positive number, or a --server that
            // names neither kind; for example, --notes 0 is refused.
            return false;
        }
        ++i;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app.arguments(), &options)) {
        Warn(QStringLiteral(
            "usage: bench_sync [--notes N] [--small N] [--push M] [--server radicale|xandikos] [--listing-only]"));
        return 1;
    }
    // The listing benches run first and need no external program, so --listing-only works where
    // the servers are not installed.
    BenchLargeListing(200000);
    BenchEndlessReply();
    if (options.listingOnly)
        return 0;
    // Each tool one step needs: the two servers, htpasswd for Radicale's users file, and git for
    // Xandikos's commit.
    for (const char* program : {"radicale", "xandikos", "htpasswd", "git"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            Warn(QStringLiteral("needs %1 (packages radicale, xandikos, apache2-utils, git)").arg(program));
            return 1;
        }
    }
    QTemporaryDir work;
    // With the defaults, the sizes are 2000 then 36500. Equal values give a single size, so a size
    // is never benched twice.
    std::vector<int> sizes{options.small};
    if (options.notes != options.small)
        sizes.push_back(options.notes);
    std::sort(sizes.begin(), sizes.end());
    for (const QString& server : options.servers) {
        const auto kind = server == "radicale" ? SeededServer::Kind::Radicale : SeededServer::Kind::Xandikos;
        for (int size : sizes)
            BenchCalendar(kind, size, work);
        // The push bench follows the calendar benches for each server, on an empty calendar of its
        // own.
        BenchPush(kind, options.push, work);
    }
    return 0;
}
