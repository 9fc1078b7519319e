#pragma once

// What one file may take to read: its size, its lists, its time.

#include "ical/icalendar_import.h"

#include <libical/ical.h>

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QString>
#include <QTimeZone>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <time.h>

namespace icalread {

// Past this an input is taken for hostile rather than for a calendar.
inline constexpr qint64 kLargestFile = 256LL * 1024 * 1024;

// libical keeps only this many values of one RDATE or EXDATE line.
inline constexpr int kMostListValues = 500;

inline constexpr int kLongestAllDay = 366;

// The refusal of the whole file, for a budget overrun or a cancel deep
// inside a loop.
struct OverBudget {
    QString problem;
};

QString OverTime(qint64 milliseconds);

// The CPU time the reading thread spends, against the file's budget: a
// reader paused, or sharing a busy machine, is not charged for its waits.
// That time is a system call away while the wall clock is not, and never
// runs ahead of the wall clock, so it is read only once the wall clock says
// the budget might be spent.
class ReadingClock {
public:
    explicit ReadingClock(qint64 budget) : budget_(budget), cpuStart_(CpuNanoseconds()), nextLook_(budget)
    {
        wall_.start();
    }

    bool Spent()
    {
        if (wall_.elapsed() < nextLook_)
            return false;
        const qint64 used = (CpuNanoseconds() - cpuStart_) / 1000000;
        if (used > budget_)
            return true;
        nextLook_ = wall_.elapsed() + (budget_ - used);
        return false;
    }

private:
    static qint64 CpuNanoseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    qint64 budget_;
    qint64 cpuStart_;
    qint64 nextLook_;  // wall milliseconds
    QElapsedTimer wall_;
};

}  // namespace icalread
