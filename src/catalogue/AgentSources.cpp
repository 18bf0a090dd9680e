#include "catalogue/AgentSources.h"

#include "transcripts/Listing.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An entry of an open folder, told apart without a stat where the listing
// says what it is.
struct Entry {
    QString name;
    bool folder = false;
    std::optional<FileIdentity> identity; // regular files only
};

// The folders and regular files of a folder (links followed). `seen` holds
// the folders listed so far, so that a link loop is walked once.
QList<Entry> listFolder(const QString& dir, QSet<QPair<quint64, quint64>>* seen = nullptr)
{
    QList<Entry> out;
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat self;
    if (seen) {
        if (::fstat(fd, &self) != 0 ||
            seen->contains({quint64(self.st_dev), quint64(self.st_ino)})) {
            ::close(fd);
            return out;
        }
        seen->insert({quint64(self.st_dev), quint64(self.st_ino)});
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(d), n, &st, 0) != 0)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(n);
        if (S_ISDIR(st.st_mode)) {
            entry.folder = true;
        } else if (S_ISREG(st.st_mode)) {
            entry.identity = fileIdentityAt(::dirfd(d), entry.name);
            if (!entry.identity)
                continue;
        } else {
            continue;
        }
        out.append(std::move(entry));
    }
    ::closedir(d);
    return out;
}

// A file read by this reload, or taken from the last one.
struct CodexFile {
    QString path;
    FileIdentity identity;
    bool live = false; // under sessions/ rather than archived_sessions/
    const CatalogueCache::Rollout* cached = nullptr;
    std::optional<CodexRollout::Rollout> parsed; // when read again
    const std::optional<CodexRollout::Rollout>& result() const
    {
        return cached ? cached->rollout : parsed;
    }
};

struct GeminiFile {
    QString path;
    FileIdentity identity;
    qsizetype folder = 0; // index into the tmp folders
    QString subfolder;    // the sub-folder of chats/ it lies in, or empty
    const CatalogueCache::Chat* cached = nullptr;
    std::optional<GeminiChat::Chat> parsed;
    const std::optional<GeminiChat::Chat>& result() const { return cached ? cached->chat : parsed; }
};

// The rollouts below `dir`, at any depth; the folders walked go to `folders`.
void walkRollouts(const QString& dir, bool live, std::vector<CodexFile>& out,
                  QSet<QPair<quint64, quint64>>& seen, QStringList& folders, int depth = 0)
{
    if (depth > 32)
        return;
    if (depth > 0)
        folders.append(dir);
    for (const Entry& e : listFolder(dir, &seen)) {
        const QString path = dir + u'/' + e.name;
        if (e.folder) {
            walkRollouts(path, live, out, seen, folders, depth + 1);
        } else if (CodexRollout::isRolloutName(e.name)) {
            CodexFile f;
            f.path = path;
            f.identity = *e.identity;
            f.live = live;
            out.push_back(std::move(f));
        }
    }
}

template <class File, class Map> void plan(File& f, const Map& previous)
{
    const auto it = previous.constFind(f.path);
    if (it != previous.constEnd() && it->identity == f.identity)
        f.cached = &*it;
}

// Sessions by id: of two rollouts of one id, the one under sessions/ is kept,
// then the larger, then the first in path order.
bool better(const CodexFile& a, const CodexFile& b)
{
    if (a.live != b.live)
        return a.live;
    return a.identity.size > b.identity.size;
}

QList<AgentSession> codexSessions(const std::vector<CodexFile>& files)
{
    QHash<QString, qsizetype> byId;
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < qsizetype(files.size()); ++i) {
        const auto& r = files[size_t(i)].result();
        if (!r)
            continue;
        const auto it = byId.constFind(r->session.id);
        if (it == byId.constEnd()) {
            byId.insert(r->session.id, qsizetype(kept.size()));
            kept.push_back(i);
        } else if (better(files[size_t(i)], files[size_t(kept[size_t(*it)])])) {
            kept[size_t(*it)] = i;
        }
    }
    auto rolloutOf = [&](qsizetype k) -> const CodexRollout::Rollout& {
        return *files[size_t(kept[size_t(k)])].result();
    };

    // A thread-spawned sub-agent joins the session at the top of its chain
    // of parents, when that chain ends in a session of this reload.
    const qsizetype n = qsizetype(kept.size());
    std::vector<qsizetype> rootOf(size_t(n), -1);
    for (qsizetype k = 0; k < n; ++k) {
        qsizetype at = k;
        for (qsizetype steps = 0; steps <= n; ++steps) {
            const QString& parent = rolloutOf(at).parentThread;
            const auto it = parent.isEmpty() ? byId.constEnd() : byId.constFind(parent);
            if (it == byId.constEnd() || *it == k) {
                rootOf[size_t(k)] = it == byId.constEnd() ? at : k; // a loop: on its own
                break;
            }
            at = *it;
        }
        if (rootOf[size_t(k)] < 0)
            rootOf[size_t(k)] = k; // a loop that does not pass through k
    }

    QList<AgentSession> out;
    QHash<qsizetype, qsizetype> slotOf; // root -> index in out
    std::vector<bool> merged(size_t(n), false);
    for (qsizetype k = 0; k < n; ++k) {
        if (rootOf[size_t(k)] != k)
            continue;
        slotOf.insert(k, out.size());
        out.append({rolloutOf(k).cwd, rolloutOf(k).session});
    }
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype root = rootOf[size_t(k)];
        if (root == k)
            continue;
        Session& s = out[slotOf.value(root)].session;
        s.records.append(rolloutOf(k).session.records);
        s.otherFiles.append(rolloutOf(k).session.file);
        merged[size_t(root)] = true;
    }
    for (qsizetype k = 0; k < n; ++k) {
        if (!merged[size_t(k)])
            continue;
        QList<UsageRecord>& records = out[slotOf.value(k)].session.records;
        std::stable_sort(
            records.begin(), records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    }
    return out;
}

