#pragma once

// A child process stores random notes through the record sets in a loop and
// is killed with SIGKILL at a random moment; the file is then checked against
// every store the child reported done. Shared by the kill test and its
// benchmark, both of which run themselves as the child.

#include "db/data_control.h"
#include "db/sqlite_db.h"
#include "store/day_key.h"
#include "store/day_record.h"
#include "store/hour_slot.h"
#include "store/planner_database.h"

#include <QByteArrayList>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include <unistd.h>

namespace kill_safety {

inline constexpr char kChildFlag[] = "--kill-safety-child";

// One step of the child: a note stored in one hour of a day (adding the day's
// record first when it has none, as the day editor does), or a day removed.
struct Step {
    bool remove = false;
    QString key;
    QString field;
    quint32 noteSeed = 0;
};

inline QString Note(quint32 seed)
{
    QRandomGenerator rng(seed);
    // Mostly a few lines; now and then one long enough to spill over pages.
    const int length = rng.bounded(8) == 0 ? 4000 + int(rng.bounded(40000)) : 1 + int(rng.bounded(300));
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCXYZ 0123456789.,;'\"-\u00e9\u00df\u65e5\r\n");
    QString note;
    note.reserve(length);
    for (int i = 0; i < length; ++i)
        note += alphabet[int(rng.bounded(quint32(alphabet.size())))];
    return note;
}

inline Step NextStep(QRandomGenerator& rng)
{
    Step step;
    step.remove = rng.bounded(20) == 0;
    step.key = DayKey(1996, 1, 1 + int(rng.bounded(90)));
    step.field = kHourSlots[rng.bounded(kHourSlotCount)].textField;
    step.noteSeed = rng.generate();
    return step;
}

// Lines on the child's stdout: "READY", then for each step its intent
// ("S key field seed" or "R key") and "D" once it is done.
inline QByteArray IntentLine(const Step& step)
{
    if (step.remove)
        return "R " + step.key.toLatin1() + '\n';
    return "S " + step.key.toLatin1() + ' ' + step.field.toLatin1() + ' ' + QByteArray::number(step.noteSeed) + '\n';
}

inline std::optional<Step> ParseIntent(const QByteArray& line)
{
    const QByteArrayList parts = line.split(' ');
    Step step;
    if (parts.size() == 2 && parts[0] == "R") {
        step.remove = true;
        step.key = QString::fromLatin1(parts[1]);
        return step;
    }
    bool ok = false;
    if (parts.size() == 4 && parts[0] == "S") {
        step.key = QString::fromLatin1(parts[1]);
        step.field = QString::fromLatin1(parts[2]);
        step.noteSeed = parts[3].toUInt(&ok);
    }
    return ok ? std::optional<Step>(step) : std::nullopt;
}

// Unbuffered, so that nothing reported is still in this process when it dies.
inline void Say(const QByteArray& line)
{
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + written, size_t(line.size() - written));
        if (n <= 0)
            return;
        written += n;
    }
}

// The child: stores until it is killed. Ends with 2 when a step fails.
inline int RunChild(const QString& path, quint32 seed)
{
    try {
        DataControl data;
        data.SetDatabaseName(path);
        data.SetRecordSource("planner");
        data.Refresh();
        Recordset& rs = data.Recordset();
        Say("READY\n");
        QRandomGenerator rng(seed);
        for (;;) {
            const Step step = NextStep(rng);
            Say(IntentLine(step));
            rs.MoveFirst();
            rs.FindFirst(DayCriteria(step.key));
            if (step.remove) {
                if (!rs.NoMatch())
                    rs.Delete();
            } else {
                if (rs.NoMatch()) {
                    rs.MoveLast();
                    rs.AddNew();
                    rs.Fields("Date").SetValue(step.key);
                    rs.Update();
                    rs.MoveLast();
                }
                rs.Edit();
                rs.Fields(step.field).SetValue(Note(step.noteSeed));
                rs.Update();
            }
            Say("D\n");
        }
    } catch (const DatabaseError& error) {
        std::fprintf(stderr, "kill-safety child: %s\n", error.what());
        return 2;
    }
}

struct Totals {
    int killRuns = 0;
    int damagedFiles = 0;
    int lostStores = 0;
    qint64 completedStores = 0;
    int killedInStep = 0;    // kills that landed between a step's intent and its "D"
    QStringList problems;    // what was found, for the test's message
};

// The hour texts of a day, as the file holds them; a day with a record but
// no text is present with an empty map.
using Day = std::map<QString, QString>;
using Days = std::map<QString, Day>;

class KillRunner {
public:
    // `program` is run as `program kChildFlag path seed`.
    KillRunner(QString program, QString path, quint32 seed)
        : program_(std::move(program)), path_(std::move(path)), rng_(seed)
    {
    }

    bool Prepare()
    {
        // A journal left beside a replaced file would be played into the new one.
        QFile::remove(path_ + "-journal");
        QFile::remove(path_);
        days_.clear();
        return PreparePlannerDatabase(path_, 6720, 5625).ok;
    }

