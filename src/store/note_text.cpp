/*
 * Compares, joins and edits hour notes line by line. Comparisons go through Comparable, which
 * turns every line end into one newline and drops controls a note cannot show; lines that
 * NoteAppended and NoteReplaced write end in CR LF.
 */
#include "store/note_text.h"

#include <QStringList>

#include <algorithm>

namespace {

bool Showable(QChar c)
{
    // Keeps tab, CR, LF and every character from the blank up except DEL.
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

bool NoteIsBlank(const QString& note)
{
    return note.trimmed().isEmpty();
}

bool NoteIsBlank(std::string_view note)
{
    return NoteIsBlank(QString::fromUtf8(note.data(), qsizetype(note.size())));
}

QString NoteShowable(const QString& text)
{
    // A text with nothing to drop is returned as it is, without building a copy.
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
    // Newlines around both sides make only whole lines match. Example: note "ab\r\ncd" holds "cd"
    // but not "c".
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

QString NoteJoined(const QString& note, const QString& text)
{
    if (NoteIsBlank(note))
        return text;
    if (NoteIsBlank(text) || NoteHolds(note, text))
        return note;
    return NoteAppended(note, text);
}

std::optional<QString> NoteReplaced(const QString& note, const QString& text, const QString& replacement)
{
    auto lines = [](QString value) {
        value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        value.replace('\r', '\n');
        return value.split('\n');
    };
    QStringList all = lines(note);
    const QStringList wanted = lines(text);
    // The first run of lines that matches, from the top, is the one replaced. Example: note
    // "a\r\nb\r\nc", text "b" and an empty replacement give "a\r\nc".
    for (qsizetype at = 0; at + wanted.size() <= all.size(); ++at) {
        if (!std::equal(wanted.begin(), wanted.end(), all.begin() + at))
            continue;
        all.remove(at, wanted.size());
        if (!replacement.isEmpty()) {
            const QStringList added = lines(replacement);
            for (qsizetype i = 0; i < added.size(); ++i)
                all.insert(at + i, added[i]);
        }
        return all.join(QLatin1String("\r\n"));
    }
    return std::nullopt;
}
