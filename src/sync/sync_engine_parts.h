#pragma once

// What the parts of the sync engine share: the engine's files only.

#include "store/note_text.h"
#include "store/sync_state.h"
#include "sync/sync_engine.h"

#include <QDate>
#include <QString>

#include <optional>

inline std::optional<SyncedNote> NoteOf(const QString& text, bool alarm)
{
    if (NoteIsBlank(text))
        return std::nullopt;
    return SyncedNote{text, alarm};
}

inline std::optional<SyncedNote> BaseOf(const SyncItem& item)
{
    return NoteOf(item.baseText, item.baseAlarm);
}

// What the occurrence of a series that lands in an hour is known by.
inline QString OccurrenceKey(const QDate& day, int slot)
{
    return day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T%1").arg(slot - 1, 2, 10, QChar('0'));
}

// Links with this many hours or more count as a calendar; one side found
// empty of all of them, or the server without most of them, is a lost file,
// an emptied server or a replaced calendar, not a user's edit.
inline constexpr int kValveLinks = 2;

// How many skipped events and unsent notes a run names; the rest are counted.
inline constexpr int kNamedAtMost = 20;

inline QString Counted(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// How long a server may work on a whole calendar's reply in silence.
inline constexpr int kWholeCalendarTimeout = 5 * 60 * 1000;
