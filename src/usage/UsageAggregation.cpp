#include "usage/UsageAggregation.h"

#include "catalogue/Cost.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr int kWindowDays = 30;

// Instants whose milliseconds do not fit a qint64 (or that are not numbers)
// have no calendar day.
constexpr double kMaxSeconds = 9.0e15;

bool hasDay(Instant t)
{
    return std::isfinite(t) && std::abs(t) < kMaxSeconds;
}

Instant startOf(const QDate& d)
{
    const QDateTime start = d.startOfDay();
    return start.isValid() ? double(start.toMSecsSinceEpoch()) / 1000.0
                           : std::numeric_limits<double>::quiet_NaN();
}

// Token counts come from files we do not control; a sum that would overflow
// sticks at the limit instead.
qint64 addTokens(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 recordTokens(const UsageRecord& r)
{
    return addTokens(addTokens(addTokens(r.input, r.output), r.cacheWrite), r.cacheRead);
}

// Prices records with recordCost's result, but looks the row up once per
// model name rather than once per record: the row depends on the name alone,
// and costUnder (which recordCost applies to that row) picks the row's
// long-context tier from each record's own prompt.
class Pricer {
public:
    explicit Pricer(const PriceTable& prices) : m_prices(prices) {}

    // The record's cost; `unpriced` tells whether only the fallback row priced it.
    double cost(const UsageRecord& r, bool& unpriced)
    {
        if (!m_hasLast || r.model != m_lastModel) {
            m_lastModel = r.model;
            auto it = m_rows.constFind(r.model);
            if (it == m_rows.constEnd())
                it = m_rows.insert(r.model, priceMatch(r.model, m_prices));
            m_last = *it;
            m_hasLast = true;
        }
        unpriced = isUnpriced(r, m_last);
        return costUnder(*m_last.row, r);
    }

private:
    const PriceTable& m_prices;
    QHash<QString, PriceMatch> m_rows;
    QString m_lastModel;
    PriceMatch m_last;
    bool m_hasLast = false;
};

struct Totals {
    qint64 tokens = 0;
    double cost = 0;
    double unpricedCost = 0;

    void add(qint64 t, double c, bool unpriced)
    {
        tokens = addTokens(tokens, t);
        cost += c;
        if (unpriced)
            unpricedCost += c;
    }
};

// The day buckets of the window. The 31 boundaries (the starts of the
// window's 30 days and of tomorrow) are computed once; a record then finds its
// day by a binary search over plain numbers. Records dated after today are
// rare and get their local day computed one by one.
class DayBuckets {
public:
    explicit DayBuckets(Instant now)
    {
        const QDate today = UsageAggregation::localDate(now);
        const QDate first = today.addDays(-(kWindowDays - 1));
        for (int i = 0; i <= kWindowDays; ++i)
            m_bounds[i] = startOf(first.addDays(i));
    }

    Instant cutoff() const { return m_bounds[0]; }

    void add(Instant t, qint64 tokens, double cost, bool unpriced)
    {
        if (!(t >= m_bounds[0]))
            return;
        if (t < m_bounds[kWindowDays]) {
            const auto* hit = std::upper_bound(m_bounds.begin(), m_bounds.end(), t);
            m_days[size_t(hit - m_bounds.begin() - 1)].add(tokens, cost, unpriced);
            return;
        }
        if (!(t >= m_laterStart && t < m_laterEnd)) {
            if (!hasDay(t))
                return;
            const QDate d = UsageAggregation::localDate(t);
            m_laterStart = startOf(d);
            m_laterEnd = startOf(d.addDays(1));
            if (!(t >= m_laterStart && t < m_laterEnd)) {
                m_laterStart = m_laterEnd = std::numeric_limits<double>::quiet_NaN();
                return;
            }
        }
        m_later[m_laterStart].add(tokens, cost, unpriced);
    }

    QList<DayUsage> result() const
    {
        QList<DayUsage> out;
        out.reserve(kWindowDays + m_later.size());
        for (int i = 0; i < kWindowDays; ++i)
            out.append({m_bounds[i], m_days[i].tokens, m_days[i].cost, m_days[i].unpricedCost});
        for (auto it = m_later.cbegin(); it != m_later.cend(); ++it)
            out.append({it.key(), it->tokens, it->cost, it->unpricedCost});
        return out;
    }

private:
    std::array<Instant, kWindowDays + 1> m_bounds{};
    std::array<Totals, kWindowDays> m_days{};
    QMap<Instant, Totals> m_later;
    Instant m_laterStart = std::numeric_limits<double>::quiet_NaN();
    Instant m_laterEnd = std::numeric_limits<double>::quiet_NaN();
};

// One pass over the chosen projects: each record in the window is priced once
// and added to its project's totals and, when the project is in scope, to its
// day.
UsageAggregation::Series compute(const QList<Project>& projects, const UsageSessions& sessions,
                                 const PriceTable& prices, const std::optional<QString>& scope,
                                 Instant now, bool wantDays, bool wantProjects)
{
    DayBuckets buckets(now);
    const Instant cutoff = buckets.cutoff();
    Pricer pricer(prices);
    UsageAggregation::Series out;

    auto walk = [&](const QString& path, bool toDays, Totals* project) {
        const auto it = sessions.constFind(path);
        if (it == sessions.constEnd())
            return;
        for (const Session& s : *it) {
            for (const UsageRecord& r : s.records) {
                if (!(r.date >= cutoff))
                    continue;
                const qint64 tokens = recordTokens(r);
                bool unpriced = false;
                const double cost = pricer.cost(r, unpriced);
                if (toDays)
                    buckets.add(r.date, tokens, cost, unpriced);
                if (project)
                    project->add(tokens, cost, unpriced);
            }
        }
    };

    bool scopeWalked = false;
    for (const Project& p : projects) {
        const bool inScope = wantDays && (!scope || (!scopeWalked && p.path == *scope));
        if (!inScope && !wantProjects)
            continue;
        Totals totals;
        walk(p.path, inScope, wantProjects ? &totals : nullptr);
        if (inScope && scope)
            scopeWalked = true;
        if (wantProjects && totals.tokens > 0)
            out.perProject.append(
                {lastPathComponent(p.path), totals.tokens, totals.cost, totals.unpricedCost});
    }
    // The tab's own project counts for its daily series even when the list
    // does not hold it.
    if (wantDays && scope && !scopeWalked)
        walk(*scope, true, nullptr);

    if (wantDays)
        out.days = buckets.result();
    if (wantProjects) {
        // A cost that is not a number sorts last.
        auto key = [](double c) {
            return std::isnan(c) ? -std::numeric_limits<double>::infinity() : c;
        };
        std::stable_sort(out.perProject.begin(), out.perProject.end(),
                         [&](const ProjectUsage& a, const ProjectUsage& b) {
                             return key(a.cost) > key(b.cost);
                         });
    }
    return out;
}

} // namespace

