#include "usage/UsageAggregation.h"

#include "catalogue/Cost.h"

#include <QDateTime>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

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
    double unpricedCost = 0; // the part of `cost` from unpriced records
};

void addTo(Totals& b, qint64 tokens, double cost, bool unpriced)
{
    b.tokens = addTokens(b.tokens, tokens);
    b.cost += cost;
    if (unpriced)
        b.unpricedCost += cost;
}

// The day buckets of the window. The 31 boundaries (the starts of the
// window's 30 days and of tomorrow) are computed once; a record then finds its
// day by a binary search over plain numbers. Records dated after today are
// rare and get their local day computed one by one. Besides the totals, each
// agent's share of every day is kept.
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

    // The slot of an agent's share, made on first use.
    int agentSlot(const QString& agent)
    {
        for (int i = 0; i < int(m_agents.size()); ++i)
            if (m_agents[size_t(i)].agent == agent)
                return i;
        m_agents.push_back({agent, {}, {}});
        return int(m_agents.size()) - 1;
    }

    void add(Instant t, qint64 tokens, double cost, bool unpriced, int agent)
    {
        if (!(t >= m_bounds[0]))
            return;
        Share& share = m_agents[size_t(agent)];
        if (t < m_bounds[kWindowDays]) {
            const auto* hit = std::upper_bound(m_bounds.begin(), m_bounds.end(), t);
            const size_t i = size_t(hit - m_bounds.begin() - 1);
            addTo(m_days[i], tokens, cost, unpriced);
            addTo(share.days[i], tokens, cost, unpriced);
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
        addTo(m_later[m_laterStart], tokens, cost, unpriced);
        addTo(share.later[m_laterStart], tokens, cost, unpriced);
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

    // The agents whose share has tokens, in the fixed order.
    QList<UsageAggregation::AgentDays> agents() const
    {
        QList<UsageAggregation::AgentDays> out;
        for (const Share& share : m_agents) {
            UsageAggregation::AgentDays a{share.agent, {}};
            a.days.reserve(kWindowDays + m_later.size());
            bool any = false;
            for (int i = 0; i < kWindowDays; ++i) {
                a.days.append({m_bounds[i], share.days[i].tokens, share.days[i].cost,
                               share.days[i].unpricedCost});
                any = any || share.days[i].tokens > 0;
            }
            for (auto it = m_later.cbegin(); it != m_later.cend(); ++it) {
                const Totals t = share.later.value(it.key());
                a.days.append({it.key(), t.tokens, t.cost, t.unpricedCost});
                any = any || t.tokens > 0;
            }
            if (any)
                out.append(std::move(a));
        }
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            const int ra = agentRank(a.agent);
            const int rb = agentRank(b.agent);
            return ra != rb ? ra < rb : (ra == 3 && a.agent < b.agent);
        });
        return out;
    }

private:
    struct Share {
        QString agent;
        std::array<Totals, kWindowDays> days;
        QMap<Instant, Totals> later;
    };

    static int agentRank(const QString& agent)
    {
        static const QStringList known = {QStringLiteral("claude"),  QStringLiteral("codex"),
                                          QStringLiteral("gemini"),  QStringLiteral("opencode"),
                                          QStringLiteral("copilot"), QStringLiteral("qwen")};
        const qsizetype i = known.indexOf(agent);
        return i < 0 ? int(known.size()) : int(i);
    }

    std::array<Instant, kWindowDays + 1> m_bounds{};
    std::array<Totals, kWindowDays> m_days{};
    QMap<Instant, Totals> m_later;
    std::vector<Share> m_agents;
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
            const int agent = toDays ? buckets.agentSlot(s.agent) : -1;
            for (const UsageRecord& r : s.records) {
                if (!(r.date >= cutoff))
                    continue;
                const qint64 tokens = recordTokens(r);
                bool unpriced = false;
                const double cost = pricer.cost(r, unpriced);
                if (toDays)
                    buckets.add(r.date, tokens, cost, unpriced, agent);
                if (project)
                    addTo(*project, tokens, cost, unpriced);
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
                {lastPathComponent(p.path), totals.tokens, totals.cost, p.path, totals.unpricedCost});
    }
    // The tab's own project counts for its daily series even when the list
    // does not hold it.
    if (wantDays && scope && !scopeWalked)
        walk(*scope, true, nullptr);

    if (wantDays) {
        out.days = buckets.result();
        out.agents = buckets.agents();
    }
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

// The folders of a path above its last component, nearest first.
QStringList parentsOf(const QString& path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    std::reverse(parts.begin(), parts.end());
    return parts;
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

Series daily(const QList<Project>& projects, const UsageSessions& sessions,
             const PriceTable& prices, const std::optional<QString>& scope, Instant now)
{
    return compute(projects, sessions, prices, scope, now, true, false);
}

QStringList projectLabels(const QList<ProjectUsage>& perProject)
{
    QHash<QString, QList<qsizetype>> byName;
    for (qsizetype i = 0; i < perProject.size(); ++i)
        byName[perProject[i].name].append(i);
    QStringList out;
    out.reserve(perProject.size());
    for (const ProjectUsage& p : perProject)
        out.append(p.name);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        const QList<qsizetype>& group = *it;
        if (group.size() < 2)
            continue;
        QList<QStringList> parents;
        qsizetype deepest = 0;
        for (qsizetype i : group) {
            parents.append(parentsOf(perProject[i].path));
            deepest = std::max(deepest, parents.last().size());
        }
        // The fewest parent folders (at least one) that make every label of
        // the group different; all of them when nothing less does.
        auto suffix = [&](qsizetype member, qsizetype depth) {
            QStringList shown = parents[member].mid(0, depth);
            std::reverse(shown.begin(), shown.end());
            return shown.isEmpty() ? QStringLiteral("/") : shown.join(QLatin1Char('/'));
        };
        qsizetype depth = 1;
        for (; depth < deepest; ++depth) {
            QSet<QString> seen;
            for (qsizetype m = 0; m < group.size(); ++m)
                seen.insert(suffix(m, depth));
            if (seen.size() == group.size())
                break;
        }
        for (qsizetype m = 0; m < group.size(); ++m)
            out[group[m]] = QStringLiteral("%1 (%2)").arg(it.key(), suffix(m, depth));
    }
    return out;
}

QList<int> calendarSlots(const QList<DayUsage>& days, int maxGap)
{
    QList<int> out;
    out.reserve(days.size());
    QDate previous;
    int slot = -1;
    for (const DayUsage& d : days) {
        const QDate date = localDate(d.day);
        qint64 step = 1;
        if (previous.isValid() && date.isValid())
            step = std::clamp<qint64>(previous.daysTo(date), 1, qint64(maxGap) + 1);
        slot = out.isEmpty() ? 0 : slot + int(step);
        out.append(slot);
        if (date.isValid())
            previous = date;
    }
    return out;
}

Instant nextMidnight(Instant now)
{
    const QDate today = localDate(now);
    if (!today.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return startOf(today.addDays(1));
}

} // namespace UsageAggregation