struct TmpFolder {
    QString path;
    QString name;
    std::optional<QString> projectRoot;
};

QList<AgentSession> geminiSessions(const std::vector<GeminiFile>& files,
                                   const QList<TmpFolder>& folders, const QStringList& known)
{
    // Where each folder's sessions belong: its .project_root; else, for a
    // hash-named folder, the listed path of that hash; else the folder.
    bool anyHash = false;
    for (const TmpFolder& f : folders)
        anyHash = anyHash || (!f.projectRoot && GeminiChat::isHashName(f.name));
    QHash<QString, QString> byHash;
    if (anyHash) {
        auto add = [&](const QString& path) {
            const QString h = GeminiChat::pathHash(path);
            if (!byHash.contains(h))
                byHash.insert(h, path);
        };
        for (const QString& p : known)
            add(p);
        for (const TmpFolder& f : folders)
            if (f.projectRoot)
                add(*f.projectRoot);
    }
    std::vector<std::optional<QString>> resolved(size_t(folders.size()));
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const TmpFolder& f = folders.at(i);
        if (f.projectRoot)
            resolved[size_t(i)] = f.projectRoot;
        else if (GeminiChat::isHashName(f.name))
            if (const auto it = byHash.constFind(f.name.toLower()); it != byHash.constEnd())
                resolved[size_t(i)] = *it;
    }

    // Files in path order. A file in chats/<X>/ where X is a session of the
    // same chats/ folder is one of its sub-agents; any other is a session
    // file like those directly in chats/.
    std::vector<qsizetype> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return files[size_t(a)].path < files[size_t(b)].path;
    });
    QSet<QPair<qsizetype, QString>> sessionsIn; // (folder, session id) of files in chats/
    for (const GeminiFile& f : files)
        if (f.subfolder.isEmpty() && f.result())
            sessionsIn.insert({f.folder, f.result()->sessionId});

    QList<QString> ids; // in order of their first file
    QHash<QString, QList<qsizetype>> filesOf;
    // session id -> sub-agent session id -> its files
    QHash<QString, QList<QPair<QString, QList<const GeminiChat::Chat*>>>> subsOf;
    QHash<QString, QStringList> subFilesOf; // session id -> its sub-agents' files

    for (const qsizetype i : order) {
        const GeminiFile& f = files[size_t(i)];
        const auto& chat = f.result();
        if (!chat)
            continue;
        if (!f.subfolder.isEmpty() && sessionsIn.contains({f.folder, f.subfolder})) {
            subFilesOf[f.subfolder].append(f.path);
            auto& subs = subsOf[f.subfolder];
            auto it = std::find_if(subs.begin(), subs.end(),
                                   [&](const auto& s) { return s.first == chat->sessionId; });
            if (it == subs.end())
                subs.append({chat->sessionId, {&*chat}});
            else
                it->second.append(&*chat);
            continue;
        }
        auto it = filesOf.find(chat->sessionId);
        if (it == filesOf.end()) {
            ids.append(chat->sessionId);
            filesOf.insert(chat->sessionId, {i});
        } else {
            it->append(i);
        }
    }

    QList<AgentSession> out;
    for (const QString& id : ids) {
        const QList<qsizetype>& mine = filesOf.value(id);
        QList<const GeminiChat::Chat*> chats;
        for (const qsizetype i : mine)
            chats.append(&*files[size_t(i)].result());
        QList<QList<const GeminiChat::Chat*>> subs;
        for (const auto& s : subsOf.value(id))
            subs.append(s.second);
        std::optional<Session> session = GeminiChat::session(chats, subs);
        if (!session)
            continue;
        // The project and file: the first file whose folder resolves, else
        // the first file and its folder.
        qsizetype from = mine.front();
        for (const qsizetype i : mine) {
            if (resolved[size_t(files[size_t(i)].folder)]) {
                from = i;
                break;
            }
        }
        const GeminiFile& f = files[size_t(from)];
        session->file = f.path;
        for (const qsizetype i : mine)
            if (i != from)
                session->otherFiles.append(files[size_t(i)].path);
        session->otherFiles.append(subFilesOf.value(id));
        out.append(
            {resolved[size_t(f.folder)].value_or(folders.at(f.folder).path), std::move(*session)});
    }
    return out;
}

} // namespace

