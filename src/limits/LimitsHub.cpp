/*
 * Ties the limits' model, alerts and windows to the main window and the tray. An alert goes
 * through notify() to DesktopNotifier, and comes back by unavailable() to be shown as a tray
 * balloon if the desktop service fails. Each change of the model also rewrites the tray's tooltip.
 * The view and the meter are built on first request and kept, while the dialogs are made anew and
 * delete themselves. Qt's quit-on-last-window setting follows keepsRunning(), so applySettings()
 * must run after a change of preferences.
 */
#include "limits/LimitsHub.h"

#include "limits/DesktopNotifier.h"
#include "limits/LimitAlerts.h"
#include "limits/LimitsMeter.h"
#include "limits/LimitsModel.h"
#include "limits/LimitsPreferences.h"
#include "limits/LimitsText.h"
#include "limits/LimitsView.h"
#include "limits/StatusLineDialog.h"
#include "widgets/Icons.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

// LimitAlerts is built from m_model, so the class must declare m_model before m_alerts: members
// are initialised in order of declaration.
LimitsHub::LimitsHub(Store* store, QWidget* window)
    : QObject(window), m_window(window), m_model(new LimitsModel(store, this)),
      m_alerts(new LimitAlerts(m_model, this)), m_notifier(new DesktopNotifier(this))
{
    // Connected before evaluate() runs at the end of this constructor; otherwise its first alerts
    // would be lost.
    connect(m_alerts, &LimitAlerts::alert, this, &LimitsHub::notify);
    connect(m_notifier, &DesktopNotifier::unavailable, this,
            [this](const QString& t, const QString& b) {
                // No notification service: the tray's balloon, where there is a tray.
                if (m_tray && m_tray->isVisible())
                    m_tray->showMessage(t, b, QSystemTrayIcon::Warning);
            });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        const QIcon appIcon = QApplication::windowIcon();
        m_tray->setIcon(appIcon.isNull() ? Icons::symbol(QStringLiteral("chart.bar")) : appIcon);
        // setContextMenu() does not take ownership, so the menu gets the main window as its parent
        // to be deleted with it.
        auto* menu = new QMenu(window);
        menu->addAction(tr("Show Cobaltrow"), this, [this] {
            m_window->show();
            m_window->raise();
            m_window->activateWindow();
        });
        menu->addAction(tr("Plan Limits\u2026"), this, &LimitsHub::showLimits);
        menu->addSeparator();
        menu->addAction(tr("Quit"), this, &LimitsHub::quit);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) {
                    // Trigger is the plain click. The context menu opens by itself and needs no
                    // case here.
                    if (r == QSystemTrayIcon::Trigger) {
                        m_window->show();
                        m_window->raise();
                        m_window->activateWindow();
                    }
                });
        m_tray->show();
    }
    connect(m_model, &LimitsModel::changed, this, &LimitsHub::updateTray);
    updateTray();
    // Must follow the tray's show(), because keepsRunning() tests its visibility. Any earlier,
    // closing the window would end the application despite keepInTray.
    applySettings();
    // The first look once the event loop runs (the alerts follow the model).
    m_alerts->evaluate();
}

LimitsHub::~LimitsHub() = default;

LimitsView* LimitsHub::view() const
{
    return m_view;
}

LimitsMeter* LimitsHub::meter(QWidget* parent)
{
    // Only the call that creates the meter uses `parent`; later ones return the same widget where
    // it is.
    if (!m_meter) {
        m_meter = new LimitsMeter(m_model, parent);
        connect(m_meter, &LimitsMeter::clicked, this, &LimitsHub::showLimits);
    }
    return m_meter;
}

void LimitsHub::showLimits()
{
    if (!m_view) {
        m_view = new LimitsView(m_model, m_window);
        // A widget with a parent is normally drawn inside it. This flag makes the view a window of
        // its own, still owned by the main window.
        m_view->setWindowFlag(Qt::Window);
        // It does not keep the application running once the main window closes.
        m_view->setAttribute(Qt::WA_QuitOnClose, false);
        connect(m_view, &LimitsView::bridgeRequested, this, &LimitsHub::showBridgeDialog);
        connect(m_view, &LimitsView::preferencesRequested, this, &LimitsHub::showPreferences);
    }
    m_model->reloadOfficial();
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void LimitsHub::showPreferences()
{
    QWidget* parent = m_view && m_view->isVisible() ? static_cast<QWidget*>(m_view) : m_window;
    auto* dialog = new LimitsPreferences(m_alerts->settings(), m_tray != nullptr, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &LimitsPreferences::saved, this, [this](const LimitsSettings& s) {
        s.save();
        // Comes before applySettings(), which reads keepInTray back from m_alerts and would
        // otherwise act on the old value.
        m_alerts->setSettings(s);
        applySettings();
    });
    dialog->open();
}

void LimitsHub::showBridgeDialog(bool on)
{
    QWidget* parent = m_view && m_view->isVisible() ? static_cast<QWidget*>(m_view) : m_window;
    auto* dialog = new StatusLineDialog(m_model, on, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

bool LimitsHub::keepsRunning() const
{
    // A visible tray icon is required, since without one a hidden window could not be brought
    // back. m_quitting overrides the preference.
    return !m_quitting && m_tray && m_tray->isVisible() && m_alerts->settings().keepInTray;
}

void LimitsHub::quit()
{
    // Set before any window is closed, so that keepsRunning() already answers false while the
    // close events are handled.
    m_quitting = true;
    QApplication::setQuitOnLastWindowClosed(true);
    // A hidden window is not among those closeAllWindows closes, nor does
    // its closing end the application by itself.
    const bool hidden = !m_window->isVisible();
    // `hidden` is read before this call, because a main window closed here is no longer visible
    // and would be taken for one that had been in the tray.
    QApplication::closeAllWindows();
    // close() returns false if the window refuses its close event, and then the application goes
    // on running.
    if (hidden && m_window->close())
        QCoreApplication::quit();
}

void LimitsHub::applySettings()
{
    // While the window may be hidden in the tray, closing the last window
    // does not end the application: quitting does.
    QApplication::setQuitOnLastWindowClosed(!keepsRunning());
}

void LimitsHub::notify(const QString& title, const QString& body)
{
    m_notifier->notify(title, body);
}

void LimitsHub::updateTray()
{
    // The model's changed signal is connected with or without a tray.
    if (!m_tray)
        return;
    QStringList lines{QStringLiteral("Cobaltrow")};
    const Instant now = m_model->now();
    for (const LimitWindow& w : m_model->officialWindows())
        lines << LimitsText::meterLine(w, now);
    // Entries not marked as estimates are left out, the official windows having had their lines in
    // the loop above.
    for (const LimitsModel::MeterEntry& e : m_model->meter())
        if (e.estimate)
            lines << e.text;
    m_tray->setToolTip(lines.join(u'\n'));
}
