#include "store/note_text.h"

#include <algorithm>

namespace {

bool Showable(QChar c)
{
    return (c.unicode() >= 0x20 && c.unicode() != 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

// One line end for all, and none of the controls a note cannot show.
QString Comparable(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return NoteShowable(text);
}

}  // namespace

QString NoteShowable(const QString& text)
{
    if (std::all_of(text.begin(), text.end(), Showable))
        return text;
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (Showable(c))
            kept.append(c);
    }
    return kept;
}

bool NoteHolds(const QString& note, const QString& text)
{
    const QString lines = "\n" + Comparable(note) + "\n";
    return lines.contains("\n" + Comparable(text) + "\n");
}

QString NoteAppended(const QString& note, const QString& text)
{
    if (note.isEmpty())
        return text;
    if (note.endsWith('\n') || note.endsWith('\r'))
        return note + text;
    return note + QLatin1String("\r\n") + text;
}
