#include "usage/UsageReport.h"

#include "catalogue/Cost.h"
#include "usage/UsageAggregation.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace {

using UsagePeriod::Bucket;

Instant startOf(const QDate& d)
{
    const QDateTime start = d.startOfDay();
    return start.isValid() ? double(start.toMSecsSinceEpoch()) / 1000.0
                           : std::numeric_limits<double>::quiet_NaN();
}

qint64 recordTokens(const UsageRecord& r)
{
    return addSaturating(addSaturating(addSaturating(r.input, r.output), r.cacheWrite),
                         r.cacheRead);
}

// Figures that count the sessions they see: `last` is the number of the
// last session added.
struct Cell {
    UsageFigures figures;
    qint64 last = -1;

    void add(const UsageFigures& run, qint64 session)
    {
        figures.input = addSaturating(figures.input, run.input);
        figures.output = addSaturating(figures.output, run.output);
        figures.cacheWrite = addSaturating(figures.cacheWrite, run.cacheWrite);
        figures.cacheRead = addSaturating(figures.cacheRead, run.cacheRead);
        figures.tokens = addSaturating(figures.tokens, run.tokens);
        figures.cost += run.cost;
        figures.unpricedCost += run.unpricedCost;
        if (last != session) {
            last = session;
            ++figures.sessions;
        }
    }
};

// The counts of a run of records priced by one row: the record of their
// sums (costAt is linear in the counts) and their tokens.
struct Sums {
    UsageRecord r;
    qint64 tokens = 0;
    bool any = false;

    void add(const UsageRecord& x)
    {
        r.input = addSaturating(r.input, x.input);
        r.output = addSaturating(r.output, x.output);
        r.cacheWrite = addSaturating(r.cacheWrite, x.cacheWrite);
        r.cacheRead = addSaturating(r.cacheRead, x.cacheRead);
        r.cacheWrite1h = addSaturating(r.cacheWrite1h, x.cacheWrite1h);
        tokens = addSaturating(tokens, recordTokens(x));
        any = true;
    }
};

struct StackCell {
    qint64 tokens = 0;
    double cost = 0;
    double unpricedCost = 0;
};

// A model name's price row and its number among the names seen. Names read
// from one file share their text, so the previous record's name is usually
// the same string, which is checked before its characters are.
class Models {
public:
    explicit Models(const PriceTable& prices) : m_prices(prices) {}

    struct Entry {
        QString name;
        PriceMatch match;
        int stack = -1; // its stack when stacked by model
        int index = 0;  // its number among the names seen
    };

    Entry& of(const QString& model)
    {
        if (m_last >= 0) {
            Entry& e = m_entries[size_t(m_last)];
            if ((e.name.constData() == model.constData() && e.name.size() == model.size()) ||
                e.name == model)
                return e;
        }
        auto it = m_index.constFind(model);
        if (it == m_index.constEnd()) {
            it = m_index.insert(model, int(m_entries.size()));
            m_entries.push_back({model, priceMatch(model, m_prices), -1, int(m_entries.size())});
        }
        m_last = *it;
        return m_entries[size_t(m_last)];
    }
    const std::deque<Entry>& entries() const { return m_entries; }

private:
    const PriceTable& m_prices;
    QHash<QString, int> m_index;
    std::deque<Entry> m_entries; // stays in place as it grows
    int m_last = -1;
};

// The agents in their fixed order; any other one after them, by name.
const QStringList& knownAgents()
{
    static const QStringList known = {QStringLiteral("claude"),  QStringLiteral("codex"),
                                      QStringLiteral("gemini"),  QStringLiteral("opencode"),
                                      QStringLiteral("copilot"), QStringLiteral("qwen")};
    return known;
}

int agentRank(const QString& agent)
{
    const qsizetype i = knownAgents().indexOf(agent);
    return i < 0 ? int(knownAgents().size()) : int(i);
}

// The buckets of a period: their first days and where each begins, so that
// a record finds its bucket by a search over plain numbers (and usually by
// one comparison, the records of a session being in date order). Later
// buckets, for records after the period, are found through the calendar.
class Buckets {
public:
    Buckets(const UsagePeriod::Range& range, Bucket size, bool later)
        : m_size(size), m_later(later), m_to(range.to)
    {
        if (!range.isValid())
            return;
        for (QDate d = range.from; d <= range.to;
             d = UsagePeriod::nextBucket(size, UsagePeriod::bucketStart(size, d))) {
            m_days.append(d);
            m_bounds.push_back(startOf(d));
        }
        m_bounds.push_back(startOf(range.to.addDays(1)));
        // A zone whose day has no start (out of range) leaves no period.
        if (std::any_of(m_bounds.begin(), m_bounds.end(), [](double b) { return std::isnan(b); })) {
            m_days.clear();
            m_bounds.clear();
        }
    }

