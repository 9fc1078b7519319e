/*
 * Serialises a SyncOrder and a SyncOutcome with QDataStream at a pinned stream version, each
 * behind its own magic number. Each is decoded back only when every field reads, no bytes are left
 * over and every value is in range. The outcome's enums and counts travel as qint32, with -1
 * standing for no failure kind. The file also holds two URL helpers used on both sides: the
 * keyring's host name and the loopback test.
 */
#include "sync/sync_order.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <iterator>

namespace {

// The first field of what travels, so that a program of another build
// refuses the bytes rather than misreading them; a new field is a new number.
constexpr quint32 kOrderMagic = 0x51530003;
constexpr quint32 kOutcomeMagic = 0x51530004;
// Pinned, so the stream format does not follow the Qt version either end was built with.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

}  // namespace

QString PasswordHostOf(const QUrl& url)
{
    // url.port() is -1 when no port is given, so host "h" with port 8443 gives "h:8443", and
    // without a port just "h".
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

bool IsLoopbackAddress(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1")
        || host == QLatin1String("0:0:0:0:0:0:0:1"))
        return true;
    // An IPv4-mapped IPv6 host is judged by its IPv4 part once the "::ffff:" prefix is stripped.
    const QString v4 = host.startsWith(QLatin1String("::ffff:")) ? host.mid(7) : host;
    const QStringList parts = v4.split(u'.');
    // Anything other than four dot-separated numbers, each from 0 to 255, is not loopback, so a
    // name that starts with "127." falls through.
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255)
            return false;
    }
    return parts.first().toInt() == 127;
}

QByteArray EncodeSyncOrder(const SyncOrder& order)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kOrderMagic << order.url << order.user << order.password << order.acceptDeletions;
    return bytes;
}

std::optional<SyncOrder> DecodeSyncOrder(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    SyncOrder order;
    in >> magic >> order.url >> order.user >> order.password >> order.acceptDeletions;
    // A failed read, a wrong magic or leftover bytes each refuse the whole order, so a longer
    // layout under the same magic is refused as well.
    if (in.status() != QDataStream::Ok || magic != kOrderMagic || !in.atEnd())
        return std::nullopt;
    return order;
}

namespace {

// What a failure's kind travels as; -1 for none.
constexpr qint32 kNoFailure = -1;
// The highest values the decoder accepts for the failure kind and the end.
constexpr qint32 kLastFailure = qint32(DavFailure::Kind::OtherServer);
constexpr qint32 kLastEnd = qint32(SyncEnd::OtherServer);

}  // namespace

QByteArray EncodeSyncOutcome(const SyncOutcome& outcome)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    const SyncCounts& c = outcome.counts;
    out << kOutcomeMagic << qint32(outcome.end) << qint32(c.pulled) << qint32(c.pushed) << qint32(c.deleted)
        << qint32(c.pending) << qint32(c.skipped) << qint32(c.notSent) << outcome.summary << outcome.skipped
        << (outcome.failure ? qint32(*outcome.failure) : kNoFailure) << qint32(outcome.failureStatus)
        << outcome.otherServer;
    return bytes;
}

std::optional<SyncOutcome> DecodeSyncOutcome(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    qint32 end = 0;
    // Six counts, read in the encoder's order: pulled, pushed, deleted, pending, skipped, notSent.
    qint32 counts[6] = {};
    qint32 failure = kNoFailure;
    qint32 failureStatus = 0;
    SyncOutcome outcome;
    in >> magic >> end;
    for (qint32& count : counts)
        in >> count;
    in >> outcome.summary >> outcome.skipped >> failure >> failureStatus >> outcome.otherServer;
    // A negative count is refused, since every count is written from a tally.
    const bool countsValid = std::all_of(std::begin(counts), std::end(counts), [](qint32 n) { return n >= 0; });
    // Another server's address only comes with that end, and is a whole one.
    const bool otherValid = SyncEnd(end) == SyncEnd::OtherServer
                                ? outcome.otherServer.isValid() && !outcome.otherServer.host().isEmpty()
                                : outcome.otherServer.isEmpty();
    // All checks come after all the reads: a short stream leaves the status not Ok, and
    // failureStatus must fit in 0 to 999.
    if (in.status() != QDataStream::Ok || magic != kOutcomeMagic || !in.atEnd() || end < 0 || end > kLastEnd
        || !countsValid || failure < kNoFailure || failure > kLastFailure || failureStatus < 0
        || failureStatus > 999 || !otherValid)
        return std::nullopt;
    outcome.end = SyncEnd(end);
    outcome.counts = {counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]};
    if (failure != kNoFailure)
        outcome.failure = DavFailure::Kind(failure);
    outcome.failureStatus = failureStatus;
    return outcome;
}

