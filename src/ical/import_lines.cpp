/*
 * Splits a file's raw bytes into unfolded content lines and sorts them into calendars and events
 * before libical parses any of them. ReadLines walks the text line by line and joins folded
 * continuations. It refuses the file for a too-long line of a property that is read, and quietly
 * drops a too-long line of any other property. It then hands each whole line to a LineSorter. The
 * sorter keeps a stack of open components: each calendar's own lines go to its skeleton and each
 * top-level event's lines to that event's own text, with per-event problems, override flags and
 * raw SUMMARY/DESCRIPTION kept in step. Finish then either refuses the file for how it ends or
 * lists the lines left out.
 */
#include "ical/import_lines.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <time.h>

namespace icalread {

namespace {

// Sorts the unfolded lines of a file into its calendars and their events,
// counting what is left out; false from Take ends the reading, with the
// file's problem set.
class LineSorter {
public:
    // limits_ is held by reference, so the limits must outlive the sorter.
    explicit LineSorter(const ImportLimits& limits) : limits_(limits) {}

    // Takes one unfolded line without its line break, and returns false only when a BEGIN nests
    // too deep, with the problem then set in the file. Blank lines are ignored, including the
    // empty one ReadLines hands over before the first line.
    bool Take(const QByteArray& whole)
    {
        if (whole.trimmed().isEmpty())
            return true;
        damagedEnd_.clear();  // a damaged END is forgiven only as the file's last line
        const LineName found = FindLineName(whole);
        if (found.colon < 0) {
            ++colonless_;
            return true;
        }
        // The name ends at the first ';' or unquoted ':', so "dtstart;TZID=X:..." gives DTSTART.
        const QByteArray name = whole.left(found.end).trimmed().toUpper();
        const bool structural = name == "BEGIN" || name == "END" || name == "RRULE";
        // Only BEGIN, END and RRULE need their value, upper-cased so that begin:vevent matches
        // VEVENT.
        const QByteArray value = structural ? whole.mid(found.colon + 1).trimmed().toUpper() : QByteArray();
        // Begin runs before Keep below, so a BEGIN:VCALENDAR goes into the new calendar's skeleton
        // and a BEGIN:VEVENT into the new event's text.
        if (name == "BEGIN") {
            if (!Begin(value))
                return false;
        } else if (name == "END") {
            // End keeps the line itself before closing, so END:VEVENT still goes into the event's
            // text.
            End(whole, value);
            return true;
        } else if (open_.size() >= 2 && open_[open_.size() - 2] == "VTIMEZONE" && name == "RRULE"
                   && !value.contains("FREQ=YEARLY") && !value.contains("FREQ=MONTHLY")) {
            // Zone rules change twice a year; libical expands a finer one
            // from its start to the year needed, entry by entry.
            ++zoneRules_;
            // The rule is neither kept nor handed to libical, only counted for Finish's note.
            return true;
        } else if (event_) {
            NoteEventLine(whole, name, found.colon);
        }
        Keep(whole);
        return true;
    }

    // The refusal of a file that ends badly, or its skipped lines counted.
    FileText Finish()
    {
        // This applies only when the damaged END was the last non-blank line, since Take clears it
        // otherwise, and when the calendar alone is still open.
        if (open_.size() == 1 && !damagedEnd_.isEmpty()) {
            // After complete events, a damaged closing line (END:VCALENDARD)
            // cannot hide anything: the calendar is closed as it should have been.
            calendar_->skeleton.truncate(damagedEndAt_);
            // Truncating at damagedEndAt_ removes the damaged line that End kept, because End
            // recorded the skeleton's size before appending it.
            calendar_->skeleton.append("END:" + open_.back() + "\r\n");
            file_.skipped.push_back(
                QStringLiteral("\"%1\": a damaged closing line, left out").arg(QString::fromUtf8(damagedEnd_.left(60))));
            open_.clear();
        }
        // An unclosed event is named first, even when components inside it are also open;
        // otherwise the innermost open component is named.
        if (std::find(open_.begin(), open_.end(), "VEVENT") != open_.end()) {
            file_.problem = QStringLiteral("it ends inside an event");
        } else if (!open_.empty()) {
            file_.problem = QStringLiteral("it is cut short inside its %1").arg(QString::fromLatin1(open_.back()));
        } else if (file_.calendars.empty()) {
            file_.problem = QStringLiteral("it holds no calendar (VCALENDAR)");
        } else {
            // Skipped lines are reported only for a file that is not refused.
            if (colonless_ > 0)
                file_.skipped.push_back(
                    QStringLiteral("%L1 line(s) without a colon: not a property, left out").arg(colonless_));
            if (zoneRules_ > 0)
                file_.skipped.push_back(
                    QStringLiteral("%L1 time zone rule(s) repeating more often than monthly: left out").arg(zoneRules_));
        }
        // Moves the result out; the sorter holds nothing usable afterwards.
        return std::move(file_);
    }

