/*
 * Builds the dialog from a LimitsSettings value and reads the widgets back through settings(), so
 * nothing is kept besides the widgets themselves. OK emits saved with the new values and then
 * closes; Cancel closes without the signal. The two threshold boxes push each other so that the
 * second warning never ends up below the first while the user edits them.
 */
#include "limits/LimitsPreferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

LimitsPreferences::LimitsPreferences(const LimitsSettings& settings, bool trayAvailable,
                                     QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("limitsPreferences"));
    setWindowTitle(tr("Limits Preferences"));
    auto* v = new QVBoxLayout(this);
    m_notify = new QCheckBox(tr("Notify me when a limit runs low, resets or is hit"), this);
    m_notify->setChecked(settings.notify);
    v->addWidget(m_notify);
    auto* form = new QFormLayout;
    m_warn = new QSpinBox(this);
    m_warn->setRange(1, 100);
    m_warn->setSuffix(QStringLiteral(" %"));
    m_warn->setValue(settings.warnAt);
    m_alarm = new QSpinBox(this);
    m_alarm->setRange(1, 100);
    m_alarm->setSuffix(QStringLiteral(" %"));
    m_alarm->setValue(settings.alarmAt);
    form->addRow(tr("First warning at"), m_warn);
    form->addRow(tr("Second warning at"), m_alarm);
    v->addLayout(form);
    // With 80 and 95, raising the first to 97 lifts the second to 97. That runs the other handler,
    // which finds 97 > 97 false, so the exchange stops there.
    connect(m_warn, &QSpinBox::valueChanged, this, [this](int w) {
        if (m_alarm->value() < w)
            m_alarm->setValue(w);
    });
    connect(m_alarm, &QSpinBox::valueChanged, this, [this](int a) {
        if (m_warn->value() > a)
            m_warn->setValue(a);
    });
    auto enable = [this] {
        m_warn->setEnabled(m_notify->isChecked());
        m_alarm->setEnabled(m_notify->isChecked());
    };
    connect(m_notify, &QCheckBox::toggled, this, enable);
    // toggled fires only on a change, so the starting state has to be applied by hand.
    enable();
    m_tray = new QCheckBox(tr("Keep running in the tray"), this);
    m_tray->setChecked(settings.keepInTray && trayAvailable);
    m_tray->setEnabled(trayAvailable);
    m_tray->setToolTip(trayAvailable ? tr("Closing the window leaves Cobaltrow in the tray, "
                                          "watching the limits.")
                                     : tr("The desktop has no tray."));
    v->addWidget(m_tray);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The constructor's parameter hides the method of the same name, hence this->. The signal
        // goes out before the dialog closes.
        Q_EMIT saved(this->settings());
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

LimitsSettings LimitsPreferences::settings() const
{
    LimitsSettings s;
    s.notify = m_notify->isChecked();
    s.warnAt = m_warn->value();
    // The boxes push each other only after an edit. Stored values of 90 and 80 left untouched are
    // therefore returned as 90 and 90.
    s.alarmAt = std::max(m_alarm->value(), m_warn->value());
    s.keepInTray = m_tray->isChecked();
    return s;
}
