/*
 * Builds note UIDs from a day and an hour slot, and reads the slot back from a UID of exactly that
 * form.
 */
#include "ical/note_uid.h"

#include "store/day_key.h"
#include "store/hour_slot.h"

#include <QRandomGenerator>
#include <QRegularExpression>

QByteArray NoteUid(const QDate& day, int slot)
{
    Q_ASSERT(day.isValid() && slot >= 1 && slot <= kHourSlotCount);
    // Slot 10 gives "090000", which is hour 09 with zero minutes and seconds.
    return QStringLiteral("%1T%2-quorvale").arg(DateText(day)).arg((slot - 1) * 10000, 6, 10, QChar('0')).toUtf8();
}

QByteArray OtherNoteUid(const QDate& day, int slot)
{
    // The random hex suffix keeps this UID from matching HourOfNoteUid's anchored form.
    return NoteUid(day, slot) + '-' + QByteArray::number(QRandomGenerator::global()->generate(), 16);
}

std::optional<NamedHour> HourOfNoteUid(const QString& uid)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{8})T(\\d{2})0000-quorvale$"));
    const QRegularExpressionMatch match = form.match(uid);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
    const int hour = match.captured(2).toInt();
    // Hour 00 maps back to slot 1.
    if (!day.isValid() || hour >= kHourSlotCount)
        return std::nullopt;
    return NamedHour{day, hour + 1};
}