    qsizetype count() const { return m_days.size(); }
    qsizetype periodCount() const { return qsizetype(m_bounds.empty() ? 0 : m_bounds.size() - 1); }
    const QList<QDate>& days() const { return m_days; }
    Instant first() const { return m_bounds.empty() ? 0 : m_bounds.front(); }
    Instant end() const { return m_bounds.empty() ? 0 : m_bounds.back(); }

    // The bucket of an instant, or -1 when it lies outside (and after the
    // period without later buckets). New later buckets are appended in the
    // order found; laterOrder() tells their date order.
    qsizetype find(Instant t)
    {
        if (t >= m_lo && t < m_hi)
            return m_at;
        if (m_bounds.empty() || !(t >= m_bounds.front()))
            return -1;
        if (t < m_bounds.back()) {
            const auto hit = std::upper_bound(m_bounds.begin(), m_bounds.end(), t);
            m_at = qsizetype(hit - m_bounds.begin() - 1);
            m_lo = m_bounds[size_t(m_at)];
            m_hi = m_bounds[size_t(m_at) + 1];
            return m_at;
        }
        if (!m_later || !std::isfinite(t))
            return -1;
        const QDate day = UsageAggregation::localDate(t);
        if (!day.isValid())
            return -1;
        const QDate start = UsagePeriod::bucketStart(m_size, day);
        const Instant lo = std::max(startOf(start), m_bounds.back());
        const Instant hi = startOf(UsagePeriod::nextBucket(m_size, start));
        if (!(t >= lo && t < hi))
            return -1;
        // The rest of the week or month the period ends in is its last bucket.
        if (start == UsagePeriod::bucketStart(m_size, m_to)) {
            m_at = periodCount() - 1;
            m_lo = lo;
            m_hi = hi;
            return m_at;
        }
        auto it = m_laterIndex.constFind(start);
        if (it == m_laterIndex.constEnd()) {
            it = m_laterIndex.insert(start, m_days.size());
            // The first later bucket may begin inside the week or month of
            // the period's end: its first day is the day after the period.
            m_days.append(std::max(start, m_to.addDays(1)));
        }
        m_at = *it;
        m_lo = lo;
        m_hi = hi;
        return m_at;
    }

    // Where the bucket found last begins and ends.
    Instant foundStart() const { return m_lo; }
    Instant foundEnd() const { return m_hi; }

    // The order that puts the later buckets by date: old index -> new index.
    std::vector<qsizetype> laterOrder() const
    {
        std::vector<qsizetype> out(size_t(m_days.size()));
        for (qsizetype i = 0; i < periodCount(); ++i)
            out[size_t(i)] = i;
        qsizetype next = periodCount();
        for (auto it = m_laterIndex.cbegin(); it != m_laterIndex.cend(); ++it)
            out[size_t(*it)] = next++;
        return out;
    }

private:
    Bucket m_size;
    bool m_later;
    QDate m_to;
    QList<QDate> m_days;
    std::vector<Instant> m_bounds;
    QMap<QDate, qsizetype> m_laterIndex;
    // The bucket found last and where it begins and ends.
    qsizetype m_at = -1;
    Instant m_lo = std::numeric_limits<double>::quiet_NaN();
    Instant m_hi = std::numeric_limits<double>::quiet_NaN();
};

// Per-key lists of per-bucket values, made when a key first has a record.
template <class T> class Grid {
public:
    T& at(int key, qsizetype bucket)
    {
        if (size_t(key) >= m_keys.size())
            m_keys.resize(size_t(key) + 1);
        std::vector<T>& row = m_keys[size_t(key)];
        if (size_t(bucket) >= row.size())
            row.resize(std::max(size_t(bucket) + 1, m_width));
        return row[size_t(bucket)];
    }
    void setWidth(qsizetype n) { m_width = size_t(n); }
    size_t keys() const { return m_keys.size(); }
    const std::vector<T>& row(size_t key) const { return m_keys[key]; }
    std::vector<T>& row(size_t key) { return m_keys[key]; }

private:
    std::vector<std::vector<T>> m_keys;
    size_t m_width = 0;
};

