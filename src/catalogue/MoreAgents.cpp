/*
 * Gathers OpenCode, Copilot and Qwen Code sessions into one list, pairing them with a project
 * folder. A listing pass takes file identities and looks them up in the last reload's cache; files
 * that differ become jobs, which run in parallel and put their results back into the listed
 * records. The JSON sessions of OpenCode wait for a second run, since the databases decide which
 * of them are needed. After that a single thread fills the new cache and the totals, settles
 * duplicate ids and joins the sessions, so the order of the listing decides several ties.
 */
#include "catalogue/MoreAgents.h"

#include "catalogue/Project.h"
#include "transcripts/Listing.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// A file of this reload: read again, or taken from the last one.
template <class Result, class Cached> struct File {
    QString path;
    FileIdentity identity;
    // Points into the previous cache, not to a copy, so that cache must stay unchanged while these
    // records are in use. Null means that the file needs a job.
    const Cached* cached = nullptr;
    std::optional<Result> parsed;
};

struct CopilotFile : File<CopilotEvents::Events, CatalogueCache::Events> {
    // Gives a reference into the previous cache or into this record, so later steps need not know
    // which it was. An empty result, cached or fresh, means that the file yields no session.
    const std::optional<CopilotEvents::Events>& result() const
    {
        return cached ? cached->events : parsed;
    }
};

// A Qwen Code log. Its telemetry file counts as part of it: a change in either one makes the
// cached entry unusable.
struct QwenFile : File<QwenChat::Chat, CatalogueCache::QwenLog> {
    std::optional<FileIdentity> telemetry;
    qsizetype folder = 0; // index into the projects/ folders
    bool live = true;     // in chats/ rather than chats/archive/
    QString subagentOf;   // for a sub-agent log: the session id of its folder
    const std::optional<QwenChat::Chat>& result() const { return cached ? cached->chat : parsed; }
};

// An OpenCode database with its write-ahead log. Recent commits may be in the log alone, so both
// identities must match before the cached entry is used. `read` is filled only when `cached` is
// null.
struct Database {
    QString path;
    FileIdentity identity;
    std::optional<FileIdentity> wal;
    const CatalogueCache::OpenCodeDb* cached = nullptr;
    std::optional<OpenCodeStore::Database> read;
};

// An OpenCode session kept as a JSON file. `wanted` can be set only once the databases' ids are
// known, so it stays false through the listing.
struct JsonSession : File<OpenCodeStore::Stored, CatalogueCache::OpenCodeJson> {
    QString storage;
    QString id; // the file's name, which is the session id
    std::optional<FileIdentity> messages;
    bool wanted = false; // the databases lack its id
    const std::optional<OpenCodeStore::Stored>& result() const
    {
        return cached ? cached->stored : parsed;
    }
};

// The regular files (with their identities) and the folders of a folder,
// each in name order.
void entriesOf(const QString& dir, QList<QPair<QString, FileIdentity>>* files, QStringList* folders)
{
    // Sorting makes the result the same from one reload to the next, which matters because the
    // callers often let the first of two equal ids win. Either output may be null when the caller
    // has no use for it; folders come back as names, not paths.
    QStringList names = Listing::entries(dir);
    names.sort();
    for (const QString& name : names) {
        const QString path = dir + u'/' + name;
        if (Listing::isFolder(path)) {
            if (folders)
                folders->append(name);
        } else if (files) {
            if (const auto id = fileIdentity(path))
                files->append({name, *id});
        }
    }
}

// Puts a session under its agent's own folder when the recorded directory does not count as a
// project. The fallback itself is not tested.
QString projectOr(const QString& folder, const QString& fallback)
{
    return isProjectPath(folder) ? folder : fallback;
}

} // namespace

