#pragma once

// An event's text as a note takes it: escapes undone, line ends made one,
// the blanks libical drops kept.

#include "ical/icalendar_import.h"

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

QString Normalised(QString text);

QString FirstLine(const QString& text);

// UTF-8 text, bytes that are not UTF-8 replaced; notUtf8 set when there
// were such bytes.
QString Decoded(const QByteArray& bytes, bool* notUtf8);

// A TEXT value as written, its escapes undone.
QString Unescaped(const QByteArray& raw, bool* notUtf8);

// SUMMARY and DESCRIPTION of the event being read, as written; null when
// the event has none.
extern thread_local const std::pair<QByteArray, QByteArray>* rawTexts;

// Points rawTexts at one event's texts for as long as it lives: a file
// refused halfway through an event must leave nothing for the next file.
struct RawTextsOf {
    explicit RawTextsOf(const std::pair<QByteArray, QByteArray>& texts) { rawTexts = &texts; }
    ~RawTextsOf() { rawTexts = nullptr; }
    RawTextsOf(const RawTextsOf&) = delete;
    RawTextsOf& operator=(const RawTextsOf&) = delete;
};

QString PropertyText(icalcomponent* event, icalproperty_kind kind, bool* notUtf8 = nullptr);

// SUMMARY, then DESCRIPTION below it when it adds something; a DESCRIPTION
// whose first line is the SUMMARY (as this program exports a note of several
// lines, or one with blanks at its ends) stands for both, as written, a
// final line break included. notUtf8 is set when either had bytes that are
// not UTF-8.
QString EventText(icalcomponent* event, bool* notUtf8);

QString Described(icalcomponent* event);

}  // namespace icalread
