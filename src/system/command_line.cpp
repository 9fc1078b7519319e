#include "system/command_line.h"

#include "system/product.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

void Write(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Qt's standard options, as Qt's application objects and its X platform
// read them; either spelled with one dash or two, except X's -sync, which
// with two dashes is the program's own --sync.
constexpr std::array<std::string_view, 19> kQtValueOptions{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowtitle",
    "title", "qwindowicon", "icon", "session", "style", "stylesheet", "display", "name", "visual", "ncols",
    "im", "inputstyle"};
constexpr std::array<std::string_view, 7> kQtFlags{"reverse", "testability", "widgetcount", "sync",
                                                   "nograb", "dograb", "cmap"};
constexpr std::array<std::string_view, 3> kQtJoinedOptions{"style=", "stylesheet=", "qmljsdebugger="};

// How many arguments from `at` make one Qt option: 0 when it is none.
int QtOptionLength(const QList<QByteArray>& arguments, qsizetype at)
{
    std::string_view word(arguments[at].constData(), size_t(arguments[at].size()));
    if (word.size() < 2 || word[0] != '-')
        return 0;
    const bool twoDashes = word[1] == '-';
    word.remove_prefix(twoDashes ? 2 : 1);
    if (twoDashes && (word == "sync" || word.starts_with("sync=")))
        return 0;
    for (std::string_view flag : kQtFlags) {
        if (word == flag)
            return 1;
    }
    for (std::string_view joined : kQtJoinedOptions) {
        if (word.starts_with(joined))
            return 1;
    }
    for (std::string_view option : kQtValueOptions) {
        // Without its value Qt leaves the option alone too.
        if (word == option)
            return at + 1 < arguments.size() ? 2 : 0;
    }
    return 0;
}

// "--sync=URL" as "--sync URL": the address is the sync's positional
// argument, since --sync alone is a command of its own.
QStringList SplitSyncValue(const QStringList& arguments)
{
    QStringList split;
    bool options = true;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            options = false;
        if (options && argument.startsWith(QLatin1String("--sync=")))
            split << QStringLiteral("--sync") << argument.mid(7);
        else
            split << argument;
    }
    return split;
}

// Whether an option before any "--" is one of the sync's.
bool NamesSync(const QStringList& arguments)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            return false;
        QString word = argument;
        while (word.startsWith(u'-'))
            word.remove(0, 1);
        word = word.section(u'=', 0, 0);
        if (argument.startsWith(u'-')
            && (word == QLatin1String("sync") || word == QLatin1String("user")
                || word == QLatin1String("accept-deletions")))
            return true;
    }
    return false;
}

// The program's own options.
struct Options {
    QCommandLineOption help{{"h", "help"}, "Show this text and exit."};
    QCommandLineOption version{{"v", "version"}, "Show the version and exit."};
    QCommandLineOption exportICalendar{"export-ics", "Export config.dat's notes to an iCalendar FILE.", "FILE"};
    QCommandLineOption importICalendar{"import-ics", "Import an iCalendar FILE's events into config.dat.", "FILE"};
    QCommandLineOption sync{"sync", "Sync with the calendar server; --sync URL sets one up."};
    QCommandLineOption user{"user", "The user NAME on the server, with --sync URL.", "NAME"};
    QCommandLineOption acceptDeletions{"accept-deletions",
                                       "With --sync: clear the notes the server no longer holds."};

    void AddTo(QCommandLineParser& parser) const
    {
        for (const QCommandLineOption* option :
             {&help, &version, &exportICalendar, &importICalendar, &sync, &user, &acceptDeletions})
            parser.addOption(*option);
    }
};

