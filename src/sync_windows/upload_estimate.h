#pragma once

#include <QString>
#include <QtGlobal>

// What a first upload of notes costs the server, one PUT per note: about
// 30 ms each into an empty calendar, and more for every event the calendar
// already holds, since servers look through their whole collection on each
// new event (about 0.62 s a note at 5,000 events on Radicale, measured on a
// machine like ours).
double FirstUploadSeconds(qint64 notes);

// A length of time as the user reads it: "less than a minute", "about 2
// minutes", "about 23 hours", "about 3 days".
QString RoughDuration(double seconds);

// "About 1,000 notes to send: about 2 minutes.", or that none is to send.
QString UploadEstimateText(qint64 notes);
