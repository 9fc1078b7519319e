#pragma once

#include <QByteArray>
#include <QFile>

// This process's peak resident memory in kB.
inline long PeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// AddressSanitizer pads every block and keeps freed ones in quarantine, so
// a peak measured under it says nothing of the program's own: the bounds on
// memory are checked in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakIsTheProgramsOwn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakIsTheProgramsOwn = false;
#else
inline constexpr bool kPeakIsTheProgramsOwn = true;
#endif
#else
inline constexpr bool kPeakIsTheProgramsOwn = true;
#endif
