#pragma once

#include "ical/hour_note.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <vector>

// What an iCalendar file would bring: the hour notes its events land in, in
// file order, and what was passed over with the reason.
struct ImportPlan {
    bool ok = false;
    QString error;  // when not ok: names the file and the first problem
    std::vector<HourNote> notes;
    std::vector<QString> skipped;  // one line each: what and why
    int notUtf8 = 0;               // events whose text had bytes that are not UTF-8, replaced
};

// The range recurring events are expanded over: a year before today to two
// years after.
struct ExpansionRange {
    QDate first;
    QDate last;
};
ExpansionRange DefaultExpansionRange(const QDate& today);

// What one file may cost. Past any of these the file is refused, naming the
// limit, for a calendar never comes near them and a hostile file would
// otherwise hang the program, exhaust its memory or flood the notes. The
// time is the reading thread's own, so that a busy or paused machine does
// not refuse what a quiet one takes; the line length is that of a property
// we read (one we never read, such as an inline ATTACH, may be of any
// length and never reaches libical).
struct ImportLimits {
    int notes = 100000;             // occurrences that land inside the range
    qint64 milliseconds = 10000;    // CPU time of the reading thread, parsing and expanding
    int nesting = 8;                // components inside components
    qsizetype lineBytes = 1 << 20;  // one unfolded line
};

// Reads an iCalendar text. Timed events land in the hour of their start in
// the zone `local` (floating times as written); all-day events in the 12:00am
// hour of every day they cover; recurrences are expanded over range. fileName
// is only for messages.
ImportPlan ReadICalendar(const QByteArray& text, const QString& fileName, const ExpansionRange& range,
                         const QTimeZone& local, const ImportLimits& limits = {});
// One event resource of a calendar server as the calendar sync reads it:
// where its events land, placed as the import places them, except that this
// program's own events land where they start, for the link says which hour
// they belong to.
struct ResourceNotes {
    ImportPlan plan;
    QString uid;          // the main event's
    bool recurs = false;  // a series: a rule, dates, moved instances or several events
    bool allDay = false;  // the main event starts on a date, not at a time
};
ResourceNotes ReadEventResource(const QByteArray& text, const QString& name, const ExpansionRange& range,
                                const QTimeZone& local);

// The same for a file on disk.
ImportPlan ReadICalendarFile(const QString& path, const ExpansionRange& range, const QTimeZone& local,
                             const ImportLimits& limits = {});

// Reads a file on disk into contents; the refusal naming the file when it is
// missing, not a regular file (a FIFO, a folder or a device), too large or
// unreadable, or when cancelled (asked between parts of a large file) says
// to stop.
QString ReadWholeFile(const QString& path, QByteArray* contents, const std::function<bool()>& cancelled = {});

// The refusal of a file that can be judged by its kind and first bytes
// alone, before it is read; empty otherwise.
QString RefusalAtSight(const QString& path);

// A file read and parsed once, for a preview whose range may change: each
// Plan expands what was read over its range without parsing again.
class ParsedICalendar {
public:
    // Told how many events of how many are parsed (none of none while the
    // lines are read); false cancels.
    using Progress = std::function<bool(qsizetype done, qsizetype total)>;
    // Asked as the work goes on; true stops it, the file then refused.
    using Cancelled = std::function<bool()>;
    static std::shared_ptr<const ParsedICalendar> Read(const QString& path, const ImportLimits& limits = {},
                                                       const Progress& progress = {});
    ~ParsedICalendar();

    QString error;  // when refused: names the file and the problem
    ImportPlan Plan(const ExpansionRange& range, const QTimeZone& local, const Cancelled& cancelled = {}) const;

private:
    ParsedICalendar();
    struct Data;
    std::unique_ptr<Data> data_;
};

struct MergeOutcome {
    bool ok = false;
    QString error;
    std::vector<HourNote> added;   // each text that is new to its hour's note
    std::vector<QString> skipped;  // the plan's: what and why
    // The texts the notes already hold, one line each ("2026-03-10 8:00am:
    // already in the note"); skipped as well, and counted with the rest.
    std::vector<QString> held;
    int days = 0;                  // days that change
    int alarmsTicked = 0;          // texts held already whose hour's alarm the file ticks
    int notUtf8 = 0;               // the plan's
};

// Merges the plan's notes into the planner file: each text is appended to
// its hour's note on a line of its own unless the note already holds it, and
// a note with an alarm ticks the hour's alarm, also when the text was held
// already. With write false
// nothing is written and a missing file counts as empty, for a preview. The
// writing is one transaction: on failure nothing is written. No command line
// is ever read or written. While another program holds the file, the merge
// waits up to 10 seconds, asking keepWaiting (when given) every few
// milliseconds; false gives up at once, with nothing written.
MergeOutcome MergeIntoPlanner(const QString& databasePath, const ImportPlan& plan, bool write,
                              const std::function<bool()>& keepWaiting = {});

// Everything skipped, the plan's first: the texts already held one line each
// when they are few, counted on one line when they are many.
std::vector<QString> GroupedSkips(const MergeOutcome& outcome);
// How many were skipped in all, held texts included.
qsizetype SkippedCount(const MergeOutcome& outcome);

// "1 event had text that is not UTF-8" (or N events); empty for none.
QString NotUtf8Notice(int events);

// "Imported N notes into M days from FILE." with what was skipped, and how
// many events had text that is not UTF-8.
QString ImportReport(const MergeOutcome& outcome, const QString& fileName);
