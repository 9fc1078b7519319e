/*
 * Turns an event's SUMMARY and DESCRIPTION into one block of note text. When a reader has pointed
 * rawTexts at the property bytes as written, through RawTextsOf, those bytes are unescaped and
 * decoded instead of libical's values. Otherwise libical's strings are decoded. Line ends are made
 * LF for comparing, then CRLF in the result.
 */
#include "ical/import_text.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <time.h>

namespace icalread {

QString Normalised(QString text)
{
    // CRLF must go first, because replacing lone CR first would turn "a\r\nb" into "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}

QString FirstLine(const QString& text)
{
    for (const QString& line : Normalised(text).split('\n')) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return {};
}

QString Decoded(const QByteArray& bytes, bool* notUtf8)
{
    // Stateless makes a truncated final sequence an error instead of holding it back for a later
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // The flag is only ever set, never cleared, so a caller starts it false and it gathers over
    // several calls.
    if (decoder.hasError() && notUtf8)
        *notUtf8 = true;
    return text;
}

QString Unescaped(const QByteArray& raw, bool* notUtf8)
{
    QByteArray text;
    text.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            text.append(raw[i]);
            continue;
        }
        const char next = raw[++i];
        // Escapes are undone on bytes before decoding: a backslash before a comma gives the comma,
        // and two backslashes give one.
        text.append(next == 'n' || next == 'N' ? '\n' : next);
    }
    return Decoded(text, notUtf8);
}

thread_local const std::pair<QByteArray, QByteArray>* rawTexts = nullptr;

QString PropertyText(icalcomponent* event, icalproperty_kind kind, bool* notUtf8)
{
    if (rawTexts && (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY)) {
        const QByteArray& raw = kind == ICAL_SUMMARY_PROPERTY ? rawTexts->first : rawTexts->second;
        // libical reads an empty one as unreadable, and so drops it.
        if (!raw.isNull() && icalcomponent_get_first_property(event, kind))
            return Unescaped(raw, notUtf8);
    }
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (!property)
        return {};
    const char* text = kind == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(property)
                                                     : icalproperty_get_description(property);
    return text ? Decoded(QByteArray(text), notUtf8) : QString();
}

QString EventText(icalcomponent* event, bool* notUtf8)
{
    const QString summary = Normalised(PropertyText(event, ICAL_SUMMARY_PROPERTY, notUtf8)).trimmed();
    const QString description = Normalised(PropertyText(event, ICAL_DESCRIPTION_PROPERTY, notUtf8));
    QString text;
    // With summary "Call", description "Call\nAgenda" gives "Call\r\nAgenda" on its own, while
    // description "Agenda" gives "Call\r\nAgenda" through the last branch.
    if (description.trimmed().isEmpty())
        text = summary;
    else if (summary.isEmpty() || FirstLine(description) == summary)
        text = description;
    else
        text = summary + '\n' + description;
    text.replace('\n', QLatin1String("\r\n"));
    return text;
}

QString Described(icalcomponent* event)
{
    const QString summary = FirstLine(PropertyText(event, ICAL_SUMMARY_PROPERTY));
    // Uses at most 60 characters of the first non-blank summary line, quoted, or "An event" when
    // there is none.
    return summary.isEmpty() ? QStringLiteral("An event") : QStringLiteral("\"%1\"").arg(summary.left(60));
}

}  // namespace icalread