namespace UsageAggregation {

Instant now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QDate localDate(Instant t)
{
    if (!hasDay(t))
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(t * 1000.0))).date();
}

Instant cutoff(Instant now)
{
    return startOf(localDate(now).addDays(-(kWindowDays - 1)));
}

QList<UsageRecord> records(const UsageSessions& sessions, const QString& path, Instant now)
{
    const Instant from = cutoff(now);
    QList<UsageRecord> out;
    const auto it = sessions.constFind(path);
    if (it == sessions.constEnd())
        return out;
    for (const Session& s : *it)
        for (const UsageRecord& r : s.records)
            if (r.date >= from)
                out.append(r);
    return out;
}

QList<DayUsage> days(const QList<Project>& projects, const UsageSessions& sessions,
                     const PriceTable& prices, const std::optional<QString>& scope, Instant now)
{
    return compute(projects, sessions, prices, scope, now, true, false).days;
}

QList<ProjectUsage> perProject(const QList<Project>& projects, const UsageSessions& sessions,
                               const PriceTable& prices, Instant now)
{
    return compute(projects, sessions, prices, std::nullopt, now, false, true).perProject;
}

Series series(const QList<Project>& projects, const UsageSessions& sessions,
              const PriceTable& prices, const std::optional<QString>& scope, Instant now)
{
    return compute(projects, sessions, prices, scope, now, true, true);
}

} // namespace UsageAggregation
