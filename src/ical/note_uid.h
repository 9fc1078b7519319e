#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

// The UIDs this program gives the events of hour notes, in one place: the
// export and the sync make them, the import and the sync read them back.

// The UID of the note of that day and hour slot (1 to 24), which names the
// hour: "yyyyMMddTHH0000-quorvale", HH the hour the slot begins.
QByteArray NoteUid(const QDate& day, int slot);

// A UID for an hour whose own UID already names another event on the
// server: the hour's own with a random suffix. It names no hour when read.
QByteArray OtherNoteUid(const QDate& day, int slot);

// The day and hour slot a note's UID names; none for any other UID, another
// calendar's or an OtherNoteUid.
struct NamedHour {
    QDate day;
    int slot = 0;
};
std::optional<NamedHour> HourOfNoteUid(const QString& uid);