QList<AgentSession> loadAgentSessions(const AgentRoots& roots, const QStringList& known,
                                      const CatalogueCache& previous, Catalogue& out)
{
    // The folders whose changes can change the result: each root (or, while
    // it does not exist, the folder it would appear in) and every folder
    // listed below it.
    QSet<QString> watched(out.watchFolders.begin(), out.watchFolders.end());
    auto watch = [&](const QString& folder) {
        if (!watched.contains(folder)) {
            watched.insert(folder);
            out.watchFolders.append(folder);
        }
    };
    auto watchRoot = [&](const QString& root) {
        if (Listing::isFolder(root)) {
            watch(root);
            return;
        }
        // Not the home folder itself: its every change would start a reload.
        const QString parent = root.left(std::max<qsizetype>(root.lastIndexOf(u'/'), 1));
        if (parent != QDir::homePath() && Listing::isFolder(parent))
            watch(parent);
    };
    QStringList listed;

    // 1. List the files and decide which must be read again.
    std::vector<CodexFile> codex;
    if (!roots.codex.isEmpty()) {
        QSet<QPair<quint64, quint64>> seen;
        const QString sessions = roots.codex + QStringLiteral("/sessions");
        const QString archived = roots.codex + QStringLiteral("/archived_sessions");
        if (!Listing::isFolder(sessions) || !Listing::isFolder(archived))
            watchRoot(roots.codex);
        walkRollouts(sessions, true, codex, seen, listed);
        walkRollouts(archived, false, codex, seen, listed);
        for (const QString& root : {sessions, archived})
            if (Listing::isFolder(root))
                watch(root);
        std::sort(codex.begin(), codex.end(),
                  [](const CodexFile& a, const CodexFile& b) { return a.path < b.path; });
    }
    std::vector<GeminiFile> gemini;
    QList<TmpFolder> folders;
    if (!roots.gemini.isEmpty()) {
        watchRoot(roots.gemini);
        for (const QString& name : Listing::entries(roots.gemini)) {
            const QString folder = roots.gemini + u'/' + name;
            if (!Listing::isFolder(folder))
                continue;
            listed.append(folder);
            const qsizetype index = folders.size();
            std::optional<QString> root = GeminiChat::projectRoot(folder);
            if (root && !isProjectPath(*root))
                root.reset(); // resolved by its hash, or the folder is its own project
            folders.append({folder, name, root});
            const QString chats = folder + QStringLiteral("/chats");
            if (Listing::isFolder(chats))
                listed.append(chats);
            auto addFile = [&](const QString& dir, const Entry& e, const QString& sub) {
                if (!GeminiChat::isChatName(e.name))
                    return;
                GeminiFile f;
                f.path = dir + u'/' + e.name;
                f.identity = *e.identity;
                f.folder = index;
                f.subfolder = sub;
                gemini.push_back(std::move(f));
            };
            for (const Entry& e : listFolder(chats)) {
                if (!e.folder) {
                    addFile(chats, e, QString());
                    continue;
                }
                const QString sub = chats + u'/' + e.name;
                listed.append(sub);
                for (const Entry& s : listFolder(sub))
                    if (!s.folder)
                        addFile(sub, s, e.name);
            }
        }
    }

    for (const QString& folder : listed)
        watch(folder);

    struct Job {
        bool isCodex;
        size_t index;
        qint64 size;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < codex.size(); ++i) {
        plan(codex[i], previous.codex);
        if (!codex[i].cached)
            jobs.push_back({true, i, codex[i].identity.size});
    }
    for (size_t i = 0; i < gemini.size(); ++i) {
        plan(gemini[i], previous.gemini);
        if (!gemini[i].cached)
            jobs.push_back({false, i, gemini[i].identity.size});
    }

    // 2. Read them in parallel, largest first.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.size > b.size; });
    parallelFor(qsizetype(jobs.size()), [&](qsizetype i) {
        const Job& job = jobs[size_t(i)];
        if (job.isCodex)
            codex[job.index].parsed = CodexRollout::parse(codex[job.index].path);
        else
            gemini[job.index].parsed = GeminiChat::parse(gemini[job.index].path);
    });
    for (const CodexFile& f : codex) {
        out.files += 1;
        out.bytes += f.identity.size;
        out.cache.codex.insert(f.path, {f.identity, f.result()});
    }
    for (const GeminiFile& f : gemini) {
        out.files += 1;
        out.bytes += f.identity.size;
        out.cache.gemini.insert(f.path, {f.identity, f.result()});
    }
    out.filesRead += qint64(jobs.size());
    for (const Job& job : jobs)
        out.bytesRead += job.size;

    // 3. Join the files into sessions.
    QList<AgentSession> sessions = codexSessions(codex);
    // A rollout without an absolute working folder belongs to no folder of
    // the user's: its sessions stay under Codex's own folder.
    for (AgentSession& s : sessions)
        if (!isProjectPath(s.project))
            s.project = roots.codex;
    QStringList paths = known;
    for (const AgentSession& s : sessions)
        paths.append(s.project);
    sessions.append(geminiSessions(gemini, folders, paths));
    return sessions;
}
