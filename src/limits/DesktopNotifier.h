#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Desktop notifications through the freedesktop notification service on
// the session bus (org.freedesktop.Notifications). The call is made without
// waiting; where no service answers, unavailable() hands the notification
// on (to the tray).
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    // The same on another bus (tests run a bus of their own).
    DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    void notify(const QString& title, const QString& body);

Q_SIGNALS:
    // The service answered with the notification's id.
    void shown(uint id);
    void unavailable(const QString& title, const QString& body);

private:
    QDBusConnection m_bus;
};