    FileText Refuse(const QString& problem)
    {
        file_.problem = problem;
        return std::move(file_);
    }
    // For a refusal whose problem Take already set.
    FileText Refused() { return std::move(file_); }

private:
    bool Begin(const QByteArray& value)
    {
        open_.push_back(value);
        // Checked after the push: with nesting 3, a fourth BEGIN without an END between refuses
        // the file.
        if (int(open_.size()) > limits_.nesting) {
            file_.problem = QStringLiteral("it nests components more than %1 levels deep, the most one file may")
                                .arg(limits_.nesting);
            return false;
        }
        // A calendar starts only at the top level and an event only directly inside a calendar;
        // other components are tracked on the stack but get no storage of their own.
        if (open_.size() == 1 && value == "VCALENDAR") {
            file_.calendars.emplace_back();
            calendar_ = &file_.calendars.back();
        } else if (calendar_ && open_.size() == 2 && value == "VEVENT") {
            // The four per-event vectors grow together here, so index i in each names the same
            // event.
            calendar_->events.emplace_back();
            calendar_->eventProblems.emplace_back();
            calendar_->overrides.push_back(false);
            calendar_->texts.emplace_back();
            // event_ points at the new event's text until an END brings the stack back to one
            // level.
            event_ = &calendar_->events.back();
        }
        return true;
    }

    void End(const QByteArray& whole, const QByteArray& value)
    {
        // With only the calendar open, an END naming something else becomes the candidate for
        // Finish's repair; its offset is the skeleton size before Keep appends it.
        if (open_.size() == 1 && open_.back() != value && calendar_) {
            damagedEnd_ = whole.trimmed();
            damagedEndAt_ = calendar_->skeleton.size();
        }
        Keep(whole);
        // An END that closes nothing open is left to libical.
        if (!open_.empty() && open_.back() == value) {
            open_.pop_back();
            // Back at the calendar's level, later lines go to the skeleton.
            if (open_.size() == 1)
                event_ = nullptr;
            if (open_.empty())
                calendar_ = nullptr;
        }
    }

    void NoteEventLine(const QByteArray& whole, const QByteArray& name, qsizetype colon)
    {
        // Only the event's own lines at depth 2 count; a SUMMARY inside an alarm (depth 3) is not
        // taken.
        if (open_.size() == 2 && (name == "SUMMARY" || name == "DESCRIPTION")) {
            QByteArray& raw = name == "SUMMARY" ? calendar_->texts.back().first : calendar_->texts.back().second;
            // Null means not yet seen, so the first SUMMARY or DESCRIPTION wins, and an empty
            // value is stored as a non-null empty array so that it still counts as seen.
            if (raw.isNull())
                raw = whole.mid(colon + 1).isNull() ? QByteArray("") : whole.mid(colon + 1);
        } else if (name == "RECURRENCE-ID") {
            // Found at any depth inside the event, it marks the event as an override.
            calendar_->overrides.back() = true;
        } else if (name == "RDATE" || name == "EXDATE") {
            // Every comma in the whole line counts: "EXDATE:A,B,C" gives 3, and 600 commas give
            // 601, over 500.
            const qsizetype values = whole.count(',') + 1;
            // Only the event's first problem is kept.
            if (values > kMostListValues && calendar_->eventProblems.back().isEmpty())
                calendar_->eventProblems.back() =
                    QStringLiteral("an %1 line lists %L2 values, more than the %3 one line may hold")
                        .arg(QString::fromLatin1(name))
                        .arg(values)
                        .arg(kMostListValues);
        }
    }

    void Keep(const QByteArray& whole)
    {
        // Lines outside any calendar are dropped.
        if (!calendar_)
            return;
        QByteArray& into = event_ ? *event_ : calendar_->skeleton;
        into.append(whole);
        // The line break that ReadLines removed is written back as CRLF.
        into.append("\r\n");
    }

