#pragma once

#include "ical/hour_note.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

// The notes of a planner file, one per hour whose text is not blank, in day
// and hour order. Only the first record of a day counts, as in every window.
// Raises DatabaseError when the file cannot be read.
std::vector<HourNote> ReadPlannerNotes(const QString& databasePath);

// The notes as an iCalendar file (UTF-8, CRLF, lines folded at 75 octets):
// one VEVENT per note, an hour long, at its day and hour in the zone named
// zoneId (an IANA name such as "Europe/Berlin", with its VTIMEZONE), or in
// floating time when zoneId is empty or unknown. stamp is the DTSTAMP.
QByteArray WriteICalendar(const std::vector<HourNote>& notes, const QDateTime& stamp, const QByteArray& zoneId);

// One note as an iCalendar resource of its own, its event built as
// WriteICalendar builds it, under the given UID.
QByteArray WriteNoteResource(const HourNote& note, const QByteArray& uid, const QDateTime& stamp,
                             const QByteArray& zoneId);

// A resource from a calendar server with its main event's title,
// description and alarm made the note's, as WriteICalendar writes them;
// everything else another calendar set (times, places, guests, repetition)
// is kept. Unticking the alarm removes the event's alarms, ticking it adds
// one at the start where it has none. Empty when the resource cannot be
// read, has no main event or the note is blank.
QByteArray RewriteNoteResource(const QByteArray& resource, const QString& text, bool alarm, const QDateTime& stamp);

// The IANA name of this computer's zone (from TZ or /etc/localtime); empty
// when it has none.
QByteArray LocalZoneId();

struct ExportOutcome {
    bool ok = false;
    int notes = 0;
    int days = 0;
    QString message;  // the report, or on failure the reason naming the file
};

// Exports the planner file at databasePath to icsPath by the rule of
// JudgeOutputTarget: a regular file through a temporary file renamed at the
// end, so that a failure leaves no half file; a FIFO or a device (standard
// output's, say) in place; anything else is refused, saying what it is. A
// missing planner file is a failure that creates nothing.
ExportOutcome ExportPlannerFile(const QString& databasePath, const QString& icsPath, const QDateTime& now,
                                const QByteArray& zoneId);
