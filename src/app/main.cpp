/*
 * Starts Qt, shows the application object and runs the event loop.
 */
#include "app/CobaltrowApp.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cobaltrow"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cobaltrow"));
    QApplication::setDesktopFileName(QStringLiteral("cobaltrow"));
    // Declared after `app`, so it is destroyed first.
    CobaltrowApp cobaltrow;
    cobaltrow.show();
    return app.exec();
}
