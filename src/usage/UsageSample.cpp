/*
 * Fills a sample history from one seeded generator, session by session, until the requested number
 * of records is made. The draws share a single sequence, so adding, removing or reordering one
 * changes all later values for the same seed.
 */
#include "usage/UsageSample.h"

#include "catalogue/PriceStore.h"

#include <QRandomGenerator>

UsageSample makeUsageSample(qsizetype records, int projects, Instant now, quint32 seed, int days)
{
    static const QStringList models = {
        QStringLiteral("claude-sonnet-4-20250514"), QStringLiteral("claude-opus-4-1-20250805"),
        QStringLiteral("claude-3-5-haiku-20241022"), QStringLiteral("claude-sonnet-4-5-20250929"),
        QStringLiteral("<synthetic>")};
    constexpr qsizetype perSession = 60;
    const double span = std::max(days, 1) * 86400.0;

    QRandomGenerator rng(seed);
    UsageSample out;
    out.prices = PriceStore::defaults();
    out.now = now;
    // At least one project must exist, because each session draws an index into the list.
    projects = std::max(projects, 1);
    for (int p = 0; p < projects; ++p)
        out.projects.append(
            {QStringLiteral("/work/sample/project-%1").arg(p), std::nullopt, false});

    qsizetype made = 0;
    for (qsizetype n = 0; made < records; ++n) {
        Session s;
        s.id = QStringLiteral("session-%1").arg(n);
        s.agent = QStringLiteral("claude");
        Instant t = now - rng.bounded(span);
        s.start = t;
        const QString& model = models[rng.bounded(int(models.size()))];
        // The last session takes the remainder: 130 records give sessions of 60, 60 and 10.
        const qsizetype count = std::min(perSession, records - made);
        s.records.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            // Times never run backwards within a session; each step is under 40 s.
            t += rng.bounded(40.0);
            s.records.append({t, model, rng.bounded(5000), rng.bounded(2000), rng.bounded(20000),
                              rng.bounded(200000)});
            // Every other session writes its cache with the one-hour lifetime.
            if (n % 2)
                s.records.last().cacheWrite1h = s.records.last().cacheWrite;
        }
        s.end = t;
        made += count;
        // Sessions are appended in creation order, not by start time, and a project never drawn
        // has no key.
        out.sessions[out.projects[rng.bounded(projects)].path].append(s);
    }
    return out;
}
