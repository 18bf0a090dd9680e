/*
 * Starts the program: answers help and version, sets up the application and its signal handling,
 * looks for a running start, and then shows the window. A start that finds the lock taken hands
 * over and returns that exit code in place of opening a window.
 */
#include "app/CobaltrowApp.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

namespace {

QStringList rawArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// --help and --version print and end; an error ends with status 2.
int answer(const CommandLine& options)
{
    if (options.action == CommandLine::Action::Error) {
        std::fprintf(stderr, "cobaltrow: %s\nTry 'cobaltrow --help'.\n", qPrintable(options.error));
        return 2;
    }
    const QString text = options.action == CommandLine::Action::Help
                             ? CommandLine::helpText()
                             : CommandLine::versionText() + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before there is a display to connect to.
    if (const CommandLine early = CommandLine::parse(rawArguments(argc, argv));
        early.action == CommandLine::Action::Help || early.action == CommandLine::Action::Version)
        return answer(early);

    // QApplication takes its own options out of the arguments, so they are parsed again
    // afterwards. That is why an error in the first parse is not acted on: it may come from an
    // option meant for Qt.
    QApplication app(argc, argv);
    Startup::setIdentity();
    const CommandLine options = CommandLine::parse(QApplication::arguments());
    if (options.action != CommandLine::Action::Run)
        return answer(options);
    Startup::quitOnTerminationSignals();

    // A second start brings the running window forward and ends.
    SingleInstance instance;
    // Primary and Alone both go on to open a window. With newInstance, claim() is not called, so
    // this run takes no lock and does not listen.
    if (!options.newInstance && instance.claim() == SingleInstance::Role::Secondary)
        return instance.handOver();

    // Declared after `instance`, so it is destroyed first and the lock is held until the window is
    // gone.
    CobaltrowApp cobaltrow;
    QObject::connect(&instance, &SingleInstance::activationRequested, cobaltrow.window(),
                     &MainWindow::bringToFront);
    cobaltrow.show();
    return app.exec();
}