    const ImportLimits& limits_;
    FileText file_;
    std::vector<QByteArray> open_;  // the components around the line, upper case
    int colonless_ = 0;
    int zoneRules_ = 0;
    QByteArray damagedEnd_;  // the last line, an END that closes nothing, with only the calendar open
    qsizetype damagedEndAt_ = 0;
    CalendarText* calendar_ = nullptr;
    QByteArray* event_ = nullptr;
};

}  // namespace

// Scans for the first colon outside double quotes, so a quoted parameter value such as "a:b" does
// not end the line's name.
LineName FindLineName(const QByteArray& whole)
{
    LineName found;
    bool quoted = false;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted) {
            found.colon = i;
            break;
        }
    }
    if (found.colon < 0)
        return found;
    // The first ';' in the line ends the name only when it comes before the colon: "X:a;b" has its
    // colon at 1 and its ';' at 3, so end is 1.
    found.end = whole.indexOf(';');
    if (found.end < 0 || found.end > found.colon)
        found.end = found.colon;
    return found;
}

bool IsReadProperty(const QByteArray& name)
{
    // Built once, on the first call; callers pass names already upper-cased.
    static const QSet<QByteArray> read{"BEGIN", "END", "DTSTART", "DTEND", "DURATION", "RRULE", "RDATE",
                                       "EXDATE", "EXRULE", "RECURRENCE-ID", "SUMMARY", "DESCRIPTION", "UID",
                                       "STATUS", "ACTION", "TRIGGER", "TZID", "TZOFFSETFROM", "TZOFFSETTO",
                                       "TZNAME", "X-LIC-LOCATION"};
    return read.contains(name);
}

FileText ReadLines(const QByteArray& text, const ImportLimits& limits, const ParsedICalendar::Cancelled& cancelled)
{
    LineSorter sorter(limits);
    QByteArray line;
    bool leftOut = false;  // the line is a long property we never read
    qsizetype lines = 0;
    for (qsizetype at = 0; at < text.size();) {
        // Cancellation is polled once every 65,536 lines, at the 65,536th, the 131,072nd and so
        // on.
        if ((++lines & 0xFFFF) == 0 && cancelled && cancelled())
            return sorter.Refuse(QStringLiteral("its reading was cancelled"));
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        qsizetype stop = end;
        // A CRLF ending loses its CR; a bare LF ending works as well.
        if (stop > at && text[stop - 1] == '\r')
            --stop;
        // An empty line has '\0' as its first byte, so it starts a new line.
        const char first = at < stop ? text[at] : '\0';
        if (first == ' ' || first == '\t') {
            // A folded continuation joins the current line without its leading space or tab; for a
            // left-out line it is dropped too.
            if (!leftOut)
                line.append(text.constData() + at + 1, stop - at - 1);
        } else {
            // The previous whole line is handed over only when a new one begins, and a left-out
            // line never reaches the sorter.
            if (!leftOut && !sorter.Take(line))
                return sorter.Refused();
            leftOut = false;
            line = QByteArray(text.constData() + at, stop - at);
        }
        // Checked after every physical line, so a line growing through folds is caught as soon as
        // it passes the limit.
        if (!leftOut && line.size() > limits.lineBytes) {
            const LineName found = FindLineName(line);
            const QByteArray name = found.colon < 0 ? QByteArray() : line.left(found.end).trimmed().toUpper();
            // A colonless line or a property that is read cannot be dropped, so the whole file is
            // refused; any other property is skipped together with its continuations.
            if (name.isEmpty() || IsReadProperty(name))
                return sorter.Refuse(QStringLiteral("a line is longer than %1 MiB, the longest one file may hold")
                                         .arg(limits.lineBytes / double(1 << 20)));
            leftOut = true;
            line.clear();
        }
        // Without a final newline, end is text.size(), and this ends the loop.
        at = end + 1;
    }
    // The last line has no following line to flush it, so it is handed over here.
    if (!leftOut && !sorter.Take(line))
        return sorter.Refused();
    return sorter.Finish();
}

bool LooksUtf16(const QByteArray& text)
{
    // A UTF-16 byte-order mark in either byte order.
    if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF"))
        return true;
    // "BEGIN" in either byte order, without a byte-order mark.
    return text.size() >= 4 && ((text[0] == 0 && text[1] != 0 && text[2] == 0) || (text[0] != 0 && text[1] == 0 && text[3] == 0));
}

}  // namespace icalread
