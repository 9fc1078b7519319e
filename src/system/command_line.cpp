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

// Whether an option before any "--" is --sync or --user.
bool NamesSync(const QStringList& arguments)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            return false;
        QString word = argument;
        while (word.startsWith(u'-'))
            word.remove(0, 1);
        word = word.section(u'=', 0, 0);
        if (argument.startsWith(u'-') && (word == QLatin1String("sync") || word == QLatin1String("user")))
            return true;
    }
    return false;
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
    const QCommandLineOption help({"h", "help"}, "Show this text and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption exportICalendar("export-ics", "Export config.dat's notes to an iCalendar FILE.", "FILE");
    const QCommandLineOption importICalendar("import-ics", "Import an iCalendar FILE's events into config.dat.", "FILE");
    const QCommandLineOption sync("sync", "Sync with the calendar server; --sync URL sets one up.");
    const QCommandLineOption user("user", "The user NAME on the server, with --sync URL.", "NAME");
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(exportICalendar);
    parser.addOption(importICalendar);
    parser.addOption(sync);
    parser.addOption(user);

    QString error;
    const bool parsed = parser.parse(arguments);
    const QStringList positional = parsed ? parser.positionalArguments() : QStringList();
    const bool syncing = parsed && parser.isSet(sync);
    if (!parsed)
        error = parser.errorText();
    else if (!positional.isEmpty() && (!syncing || positional.size() > 1))
        error = QStringLiteral("Unexpected argument '%1'.").arg(positional.constLast());
    else if (!parser.isSet(help) && !parser.isSet(version) && !parser.isSet(exportICalendar)
             && !parser.isSet(importICalendar) && !syncing)
        // A lone "--", or --user alone.
        error = parser.isSet(user) ? QStringLiteral("--user goes with --sync URL.")
                                   : QStringLiteral("Expected --help, --version, --export-ics, --import-ics or --sync.");
    else if (int(parser.isSet(exportICalendar)) + int(parser.isSet(importICalendar)) + int(syncing) > 1
             || parser.values(exportICalendar).size() > 1 || parser.values(importICalendar).size() > 1)
        error = syncing ? QStringLiteral("Give --sync alone, not with --export-ics or --import-ics.")
                        : QStringLiteral("Give one file to --export-ics or to --import-ics, not both.");
    else if ((parser.isSet(exportICalendar) && parser.value(exportICalendar).isEmpty())
             || (parser.isSet(importICalendar) && parser.value(importICalendar).isEmpty()))
        error = QStringLiteral("The file name is empty.");
    else if (parser.isSet(user) && (!syncing || positional.isEmpty()))
        error = QStringLiteral("--user goes with --sync URL.");
    else if (parser.values(user).size() > 1)
        error = QStringLiteral("Give one user name to --user.");
    else if (parser.isSet(user) && parser.value(user).isEmpty())
        error = QStringLiteral("The user name is empty.");
    else if (syncing && !positional.isEmpty() && positional.constFirst().isEmpty())
        error = QStringLiteral("The calendar's address is empty.");
    else if ((parser.isSet(exportICalendar) && !commands.exportICalendar)
             || (parser.isSet(importICalendar) && !commands.importICalendar))
        error = QStringLiteral("This build cannot exchange iCalendar files.");
    else if (syncing && !commands.sync)
        error = QStringLiteral("This build cannot sync.");

    if (!error.isEmpty()) {
        Write(stderr, QStringLiteral("%1: %2\n\n%3").arg(QCoreApplication::applicationName(), error,
                                                          parser.helpText()));
        // Bad usage of the sync is 1, as its scripts read it.
        return NamesSync(arguments) ? 1 : 2;
    }
    // --help and --version answer before any file is touched.
    if (!parser.isSet(help) && !parser.isSet(version)) {
        if (syncing)
            return commands.sync(positional.value(0), parser.value(user));
        if (parser.isSet(exportICalendar))
            return commands.exportICalendar(parser.value(exportICalendar));
        return commands.importICalendar(parser.value(importICalendar));
    }
    if (parser.isSet(version))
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
