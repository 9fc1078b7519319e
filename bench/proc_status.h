#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A memory figure in kB from a process's status file, such as "VmHWM" (the
// peak resident memory) or "VmRSS"; -1 when it cannot be read.
inline long StatusKb(const QByteArray& field, const QString& statusFile = QStringLiteral("/proc/self/status"))
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
