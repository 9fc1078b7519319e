#pragma once

#include <QFile>
#include <QtTest>

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Cuts the last third of the pages off a SQLite file and patches the page
// count in its header to match, so that SQLite opens the file and reads its
// schema without complaint and only a full check finds the damage. The file
// needs more than thirty pages.
inline void CutOffPages(const QString& path)
{
    QByteArray bytes = ReadAll(path);
    const auto byte = [&](int at) { return quint32(quint8(bytes[at])); };
    const quint32 pageSize = byte(16) << 8 | byte(17);
    const quint32 pages = quint32(bytes.size()) / pageSize;
    QVERIFY(pages > 30);
    const quint32 kept = pages * 2 / 3;
    bytes.truncate(int(kept * pageSize));
    for (int i = 0; i < 4; ++i)
        bytes[28 + i] = char(kept >> (8 * (3 - i)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}