// `previous` must not be the same object as `out.cache`: the records hold pointers into it, and
// inserting could move what they point at. The counters in `out` are added to, not reset.
QList<ProjectSession> loadMoreAgentSessions(const AgentRoots& roots, const CatalogueCache& previous,
                                            Catalogue& out,
                                            const std::function<void(const QString&)>& watch,
                                            const std::function<void(const QString&)>& watchRoot)
{
    // 1. List the files and decide which must be read again.
    std::vector<Database> databases;
    std::vector<JsonSession> jsonSessions;
    if (!roots.opencode.isEmpty()) {
        // Not its parent while it is missing: that is the data folder that
        // holds this program's own settings too.
        if (Listing::isFolder(roots.opencode))
            watch(roots.opencode);
        QStringList paths = OpenCodeStore::databasesIn(roots.opencode);
        // The default database first, so that its sessions win over a
        // channel's of the same id.
        std::stable_partition(paths.begin(), paths.end(), [](const QString& p) {
            // The slash makes this match the whole file name: "/data/opencode.db" moves to the
            // front, "/data/my-opencode.db" does not. The partition is stable, so the others keep
            // their order.
            return p.endsWith(QLatin1String("/opencode.db"));
        });
        // A database named apart goes last, so its sessions lose to the same ids in the others,
        // and it is left out when already listed so that it is not read twice. Its folder is
        // watched even if the file does not exist yet.
        if (!roots.opencodeDb.isEmpty() && !paths.contains(roots.opencodeDb)) {
            const qsizetype slash = roots.opencodeDb.lastIndexOf(u'/');
            if (slash > 0)
                watch(roots.opencodeDb.left(slash));
            paths.append(roots.opencodeDb);
        }
        for (const QString& path : paths) {
            const auto identity = fileIdentity(path);
            if (!identity)
                continue;
            Database d;
            d.path = path;
            d.identity = *identity;
            // An empty WAL is what a reader's open leaves (this one's too):
            // no change.
            d.wal = fileIdentity(path + QStringLiteral("-wal"));
            if (d.wal && d.wal->size == 0)
                d.wal.reset();
            const auto it = previous.opencode.constFind(path);
            // A busy entry carries the identity seen at that time but the sessions of an earlier
            // read. Matching identities would therefore prove nothing, and the database has to be
            // read again even if it did not change since.
            if (it != previous.opencode.constEnd() && !it->busy && it->identity == d.identity &&
                it->wal == d.wal)
                d.cached = &*it;
            databases.push_back(std::move(d));
        }
        for (const QString& storage : OpenCodeStore::storageFolders(roots.opencode)) {
            const QString sessionRoot = storage + QStringLiteral("/session");
            if (!Listing::isFolder(sessionRoot))
                continue;
            watch(sessionRoot);
            QStringList projects;
            entriesOf(sessionRoot, nullptr, &projects);
            for (const QString& project : projects) {
                const QString dir = sessionRoot + u'/' + project;
                watch(dir);
                QList<QPair<QString, FileIdentity>> files;
                entriesOf(dir, &files, nullptr);
                for (const auto& [name, identity] : files) {
                    if (!name.endsWith(QLatin1String(".json")))
                        continue;
                    JsonSession j;
                    j.path = dir + u'/' + name;
                    j.identity = identity;
                    j.storage = storage;
                    // Drops the five characters of ".json": "abc.json" gives "abc". This id can be
                    // compared with the databases' ids without opening the file.
                    j.id = name.chopped(5);
                    // The messages lie outside the session file, so their path's identity is
                    // compared as well; a difference there alone is enough to have the session
                    // read again.
                    j.messages = fileIdentity(storage + QStringLiteral("/message/") + j.id);
                    const auto it = previous.opencodeJson.constFind(j.path);
                    if (it != previous.opencodeJson.constEnd() && it->identity == j.identity &&
                        it->messages == j.messages)
                        j.cached = &*it;
                    jsonSessions.push_back(std::move(j));
                }
            }
        }
    }

    std::vector<CopilotFile> copilot;
    if (!roots.copilot.isEmpty()) {
        const QString state = roots.copilot + QStringLiteral("/session-state");
        if (Listing::isFolder(state))
            watch(state);
        else
            watchRoot(roots.copilot);
        QStringList sessions;
        entriesOf(state, nullptr, &sessions);
        for (const QString& name : sessions) {
            const QString folder = state + u'/' + name;
            const QString path = folder + QStringLiteral("/events.jsonl");
            const auto identity = fileIdentity(path);
            // Watched before the test for the events file, so that a session folder that has none
            // yet is still noticed when one appears.
            watch(folder);
            if (!identity)
                continue;
            CopilotFile f;
            f.path = path;
            f.identity = *identity;
            const auto it = previous.copilot.constFind(path);
            if (it != previous.copilot.constEnd() && it->identity == f.identity)
                f.cached = &*it;
            copilot.push_back(std::move(f));
        }
    }

    std::vector<QwenFile> qwen;
    QStringList qwenFolders;
    if (!roots.qwen.isEmpty()) {
        const QString projects = roots.qwen + QStringLiteral("/projects");
        if (Listing::isFolder(projects))
            watch(projects);
        else
            watchRoot(roots.qwen);
        QStringList names;
        entriesOf(projects, nullptr, &names);
        auto add = [&](const QString& dir, const QString& name, const FileIdentity& identity,
                       bool live, const QString& subagentOf) {
            QwenFile f;
            f.path = dir + u'/' + name;
            f.identity = identity;
            f.telemetry = fileIdentity(QwenChat::telemetryFileOf(f.path));
            // The index of the folder appended last, so `qwenFolders` must already hold the
            // current project folder when this is called.
            f.folder = qwenFolders.size() - 1;
            f.live = live;
            f.subagentOf = subagentOf;
            const auto it = previous.qwen.constFind(f.path);
            if (it != previous.qwen.constEnd() && it->identity == f.identity &&
                it->telemetry == f.telemetry)
                f.cached = &*it;
            qwen.push_back(std::move(f));
        };
        for (const QString& name : names) {
            const QString folder = projects + u'/' + name;
            qwenFolders.append(folder);
            const QString chats = folder + QStringLiteral("/chats");
            for (const bool live : {true, false}) {
                const QString dir = live ? chats : chats + QStringLiteral("/archive");
                if (!Listing::isFolder(dir))
                    continue;
                watch(dir);
                QList<QPair<QString, FileIdentity>> files;
                entriesOf(dir, &files, nullptr);
                for (const auto& [file, identity] : files)
                    if (QwenChat::isSessionName(file))
                        add(dir, file, identity, live, QString());
            }
            const QString subagents = folder + QStringLiteral("/subagents");
            if (!Listing::isFolder(subagents))
                continue;
            watch(subagents);
            QStringList owners;
            entriesOf(subagents, nullptr, &owners);
            // The folder's name is the id of the session that started these sub-agents. They are
            // passed as live, but the flag plays no part for them: they are set aside before logs
            // are compared.
            for (const QString& owner : owners) {
                const QString dir = subagents + u'/' + owner;
                watch(dir);
                QList<QPair<QString, FileIdentity>> files;
                entriesOf(dir, &files, nullptr);
                for (const auto& [file, identity] : files)
                    if (QwenChat::isSubagentName(file))
                        add(dir, file, identity, true, owner);
            }
        }
    }

    // 2. Read them in parallel, largest first: the databases, the events
    //    files and logs; then the JSON sessions the databases lack.
    enum class Kind { Database, Copilot, Qwen, Json };
    // Names its record by index into the vector for its kind. Those vectors must not grow or be
    // reordered between making the jobs and running them.
    struct Job {
        Kind kind;
        size_t index;
        qint64 size;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < databases.size(); ++i)
        if (!databases[i].cached)
            jobs.push_back(
                {Kind::Database, i,
                 databases[i].identity.size + (databases[i].wal ? databases[i].wal->size : 0)});
    for (size_t i = 0; i < copilot.size(); ++i)
        if (!copilot[i].cached)
            jobs.push_back({Kind::Copilot, i, copilot[i].identity.size});
    for (size_t i = 0; i < qwen.size(); ++i)
        if (!qwen[i].cached)
            jobs.push_back(
                {Kind::Qwen, i,
                 qwen[i].identity.size + (qwen[i].telemetry ? qwen[i].telemetry->size : 0)});
    // Each job writes only to its own record, so the parallel calls need no lock. The results are
    // used right after this returns, so every call must have ended by then. A database with its
    // log, or a Qwen log with its telemetry, counts as one file read, though the bytes of both are
    // added.
    auto run = [&](std::vector<Job>& list) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Job& a, const Job& b) { return a.size > b.size; });
        parallelFor(qsizetype(list.size()), [&](qsizetype i) {
            const Job& job = list[size_t(i)];
            switch (job.kind) {
            case Kind::Database:
                databases[job.index].read = OpenCodeStore::readDatabase(databases[job.index].path);
                break;
            case Kind::Copilot:
                copilot[job.index].parsed = CopilotEvents::parse(copilot[job.index].path);
                break;
            case Kind::Qwen:
                qwen[job.index].parsed = QwenChat::parse(qwen[job.index].path);
                break;
            case Kind::Json:
                jsonSessions[job.index].parsed = OpenCodeStore::readStorageSession(
                    jsonSessions[job.index].storage, jsonSessions[job.index].path);
                break;
            }
        });
        out.filesRead += qint64(list.size());
        for (const Job& job : list)
            out.bytesRead += job.size;
    };
    run(jobs);

    // What each database holds now: a locked one keeps what the last
    // reload read of it, and is read again next time.
    QList<OpenCodeStore::Stored> stored;
    QSet<QString> ids;
    for (Database& d : databases) {
        CatalogueCache::OpenCodeDb entry;
        entry.identity = d.identity;
        entry.wal = d.wal;
        if (d.cached) {
            // Without a cached entry there was a job, so `read` holds a value in the branches
            // below.
            entry = *d.cached;
        } else if (d.read->status == OpenCodeStore::Status::Busy) {
            // The mark makes the next reload ignore this entry's matching identity. With no
            // earlier entry to fall back on, the database adds no sessions this time.
            entry.busy = true;
            if (const auto it = previous.opencode.constFind(d.path);
                it != previous.opencode.constEnd())
                entry.database = it->database;
        } else {
            entry.database = std::move(*d.read);
        }
        out.files += 1;
        out.bytes += d.identity.size + (d.wal ? d.wal->size : 0);
        // The sessions are copied, since the entry itself moves into the new cache after the loop.
        // Databases come in listing order, so the first one to hold an id keeps it.
        for (const OpenCodeStore::Stored& s : entry.database.sessions) {
            if (ids.contains(s.session.id))
                continue;
            ids.insert(s.session.id);
            stored.append(s);
        }
        out.cache.opencode.insert(d.path, std::move(entry));
    }
    std::vector<Job> jsonJobs;
    for (size_t i = 0; i < jsonSessions.size(); ++i) {
        JsonSession& j = jsonSessions[i];
        // If the databases hold "a" and the files are a.json and b.json, only b.json is wanted,
        // and it gets a job unless its cached entry still matches.
        j.wanted = !ids.contains(j.id);
        if (j.wanted && !j.cached)
            jsonJobs.push_back({Kind::Json, i, j.identity.size});
    }
    run(jsonJobs);
    for (const JsonSession& j : jsonSessions) {
        out.files += 1;
        out.bytes += j.identity.size;
        if (!j.wanted) {
            out.cache.opencodeJson.insert(j.path, {j.identity, j.messages, std::nullopt});
            continue;
        }
        const auto& r = j.result();
        out.cache.opencodeJson.insert(j.path, {j.identity, j.messages, r});
        // Checked again with the id inside the file, which may differ from its name: two files, or
        // a file and a database, could otherwise give the same session twice.
        if (r && !ids.contains(r->session.id)) {
            ids.insert(r->session.id);
            stored.append(*r);
        }
    }
    for (const CopilotFile& f : copilot) {
        out.files += 1;
        out.bytes += f.identity.size;
        // An empty result is stored too, so a file that gave no session is not read again until
        // its identity changes.
        out.cache.copilot.insert(f.path, {f.identity, f.result()});
    }
    for (const QwenFile& f : qwen) {
        out.files += 1;
        out.bytes += f.identity.size + (f.telemetry ? f.telemetry->size : 0);
        out.cache.qwen.insert(f.path, {f.identity, f.telemetry, f.result()});
    }

    // 3. Join them into sessions.
    QList<ProjectSession> sessions;
    // Joining takes the whole list at once, so it has to wait until both the databases and the
    // JSON files have added theirs.
    for (OpenCodeStore::Stored& s : OpenCodeStore::joined(stored))
        sessions.append({projectOr(s.directory, roots.opencode), std::move(s.session)});

    QSet<QString> copilotIds;
    for (const CopilotFile& f : copilot) {
        const auto& e = f.result();
        // When two folders hold the same session id, the first in name order is kept. The session
        // is copied below because the result may belong to the previous cache.
        if (!e || copilotIds.contains(e->session.id))
            continue;
        copilotIds.insert(e->session.id);
        sessions.append({projectOr(e->cwd, roots.copilot), e->session});
    }

    // Qwen Code: one session per id, the log in chats/ before one in
    // archive/, then the larger; sub-agent logs by the folder and the
    // session id they are filed under.
    QHash<QPair<qsizetype, QString>, QList<const QwenChat::Chat*>> subagentsOf;
    QHash<QString, size_t> chosen;
    std::vector<size_t> order;
    for (size_t i = 0; i < qwen.size(); ++i) {
        const QwenFile& f = qwen[i];
        const auto& c = f.result();
        if (!c)
            continue;
        if (!f.subagentOf.isEmpty()) {
            // Stores a pointer into the record or the previous cache, which holds because `qwen`
            // no longer changes after the listing.
            subagentsOf[{f.folder, f.subagentOf}].append(&*c);
            continue;
        }
        const auto it = chosen.constFind(c->session.id);
        if (it == chosen.constEnd()) {
            chosen.insert(c->session.id, i);
            order.push_back(i);
            continue;
        }
        const QwenFile& other = qwen[*it];
        // Needed across project folders, as an archived log of one is listed before the live logs
        // of the next: a live log of 100 bytes replaces an archived one of 900. With equal
        // standing and size the earlier one stays.
        if ((f.live && !other.live) ||
            (f.live == other.live && f.identity.size > other.identity.size)) {
            // The winner takes over the loser's place, so the order still follows where an id was
            // first met.
            std::replace(order.begin(), order.end(), *it, i);
            chosen[c->session.id] = i;
        }
    }
    for (const size_t i : order) {
        const QwenFile& f = qwen[i];
        const QwenChat::Chat& c = *f.result();
        // Looks only in the chosen log's own project folder. Sub-agent logs filed under an id with
        // no chosen log there do not reach the list, though they are in the cache and the totals.
        Session s = QwenChat::session(c, subagentsOf.value({f.folder, c.session.id}));
        sessions.append({projectOr(c.cwd, qwenFolders.at(f.folder)), std::move(s)});
    }
    return sessions;
}
