/*
 * Joins the sessions a reload has just read with those published before, so that a session can
 * outlive its file. merge() separates live sessions, which win outright, from archived ones, which
 * are gathered by project, agent and id and added once the live lists stand. filesOf() gives it
 * the paths that tell a vanished file from one still listed. No state is kept between calls: the
 * caller passes the previous result in and gets a new one back.
 */
#include "catalogue/History.h"

#include "catalogue/PriceStore.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

#include <algorithm>

namespace History {

QSet<QString> filesOf(const CatalogueCache& cache)
{
    QSet<QString> out;
    auto add = [&](const auto& map) {
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(it.key());
    };
    add(cache.transcripts);
    add(cache.codex);
    add(cache.gemini);
    add(cache.opencode);
    add(cache.opencodeJson);
    add(cache.copilot);
    add(cache.qwen);
    add(cache.qwenLegacy);
    return out;
}

int claudeCleanupDays()
{
    const QString config = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    const QString file =
        (config.isEmpty() ? QDir::homePath() + QStringLiteral("/.claude") : config) +
        QStringLiteral("/settings.json");
    const std::optional<QByteArray> bytes = PriceStore::readFile(file);
    if (!bytes)
        return 30;
    const QJsonValue v =
        QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("cleanupPeriodDays"));
    // The default of -1 falls to the range check, and isDouble() turns away texts and booleans. 45
    // gives 45 and 0 stays 0, while 4.5, -3 and 2000000 all give 30.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != std::floor(d) || d < 0 || d > 1e6)
        return 30;
    return int(d);
}

int archivedCount(const SessionMap& sessions)
{
    int n = 0;
    for (const QList<Session>& list : sessions)
        for (const Session& s : list)
            n += s.archived ? 1 : 0;
    return n;
}

Merged merge(const SessionMap& previous, const Catalogue& loaded, Instant now, bool keep,
             const QSet<SessionKey>& forgotten)
{
    Merged out;
    out.projects = loaded.projects;
    out.forgotten = forgotten;

    // What the files give now.
    QSet<QPair<QString, QString>> live; // (agent, id)
    QList<QPair<QString, Session>> orphans;
    for (auto it = loaded.sessions.cbegin(); it != loaded.sessions.cend(); ++it) {
        QList<Session>& list = out.sessions[it.key()];
        for (const Session& s : *it) {
            // Sessions that the load itself archived have to wait: whether one is used depends on
            // the complete set of live ids, which this loop is still filling.
            if (s.archived) {
                orphans.append({it.key(), s});
                continue;
            }
            live.insert({s.agent, s.id});
            list.append(s);
        }
    }
    // A session read again under any project is no longer forgotten. This comes before the early
    // return, so it holds without `keep` too.
    for (auto it = out.forgotten.begin(); it != out.forgotten.end();)
        it = live.contains({it->agent, it->id}) ? out.forgotten.erase(it) : std::next(it);
    if (!keep)
        return out;

    const QSet<QString> files = filesOf(loaded.cache);
    // The archived sessions, by project, agent and id.
    QHash<SessionKey, QList<Session>> archived;
    QList<SessionKey> order;
    // Files a session under its key unless it is live or forgotten, and drops a second one with
    // the same file. Sessions that share a key but have different files are all kept. `order`
    // remembers when each key first came, since a QHash has no order of its own.
    auto add = [&](const QString& project, Session s) {
        const SessionKey key{project, s.agent, s.id};
        if (live.contains({s.agent, s.id}) || out.forgotten.contains(key))
            return;
        auto it = archived.find(key);
        if (it == archived.end()) {
            order.append(key);
            it = archived.insert(key, {});
        }
        for (const Session& other : *it)
            if (other.file == s.file)
                return;
        it->append(std::move(s));
    };
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        for (const Session& s : *it) {
            if (s.archived) {
                add(it.key(), s);
            } else if (!files.contains(s.file)) {
                // A session whose file is still listed, but which the load no longer gives, does
                // not get here: it drops out without being archived.
                Session gone = s;
                gone.archived = now;
                add(it.key(), std::move(gone));
            }
        }
    }
    for (auto& [project, s] : orphans) {
        const SessionKey key{project, s.agent, s.id};
        if (live.contains({s.agent, s.id}) || out.forgotten.contains(key))
            continue;
        auto it = archived.find(key);
        if (it == archived.end()) {
            add(project, std::move(s));
            continue;
        }
        // Kept before: it stays unless the sub-agents now give more, and
        // it keeps the time it was first found missing.
        for (Session& kept : *it) {
            // With 12 records kept and 15 read now, the new session replaces the kept one and
            // takes over its time; with 12 against 12 the kept one stays. The break is needed
            // because `s` has been moved from.
            if (kept.file == s.file && kept.records.size() < s.records.size()) {
                s.archived = kept.archived;
                kept = std::move(s);
                break;
            }
        }
    }

    QSet<QString> listed;
    for (const Project& p : out.projects)
        listed.insert(p.path);
    bool grew = false;
    QSet<QString> touched;
    for (const SessionKey& key : order) {
        for (Session& s : archived[key]) {
            if (!listed.contains(key.project)) {
                listed.insert(key.project);
                out.projects.append(Project{key.project, std::nullopt, false});
                grew = true;
            }
            out.sessions[key.project].append(std::move(s));
            touched.insert(key.project);
        }
    }
    if (grew)
        sortProjects(out.projects);
    // Only lists that gained an archived session are sorted again; at equal start times the live
    // sessions stay ahead.
    for (const QString& path : touched) {
        QList<Session>& list = out.sessions[path];
        std::stable_sort(list.begin(), list.end(),
                         [](const Session& a, const Session& b) { return a.start > b.start; });
    }
    return out;
}

} // namespace History
