#pragma once

#include "limits/LimitWindows.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class LimitsModel;

// The limits' preferences: limits.json in PriceStore::dir().
struct LimitsSettings {
    bool notify = true;      // desktop notifications
    int warnAt = 80;         // percent
    int alarmAt = 95;        // percent
    bool keepInTray = false; // closing the window leaves the app in the tray

    friend bool operator==(const LimitsSettings&, const LimitsSettings&) = default;

    static QString path();
    // The defaults where the file is missing or unreadable; thresholds are
    // kept within 1...100 and the second not below the first.
    static LimitsSettings load();
    // Atomically; false on failure.
    bool save() const;
};

// Decides what the desktop is told: an official window passing the first
// and the second threshold, a window that had passed the first resetting,
// and a new limit notice of Claude's. Each at most once per window period
// (remembered across runs in alerts.json beside the bridge's file); the
// notices written before the first run ever are no news.
class LimitAlerts : public QObject {
    Q_OBJECT
public:
    explicit LimitAlerts(LimitsModel* model, QObject* parent = nullptr);

    const LimitsSettings& settings() const { return m_settings; }
    void setSettings(const LimitsSettings& settings);
    // Where the state is kept (LimitWindows::stateDir()/alerts.json unless
    // replaced); replacing it reads it.
    void setStateFile(const QString& path);

    // Looks at the model's figures now (done at every change of the model).
    void evaluate();

Q_SIGNALS:
    void alert(const QString& title, const QString& body);

private:
    struct Seen {
        QString agent, limitId, kind;
        qint64 resetsAt = 0;
        int level = 0; // 1: past the first threshold, 2: past the second
        bool resetSent = false;
    };
    void load();
    void save() const;

    LimitsModel* m_model;
    LimitsSettings m_settings;
    QString m_stateFile;
    QList<Seen> m_seen;
    std::optional<double> m_lastNotice; // the newest notice told, or the first run's time
};
