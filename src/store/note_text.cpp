#include "store/note_text.h"

namespace {

// One line end for all, and none of the controls a note cannot show.
QString Comparable(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if ((c.unicode() >= 0x20 && c.unicode() != 0x7F) || c == '\t' || c == '\n')
            kept.append(c);
    }
    return kept;
}

}  // namespace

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
