/*
 * Tries two routes in turn: a D-Bus call sent without waiting, then the desktop's opener if there
 * is no session bus or the call ends in an error. The callback can therefore run before reveal()
 * returns or later from the event loop, and whatever it captures must live that long.
 */
#include "app/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace FileManager {

void reveal(const QString& path, std::function<void(const QString& error)> failed)
{
    auto fail = [failed](const QString& error) {
        if (failed)
            failed(error);
    };
    if (!QFileInfo::exists(path)) {
        fail(QCoreApplication::translate("FileManager", "Folder not found"));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    auto open = [url, fail] {
        // Without the desktop's opener nothing would answer, and nothing
        // would say so.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() ||
            !QDesktopServices::openUrl(url))
            fail(QCoreApplication::translate("FileManager", "No file manager is available"));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromUtf8(url.toEncoded())} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The lambda holds its own copies of the address and callback, as reveal() has returned by
    // then. The watcher has no parent, so it disposes of itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [open](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             open();
                         w->deleteLater();
                     });
}

} // namespace FileManager
