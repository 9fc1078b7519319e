#pragma once

#include "sync/sync_outcome.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How the calendar and its helper program, quorvale-sync, speak. The helper
// alone links the network and the keyring; the calendar starts it for every
// run, test of an account and keyring change, with arguments and, for a
// password, standard input, never argv or the environment. The helper
// answers on standard output, one line at a time.

// The helper program, found beside the calendar's own.
inline constexpr char kSyncHelperName[] = "quorvale-sync";

// The helper's sub-commands.
inline constexpr char kHelperRun[] = "run";
inline constexpr char kHelperTest[] = "test";
inline constexpr char kHelperHasPassword[] = "has-password";
inline constexpr char kHelperStorePassword[] = "store-password";
inline constexpr char kHelperRemovePassword[] = "remove-password";

// One run of the helper: the planner file and the run's options.
struct SyncRunOptions {
    QString databasePath;
    QDate today;
    // A run that `--sync` handed over: its account (url and user) is set up
    // first when url is given, and its password, read from standard input,
    // is the only one used. Otherwise the helper looks for the password of
    // the stored account itself.
    bool handedOver = false;
    QString url;
    QString user;
    bool acceptDeletions = false;
    // The links are forgotten first: the calendar takes every note as new.
    bool forgetLinks = false;
    // The calendar's size, for a planner file the run has to make.
    float designWidth = 0;
    float designHeight = 0;
};

// `run` and its arguments, and back; nothing when they are not these.
QStringList SyncRunArguments(const SyncRunOptions& options);
std::optional<SyncRunOptions> ParseSyncRunArguments(const QStringList& arguments);

// What a test of an account found: the calendar, or why not.
struct SyncTestAnswer {
    bool found = false;
    QUrl collection;
    QString displayName;
    bool created = false;  // made by the test
    QString problem;
    // Where the server sent the test, when that is another server.
    QUrl otherServer;
};

// The lines the helper writes: the run is alive (written at least once a
// second while its thread is free to), notes sent so far, how the run
// ended, and what a test found.
QByteArray AliveLine();
QByteArray ProgressLine(int done, int total);
QByteArray OutcomeLine(const SyncOutcome& outcome);
QByteArray TestAnswerLine(const SyncTestAnswer& answer);

struct SyncHelperLine {
    enum class Kind { Alive, Progress, Outcome, TestAnswer, Unknown };
    Kind kind = Kind::Unknown;
    int done = 0;
    int total = 0;
    SyncOutcome outcome;
    SyncTestAnswer answer;
};
// One line without its end; Unknown for anything the helper does not write.
SyncHelperLine ParseSyncHelperLine(const QByteArray& line);

// The calendar's size in its "reg" record, for a planner file the helper
// has to make: the calendar window's own (main.cpp checks that they agree).
inline constexpr float kPlannerDesignWidth = 6720;
inline constexpr float kPlannerDesignHeight = 5625;

// The outcome of a run whose helper died or hung: a failed run.
SyncOutcome UnexpectedEnd(const QString& why);