// What is wrong with the parsed arguments; empty when nothing is.
QString UsageError(const QCommandLineParser& parser, const Options& o, const FileCommands& commands)
{
    const QStringList positional = parser.positionalArguments();
    const bool syncing = parser.isSet(o.sync);
    const bool exporting = parser.isSet(o.exportICalendar);
    const bool importing = parser.isSet(o.importICalendar);
    if (!positional.isEmpty() && (!syncing || positional.size() > 1))
        return QStringLiteral("Unexpected argument '%1'.").arg(positional.constLast());
    if (!parser.isSet(o.help) && !parser.isSet(o.version) && !exporting && !importing && !syncing) {
        // A lone "--", or --user or --accept-deletions alone.
        if (parser.isSet(o.acceptDeletions))
            return QStringLiteral("--accept-deletions goes with --sync.");
        return parser.isSet(o.user) ? QStringLiteral("--user goes with --sync URL.")
                                    : QStringLiteral("Expected --help, --version, --export-ics, --import-ics or --sync.");
    }
    if (int(exporting) + int(importing) + int(syncing) > 1 || parser.values(o.exportICalendar).size() > 1
        || parser.values(o.importICalendar).size() > 1)
        return syncing ? QStringLiteral("Give --sync alone, not with --export-ics or --import-ics.")
                       : QStringLiteral("Give one file to --export-ics or to --import-ics, not both.");
    if ((exporting && parser.value(o.exportICalendar).isEmpty())
        || (importing && parser.value(o.importICalendar).isEmpty()))
        return QStringLiteral("The file name is empty.");
    if (parser.isSet(o.user) && (!syncing || positional.isEmpty()))
        return QStringLiteral("--user goes with --sync URL.");
    if (parser.isSet(o.acceptDeletions) && !syncing)
        return QStringLiteral("--accept-deletions goes with --sync.");
    // The two answers to the same question: setting the account up again
    // sends the notes again, accepting clears them.
    if (parser.isSet(o.acceptDeletions) && !positional.isEmpty())
        return QStringLiteral("Give --accept-deletions with --sync alone: --sync URL sets the account up again "
                              "and sends every note again.");
    if (parser.values(o.user).size() > 1)
        return QStringLiteral("Give one user name to --user.");
    if (parser.isSet(o.user) && parser.value(o.user).isEmpty())
        return QStringLiteral("The user name is empty.");
    if (syncing && !positional.isEmpty() && positional.constFirst().isEmpty())
        return QStringLiteral("The calendar's address is empty.");
    if ((exporting && !commands.exportICalendar) || (importing && !commands.importICalendar))
        return QStringLiteral("This build cannot exchange iCalendar files.");
    if (syncing && !commands.sync)
        return QStringLiteral("This build cannot sync.");
    return {};
}

int Answer(const QStringList& given, const FileCommands& commands)
{
    const QStringList arguments = SplitSyncValue(given);
    QCommandLineParser parser;
    // Reports "-frobnicate" as one unknown option rather than as ten letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QString::fromLatin1(kProductTitle) + ", a desk calendar and day planner. Started without arguments,\n"
        "it opens the calendar and keeps its data in config.dat in the directory it\n"
        "is started in; it takes Qt's standard options (-style, -session, ...) too.");
    const Options o;
    o.AddTo(parser);

    const QString error = parser.parse(arguments) ? UsageError(parser, o, commands) : parser.errorText();
    if (!error.isEmpty()) {
        Write(stderr, QStringLiteral("%1: %2\n\n%3").arg(QCoreApplication::applicationName(), error,
                                                          parser.helpText()));
        // Bad usage of the sync is 1, as its scripts read it.
        return NamesSync(arguments) ? 1 : 2;
    }
    // --help and --version answer before any file is touched.
    if (!parser.isSet(o.help) && !parser.isSet(o.version)) {
        if (parser.isSet(o.sync))
            return commands.sync(parser.positionalArguments().value(0), parser.value(o.user),
                                 parser.isSet(o.acceptDeletions));
        if (parser.isSet(o.exportICalendar))
            return commands.exportICalendar(parser.value(o.exportICalendar));
        return commands.importICalendar(parser.value(o.importICalendar));
    }
    if (parser.isSet(o.version))
        Write(stdout, QString::fromLatin1(kProductTitle) + '\n');
    else
        Write(stdout, parser.helpText());
    return 0;
}

}  // namespace

bool HasQtOptions(int argc, char* argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--")
            return false;  // what follows is no option of anyone's
        if (QtOptionLength(arguments, i) > 0)
            return true;
    }
    return false;
}

int RunCommandLine(int argc, char* argv[], const FileCommands& commands)
{
    // A console-only application object: QCommandLineParser takes the program
    // name for its usage line from it, and it works without a display.
    QCoreApplication app(argc, argv);
    return Answer(app.arguments(), commands);
}

std::optional<int> AnswerRemainingArguments(const QStringList& arguments, const FileCommands& commands)
{
    QList<QByteArray> raw;
    for (const QString& argument : arguments)
        raw << argument.toLocal8Bit();
    QStringList left{arguments.value(0)};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) {
            left << arguments.mid(i);
            break;
        }
        const int length = QtOptionLength(raw, i);
        if (length > 0)
            i += length - 1;
        else
            left << arguments[i];
    }
    if (left.size() <= 1)
        return std::nullopt;
    return Answer(left, commands);
}
