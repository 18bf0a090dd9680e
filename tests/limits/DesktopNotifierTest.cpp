// Notifications over a real session bus: a dbus-daemon of the test's own,
// with a notification service on a second connection.

#include "limits/DesktopNotifier.h"
#include "support/TestEnv.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QVariantMap>

using namespace Qt::StringLiterals;

// Sends notifications through DesktopNotifier over a private bus, first with nobody owning the
// notification name, then with a small service that records what reaches it. initTestCase starts
// the daemon and reads the address both tests connect to. Notifier and service use separate named
// connections, so the call really crosses the bus. The service name stays claimed until
// cleanupTestCase drops its connection, so the test that needs it free comes first.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received;

public Q_SLOTS:
    // The parameter types and their order form the D-Bus signature of the call, so the unused ones
    // have to stay.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        received << app + u'|' + summary + u'|' + body;
        // Counted after the append, so the first id is 1, not 0.
        return uint(received.size());
    }
};

class DesktopNotifierTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // --nofork keeps the daemon the direct child of m_daemon, so kill() reaches it;
        // --print-address writes the address to standard output.
        m_daemon.start(u"/usr/bin/dbus-daemon"_s,
                       {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon runs");
        QTRY_VERIFY(m_daemon.canReadLine());
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());
    }
    void cleanupTestCase()
    {
        // Qt keeps a named connection until it is dropped by name, so both go before their daemon
        // is killed.
        QDBusConnection::disconnectFromBus(u"client"_s);
        QDBusConnection::disconnectFromBus(u"service"_s);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void withoutAServiceItIsHandedOn()
    {
        DesktopNotifier notifier(QDBusConnection::connectToBus(m_address, u"client"_s));
        QSignalSpy unavailable(&notifier, &DesktopNotifier::unavailable);
        notifier.notify(u"Claude 5-hour limit at 81 %"_s, u"Resets 14:30"_s);
        QTRY_COMPARE(unavailable.count(), 1);
        QCOMPARE(unavailable[0][0].toString(), u"Claude 5-hour limit at 81 %"_s);

        DesktopNotifier noBus(QDBusConnection(u"none"_s));
        QSignalSpy none(&noBus, &DesktopNotifier::unavailable);
        noBus.notify(u"t"_s, u"b"_s);
        // No waiting here: without a connection the signal must arrive before notify() returns,
        // while the case above may need an answer from the bus.
        QCOMPARE(none.count(), 1);
    }

    void theServiceShowsIt()
    {
        QDBusConnection service = QDBusConnection::connectToBus(m_address, u"service"_s);
        NotificationService server;
        // The object is registered before the name is claimed, so a caller that finds the name
        // also finds the object.
        QVERIFY(service.registerObject(u"/org/freedesktop/Notifications"_s, &server,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(u"org.freedesktop.Notifications"_s));
        DesktopNotifier notifier(QDBusConnection::connectToBus(m_address, u"client"_s));
        QSignalSpy shown(&notifier, &DesktopNotifier::shown);
        QSignalSpy unavailable(&notifier, &DesktopNotifier::unavailable);
        notifier.notify(u"Claude usage limit reached"_s, u"5-hour limit reached"_s);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(unavailable.count(), 0);
        QCOMPARE(server.received,
                 QStringList{u"Cobaltrow|Claude usage limit reached|5-hour limit reached"_s});
    }

private:
    QProcess m_daemon;
    QString m_address;
};

COBALTROW_TEST_MAIN(DesktopNotifierTest)
#include "DesktopNotifierTest.moc"
