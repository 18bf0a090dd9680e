/*
 * Reduces the usage report to a daily series over a window that ends today, and offers the date,
 * label and axis helpers that go with it. The series functions all go through compute(), choosing
 * with two flags which parts are filled. records() does not use the report: it filters a project's
 * sessions by cutoff() alone. A time without a calendar day travels as an invalid QDate or as NaN,
 * which the callers rely on instead of a separate error.
 */
#include "usage/UsageAggregation.h"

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
    // Must be asked before a conversion to qint64, which is undefined for a double out of range.
    // The limit of 9.0e15 seconds is 9.0e18 milliseconds, just below the largest qint64 (about
    // 9.22e18).
    return std::isfinite(t) && std::abs(t) < kMaxSeconds;
}

// NaN for an invalid date. It compares false with every number, so a cutoff without a day lets no
// record through in records().
Instant startOf(const QDate& d)
{
    const QDateTime start = d.startOfDay();
    return start.isValid() ? double(start.toMSecsSinceEpoch()) / 1000.0
                           : std::numeric_limits<double>::quiet_NaN();
}

// One pass of the usage report over the 30-day window by day, with the
// days after it that have records, turned into the daily series.
UsageAggregation::Series compute(const QList<Project>& projects, const UsageSessions& sessions,
                                 const PriceTable& prices, const std::optional<QString>& scope,
                                 Instant now, bool wantDays, bool wantProjects)
{
    const QDate today = UsageAggregation::localDate(now);
    // Bucket and stack are not set here, so the defaults of UsageQuery decide them; the code below
    // takes the buckets as days and the stack keys as agents.
    UsageQuery query;
    // Both ends count, so going back 29 days gives 30: with today 30 June, the range starts on 1
    // June.
    query.range = {today.addDays(-(kWindowDays - 1)), today};
    query.scope = scope;
    query.later = true;
    query.perProject = wantProjects;
    const UsageReport report = usageReport(projects, sessions, prices, query);
    UsageAggregation::Series out;
    out.perProject = report.perProject;
    if (!wantDays)
        return out;
    // Worked out once for the totals and the agents. Index i means the same bucket in buckets,
    // perBucket and the lists of each stack.
    QList<Instant> starts;
    starts.reserve(report.buckets.size());
    for (const QDate& d : report.buckets)
        starts.append(startOf(d));
    out.days.reserve(starts.size());
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const UsageFigures& f = report.perBucket[i];
        out.days.append({starts[i], f.tokens, f.cost, f.unpricedCost});
    }
    for (const UsageReport::Stack& s : report.stacks) {
        UsageAggregation::AgentDays a{s.key, {}};
        a.days.reserve(starts.size());
        for (qsizetype i = 0; i < starts.size(); ++i)
            a.days.append({starts[i], s.tokens[i], s.cost[i], s.unpricedCost[i]});
        out.agents.append(std::move(a));
    }
    return out;
}

// The folders of a path above its last component, nearest first.
QStringList parentsOf(const QString& path)
{
    // "/a/src/app" gives "src", "a"; "/app" gives an empty list.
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
    // Rounds down rather than towards zero, which matters before 1970: -0.0005 seconds becomes
    // millisecond -1, still on the earlier side of the epoch, not 0.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(t * 1000.0))).date();
}

Instant cutoff(Instant now)
{
    // Counts calendar days, not spans of 24 hours, so a clock change within the window does not
    // move the cutoff off midnight.
    return startOf(localDate(now).addDays(-(kWindowDays - 1)));
}

QList<UsageRecord> records(const UsageSessions& sessions, const QString& path, Instant now)
{
    // There is no upper bound, so records dated after `now` are kept. A path without sessions
    // gives an empty list.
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
    // Entries are grouped by index, so each label can be written back to its own place in the
    // list.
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
            // The parents are stored nearest first, so they are turned round to read as a path. An
            // entry with no parent folder shows "/".
            QStringList shown = parents[member].mid(0, depth);
            std::reverse(shown.begin(), shown.end());
            return shown.isEmpty() ? QStringLiteral("/") : shown.join(QLatin1Char('/'));
        };
        // For "/a/src/app" and "/b/src/app", depth 1 gives "src" twice, so depth 2 is used: "app
        // (a/src)" and "app (b/src)". The deepest level is taken without a test, so entries with
        // the same path end with equal labels.
        qsizetype depth = 1;
        for (; depth < deepest; ++depth) {
            QSet<QString> seen;
            for (qsizetype m = 0; m < group.size(); ++m)
                seen.insert(suffix(m, depth));
            if (seen.size() == group.size())
                break;
        }
        // Both values go in with one arg() call, so a "%2" inside a project name is not taken for
        // a place marker.
        for (qsizetype m = 0; m < group.size(); ++m)
            out[group[m]] = QStringLiteral("%1 (%2)").arg(it.key(), suffix(m, depth));
    }
    return out;
}

// Entries on 1, 2 and 5 March get slots 0, 1 and 4. With a maxGap of 31, an entry 100 days after
// the one before it moves on by 32.
QList<int> calendarSlots(const QList<DayUsage>& days, int maxGap)
{
    QList<int> out;
    out.reserve(days.size());
    QDate previous;
    int slot = -1;
    for (const DayUsage& d : days) {
        const QDate date = localDate(d.day);
        qint64 step = 1;
        // The lower bound of 1 keeps the slots rising even for a repeated or earlier date. An
        // entry without a valid date also moves one slot on, and the next step is then counted
        // from the last valid date. maxGap must not be negative, or the bounds would cross.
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
    // Asks the calendar for the next day's start instead of adding 24 hours, since a day with a
    // clock change is shorter or longer.
    return startOf(today.addDays(1));
}

} // namespace UsageAggregation
