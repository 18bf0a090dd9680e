/*
 * Turns the program's arguments into one action for the caller to carry out, and supplies the
 * texts for help and version. Nothing here prints or exits. The checks in parse() run in a fixed
 * order, and the first that applies decides; a plain run is what remains when none does.
 */
#include "app/CommandLine.h"

#include "CobaltrowVersion.h"

#include <QCommandLineParser>

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Single-dash words are whole options, as with Qt's own (-platform), so
    // that "-stylesheet" is never read as -s -t -y ... -h.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption newInstance(QStringLiteral("new-instance"));
    parser.addOptions({help, version, newInstance});

    CommandLine result;
    // A failed parse is not reported yet: the parser still records the options it knows, so
    // "--help --bogus" answers with the help. That also lets "-platform offscreen --version" work
    // while Qt's options are still on the line.
    const bool parsed = parser.parse(arguments);
    // --help and --version win over anything else on the line.
    if (parser.isSet(help)) {
        result.action = Action::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::Version;
        return result;
    }
    if (!parsed) {
        result.action = Action::Error;
        result.error = parser.errorText();
        return result;
    }
    // The program takes no file or folder: "cobaltrow /tmp" gives "Unexpected argument '/tmp'.",
    // and further ones are not named.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = Action::Error;
        result.error =
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return result;
    }
    result.newInstance = parser.isSet(newInstance);
    return result;
}

QString CommandLine::versionText()
{
    // The two literals are joined by the compiler, so COBALTROW_VERSION has to be a quoted string.
    return QStringLiteral("Cobaltrow " COBALTROW_VERSION);
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: cobaltrow [--new-instance]\n"
        "\n"
        "A dashboard for command-line coding agents: per project folder, the\n"
        "agents' sessions with tokens and cost, usage charts, the agents running\n"
        "now, a Git review pane and the agents' context files.\n"
        "\n"
        "Options:\n"
        "  -h, --help        Print this help and exit.\n"
        "  -v, --version     Print the version and exit.\n"
        "  --new-instance    Start another window even when one is running. Without\n"
        "                    it, a second start brings the running window to the\n"
        "                    front and exits.\n"
        "\n"
        "Qt's own options are accepted too, such as -platform NAME, -style NAME and\n"
        "-display DISPLAY.\n");
}
