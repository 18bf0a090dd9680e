#include "usage/UsageModel.h"

#include "catalogue/Store.h"

#include <algorithm>
#include <limits>

UsageModel::UsageModel(Store* store, const QString& projectPath, QObject* parent)
    : QObject(parent), m_store(store), m_projectPath(projectPath)
{
    connect(store, &Store::projectsChanged, this, &UsageModel::refresh);
    connect(store, &Store::sessionsChanged, this, &UsageModel::refresh);
    connect(store, &Store::pricesChanged, this, &UsageModel::refresh);
    refresh();
}

void UsageModel::setScopeAll(bool all)
{
    if (m_scopeAll == all)
        return;
    m_scopeAll = all;
    refreshDays();
}

void UsageModel::setProjectPath(const QString& path)
{
    if (m_projectPath == path)
        return;
    m_projectPath = path;
    if (!m_scopeAll)
        refreshDays();
}

qint64 UsageModel::totalTokens() const
{
    qint64 sum = 0;
    for (const DayUsage& d : m_days)
        if (__builtin_add_overflow(sum, d.tokens, &sum))
            return d.tokens > 0 ? std::numeric_limits<qint64>::max()
                                : std::numeric_limits<qint64>::min();
    return sum;
}

double UsageModel::totalCost() const
{
    double sum = 0;
    for (const DayUsage& d : m_days)
        sum += d.cost;
    return sum;
}

double UsageModel::unpricedCost() const
{
    double sum = 0;
    for (const DayUsage& d : m_days)
        sum += d.unpricedCost;
    return sum;
}

double UsageModel::perProjectUnpricedCost() const
{
    double sum = 0;
    for (const ProjectUsage& p : m_perProject)
        sum += p.unpricedCost;
    return sum;
}

bool UsageModel::isEmpty() const
{
    return m_perProject.isEmpty() && std::none_of(m_days.cbegin(), m_days.cend(),
                                                  [](const DayUsage& d) { return d.tokens != 0; });
}

std::optional<QString> UsageModel::scope() const
{
    if (m_scopeAll)
        return std::nullopt;
    return m_projectPath;
}

void UsageModel::refresh()
{
    auto s = UsageAggregation::series(m_store->projects(), m_store->sessions(), m_store->prices(),
                                      scope(), UsageAggregation::now());
    m_days = std::move(s.days);
    m_perProject = std::move(s.perProject);
    Q_EMIT daysChanged();
    Q_EMIT perProjectChanged();
}

void UsageModel::refreshDays()
{
    m_days = UsageAggregation::days(m_store->projects(), m_store->sessions(), m_store->prices(),
                                    scope(), UsageAggregation::now());
    Q_EMIT daysChanged();
}
