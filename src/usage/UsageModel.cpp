/*
 * Keeps the usage series in step with the Store, the scope and the clock. Store signals, a new
 * clock and a change of day lead to refresh(), which replaces both series; a change of scope or
 * path goes through refreshDays(), which leaves the per-project rows alone. Both put the new
 * values in place before they emit, so slots can read the getters at once. A single-shot timer is
 * armed again after each wake-up, and m_today decides whether that wake-up recomputes anything.
 */
#include "usage/UsageModel.h"

#include "catalogue/Store.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The longest wait for midnight: a timer counts time the machine was awake,
// so a long wait could end well after midnight when the machine slept.
constexpr qint64 kLongestWaitMs = 3600 * 1000;
// A little after midnight, so that the new day has surely begun.
constexpr qint64 kPastMidnightMs = 500;
} // namespace

UsageModel::UsageModel(Store* store, const QString& projectPath, QObject* parent)
    : QObject(parent), m_store(store), m_projectPath(projectPath), m_clock(&UsageAggregation::now)
{
    m_midnight.setSingleShot(true);
    m_midnight.setTimerType(Qt::PreciseTimer);
    connect(&m_midnight, &QTimer::timeout, this, &UsageModel::midnightPassed);
    connect(store, &Store::projectsChanged, this, &UsageModel::refresh);
    connect(store, &Store::sessionsChanged, this, &UsageModel::refresh);
    connect(store, &Store::pricesChanged, this, &UsageModel::refresh);
    // Fills the series and arms the timer. Nothing can be connected to the signals yet, so the
    // creator has to read the getters once itself.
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
    // With every project in scope the path does not affect the daily series; it is kept for when
    // the scope narrows.
    if (!m_scopeAll)
        refreshDays();
}

void UsageModel::setClock(Clock clock)
{
    // An empty function falls back to the system clock, since m_clock is called unchecked.
    m_clock = clock ? std::move(clock) : Clock(&UsageAggregation::now);
    refresh();
}

qint64 UsageModel::totalTokens() const
{
    qint64 sum = 0;
    // The sum saturates: it can only overflow when both operands have the same sign, so the sign
    // of d.tokens tells which limit was passed.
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

bool UsageModel::daysEmpty() const
{
    // Tests the tokens, not the list, because days without usage have entries too.
    return std::none_of(m_days.cbegin(), m_days.cend(),
                        [](const DayUsage& d) { return d.tokens != 0; });
}

bool UsageModel::isEmpty() const
{
    return m_perProject.isEmpty() && daysEmpty();
}

std::optional<QString> UsageModel::scope() const
{
    if (m_scopeAll)
        return std::nullopt;
    return m_projectPath;
}

void UsageModel::refresh()
{
    const Instant now = m_clock();
    auto s = UsageAggregation::series(m_store->projects(), m_store->sessions(), m_store->prices(),
                                      scope(), now);
    m_days = std::move(s.days);
    m_agents = std::move(s.agents);
    m_perProject = std::move(s.perProject);
    // Taken from the same `now` as the series, so midnightPassed() compares against the day they
    // were computed for.
    m_today = UsageAggregation::localDate(now);
    armMidnight();
    Q_EMIT daysChanged();
    Q_EMIT perProjectChanged();
}

void UsageModel::refreshDays()
{
    auto s = UsageAggregation::daily(m_store->projects(), m_store->sessions(), m_store->prices(),
                                     scope(), m_clock());
    m_days = std::move(s.days);
    m_agents = std::move(s.agents);
    Q_EMIT daysChanged();
}

void UsageModel::armMidnight()
{
    const Instant now = m_clock();
    const Instant next = UsageAggregation::nextMidnight(now);
    // Stays at one hour when the next midnight is not finite. Otherwise, 10 s before midnight
    // gives 10000 + 500 = 10500 ms, and noon is cut to 3600000 ms.
    qint64 wait = kLongestWaitMs;
    if (std::isfinite(next))
        wait = std::clamp<qint64>(qint64(std::ceil((next - now) * 1000.0)) + kPastMidnightMs, 0,
                                  kLongestWaitMs);
    m_midnight.start(std::chrono::milliseconds(wait));
}

void UsageModel::midnightPassed()
{
    // Early or a wake-up check: nothing moved, so nothing is computed.
    if (UsageAggregation::localDate(m_clock()) == m_today) {
        armMidnight();
        return;
    }
    refresh();
}
