#pragma once

#include "live/AgentProcess.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// The state of a project's Live tab: the latest scan, the project filter and
// the stop flow. While active it scans in the background, publishes the
// result, waits two seconds after the scan ended and scans again; inactive,
// nothing runs (a scan already under way still ends and is stored).
class LiveModel : public QObject {
    Q_OBJECT
public:
    explicit LiveModel(const QString& projectPath, QObject* parent = nullptr);
    ~LiveModel() override;

    const QList<AgentProcess>& procs() const { return m_procs; }
    bool onlyProject() const { return m_onlyProject; }
    const std::optional<AgentProcess>& pending() const { return m_pending; }
    const std::optional<QString>& message() const { return m_message; }
    bool scanned() const { return m_scanned; }

    // `procs`, or with `onlyProject` only those working in the project folder
    // or below it; recomputed at every call.
    QList<AgentProcess> shown() const;
    static QList<AgentProcess> filtered(const QList<AgentProcess>& procs, bool onlyProject,
                                        const QString& projectPath);

    QString projectPath() const { return m_projectPath; }
    void setProjectPath(const QString& path);
    void setOnlyProject(bool on);

    // The refresh loop.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    bool isScanning() const { return m_scanning; }
    bool isWaiting() const { return m_timer.isActive(); }
    int scanCount() const { return m_scanCount; }
    void setIntervalMs(int ms) { m_timer.setInterval(ms); }

    // The stop flow: a Stop click, then the confirmation's two answers.
    void requestStop(const AgentProcess& record);
    void confirmStop();
    void cancelStop();

    // Texts of the header and of the confirmation.
    QString headerText() const;
    QString confirmationTitle() const;
    QString confirmationText() const;
    QString confirmationAction() const;

    // "%.1f%%" in every locale.
    static QString fmtCpu(double cpu);

Q_SIGNALS:
    void changed();        // procs, scanned, onlyProject or message changed
    void pendingChanged(); // a stop was requested, confirmed or cancelled
    void scanFinished();

private:
    void startScan();
    void scanDone();

    QString m_projectPath;
    QList<AgentProcess> m_procs;
    bool m_onlyProject = false;
    std::optional<AgentProcess> m_pending;
    std::optional<QString> m_message;
    bool m_scanned = false;

    bool m_active = false;
    bool m_scanning = false; // started, result not yet taken
    int m_scanCount = 0;
    QTimer m_timer;
    QFutureWatcher<QList<AgentProcess>> m_watcher;
};
