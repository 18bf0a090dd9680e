/*
 * Finds the session files of several agents, reads those that changed and joins them into sessions
 * with their projects. loadAgentSessions() runs the whole path: list the files with their
 * identities, match them against the previous cache, parse the rest in parallel, fill the new
 * cache, then group and build. The join functions work on small keys and return indexes into their
 * input, so they need neither files nor parsed data. Unchanged files are used through pointers
 * into the previous cache, which must stay as it is until the sessions are built.
 */
#include "catalogue/AgentSources.h"

#include "catalogue/MoreAgents.h"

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
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (fd < 0)
        return out;
    struct stat self;
    if (seen) {
        // Device and inode name the folder itself, whatever path or link led to it. One met before
        // gives an empty list.
        if (::fstat(fd, &self) != 0 ||
            seen->contains({quint64(self.st_dev), quint64(self.st_ino)})) {
            ::close(fd);
            return out;
        }
        seen->insert({quint64(self.st_dev), quint64(self.st_ino)});
    }
    // On success the stream owns the descriptor and closedir() closes it; on failure it is still
    // ours to close.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        // Skips "." and ".." alone; other names that start with a dot are kept.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        struct stat st;
        // Flags of 0 follow links, so a link counts as what it points to, and one that leads
        // nowhere is skipped.
        if (::fstatat(::dirfd(d), n, &st, 0) != 0)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(n);
        if (S_ISDIR(st.st_mode)) {
            entry.folder = true;
        } else if (S_ISREG(st.st_mode)) {
            // A file without an identity is dropped, so each entry returned that is not a folder
            // has one. Callers rely on this and dereference it unchecked.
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
    // Points into the previous cache and is not owned; null when the file has to be read.
    const CatalogueCache::Rollout* cached = nullptr;
    std::optional<CodexRollout::Rollout> parsed; // when read again
    std::shared_ptr<const CodexRollout::ReadState> state;
    std::shared_ptr<const CodexRollout::ReadState> previous; // to read on from
    qint64 bytesRead = 0;
    const std::optional<CodexRollout::Rollout>& result() const
    {
        // Empty when the file gave no rollout. That outcome is cached as well, so such a file is
        // not parsed again until its identity changes.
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
void walkRollouts(const QString& dir, bool live, QList<RolloutFile>& out,
                  QSet<QPair<quint64, quint64>>& seen, QStringList* folders, int depth = 0)
{
    // `seen` already stops loops; this bounds the recursion in a very deep tree.
    if (depth > 32)
        return;
    // The top folder is left out, as loadAgentSessions() watches the two roots itself.
    if (depth > 0 && folders)
        folders->append(dir);
    for (const Entry& e : listFolder(dir, &seen)) {
        const QString path = dir + u'/' + e.name;
        if (e.folder) {
            walkRollouts(path, live, out, seen, folders, depth + 1);
        } else if (CodexRollout::isRolloutName(e.name)) {
            out.append({path, *e.identity, live});
        }
    }
}

template <class File, class Map> void plan(File& f, const Map& previous)
{
    // A known path with another identity stays unmatched and is read again. The pointer leads into
    // `previous`, so that map must not change while `f` is in use.
    const auto it = previous.constFind(f.path);
    if (it != previous.constEnd() && it->identity == f.identity)
        f.cached = &*it;
}

QList<ProjectSession> codexSessions(const std::vector<CodexFile>& files)
{
    QList<RolloutKey> keys;
    // Runs alongside `keys`, since files without a result get no key. If file 0 of three has none,
    // fileOf is {1, 2} and key 0 stands for file 1.
    std::vector<size_t> fileOf;
    for (size_t i = 0; i < files.size(); ++i) {
        if (const auto& r = files[i].result()) {
            keys.append({r->session.id, r->parentThread, files[i].live, files[i].identity.size});
            fileOf.push_back(i);
        }
    }
    QList<ProjectSession> out;
    for (const QList<qsizetype>& group : joinRollouts(keys)) {
        const CodexRollout::Rollout& root = *files[fileOf[size_t(group.front())]].result();
        out.append({root.cwd, root.session});
        if (group.size() == 1)
            continue;
        // Refers to the element just appended, so nothing may be added to `out` while it is in
        // use.
        Session& s = out.last().session;
        for (qsizetype k = 1; k < group.size(); ++k) {
            const Session& sub = files[fileOf[size_t(group[k])]].result()->session;
            s.records.append(sub.records);
            s.otherFiles.append(sub.file);
        }
        // Sub-agents work while their parent does, so the joined records need sorting by date.
        // Stable, so that on equal dates the root's records stay ahead of those appended after
        // them.
        std::stable_sort(
            s.records.begin(), s.records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    }
    return out;
}

struct TmpFolder {
    QString path;
    QString name;
    std::optional<QString> projectRoot;
};

QList<ProjectSession> geminiSessions(const std::vector<GeminiFile>& files,
                                     const QList<TmpFolder>& folders, const QStringList& known)
{
    // Where each folder's sessions belong: its .project_root; else, for a
    // hash-named folder, the listed path of that hash; else the folder.
    bool anyHash = false;
    // The known paths are hashed only when some folder needs it: one with a hash for a name and no
    // project root.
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
        // A root named by one folder may be the path behind another folder's hash.
        for (const TmpFolder& f : folders)
            if (f.projectRoot)
                add(*f.projectRoot);
    }
    // Same indexes as `folders`. An empty element means that no project was found, and the
    // folder's own path stands in for it below.
    std::vector<std::optional<QString>> resolved(size_t(folders.size()));
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const TmpFolder& f = folders.at(i);
        if (f.projectRoot)
            resolved[size_t(i)] = f.projectRoot;
        else if (GeminiChat::isHashName(f.name))
            if (const auto it = byHash.constFind(f.name.toLower()); it != byHash.constEnd())
                resolved[size_t(i)] = *it;
    }

    // Files in path order, joined into sessions.
    std::vector<qsizetype> order;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].result())
            order.push_back(qsizetype(i));
    // Listing order is not fixed, so sorting makes the result repeatable and gives "the first
    // file" of a session a clear meaning: the one with the lowest path.
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return files[size_t(a)].path < files[size_t(b)].path;
    });
    QList<ChatKey> keys;
    keys.reserve(qsizetype(order.size()));
    for (const qsizetype i : order) {
        const GeminiFile& f = files[size_t(i)];
        keys.append({f.result()->sessionId, f.folder, f.subfolder});
    }
    // From a key's index to its file, through `order`. For paths c, a, b the order is {1, 2, 0},
    // so key 0 is files[1].
    auto fileOf = [&](qsizetype k) -> const GeminiFile& { return files[size_t(order[size_t(k)])]; };

    QList<ProjectSession> out;
    for (const ChatGroup& group : joinChats(keys)) {
        QList<const GeminiChat::Chat*> chats;
        for (const qsizetype k : group.chats)
            chats.append(&*fileOf(k).result());
        QList<QList<const GeminiChat::Chat*>> subs;
        for (const QList<qsizetype>& sub : group.subagents) {
            subs.append(QList<const GeminiChat::Chat*>());
            for (const qsizetype k : sub)
                subs.last().append(&*fileOf(k).result());
        }
        std::optional<Session> session = GeminiChat::session(chats, subs);
        // Files that make up no session are left out here, though they are still counted and
        // cached.
        if (!session)
            continue;
        // The project and file: the first file whose folder resolves, else
        // the first file and its folder.
        qsizetype from = group.chats.front();
        // With one chat in an unresolved folder and the next in a resolved one, `from` is the
        // second: it gives the project and the main file, and the first goes to otherFiles.
        for (const qsizetype k : group.chats) {
            if (resolved[size_t(fileOf(k).folder)]) {
                from = k;
                break;
            }
        }
        const GeminiFile& f = fileOf(from);
        session->file = f.path;
        for (const qsizetype k : group.chats)
            if (k != from)
                session->otherFiles.append(fileOf(k).path);
        for (const qsizetype k : group.subagentFiles)
            session->otherFiles.append(fileOf(k).path);
        out.append(
            {resolved[size_t(f.folder)].value_or(folders.at(f.folder).path), std::move(*session)});
    }
    return out;
}

