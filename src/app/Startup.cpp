/*
 * Gives the application its names and icon, and turns termination signals into an ordinary end of
 * the event loop. The signal handler writes a byte to a pipe, and a notifier in the event loop
 * reads it and calls exit(), because Qt must not be called from a handler.
 */
#include "app/Startup.h"

#include "CobaltrowVersion.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// Outside any namespace, as Q_INIT_RESOURCE does not work inside one.
static void registerAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    // The handler may interrupt code that is about to read errno, and write() can change it.
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

} // namespace

namespace Startup {

void setIdentity()
{
    QApplication::setApplicationName(QStringLiteral("Cobaltrow"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltrow"));
    QApplication::setApplicationVersion(QStringLiteral(COBALTROW_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(COBALTROW_APP_ID));
    QApplication::setWindowIcon(applicationIcon());
}

QIcon applicationIcon()
{
    // Registers the resource once, before the bundled drawing is first looked up.
    static const bool registered = (registerAppResources(), true);
    Q_UNUSED(registered);
    return QIcon::fromTheme(QStringLiteral(COBALTROW_APP_ID),
                            QIcon(QStringLiteral(":/app/cobaltrow.svg")));
}

void quitOnTerminationSignals()
{
    // A second call returns here. O_NONBLOCK keeps the handler from hanging on a full pipe and
    // lets the read loop end once the pipe is empty.
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        // exit(), not quit(): a window with unsaved edits cannot hold the run
        // up by asking, as nobody may be there to answer.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace Startup
