/*
 * Makes one Notify call per request and reports its outcome by signal. A disconnected bus gives
 * unavailable() at once, inside notify(). Otherwise the reply decides later, from the event loop,
 * between shown() and unavailable().
 */
#include "limits/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

DesktopNotifier::DesktopNotifier(QObject* parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus)
{}

void DesktopNotifier::notify(const QString& title, const QString& body)
{
    if (!m_bus.isConnected()) {
        Q_EMIT unavailable(title, body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Order and types must match the service's signature, susssasa{sv}i, hence the explicit uint
    // and int. The 0 replaces no earlier notification, and -1 leaves the expiry time to the
    // service.
    call << QStringLiteral("Cobaltrow") << uint(0) << QStringLiteral("dialog-warning") << title
         << body << QStringList()
         << QVariantMap{{QStringLiteral("category"), QStringLiteral("presence")}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError())
            Q_EMIT unavailable(title, body);
        else
            Q_EMIT shown(reply.value());
    });
}
