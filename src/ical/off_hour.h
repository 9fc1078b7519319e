#pragma once

#include <QString>
#include <QTime>

// An event that starts off the hour lands in the hour's note with its time
// before its text ("9:30am Dentist"); the sync takes that time off again
// before it sends the note back as the event's text. Both sides are here.

// The note's text for an event with that text starting at that time: the
// text itself on the hour, else the time ("9:30am") and a blank before it,
// unless the text begins with that time already.
QString WithStartTime(const QTime& start, const QString& text);

// The time a note begins with as WithStartTime puts it, the blank after it
// included ("9:30am "); empty when it begins with none.
QString StartTimeOf(const QString& note);
