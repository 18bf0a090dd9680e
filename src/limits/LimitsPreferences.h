#pragma once

#include "limits/LimitAlerts.h"

#include <QDialog>

class QCheckBox;
class QSpinBox;

// The limits' small preferences: notifications on or off, their two
// thresholds, and "Keep running in the tray". Saved on OK.
class LimitsPreferences : public QDialog {
    Q_OBJECT
public:
    LimitsPreferences(const LimitsSettings& settings, bool trayAvailable,
                      QWidget* parent = nullptr);

    LimitsSettings settings() const;

Q_SIGNALS:
    void saved(const LimitsSettings& settings);

private:
    QCheckBox* m_notify;
    QSpinBox* m_warn;
    QSpinBox* m_alarm;
    QCheckBox* m_tray;
};
