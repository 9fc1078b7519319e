#include "platform/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

void Write(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

int RunCommandLine(int argc, char* argv[])
{
    // A console-only application object: QCommandLineParser takes the program
    // name for its usage line from it, and it works without a display.
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    // Reports "-platform" as one unknown option rather than as eight letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        "Quorvale v1.02, a desk calendar and day planner.\n"
        "Started without arguments, it opens the calendar and keeps its data in\n"
        "config.dat in the directory it is started in.");
    const QCommandLineOption help({"h", "help"}, "Show this text and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    parser.addOption(help);
    parser.addOption(version);

    QString error;
    if (!parser.parse(app.arguments()))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    else if (!parser.isSet(help) && !parser.isSet(version))
        error = QStringLiteral("Expected --help or --version.");  // a lone "--"

    if (!error.isEmpty()) {
        Write(stderr, QStringLiteral("%1: %2\n\n%3").arg(app.applicationName(), error, parser.helpText()));
        return 2;
    }
    if (parser.isSet(version))
        Write(stdout, QStringLiteral("Quorvale v1.02\n"));
    else
        Write(stdout, parser.helpText());
    return 0;
}
