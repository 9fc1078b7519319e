#pragma once

#include <QString>

// How a text from elsewhere (an imported event, a synced one) joins an
// hour's note: on a line of its own, unless the note holds it already.

// Whether one of the note's lines is the text, line ends and characters a
// note cannot show aside.
bool NoteHolds(const QString& note, const QString& text);

// The note with the text on a line of its own after it.
QString NoteAppended(const QString& note, const QString& text);

// The text without the control characters a note cannot show (all but tab
// and line ends): what a server or a file sends is stored only so.
QString NoteShowable(const QString& text);