template <class T> void reorder(std::vector<T>& v, const std::vector<qsizetype>& order)
{
    std::vector<T> out(v.size());
    for (size_t i = 0; i < v.size() && i < order.size(); ++i)
        out[size_t(order[i])] = std::move(v[i]);
    v = std::move(out);
}

} // namespace

QString groupKey(UsageGroup group)
{
    switch (group) {
    case UsageGroup::Time:
        return QStringLiteral("time");
    case UsageGroup::Project:
        return QStringLiteral("project");
    case UsageGroup::Model:
        return QStringLiteral("model");
    case UsageGroup::Agent:
        return QStringLiteral("agent");
    }
    return {};
}

std::optional<UsageGroup> parseGroup(const QString& key)
{
    for (UsageGroup g :
         {UsageGroup::Time, UsageGroup::Project, UsageGroup::Model, UsageGroup::Agent})
        if (key == groupKey(g))
            return g;
    return std::nullopt;
}

UsageReport usageReport(const QList<Project>& projects, const UsageSessions& sessions,
                        const PriceTable& prices, const UsageQuery& query)
{
    UsageReport out;
    out.range = query.range;
    out.bucket = query.bucket;
    out.group = query.group;

    Buckets buckets(query.range, query.bucket, query.later);
    const qsizetype width = buckets.count();
    std::vector<Cell> perBucket(static_cast<size_t>(width));
    Grid<StackCell> stacks;
    stacks.setWidth(width);
    Grid<Cell> groups;
    groups.setWidth(width);
    Cell total;

    Models models(prices);
    // Stacked by model, the named models have stacks 0..n-1 and the others n.
    const int otherStack = int(query.models.size());
    QStringList agents; // by first appearance; the stack and key of each
    QStringList projectKeys;
    qint64 sessionNumber = 0;

    auto agentIndex = [&](const QString& agent) {
        qsizetype i = agents.indexOf(agent);
        if (i < 0) {
            agents.append(agent);
            i = agents.size() - 1;
        }
        return int(i);
    };
    auto stackOf = [&](Models::Entry& e) {
        if (e.stack < 0) {
            const qsizetype named = query.models.indexOf(e.name);
            e.stack = named < 0 ? otherStack : int(named);
        }
        return e.stack;
    };

    // One pass over a project's sessions: each record in the period is priced
    // once. Records of one session that fall in one bucket with one model
    // follow each other; such a run is summed on its own and then added to
    // the project's totals and, in scope, to its bucket, stack and row.
    auto walk = [&](const QString& path, bool inScope, ProjectUsage* project) {
        const auto it = sessions.constFind(path);
        if (it == sessions.constEnd())
            return;
        int projectKey = -1;
        if (inScope && query.group == UsageGroup::Project) {
            projectKeys.append(path);
            projectKey = int(projectKeys.size()) - 1;
        }
        const QList<Session>& list = *it;
        int agent = -1;
        qint64 session = 0;
        qsizetype runBucket = -1;
        Models::Entry* runModel = nullptr;
        // The run's counts at the row's prices and at its long-context tier.
        Sums runSums[2];
        UsageFigures run;
        auto flush = [&] {
            if (!runModel)
                return;
            const PriceRow& row = *runModel->match.row;
            const Sums& normal = runSums[0];
            const Sums& tier = runSums[1];
            run.input = addSaturating(normal.r.input, tier.r.input);
            run.output = addSaturating(normal.r.output, tier.r.output);
            run.cacheWrite = addSaturating(normal.r.cacheWrite, tier.r.cacheWrite);
            run.cacheRead = addSaturating(normal.r.cacheRead, tier.r.cacheRead);
            run.tokens = addSaturating(normal.tokens, tier.tokens);
            run.cost = costAt(row.rates(), normal.r);
            if (tier.any)
                run.cost += costAt(row.longContext, tier.r);
            // Records without tokens cost nothing: the fallback row's cost is
            // all unpriced.
            run.unpricedCost = runModel->match.fallback ? run.cost : 0;
            if (project) {
                project->tokens = addSaturating(project->tokens, run.tokens);
                project->cost += run.cost;
                project->unpricedCost += run.unpricedCost;
            }
            if (inScope) {
                const qsizetype b = runBucket;
                if (size_t(b) >= perBucket.size())
                    perBucket.resize(size_t(b) + 1);
                perBucket[size_t(b)].add(run, session);
                total.add(run, session);
                StackCell& sc =
                    stacks.at(query.stack == UsageStack::Agent ? agent : stackOf(*runModel), b);
                sc.tokens = addSaturating(sc.tokens, run.tokens);
                sc.cost += run.cost;
                sc.unpricedCost += run.unpricedCost;
                switch (query.group) {
                case UsageGroup::Time:
                    break;
                case UsageGroup::Project:
                    groups.at(projectKey, b).add(run, session);
                    break;
                case UsageGroup::Model:
                    groups.at(runModel->index, b).add(run, session);
                    break;
                case UsageGroup::Agent:
                    groups.at(agent, b).add(run, session);
                    break;
                }
            }
            runModel = nullptr;
            run = UsageFigures{};
            runSums[0] = Sums{};
            runSums[1] = Sums{};
        };
        const Instant periodStart = buckets.first();
        for (qsizetype si = 0; si < list.size(); ++si) {
            const Session& s = list[si];
            // The next sessions' records are far from these in memory.
            if (si + 2 < list.size())
                __builtin_prefetch(&list[si + 2].records);
            if (si + 1 < list.size() && !list[si + 1].records.isEmpty()) {
                const QList<UsageRecord>& next = list[si + 1].records;
                __builtin_prefetch(next.constData() + (next.size() - 1));
                for (qsizetype k = 0; k < std::min<qsizetype>(next.size(), 8); k += 1)
                    __builtin_prefetch(next.constData() + k);
            }
            if (s.records.isEmpty())
                continue;
            // Records are in date order: a session wholly before the period
            // adds nothing.
            if (s.records.last().date < periodStart &&
                s.records.first().date <= s.records.last().date)
                continue;
            session = ++sessionNumber;
            agent = inScope ? agentIndex(s.agent) : -1;
            Instant lo = std::numeric_limits<double>::quiet_NaN();
            Instant hi = lo;
            qsizetype b = -1;
            const QChar* modelText = nullptr;
            qsizetype modelSize = -1;
            Models::Entry* m = nullptr;
            const UsageRecord* const records = s.records.constData();
            const qsizetype n = s.records.size();
            for (qsizetype ri = 0; ri < n; ++ri) {
                const UsageRecord& r = records[ri];
                // A session's records are read faster than the hardware
                // finds them on its own.
                __builtin_prefetch(records + std::min(ri + 12, n - 1));
                const Instant t = r.date;
                if (!(t >= lo && t < hi)) {
                    b = buckets.find(t);
                    if (b < 0)
                        continue;
                    lo = buckets.foundStart();
                    hi = buckets.foundEnd();
                }
                if (r.model.constData() != modelText || r.model.size() != modelSize) {
                    m = &models.of(r.model);
                    modelText = r.model.constData();
                    modelSize = r.model.size();
                }
                if (b != runBucket || m != runModel) {
                    flush();
                    runBucket = b;
                    runModel = m;
                }
                runSums[usesLongTier(*m->match.row, r) ? 1 : 0].add(r);
            }
            flush();
        }
    };

    bool scopeWalked = false;
    for (const Project& p : projects) {
        const bool inScope = !query.scope || (!scopeWalked && p.path == *query.scope);
        if (!inScope && !query.perProject)
            continue;
        ProjectUsage totals;
        walk(p.path, inScope, query.perProject ? &totals : nullptr);
        if (inScope && query.scope)
            scopeWalked = true;
        if (query.perProject && totals.tokens > 0) {
            totals.name = lastPathComponent(p.path);
            totals.path = p.path;
            out.perProject.append(totals);
        }
    }
    // The scope counts even when the list does not hold it.
    if (query.scope && !scopeWalked)
        walk(*query.scope, true, nullptr);

    // Later buckets in date order.
    const std::vector<qsizetype> order = buckets.laterOrder();
    const qsizetype count = buckets.count();
    perBucket.resize(size_t(count));
    reorder(perBucket, order);
    out.buckets.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        out.buckets[order[size_t(i)]] = buckets.days().at(i);
    out.periodBuckets = buckets.periodCount();
    for (size_t k = 0; k < stacks.keys(); ++k) {
        stacks.row(k).resize(size_t(count));
        reorder(stacks.row(k), order);
    }
    for (size_t k = 0; k < groups.keys(); ++k) {
        groups.row(k).resize(size_t(count));
        reorder(groups.row(k), order);
    }

    out.perBucket.reserve(count);
    for (const Cell& c : perBucket)
        out.perBucket.append(c.figures);
    out.total = total.figures;

    // Stacks with tokens, in their order.
    QList<QPair<QString, size_t>> named; // (key, grid row)
    if (query.stack == UsageStack::Agent) {
        for (qsizetype a = 0; a < agents.size(); ++a)
            named.append({agents[a], size_t(a)});
        std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
            const int ra = agentRank(a.first);
            const int rb = agentRank(b.first);
            return ra != rb ? ra < rb
                            : (ra == int(knownAgents().size()) && a.first < b.first);
        });
    } else {
        for (qsizetype m = 0; m <= query.models.size(); ++m)
            named.append({m < query.models.size() ? query.models[m] : QString(), size_t(m)});
    }
    for (const auto& [key, k] : named) {
        if (k >= stacks.keys())
            continue;
        const std::vector<StackCell>& cells = stacks.row(k);
        if (std::none_of(cells.begin(), cells.end(),
                         [](const StackCell& c) { return c.tokens > 0; }))
            continue;
        UsageReport::Stack s;
        s.key = key;
        s.other = query.stack == UsageStack::Model && int(k) == otherStack;
        s.tokens.reserve(count);
        s.cost.reserve(count);
        s.unpricedCost.reserve(count);
        for (const StackCell& c : cells) {
            s.tokens.append(c.tokens);
            s.cost.append(c.cost);
            s.unpricedCost.append(c.unpricedCost);
        }
        out.stacks.append(std::move(s));
    }

    // The table's rows.
    if (query.group == UsageGroup::Time) {
        out.rows.reserve(count);
        for (qsizetype b = 0; b < count; ++b)
            out.rows.append({b, QString(), out.perBucket[b]});
    } else {
        auto keyOf = [&](size_t k) -> QString {
            switch (query.group) {
            case UsageGroup::Project:
                return projectKeys.value(qsizetype(k));
            case UsageGroup::Model:
                return models.entries()[k].name;
            case UsageGroup::Agent:
                return agents.value(qsizetype(k));
            case UsageGroup::Time:
                break;
            }
            return {};
        };
        for (size_t k = 0; k < groups.keys(); ++k) {
            const std::vector<Cell>& cells = groups.row(k);
            for (size_t b = 0; b < cells.size(); ++b)
                if (cells[b].last >= 0)
                    out.rows.append({qsizetype(b), keyOf(k), cells[b].figures});
        }
        // A cost that is not a number sorts last.
        auto costKey = [](double c) {
            return std::isnan(c) ? -std::numeric_limits<double>::infinity() : c;
        };
        std::sort(out.rows.begin(), out.rows.end(),
                  [&](const UsageReport::Row& a, const UsageReport::Row& b) {
                      if (a.bucket != b.bucket)
                          return a.bucket < b.bucket;
                      const double ca = costKey(a.figures.cost);
                      const double cb = costKey(b.figures.cost);
                      if (ca != cb)
                          return ca > cb;
                      return a.key < b.key;
                  });
    }

    if (query.perProject) {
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

QDate earliestDay(const UsageSessions& sessions)
{
    Instant first = std::numeric_limits<double>::infinity();
    for (const QList<Session>& list : sessions)
        for (const Session& s : list)
            for (const UsageRecord& r : s.records) {
                if (!std::isfinite(r.date))
                    continue;
                first = std::min(first, r.date); // in date order: the first is the earliest
                break;
            }
    return std::isfinite(first) ? UsageAggregation::localDate(first) : QDate();
}

QStringList leadingModels(const UsageSessions& sessions, qsizetype count)
{
    QHash<QString, qint64> tokens;
    for (const QList<Session>& list : sessions) {
        for (const Session& s : list) {
            const QString* last = nullptr;
            qint64* slot = nullptr;
            for (const UsageRecord& r : s.records) {
                if (!last || !(last->constData() == r.model.constData() || *last == r.model)) {
                    last = &r.model;
                    slot = &tokens[r.model];
                }
                *slot = addSaturating(*slot, recordTokens(r));
            }
        }
    }
    QList<QPair<qint64, QString>> ranked;
    for (auto it = tokens.cbegin(); it != tokens.cend(); ++it)
        if (it.value() > 0)
            ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList out;
    for (qsizetype i = 0; i < ranked.size() && i < count; ++i)
        out.append(ranked[i].second);
    return out;
}