// Of two rollouts of one id, whether `a` is kept rather than `b`.
bool better(const RolloutKey& a, const RolloutKey& b)
{
    // A live file wins over an archived one whatever their sizes; otherwise the larger wins. On a
    // tie the answer is false, so joinRollouts() keeps the one it met first.
    if (a.live != b.live)
        return a.live;
    return a.size > b.size;
}

} // namespace

QList<RolloutFile> listRollouts(const QString& codexHome, QStringList* folders)
{
    QList<RolloutFile> out;
    if (codexHome.isEmpty())
        return out;
    // Shared by both walks, with sessions/ first: a folder that can be reached from both is listed
    // once and counts as live.
    QSet<QPair<quint64, quint64>> seen;
    walkRollouts(codexHome + QStringLiteral("/sessions"), true, out, seen, folders);
    walkRollouts(codexHome + QStringLiteral("/archived_sessions"), false, out, seen, folders);
    std::sort(out.begin(), out.end(),
              [](const RolloutFile& a, const RolloutFile& b) { return a.path < b.path; });
    return out;
}

QList<QList<qsizetype>> joinRollouts(const QList<RolloutKey>& rollouts)
{
    // Maps an id to its slot in `kept`, and the slot holds an index into `rollouts`. A better
    // duplicate replaces the slot's content, so slots stay in order of first appearance.
    QHash<QString, qsizetype> byId;
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < rollouts.size(); ++i) {
        const auto it = byId.constFind(rollouts[i].id);
        if (it == byId.constEnd()) {
            byId.insert(rollouts[i].id, qsizetype(kept.size()));
            kept.push_back(i);
        } else if (better(rollouts[i], rollouts[kept[size_t(*it)]])) {
            kept[size_t(*it)] = i;
        }
    }
    auto keyOf = [&](qsizetype k) -> const RolloutKey& { return rollouts[kept[size_t(k)]]; };

    // A thread-spawned sub-agent joins the session at the top of its chain
    // of parents, when that chain ends in a session of these rollouts.
    const qsizetype n = qsizetype(kept.size());
    std::vector<qsizetype> rootOf(size_t(n), -1);
    for (qsizetype k = 0; k < n; ++k) {
        qsizetype at = k;
        // If C's parent is B and B's is A, the walk from C goes to B, then to A, which has no
        // parent here, and A is the root. A chain without a loop visits at most n rollouts, so
        // running out of steps means a loop. If X and Y name each other, each becomes its own
        // root.
        for (qsizetype steps = 0; steps <= n; ++steps) {
            const QString& parent = keyOf(at).parentThread;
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

    QList<QList<qsizetype>> out;
    // Roots get their places before any sub-agent is added, because a sub-agent may come before
    // its root in the input.
    QHash<qsizetype, qsizetype> slotOf; // root -> index in out
    for (qsizetype k = 0; k < n; ++k) {
        if (rootOf[size_t(k)] != k)
            continue;
        slotOf.insert(k, out.size());
        out.append(QList<qsizetype>{kept[size_t(k)]});
    }
    // A rollout found as a root above is its own root too, so slotOf has an entry for it.
    for (qsizetype k = 0; k < n; ++k)
        if (rootOf[size_t(k)] != k)
            out[slotOf.value(rootOf[size_t(k)])].append(kept[size_t(k)]);
    return out;
}

ChatListing listChats(const QString& geminiRoot)
{
    ChatListing out;
    if (geminiRoot.isEmpty())
        return out;
    for (const QString& name : Listing::entries(geminiRoot)) {
        const QString folder = geminiRoot + u'/' + name;
        if (!Listing::isFolder(folder))
            continue;
        // Recorded even without a chats/ folder, so that watching it shows when one appears.
        out.listed.append(folder);
        // Taken before the append, so it is this folder's own index in out.folders.
        const qsizetype index = out.folders.size();
        out.folders.append(folder);
        const QString chats = folder + QStringLiteral("/chats");
        if (Listing::isFolder(chats))
            out.listed.append(chats);
        auto addFile = [&](const QString& dir, const Entry& e, const QString& sub) {
            if (GeminiChat::isChatName(e.name))
                out.files.append({dir + u'/' + e.name, *e.identity, index, sub});
        };
        for (const Entry& e : listFolder(chats)) {
            if (!e.folder) {
                addFile(chats, e, QString());
                continue;
            }
            const QString sub = chats + u'/' + e.name;
            out.listed.append(sub);
            // The listing goes one level below chats/ and no deeper, so it needs no `seen` set
            // against link loops.
            for (const Entry& s : listFolder(sub))
                if (!s.folder)
                    addFile(sub, s, e.name);
        }
    }
    return out;
}

QList<ChatGroup> joinChats(const QList<ChatKey>& chats)
{
    // Filled in a pass of its own, because a sub-agent's file may come before the session it
    // belongs to.
    QSet<QPair<qsizetype, QString>> sessionsIn; // (folder, session id) of files in chats/
    for (const ChatKey& c : chats)
        if (c.subfolder.isEmpty())
            sessionsIn.insert({c.folder, c.sessionId});

    QList<ChatGroup> out;
    QHash<QString, qsizetype> slotOf; // session id -> index in out
    // session id -> its sub-agents: (sub-agent session id, its files)
    QHash<QString, QList<QPair<QString, QList<qsizetype>>>> subsOf;
    QHash<QString, QList<qsizetype>> subFilesOf;
    for (qsizetype i = 0; i < chats.size(); ++i) {
        const ChatKey& c = chats[i];
        // A sub-folder named after a session in chats/ of the same folder holds that session's
        // sub-agents. Given s1 in chats/ and two files of id a in chats/s1/, the result is one
        // group s1 with chats {0}, subagents {{1, 2}} and subagentFiles {1, 2}. A file in any
        // other sub-folder is grouped by its own id, like a chat.
        if (!c.subfolder.isEmpty() && sessionsIn.contains({c.folder, c.subfolder})) {
            subFilesOf[c.subfolder].append(i);
            auto& subs = subsOf[c.subfolder];
            auto it = std::find_if(subs.begin(), subs.end(),
                                   [&](const auto& s) { return s.first == c.sessionId; });
            if (it == subs.end())
                subs.append({c.sessionId, {i}});
            else
                it->second.append(i);
            continue;
        }
        // Groups go by session id alone, so files of one session in different tmp folders end up
        // together.
        const auto slot = slotOf.constFind(c.sessionId);
        if (slot == slotOf.constEnd()) {
            slotOf.insert(c.sessionId, out.size());
            out.append({c.sessionId, {i}, {}, {}});
        } else {
            out[*slot].chats.append(i);
        }
    }
    // Each sub-folder name collected above is the id of a file in chats/, which has a group, so no
    // sub-agent is lost here.
    for (ChatGroup& g : out) {
        for (const auto& s : subsOf.value(g.id))
            g.subagents.append(s.second);
        g.subagentFiles = subFilesOf.value(g.id);
    }
    return out;
}

// Adds to the counters, cache and watch folders already in `out` and returns the sessions. `known`
// holds project paths from elsewhere, used to resolve folders named by a hash.
QList<ProjectSession> loadAgentSessions(const AgentRoots& roots, const QStringList& known,
                                        const CatalogueCache& previous, Catalogue& out)
{
    // The folders whose changes can change the result: each root (or, while
    // it does not exist, the folder it would appear in) and every folder
    // listed below it.
    QSet<QString> watched(out.watchFolders.begin(), out.watchFolders.end());
    // Keeps the list free of duplicates and in order of first mention, counting what `out` held on
    // entry.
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
        // Goes up one level and no further: if the parent is missing too, nothing is watched. For
        // a root directly below /, the parent is / itself.
        if (parent != QDir::homePath() && Listing::isFolder(parent))
            watch(parent);
    };
    QStringList listed;

    // 1. List the files and decide which must be read again.
    std::vector<CodexFile> codex;
    if (!roots.codex.isEmpty()) {
        const QString sessions = roots.codex + QStringLiteral("/sessions");
        const QString archived = roots.codex + QStringLiteral("/archived_sessions");
        // The Codex folder itself is watched while one of the two is missing, to notice when it
        // appears. Once both exist, watching them is enough.
        if (!Listing::isFolder(sessions) || !Listing::isFolder(archived))
            watchRoot(roots.codex);
        for (RolloutFile& r : listRollouts(roots.codex, &listed)) {
            CodexFile f;
            f.path = std::move(r.path);
            f.identity = r.identity;
            f.live = r.live;
            codex.push_back(std::move(f));
        }
        for (const QString& root : {sessions, archived})
            if (Listing::isFolder(root))
                watch(root);
    }
    auto addChats = [&](const QString& tmp, std::vector<GeminiFile>& files,
                        QList<TmpFolder>& into) {
        // To be called once for each pair of lists: a listing counts its folders from 0, and those
        // indexes are used on `into` as they are.
        ChatListing chats = listChats(tmp);
        listed.append(chats.listed);
        for (const QString& folder : chats.folders) {
            std::optional<QString> root = GeminiChat::projectRoot(folder);
            if (root && !isProjectPath(*root))
                root.reset(); // resolved by its hash, or the folder is its own project
            into.append({folder, folder.section(u'/', -1), root});
        }
        for (ChatFile& c : chats.files) {
            GeminiFile f;
            f.path = std::move(c.path);
            f.identity = c.identity;
            f.folder = c.folder;
            f.subfolder = std::move(c.subfolder);
            files.push_back(std::move(f));
        }
    };
    std::vector<GeminiFile> gemini;
    QList<TmpFolder> folders;
    if (!roots.gemini.isEmpty()) {
        watchRoot(roots.gemini);
        addChats(roots.gemini, gemini, folders);
    }
    // Qwen Code before 0.5 wrote the same chats under its own tmp/.
    std::vector<GeminiFile> qwenLegacy;
    QList<TmpFolder> qwenFolders;
    const QString qwenTmp = roots.qwen.isEmpty() ? QString() : roots.qwen + QStringLiteral("/tmp");
    if (!qwenTmp.isEmpty() && Listing::isFolder(qwenTmp)) {
        watch(qwenTmp);
        addChats(qwenTmp, qwenLegacy, qwenFolders);
    }

    for (const QString& folder : listed)
        watch(folder);

    // Tells which of the three vectors Job::index refers to.
    enum class Kind { Codex, Gemini, QwenLegacy };
    struct Job {
        Kind kind;
        size_t index;
        qint64 size;
    };
    std::vector<Job> jobs;
    for (size_t i = 0; i < codex.size(); ++i) {
        CodexFile& f = codex[i];
        plan(f, previous.codex);
        if (f.cached)
            continue;
        // A rollout that grew is read on from where the last reload stopped.
        qint64 expected = f.identity.size;
        // There is an old entry with another identity here, or plan() would have used it. A file
        // that grew from 1,000,000 to 1,020,000 bytes is expected to cost 20,000; one that did not
        // grow counts as 1. The figure serves to order the jobs.
        if (const auto it = previous.codex.constFind(f.path);
            it != previous.codex.constEnd() && it->state) {
            f.previous = it->state;
            expected = std::max<qint64>(1, f.identity.size - it->identity.size);
        }
        jobs.push_back({Kind::Codex, i, expected});
    }
    for (size_t i = 0; i < gemini.size(); ++i) {
        plan(gemini[i], previous.gemini);
        if (!gemini[i].cached)
            jobs.push_back({Kind::Gemini, i, gemini[i].identity.size});
    }
    for (size_t i = 0; i < qwenLegacy.size(); ++i) {
        plan(qwenLegacy[i], previous.qwenLegacy);
        if (!qwenLegacy[i].cached)
            jobs.push_back({Kind::QwenLegacy, i, qwenLegacy[i].identity.size});
    }

    // 2. Read them in parallel, largest first.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.size > b.size; });
    // Large files go first so that one is not left running alone at the end. Each job writes to
    // the element it names, no two jobs name the same one and the vectors keep their size, so
    // these writes need no lock.
    parallelFor(qsizetype(jobs.size()), [&](qsizetype i) {
        const Job& job = jobs[size_t(i)];
        if (job.kind == Kind::Codex) {
            CodexFile& f = codex[job.index];
            CodexRollout::Resumed r = CodexRollout::parseFrom(f.path, std::move(f.previous));
            f.parsed = std::move(r.rollout);
            f.state = std::move(r.state);
            f.bytesRead = r.bytesRead;
        } else if (job.kind == Kind::Gemini) {
            gemini[job.index].parsed = GeminiChat::parse(gemini[job.index].path);
        } else {
            qwenLegacy[job.index].parsed = GeminiChat::parse(qwenLegacy[job.index].path);
        }
    });
    // Listed files go into the new cache whether they were read or reused, and nothing else does,
    // so entries of deleted files drop out. The results are copied, as the sessions below are
    // still built from the originals.
    for (const CodexFile& f : codex) {
        out.files += 1;
        out.bytes += f.identity.size;
        // A reused file also hands on its read state, so that it can still be read on from there
        // when it grows later.
        out.cache.codex.insert(f.path,
                               {f.identity, f.result(), f.cached ? f.cached->state : f.state});
    }
    for (const GeminiFile& f : gemini) {
        out.files += 1;
        out.bytes += f.identity.size;
        out.cache.gemini.insert(f.path, {f.identity, f.result()});
    }
    for (const GeminiFile& f : qwenLegacy) {
        out.files += 1;
        out.bytes += f.identity.size;
        out.cache.qwenLegacy.insert(f.path, {f.identity, f.result()});
    }
    out.filesRead += qint64(jobs.size());
    // For a rollout this counts what was really read, which may be just its new end; for chats it
    // is the whole file.
    for (const Job& job : jobs)
        out.bytesRead += job.kind == Kind::Codex ? codex[job.index].bytesRead : job.size;

    // 3. Join the files into sessions.
    QList<ProjectSession> sessions = codexSessions(codex);
    // A rollout without an absolute working folder belongs to no folder of
    // the user's: its sessions stay under Codex's own folder.
    for (ProjectSession& s : sessions)
        if (!isProjectPath(s.project))
            s.project = roots.codex;
    // Codex projects join the known paths, so a folder named by a hash can be resolved to a
    // project that only Codex sessions mention. This has to follow the loop above, which settles
    // those projects.
    QStringList paths = known;
    for (const ProjectSession& s : sessions)
        paths.append(s.project);
    sessions.append(geminiSessions(gemini, folders, paths));
    for (ProjectSession& s : geminiSessions(qwenLegacy, qwenFolders, paths)) {
        // These chats pass through the code shared with Gemini, so the agent is set afterwards.
        s.session.agent = QStringLiteral("qwen");
        sessions.append(std::move(s));
    }
    // Takes the same two watch functions, so that the folders it adds are checked against the same
    // set of duplicates.
    sessions.append(loadMoreAgentSessions(roots, previous, out, watch, watchRoot));
    return sessions;
}
