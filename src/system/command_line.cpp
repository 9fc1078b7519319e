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
// read them; either spelled with one dash or two.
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
    word.remove_prefix(word[1] == '-' ? 2 : 1);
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

int Answer(const QStringList& arguments, const FileCommands& commands)
{
    QCommandLineParser parser;
    // Reports "-frobnicate" as one unknown option rather than as ten letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QString::fromLatin1(kProductTitle) + ", a desk calendar and day planner.\n"
        "Started without arguments, it opens the calendar and keeps its data in\n"
        "config.dat in the directory it is started in. Qt's standard options\n"
        "(-style, -platform, -session, ...) are taken as well.");
    const QCommandLineOption help({"h", "help"}, "Show this text and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption exportICalendar("export-ics", "Export config.dat's notes to an iCalendar FILE.", "FILE");
    const QCommandLineOption importICalendar("import-ics", "Import an iCalendar FILE's events into config.dat.", "FILE");
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(exportICalendar);
    parser.addOption(importICalendar);

    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    else if (!parser.isSet(help) && !parser.isSet(version) && !parser.isSet(exportICalendar)
             && !parser.isSet(importICalendar))
        error = QStringLiteral("Expected --help, --version, --export-ics or --import-ics.");  // a lone "--"
    else if (int(parser.isSet(exportICalendar)) + int(parser.isSet(importICalendar)) > 1
             || parser.values(exportICalendar).size() > 1 || parser.values(importICalendar).size() > 1)
        error = QStringLiteral("Give one file to --export-ics or to --import-ics, not both.");
    else if ((parser.isSet(exportICalendar) && parser.value(exportICalendar).isEmpty())
             || (parser.isSet(importICalendar) && parser.value(importICalendar).isEmpty()))
        error = QStringLiteral("The file name is empty.");
    else if ((parser.isSet(exportICalendar) && !commands.exportICalendar)
             || (parser.isSet(importICalendar) && !commands.importICalendar))
        error = QStringLiteral("This build cannot exchange iCalendar files.");

    if (!error.isEmpty()) {
        Write(stderr, QStringLiteral("%1: %2\n\n%3").arg(QCoreApplication::applicationName(), error,
                                                          parser.helpText()));
        return 2;
    }
    // --help and --version answer before any file is touched.
    if (!parser.isSet(help) && !parser.isSet(version)) {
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
