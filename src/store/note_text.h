#pragma once

#include <QString>

#include <optional>
#include <string_view>

// How a text from elsewhere (an imported event, a synced one) joins an
// hour's note: on a line of its own, unless the note holds it already.

// Whether a note is blanks only, or empty: such a note is sent, exported
// and settled as no note at all. The planner file's UTF-8 is read alike.
bool NoteIsBlank(const QString& note);
bool NoteIsBlank(std::string_view note);

// Whether one of the note's lines is the text, line ends and characters a
// note cannot show aside.
bool NoteHolds(const QString& note, const QString& text);

// The note with the text on a line of its own after it.
QString NoteAppended(const QString& note, const QString& text);

// A text from elsewhere joined to an hour's note, by the one rule of the
// import, the sync and the conflict window: a note of blanks only gives way
// to the text; a blank text, or one the note holds already, leaves the note
// as it is; any other text goes on a line of its own after the note.
QString NoteJoined(const QString& note, const QString& text);

// The text without the control characters a note cannot show (all but tab
// and line ends): what a server or a file sends is stored only so.
QString NoteShowable(const QString& text);

// The note with the text's lines (as a text added them, on lines of their
// own) replaced by the replacement's, or taken out when it is empty; none
// when the note no longer holds those lines as they were.
std::optional<QString> NoteReplaced(const QString& note, const QString& text, const QString& replacement);
