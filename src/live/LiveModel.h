#pragma once

#include "live/AgentProcess.h"
#include "live/AgentSession.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class ProcTable;
class Store;

// What one row of the Live table shows, derived from a scan, the session the
// agent writes and the Store (its price table and its projects).
struct LiveRow {
    AgentProcess process;
    AgentSession session;
    qint64 tokens = 0;
    double cost = 0;
    std::optional<double> context; // the prompt's share of the window, 0.42 for 42 %
    // The sidebar project the agent works for; none when it is not listed.
    std::optional<QString> project;
};

// One refresh's result, made on the background task.
struct LiveScan {
    QList<AgentProcess> procs;
    QHash<int, AgentSession> sessions;
    FollowedFiles followed;
    SessionIndex index;
};

// The state of a project's Live tab: the latest scan, the sessions the agents
// write, the project filter and the stop flow. While active it scans in the background, publishes
// the result, waits two seconds after the scan ended and scans again; inactive, nothing runs (a
// scan already under way still ends and is stored).
class LiveModel : public QObject {
    Q_OBJECT
public:
    explicit LiveModel(const QString& projectPath, QObject* parent = nullptr);
    ~LiveModel() override;

    // The Store whose price table prices the sessions and whose projects the
    // rows are matched to; without one, the built-in prices and no projects.
    void setStore(const Store* store);
    // Where the agents' sessions are looked for (the home folder's unless set).
    void setRoots(const SessionRoots& roots) { m_roots = roots; }
    const SessionRoots& roots() const { return m_roots; }

    // The session each agent writes, by pid, from the latest refresh (its
    // records are not kept: the figures are in its tally).
    const QHash<int, AgentSession>& sessions() const { return m_sessions; }
    // The rows of `shown`, with their figures; recomputed at every call.
    QList<LiveRow> rows() const;
    LiveRow rowOf(const AgentProcess& process) const;
    // The sidebar project of an agent: for claude the one whose transcript
    // folder holds its session, else the deepest one its folder lies in.
    std::optional<QString> projectOf(const AgentProcess& process,
                                     const AgentSession& session) const;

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
    // The switch; a new model starts as the last one was left, so that it
    // keeps its state from project to project (for the life of the program).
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

    // Texts of the header, of the empty state and of the confirmation.
    QString headerText() const;
    QString emptyTitle() const;
    QString confirmationTitle() const;
    QString confirmationText() const;
    QString confirmationAction() const;

    // A row's texts: the session cell, its tooltip, the row's tooltip.
    static QString sessionText(const LiveRow& row);
    static QString sessionToolTip(const LiveRow& row);
    static QString rowToolTip(const LiveRow& row);
    // "42%" of a fraction.
    static QString fmtContext(double fraction);

    // One refresh as the background task makes it: a scan (through `table`
    // when given), then the sessions read on from `followed` (the Codex
    // sessions told apart by `index`), priced by `prices` (the built-in
    // table when none) of generation `pricesGeneration`.
    static LiveScan refresh(const SessionRoots& roots, FollowedFiles followed,
                            std::optional<PriceTable> prices = std::nullopt,
                            quint64 pricesGeneration = 0,
                            std::shared_ptr<ProcTable> table = nullptr, SessionIndex index = {});

    // The files the loop's scans keep open between them; none while the
    // loop is stopped.
    const ProcTable* procTable() const { return m_procTable.get(); }

    // "%.1f%%" in every locale.
    static QString fmtCpu(double cpu);
    // An elapsed-time text of the scan ("01:25:10") in the form of the
    // Sessions tab's durations ("1h 25m"); anything else unchanged.
    static QString fmtUptime(const QString& uptime);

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
    int m_messagePid = 0; // the process the message is about
    bool m_scanned = false;

    bool m_active = false;
    bool m_scanning = false; // started, result not yet taken
    int m_scanCount = 0;
    QTimer m_timer;
    QFutureWatcher<LiveScan> m_watcher;
    // Shared with the scan under way, so that it is closed when the last of
    // the two lets go of it.
    std::shared_ptr<ProcTable> m_procTable;

    QPointer<const Store> m_store;
    SessionRoots m_roots;
    QHash<int, AgentSession> m_sessions;
    FollowedFiles m_followed; // empty while a refresh task holds it
    SessionIndex m_index;     // likewise

    // The cost of a session under prices that changed after the refresh
    // that made its tally began: summed anew once per tally and prices.
    struct Repriced {
        std::shared_ptr<const SessionTally> tally;
        quint64 prices = 0;
        double cost = 0;
    };
    mutable QHash<QString, Repriced> m_repriced;
    quint64 m_pricesGeneration = 0;
};
