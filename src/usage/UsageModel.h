#pragma once

#include "usage/UsageAggregation.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class Store;

// The state of one project's Usage tab: the scope of the daily charts and the
// series last computed for drawing. The series are recomputed from the Store
// whenever its projects, sessions or prices change and whenever the scope
// changes; a scope change recomputes the daily series only. The window
// follows the clock: at each local midnight the series are computed again.
class UsageModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<Instant()>;

    UsageModel(Store* store, const QString& projectPath, QObject* parent = nullptr);

    // True: the daily series cover every project; false: only this one.
    bool scopeAll() const { return m_scopeAll; }
    void setScopeAll(bool all);

    const QString& projectPath() const { return m_projectPath; }
    void setProjectPath(const QString& path);

    const QList<DayUsage>& days() const { return m_days; }
    // The daily series split by the agents that have tokens in it.
    const QList<UsageAggregation::AgentDays>& agents() const { return m_agents; }
    const QList<ProjectUsage>& perProject() const { return m_perProject; }
    qint64 totalTokens() const;
    double totalCost() const;
    // The part of totalCost() and of the per-project costs that models no
    // price row names contribute (priced by the "default" row).
    double unpricedCost() const;
    double perProjectUnpricedCost() const;
    // No day has tokens and no project has usage: the tab shows its empty state.
    bool isEmpty() const;
    // The daily series has no tokens (while another project may have some).
    bool daysEmpty() const;

    // What "now" is (the system clock unless replaced); replacing it
    // recomputes the series and sets the midnight timer again.
    void setClock(Clock clock);
    Instant now() const { return m_clock(); }
    // Fires at the next local midnight (or within the hour, to notice a
    // clock that jumped, for instance after a suspend).
    const QTimer& midnightTimer() const { return m_midnight; }

    // Recomputes both series now.
    void refresh();

Q_SIGNALS:
    void daysChanged();
    void perProjectChanged();

private:
    std::optional<QString> scope() const;
    void refreshDays();
    void armMidnight();
    void midnightPassed();

    Store* m_store;
    QString m_projectPath;
    bool m_scopeAll = true;
    QList<DayUsage> m_days;
    QList<UsageAggregation::AgentDays> m_agents;
    QList<ProjectUsage> m_perProject;
    Clock m_clock;
    QTimer m_midnight;
    QDate m_today; // the local day the series were computed for
};
