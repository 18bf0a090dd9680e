#pragma once

#include <QIcon>

namespace Startup {

// The application's names, its desktop file id (the reverse-DNS app id, which
// Wayland compositors match to the installed desktop file) and its icon.
void setIdentity();

// The icon from the desktop's theme (the installed hicolor one), else the
// bundled drawing.
QIcon applicationIcon();

// SIGTERM, SIGINT and SIGHUP end the event loop with exit code 0, so that a
// run ended by the session or a service manager tears down in order (the
// lock and the socket go, background work is stopped). Call once, with the
// application object made.
void quitOnTerminationSignals();

} // namespace Startup
