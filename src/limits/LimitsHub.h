#pragma once

#include <QObject>
#include <QPointer>

class DesktopNotifier;
class LimitAlerts;
class LimitsMeter;
class LimitsModel;
class LimitsView;
class QAction;
class QSystemTrayIcon;
class QWidget;
class Store;

// The limits' part of the application: the model and its alerts, the
// toolbar meter, the Limits window and its dialogs, the desktop
// notifications and the tray icon (where the desktop has a tray).
class LimitsHub : public QObject {
    Q_OBJECT
public:
    // `window` is the main window: the tray shows it, the dialogs sit on it.
    LimitsHub(Store* store, QWidget* window);
    ~LimitsHub() override;

    LimitsModel* model() const { return m_model; }
    LimitAlerts* alerts() const { return m_alerts; }
    DesktopNotifier* notifier() const { return m_notifier; }
    QSystemTrayIcon* tray() const { return m_tray; }
    // The toolbar meter, made on the first call with `parent`.
    LimitsMeter* meter(QWidget* parent);
    // The Limits window once opened, else null.
    LimitsView* view() const;

    // Opens (or raises) the Limits window.
    void showLimits();
    void showPreferences();
    void showBridgeDialog(bool on);

    // Whether closing the main window should only hide it: "Keep running in
    // the tray" is on, a tray icon is shown and no quit is under way.
    bool keepsRunning() const;
    // Quits: every window is asked to close, the hidden main window too.
    void quit();
    bool quitting() const { return m_quitting; }

private:
    void notify(const QString& title, const QString& body);
    void updateTray();
    void applySettings();

    QWidget* m_window;
    LimitsModel* m_model;
    LimitAlerts* m_alerts;
    DesktopNotifier* m_notifier;
    QSystemTrayIcon* m_tray = nullptr;
    QPointer<LimitsMeter> m_meter;
    QPointer<LimitsView> m_view;
    bool m_quitting = false;
};
