// cobaltrow-inspect: a headless companion for diagnosing and benchmarking.
// It reads the same home and support folders as the app and runs its code.

#include "Inspect.h"

#include "CobaltrowVersion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>

namespace {

// The commands, on standard error after a wrong command line (status 2), on
// standard output for --help.
int usage(FILE* out = stderr)
{
    std::fputs("usage: cobaltrow-inspect COMMAND [ARGS]\n"
               "       cobaltrow-inspect --help | --version\n"
               "  catalogue [--scope PATH] [--no-store]  one reload, printed as JSON\n"
               "  bench [--repeat N] [--json] time the hot paths\n"
               "  review FOLDER              Git status and diffs of FOLDER as JSON\n"
               "  live                       one agent process scan as JSON\n"
               "  context PROJECT_PATH       the context files of a project as JSON\n"
               "  session PATH [ID]          the conversation of one transcript as JSON\n"
               "  search [--project PATH] QUERY  update the search index, print the hits\n"
               "  usage [--scope PATH] [--no-store] [--period P] [--by B] [--group G] [--format "
               "json|csv]\n"
               "                             the usage figures of a period\n"
               "  limits [--now SECONDS]     the plan limits as JSON\n"
               "  statusline on|off|status   Claude Code's status line to the bridge and back\n",
               out);
    return out == stderr ? 2 : 0;
}

} // namespace

// Splits off the first argument as the command and returns the chosen handler's result as the
// process status. Names are compared exactly, case included, and a handler gets only the arguments
// after its name.
int main(int argc, char** argv)
{
    // Started before QCoreApplication is built, so the time that bench-start receives includes
    // that construction.
    QElapsedTimer sinceMain;
    sinceMain.start();
    // Must exist before arguments() is called and before a command runs an event loop, as
    // inspectSession does.
    QCoreApplication app(argc, argv);
    // Drops the program name, the first entry.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    // takeFirst needs a non-empty list, which the check above ensures. For "review /a" it leaves
    // one argument, the count inspectReview asks for.
    const QString cmd = args.takeFirst();
    if (cmd == QLatin1String("--version") || cmd == QLatin1String("-v")) {
        // Adjacent literals are joined at compile time, so COBALTROW_VERSION has to be a string
        // literal.
        std::fputs("Cobaltrow " COBALTROW_VERSION "\n", stdout);
        return 0;
    }
    if (cmd == QLatin1String("--help") || cmd == QLatin1String("-h")) {
        return usage(stdout);
    }
    if (cmd == QLatin1String("catalogue"))
        return inspectCatalogue(args);
    if (cmd == QLatin1String("bench"))
        return inspectBench(args);
    // Takes the running timer as well as its arguments, and is not listed in the usage text.
    if (cmd == QLatin1String("bench-start"))
        return inspectBenchStart(args, sinceMain);
    if (cmd == QLatin1String("review"))
        return inspectReview(args);
    if (cmd == QLatin1String("live"))
        return inspectLive(args);
    if (cmd == QLatin1String("context"))
        return inspectContext(args);
    if (cmd == QLatin1String("session"))
        return inspectSession(args);
    if (cmd == QLatin1String("search"))
        return inspectSearch(args);
    if (cmd == QLatin1String("usage"))
        return inspectUsage(args);
    if (cmd == QLatin1String("limits"))
        return inspectLimits(args);
    if (cmd == QLatin1String("statusline"))
        return inspectStatusLine(args);
    // An unknown command ends here, with the usage on standard error and status 2.
    return usage();
}
