/*
 * Brings the plan limits of two agents into one form, LimitWindow. currentCodex() merges the
 * readings of many rollouts into the latest per window, while readOfficial() loads a single JSON
 * file and leaves its checking to decodeOfficial(). Both finish with sort(). The kind strings made
 * here are more than labels: rank() orders by them, and LimitAlerts compares them to recognise a
 * window.
 */
#include "limits/LimitWindows.h"

#include "catalogue/PriceStore.h"
#include "transcripts/CodexRollout.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace LimitWindows {

QString kindOfMinutes(qint64 minutes)
{
    return CodexRollout::windowKind(minutes);
}

QString kindOfKey(const QString& key)
{
    if (key == QLatin1String("five_hour"))
        return QStringLiteral("5-hour");
    if (key == QLatin1String("seven_day"))
        return QStringLiteral("weekly");
    QString k = key;
    return k.replace(u'_', u' ');
}

namespace {

// Compares the exact text that kindOfKey() returns, so a new wording there must be repeated here,
// or those windows drop to the last group.
int rank(const LimitWindow& w)
{
    if (w.kind == QLatin1String("5-hour"))
        return 0;
    if (w.kind == QLatin1String("weekly"))
        return 1;
    return 2;
}

} // namespace

void sort(QList<LimitWindow>& windows)
{
    std::stable_sort(windows.begin(), windows.end(),
                     [](const LimitWindow& a, const LimitWindow& b) {
                         const int ra = rank(a), rb = rank(b);
                         if (ra != rb)
                             return ra < rb;
                         // Lengths count only in the last group. Two windows called "5-hour" may
                         // differ in minutes and are still ordered by limit id.
                         if (ra == 2 && a.minutes != b.minutes)
                             return a.minutes < b.minutes;
                         return a.limitId < b.limitId;
                     });
}

CodexCurrent currentCodex(const QHash<QString, CatalogueCache::Rollout>& rollouts)
{
    QStringList paths = rollouts.keys();
    // A hash gives its keys in no fixed order. Sorting them makes ties fall the same way on each
    // run, to the later path.
    std::sort(paths.begin(), paths.end());
    CodexCurrent out;
    std::optional<CodexRollout::RateText> plan, credits;
    // Plan and credits are tracked separately, so they may come from different rollouts. The >=
    // lets the later path win a tie.
    auto newer = [](std::optional<CodexRollout::RateText>& kept,
                    const std::optional<CodexRollout::RateText>& t) {
        if (t && (!kept || t->readAt >= kept->readAt))
            kept = t;
    };
    for (const QString& path : paths) {
        // value() returns a copy. Binding the reference to its member keeps that whole temporary
        // alive until the end of the loop pass.
        const std::optional<CodexRollout::Rollout>& r = rollouts.value(path).rollout;
        if (!r)
            continue;
        for (const CodexRollout::RateWindow& w : r->rateWindows) {
            auto same =
                std::find_if(out.windows.begin(), out.windows.end(), [&](const LimitWindow& o) {
                    return o.limitId == w.limitId && o.kind == w.kind;
                });
            // Only a strictly older reading is skipped. If a first file read a window at 500 and
            // the next one also at 500, the second replaces it; at 400 the first would stay.
            if (same != out.windows.end() && w.readAt < same->readAt)
                continue;
            LimitWindow lw{QStringLiteral("codex"),
                           w.limitId,
                           w.kind,
                           w.minutes,
                           w.usedPercent,
                           w.resetsAt,
                           w.readAt,
                           path,
                           r->cwd};
            if (same == out.windows.end())
                out.windows.append(std::move(lw));
            else
                *same = std::move(lw);
        }
        newer(plan, r->plan);
        newer(credits, r->credits);
    }
    sort(out.windows);
    if (plan)
        out.plan = plan->text;
    if (credits)
        out.credits = credits->text;
    return out;
}

QString stateDir()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg)
                             ? xdg
                             : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Cobaltrow");
}

QString officialFile()
{
    return stateDir() + QStringLiteral("/claude-limits.json");
}

std::optional<Official> decodeOfficial(const QByteArray& json, const QString& path)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject top = doc.object();
    const QJsonValue readAt = top.value(QLatin1String("readAt"));
    const QJsonValue limits = top.value(QLatin1String("rate_limits"));
    // The read time is required because it is copied into each window. A missing sessionId merely
    // leaves an empty string.
    if (!readAt.isDouble() || !limits.isObject())
        return std::nullopt;
    Official out;
    out.readAt = readAt.toDouble();
    out.sessionId = top.value(QLatin1String("sessionId")).toString();
    const QJsonObject windows = limits.toObject();
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        const QJsonObject w = it.value().toObject();
        const QJsonValue used = w.value(QLatin1String("used_percentage"));
        const QJsonValue resets = w.value(QLatin1String("resets_at"));
        // One malformed member is passed over without losing the others. If none is usable the
        // result is still an Official, with an empty list, not nullopt.
        if (!it.value().isObject() || !used.isDouble() || !resets.isDouble())
            continue;
        // The minutes stay 0, as the file's members are not asked for a length. LimitAlerts then
        // allows the full 1800 seconds between reset times.
        LimitWindow lw;
        lw.agent = QStringLiteral("claude");
        lw.limitId = it.key();
        lw.kind = kindOfKey(it.key());
        lw.usedPercent = used.toDouble();
        // Fractions are cut down to whole seconds, so 1000.9 becomes 1000, the unit in which reset
        // times are compared.
        lw.resetsAt = qint64(std::floor(resets.toDouble()));
        lw.readAt = out.readAt;
        lw.file = path;
        out.windows.append(lw);
    }
    sort(out.windows);
    return out;
}

std::optional<Official> readOfficial(const QString& path)
{
    const std::optional<QByteArray> bytes = PriceStore::readFile(path);
    if (!bytes)
        return std::nullopt;
    return decodeOfficial(*bytes, path);
}

} // namespace LimitWindows
