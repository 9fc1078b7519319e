/*
 * Turns a helper run's options into command-line words and back, and builds and reads the one-line
 * messages the helper writes to standard output. Each message is a keyword followed by at most two
 * space-separated fields, and outcomes and test answers travel as base64 of a binary stream, so
 * their payload holds no space or line end. ParseSyncHelperLine is the reader for all four line
 * builders, and any line it cannot read whole comes back as Unknown.
 */
#include "sync/sync_pipe.h"

#include "sync/sync_order.h"

#include <QDataStream>
#include <QIODevice>

namespace {

// The first word of every test answer's stream; a stream that starts with anything else is refused
// when decoded.
constexpr quint32 kTestAnswerMagic = 0x51530005;
// Both ends pin the stream format, so the writer and the reader lay out the same bytes whatever
// their own Qt default would be.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

const QString kFile = QStringLiteral("--file");
const QString kToday = QStringLiteral("--today");
const QString kHandedOver = QStringLiteral("--handed-over");
const QString kUrl = QStringLiteral("--url");
const QString kUser = QStringLiteral("--user");
const QString kAcceptDeletions = QStringLiteral("--accept-deletions");
const QString kForgetLinks = QStringLiteral("--forget-links");
const QString kDesign = QStringLiteral("--design");

}  // namespace

// The sub-command, --file and --today always come first, each flag only when set, and --design
// always last with two numbers, e.g. a width of 6720 is written as "6720".
QStringList SyncRunArguments(const SyncRunOptions& options)
{
    QStringList arguments{QString::fromLatin1(kHelperRun), kFile, options.databasePath, kToday,
                          options.today.toString(Qt::ISODate)};
    if (options.handedOver)
        arguments << kHandedOver;
    if (!options.url.isEmpty())
        arguments << kUrl << options.url;
    if (!options.user.isEmpty())
        arguments << kUser << options.user;
    if (options.acceptDeletions)
        arguments << kAcceptDeletions;
    if (options.forgetLinks)
        arguments << kForgetLinks;
    arguments << kDesign << QString::number(options.designWidth) << QString::number(options.designHeight);
    return arguments;
}

std::optional<SyncRunOptions> ParseSyncRunArguments(const QStringList& arguments)
{
    // A list that does not start with the run sub-command is not a run, and nothing is read from
    // it.
    if (arguments.isEmpty() || arguments.first() != QLatin1String(kHelperRun))
        return std::nullopt;
    SyncRunOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        // A value option as the last word has no value, falls through to the final else, and the
        // whole list is refused, as is any unknown word.
        const bool hasValue = i + 1 < arguments.size();
        if (word == kFile && hasValue) {
            options.databasePath = arguments[++i];
        } else if (word == kToday && hasValue) {
            options.today = QDate::fromString(arguments[++i], Qt::ISODate);
        } else if (word == kHandedOver) {
            options.handedOver = true;
        } else if (word == kUrl && hasValue) {
            options.url = arguments[++i];
        } else if (word == kUser && hasValue) {
            options.user = arguments[++i];
        } else if (word == kAcceptDeletions) {
            options.acceptDeletions = true;
        } else if (word == kForgetLinks) {
            options.forgetLinks = true;
        } else if (word == kDesign && i + 2 < arguments.size()) {
            bool wide = false;
            bool high = false;
            options.designWidth = arguments[++i].toFloat(&wide);
            options.designHeight = arguments[++i].toFloat(&high);
            if (!wide || !high)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Only --file and a valid --today are required; every other option keeps its default when
    // absent.
    if (options.databasePath.isEmpty() || !options.today.isValid())
        return std::nullopt;
    return options;
}

QByteArray AliveLine()
{
    return QByteArrayLiteral("alive\n");
}

QByteArray ProgressLine(int done, int total)
{
    // ProgressLine(3, 40) gives "progress 3 40\n".
    return "progress " + QByteArray::number(done) + ' ' + QByteArray::number(total) + '\n';
}

QByteArray OutcomeLine(const SyncOutcome& outcome)
{
    return "outcome " + EncodeSyncOutcome(outcome).toBase64() + '\n';
}

QByteArray TestAnswerLine(const SyncTestAnswer& answer)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    // DecodeTestAnswer reads these fields in this order, so the two must change together.
    out << kTestAnswerMagic << answer.found << answer.collection << answer.displayName << answer.created << answer.problem
        << answer.otherServer;
    return "tested " + bytes.toBase64() + '\n';
}

namespace {

std::optional<SyncTestAnswer> DecodeTestAnswer(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    SyncTestAnswer answer;
    in >> magic >> answer.found >> answer.collection >> answer.displayName >> answer.created >> answer.problem >> answer.otherServer;
    // A short or corrupt stream, a wrong magic or bytes left over all refuse the answer, so a
    // stream in another layout is never half read.
    if (in.status() != QDataStream::Ok || magic != kTestAnswerMagic || !in.atEnd())
        return std::nullopt;
    return answer;
}

}  // namespace

SyncHelperLine ParseSyncHelperLine(const QByteArray& line)
{
    SyncHelperLine parsed;
    // Words are split on single spaces, so a line with doubled spaces has an empty word and a
    // wrong count, and stays Unknown.
    const QList<QByteArray> words = line.trimmed().split(' ');
    const QByteArray& word = words.first();
    if (word == "alive" && words.size() == 1) {
        parsed.kind = SyncHelperLine::Kind::Alive;
    } else if (word == "progress" && words.size() == 3) {
        bool doneRead = false;
        bool totalRead = false;
        parsed.done = words[1].toInt(&doneRead);
        parsed.total = words[2].toInt(&totalRead);
        // Negative counts are refused as well as non-numbers; kind then stays Unknown even though
        // done and total may already hold what was read.
        if (doneRead && totalRead && parsed.done >= 0 && parsed.total >= 0)
            parsed.kind = SyncHelperLine::Kind::Progress;
    } else if (word == "outcome" && words.size() == 2) {
        // A payload that does not decode leaves the line Unknown rather than reporting a default
        // outcome.
        if (const std::optional<SyncOutcome> outcome = DecodeSyncOutcome(QByteArray::fromBase64(words[1]))) {
            parsed.kind = SyncHelperLine::Kind::Outcome;
            parsed.outcome = *outcome;
        }
    } else if (word == "tested" && words.size() == 2) {
        if (const std::optional<SyncTestAnswer> answer = DecodeTestAnswer(QByteArray::fromBase64(words[1]))) {
            parsed.kind = SyncHelperLine::Kind::TestAnswer;
            parsed.answer = *answer;
        }
    }
    return parsed;
}

// With why "the helper crashed" the summary is "The sync stopped unexpectedly: the helper
// crashed."; failure stays empty, so a window sees no server's answer in it.
SyncOutcome UnexpectedEnd(const QString& why)
{
    SyncOutcome outcome;
    outcome.end = SyncEnd::Failed;
    outcome.summary = QStringLiteral("The sync stopped unexpectedly: %1.").arg(why);
    return outcome;
}
