#pragma once

#include "usage/UsageAggregation.h"

#include <QObject>
#include <QString>

class Store;

// The state of one project's Usage tab: the scope of the daily charts and the
// series last computed for drawing. The series are recomputed from the Store
// whenever its projects, sessions or prices change and whenever the scope
// changes; a scope change recomputes the daily series only.
class UsageModel : public QObject {
    Q_OBJECT
public:
    UsageModel(Store* store, const QString& projectPath, QObject* parent = nullptr);

    // True: the daily series cover every project; false: only this one.
    bool scopeAll() const { return m_scopeAll; }
    void setScopeAll(bool all);

    const QString& projectPath() const { return m_projectPath; }
    void setProjectPath(const QString& path);

    const QList<DayUsage>& days() const { return m_days; }
    const QList<ProjectUsage>& perProject() const { return m_perProject; }
    qint64 totalTokens() const;
    double totalCost() const;
    // The part of totalCost() and of the per-project costs that models no
    // price row names contribute (priced by the "default" row).
    double unpricedCost() const;
    double perProjectUnpricedCost() const;
    // No day has tokens and no project has usage: the tab shows its empty state.
    bool isEmpty() const;

    // Recomputes both series now.
    void refresh();

Q_SIGNALS:
    void daysChanged();
    void perProjectChanged();

private:
    std::optional<QString> scope() const;
    void refreshDays();

    Store* m_store;
    QString m_projectPath;
    bool m_scopeAll = true;
    QList<DayUsage> m_days;
    QList<ProjectUsage> m_perProject;
};
