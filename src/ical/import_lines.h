#pragma once

// A file's content lines, sorted into calendars and their events before
// libical parses any of them.

#include "ical/icalendar_import.h"
#include "ical/import_budget.h"

#include <libical/ical.h>

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTimeZone>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace icalread {

// One calendar of the file as libical gets it: the calendar without its
// events, and each event on its own. A calendar parsed whole takes time that
// grows faster than its size (three times as long at 36,500 events).
struct CalendarText {
    QByteArray skeleton;
    std::vector<QByteArray> events;
    std::vector<QString> eventProblems;  // per event: why it is skipped unread, or empty
    std::vector<bool> overrides;         // per event: whether it moves an instance (RECURRENCE-ID)
    // Per event: SUMMARY and DESCRIPTION as written, for libical drops the
    // blanks at either end of a value, which are part of a note.
    std::vector<std::pair<QByteArray, QByteArray>> texts;
};

struct FileText {
    QString problem;  // why the whole file is refused
    std::vector<CalendarText> calendars;
    std::vector<QString> skipped;
};

// Where the name of a content line ends: at its first ';' or ':'; -1 for the
// colon when there is none. Parameters may quote ':'.
struct LineName {
    qsizetype colon = -1;
    qsizetype end = -1;
};

LineName FindLineName(const QByteArray& whole);

// Whether a property is one that this program or libical reads to place an
// event or to make its note. Any other (ATTACH, ATTENDEE, X-...) may be of
// any length: past the line budget it is left out before libical sees it.
bool IsReadProperty(const QByteArray& name);

// The file's lines, unfolded, checked against the limits before libical sees
// any of them: libical's own line reading takes time growing with the square
// of a line's length, and it frees nested components by recursion.
FileText ReadLines(const QByteArray& text, const ImportLimits& limits, const ParsedICalendar::Cancelled& cancelled);

bool LooksUtf16(const QByteArray& text);

}  // namespace icalread