    // Starts the child, kills it after `maxDelayMs` at most and checks the
    // file. False when the child could not be run as planned.
    bool KillOnce(int maxDelayMs, Totals& totals)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(program_, {kChildFlag, path_, QString::number(rng_.generate())});
        if (!child.waitForStarted(10000)) {
            totals.problems << "the child did not start: " + child.errorString();
            return false;
        }
        QByteArray output;
        while (!output.contains("READY\n")) {
            if (!child.waitForReadyRead(10000)) {
                totals.problems << "the child never got ready: " + QString::fromLocal8Bit(child.readAllStandardError());
                child.kill();
                child.waitForFinished();
                return false;
            }
            output += child.readAllStandardOutput();
        }
        const int delay = int(rng_.bounded(maxDelayMs + 1));
        if (delay > 0 && child.waitForFinished(delay)) {
            totals.problems << "the child ended by itself: " + QString::fromLocal8Bit(child.readAllStandardError());
            return false;
        }
        child.kill();
        child.waitForFinished(10000);
        output += child.readAllStandardOutput();
        ++totals.killRuns;
        Check(output, totals);
        return true;
    }

    // Applies the steps reported in `output` and compares the file with what
    // they stored. A damaged file is counted and replaced by a new one.
    void Check(const QByteArray& output, Totals& totals)
    {
        std::optional<Step> pending;
        const QByteArrayList lines = output.left(output.lastIndexOf('\n') + 1).split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line == "READY")
                continue;
            if (line == "D") {
                if (pending) {
                    Apply(*pending, days_);
                    if (!pending->remove)
                        ++totals.completedStores;
                }
                pending.reset();
            } else {
                pending = ParseIntent(line);
            }
        }
        if (pending)
            ++totals.killedInStep;

        Days actual;
        QString damage;
        try {
            SqliteDb db(path_, SqliteDb::Mode::ReadWrite);
            SqliteStatement integrity(db, "PRAGMA integrity_check");
            QStringList report;
            while (integrity.Step())
                report << integrity.Column(0).toString();
            if (report != QStringList{"ok"})
                damage = report.join("; ");
            else
                damage = Read(db, actual, totals);
        } catch (const DatabaseError& error) {
            damage = QString::fromStdString(error.what());
        }
        if (!damage.isEmpty()) {
            ++totals.damagedFiles;
            totals.problems << "damaged after kill " + QString::number(totals.killRuns) + ": " + damage;
            Prepare();
            return;
        }

        Days expected = days_;
        if (pending) {
            // The step under way may or may not have reached the file; a
            // store may also have added the day's record and no more.
            Days done = days_;
            Apply(*pending, done);
            Days added = days_;
            if (!pending->remove && !added.count(pending->key))
                added[pending->key];
            for (const Days* candidate : {&done, &added}) {
                if (Matches(*candidate, actual, pending->key))
                    expected = *candidate;
            }
        }
        const int lost = Compare(expected, actual, totals);
        totals.lostStores += lost;
        // Take the file as it is, so that one loss is counted once.
        days_ = actual;
    }

private:
    static void Apply(const Step& step, Days& days)
    {
        if (step.remove)
            days.erase(step.key);
        else
            days[step.key][step.field] = Note(step.noteSeed);
    }

    static bool Matches(const Days& a, const Days& b, const QString& key)
    {
        const auto ia = a.find(key);
        const auto ib = b.find(key);
        if (ia == a.end() || ib == b.end())
            return ia == a.end() && ib == b.end();
        return ia->second == ib->second;
    }

    // Empty when the file reads cleanly; duplicate keys count as losses.
    static QString Read(SqliteDb& db, Days& actual, Totals& totals)
    {
        QStringList fields;
        for (const HourSlot& slot : kHourSlots)
            fields << QuoteIdentifier(slot.textField);
        SqliteStatement rows(db, "SELECT \"Date\", " + fields.join(',') + " FROM planner ORDER BY rowid");
        while (rows.Step()) {
            const QString key = rows.Column(0).toString();
            if (actual.count(key)) {
                ++totals.lostStores;
                totals.problems << "two records for " + key;
                continue;
            }
            Day& day = actual[key];
            for (int i = 0; i < kHourSlotCount; ++i) {
                const QVariant value = rows.Column(i + 1);
                if (!value.isNull())
                    day[kHourSlots[i].textField] = value.toString();
            }
        }
        return {};
    }

    static int Compare(const Days& expected, const Days& actual, Totals& totals)
    {
        int lost = 0;
        for (const auto& [key, day] : expected) {
            const auto found = actual.find(key);
            if (found == actual.end()) {
                lost += std::max<int>(1, int(day.size()));
                totals.problems << "the record of " + key + " is gone";
                continue;
            }
            for (const auto& [field, text] : day) {
                const auto stored = found->second.find(field);
                if (stored == found->second.end() || stored->second != text) {
                    ++lost;
                    totals.problems << key + ' ' + field + " does not hold the note stored last";
                }
            }
            for (const auto& [field, text] : found->second) {
                if (!day.count(field)) {
                    ++lost;
                    totals.problems << key + ' ' + field + " holds a note never stored";
                }
            }
        }
        for (const auto& [key, day] : actual) {
            if (!expected.count(key)) {
                ++lost;
                totals.problems << "a record for " + key + " that was never added";
            }
        }
        return lost;
    }

    QString program_;
    QString path_;
    QRandomGenerator rng_;
    Days days_;
};

}  // namespace kill_safety
