/*
 * Keeps the user's usage choices and the figures worked out from them, for one project or for all.
 * Changes in the store, a new clock and a new day go through refresh(), which reads the models and
 * the earliest day again before compute(). A changed choice goes through choose(), which saves it,
 * announces it and computes; a changed scope computes without the per-project list. compute()
 * replaces the report and the lists taken from it, then signals, and the totals are summed from
 * those lists on request.
 */
#include "usage/UsageModel.h"

#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The longest wait for midnight: a timer counts time the machine was awake,
// so a long wait could end well after midnight when the machine slept.
constexpr qint64 kLongestWaitMs = 3600 * 1000;
// A little after midnight, so that the new day has surely begun.
constexpr qint64 kPastMidnightMs = 500;

QString usageFile()
{
    return PriceStore::dir() + QStringLiteral("/usage.json");
}

QString stackKey(UsageStack stack)
{
    return stack == UsageStack::Model ? QStringLiteral("model") : QStringLiteral("agent");
}

} // namespace

QByteArray UsageChoices::encode(const UsageChoices& c)
{
    QJsonObject o{{QStringLiteral("period"), UsagePeriod::kindKey(c.period)},
                  {QStringLiteral("stack"), stackKey(c.stack)},
                  {QStringLiteral("table"), groupKey(c.table)}};
    // The custom range is written even when another period is chosen, so it is still there when
    // the user comes back to it. A bucket is written only if one was picked; without it the
    // default for the range applies.
    if (c.custom.isValid()) {
        o.insert(QStringLiteral("from"), c.custom.from.toString(Qt::ISODate));
        o.insert(QStringLiteral("to"), c.custom.to.toString(Qt::ISODate));
    }
    if (c.bucket)
        o.insert(QStringLiteral("bucket"), UsagePeriod::bucketKey(*c.bucket));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

UsageChoices UsageChoices::decode(const QByteArray& json)
{
    // Starts from the defaults and replaces only what can be read. Broken JSON gives an empty
    // object, in which every key reads as empty text.
    UsageChoices c;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const auto text = [&](const char* key) { return o.value(QLatin1String(key)).toString(); };
    if (const auto k = UsagePeriod::parseKind(text("period")))
        c.period = *k;
    const UsagePeriod::Range custom{QDate::fromString(text("from"), Qt::ISODate),
                                    QDate::fromString(text("to"), Qt::ISODate)};
    // A custom period cannot stand without its dates, so if either is missing or unreadable the
    // period falls back to the last 30 days.
    if (custom.isValid())
        c.custom = custom;
    else if (c.period == UsagePeriod::Kind::Custom)
        c.period = UsagePeriod::Kind::Last30Days;
    c.bucket = UsagePeriod::parseBucket(text("bucket"));
    if (text("stack") == QLatin1String("model"))
        c.stack = UsageStack::Model;
    if (const auto g = parseGroup(text("table")))
        c.table = *g;
    return c;
}

UsageChoices UsageChoices::load()
{
    // Without a readable file, as before the first save, the defaults are used.
    const std::optional<QByteArray> bytes = PriceStore::readFile(usageFile());
    return bytes ? decode(*bytes) : UsageChoices{};
}

bool UsageChoices::save() const
{
    return PriceStore::writeFileAtomically(usageFile(), encode(*this));
}

// `store` must not be null, as it is used at once. The clock has to be set before refresh(), which
// reads it for today's date and for the midnight timer.
UsageModel::UsageModel(Store* store, const QString& projectPath, QObject* parent)
    : QObject(parent), m_store(store), m_projectPath(projectPath), m_choices(UsageChoices::load()),
      m_clock(&UsageAggregation::now)
{
    // Fires once per start, because armMidnight() works out a new wait each time.
    m_midnight.setSingleShot(true);
    m_midnight.setTimerType(Qt::PreciseTimer);
    connect(&m_midnight, &QTimer::timeout, this, &UsageModel::midnightPassed);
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
    // The per-project list is carried over as it is, and perProjectChanged is not sent.
    compute(false);
}

void UsageModel::setProjectPath(const QString& path)
{
    if (m_projectPath == path)
        return;
    m_projectPath = path;
    // With all projects in scope the path is only stored; it takes effect once the scope is a
    // single project again.
    if (!m_scopeAll)
        compute(false);
}

void UsageModel::choose(const UsageChoices& choices)
{
    // Equal choices end here, so picking the same value again writes no file and sends no signal.
    if (m_choices == choices)
        return;
    m_choices = choices;
    m_choices.save();
    // Sent when the new choices are stored but the figures are still the old ones; compute()
    // announces the new figures.
    Q_EMIT choicesChanged();
    compute(true);
}

void UsageModel::setPeriod(UsagePeriod::Kind period)
{
    UsageChoices c = m_choices;
    // A bucket picked for one period may not suit another, so a real change goes back to the
    // default. Choosing the same period again keeps it.
    if (c.period != period)
        c.bucket.reset();
    c.period = period;
    // range() still reads m_choices, which has the old period, so a first custom range starts as
    // the dates shown until now.
    if (period == UsagePeriod::Kind::Custom && !c.custom.isValid())
        c.custom = range();
    choose(c);
}

void UsageModel::setCustomRange(const UsagePeriod::Range& range)
{
    UsageChoices c = m_choices;
    // Brought into the form rangeOf() gives before it is compared and stored, so that the same
    // dates given again do not count as a change and keep the bucket.
    const UsagePeriod::Range sorted =
        UsagePeriod::rangeOf(UsagePeriod::Kind::Custom, m_today, {}, range);
    if (c.period != UsagePeriod::Kind::Custom || c.custom != sorted)
        c.bucket.reset();
    c.period = UsagePeriod::Kind::Custom;
    c.custom = sorted;
    choose(c);
}

void UsageModel::setBucket(UsagePeriod::Bucket bucket)
{
    UsageChoices c = m_choices;
    // Holds even where it equals the default, until the period or the custom range changes.
    c.bucket = bucket;
    choose(c);
}

void UsageModel::setStack(UsageStack stack)
{
    UsageChoices c = m_choices;
    c.stack = stack;
    choose(c);
}

void UsageModel::setTableGroup(UsageGroup group)
{
    UsageChoices c = m_choices;
    c.table = group;
    choose(c);
}

UsagePeriod::Range UsageModel::range() const
{
    return UsagePeriod::rangeOf(m_choices.period, UsageAggregation::localDate(m_clock()),
                                m_earliest, m_choices.custom);
}

UsagePeriod::Bucket UsageModel::bucket() const
{
    return m_choices.bucket.value_or(UsagePeriod::defaultBucket(range()));
}

void UsageModel::setClock(Clock clock)
{
    // An empty clock brings back the real time. The refresh moves the figures and the midnight
    // timer to the new clock.
    m_clock = clock ? std::move(clock) : Clock(&UsageAggregation::now);
    refresh();
}

qint64 UsageModel::totalTokens() const
{
    qint64 sum = 0;
    // On overflow the sum stops at the end of the qint64 range it was heading for, and later days
    // are not added.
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
    // The list can hold entries for days without usage, so its size does not tell; a token count
    // other than 0 does.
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
    // Both are set before compute(), since query() passes on the models and range() reads the
    // earliest day.
    m_models = leadingModels(m_store->sessions());
    m_earliest = earliestDay(m_store->sessions());
    compute(true);
    armMidnight();
}

UsageQuery UsageModel::query(bool perProject) const
{
    UsageQuery q;
    q.range = range();
    q.bucket = bucket();
    q.group = m_choices.table;
    q.stack = m_choices.stack;
    q.scope = scope();
    // Records dated after the range are asked for only when the range reaches today; a range that
    // ended earlier stays closed.
    q.later = q.range.to >= UsageAggregation::localDate(m_clock());
    q.models = m_models;
    q.perProject = perProject;
    return q;
}

void UsageModel::compute(bool perProject)
{
    const Instant now = m_clock();
    // Kept as the day the figures belong to; midnightPassed() compares the clock with it.
    m_today = UsageAggregation::localDate(now);
    UsageReport report =
        usageReport(m_store->projects(), m_store->sessions(), m_store->prices(), query(perProject));
    // Moves the list out of the old report before that report is replaced, so a change of scope
    // does not lose it.
    if (!perProject)
        report.perProject = std::move(m_report.perProject);
    m_report = std::move(report);
    m_days.clear();
    m_agents.clear();
    QList<Instant> starts;
    for (const QDate& d : m_report.buckets) {
        const QDateTime start = d.startOfDay();
        starts.append(start.isValid() ? double(start.toMSecsSinceEpoch()) / 1000.0 : 0.0);
    }
    // One entry for each bucket of the chosen size; its `day` is the start of the bucket.
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const UsageFigures& f = m_report.perBucket[i];
        m_days.append({starts[i], f.tokens, f.cost, f.unpricedCost});
    }
    // Stacked by model, the keys are not agents, so m_agents stays empty.
    if (m_choices.stack == UsageStack::Agent) {
        for (const UsageReport::Stack& s : m_report.stacks) {
            UsageAggregation::AgentDays a{s.key, {}};
            for (qsizetype i = 0; i < starts.size(); ++i)
                a.days.append({starts[i], s.tokens[i], s.cost[i], s.unpricedCost[i]});
            m_agents.append(std::move(a));
        }
    }
    Q_EMIT daysChanged();
    if (perProject) {
        m_perProject = m_report.perProject;
        Q_EMIT perProjectChanged();
    }
}

void UsageModel::armMidnight()
{
    const Instant now = m_clock();
    const Instant next = UsageAggregation::nextMidnight(now);
    // Also the wait when the next midnight is not known. At 22:00 the two hours left are cut to
    // one; at 23:59:59 the wait is 1000 + 500 milliseconds. The time left is rounded up so as not
    // to end early.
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
        // The timer has run out, so it must be started again. After a start at 22:00 this happens
        // at 23:00, and the next wait leads past midnight.
        armMidnight();
        return;
    }
    // Sets m_today to the new day through compute() and arms the timer for the next midnight.
    refresh();
}
