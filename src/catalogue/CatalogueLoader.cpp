/*
 * Builds the catalogue of projects and their sessions from the transcript files on disk, taking
 * over the parses of the previous reload for files that did not change. The main loadCatalogue
 * first lists the files into slots, each of which ends up pointing at a cached parse or at a work
 * item; it then runs the work items in parallel and finally assembles sessions on the calling
 * thread, merging sub-agents into their parents and filling the cache for the next reload. Slots
 * point into `previous`, which therefore has to stay unchanged during the call. Sessions of the
 * other agents join last, once the project list is known.
 */
#include "catalogue/CatalogueLoader.h"

#include "catalogue/AgentSources.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/Listing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Both times become whole nanoseconds, so 5 s and 20 ns give 5000000020. The change time is kept
// beside the modification time because a program can set the latter back after rewriting a file,
// while the former still moves on.
FileIdentity identityOf(const struct stat& st)
{
    FileIdentity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

// An open folder, for looking up the files in it by name.
class DirFd {
public:
    // A folder that cannot be opened leaves -1 here; fileIdentityAt then gives no identity and the
    // destructor has nothing to close.
    explicit DirFd(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {}
    ~DirFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, by when the number may belong to
    // another file.
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

// Looks `name` up relative to the open folder, which saves resolving the whole path for each file.
// Links are followed, as in fileIdentity, so both give the same identity for the same file.
std::optional<FileIdentity> fileIdentityAt(int dirFd, const QString& name)
{
    // Must come before the call: AT_FDCWD is a negative number too, and would make the lookup use
    // the current directory.
    if (dirFd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstatat(dirFd, QFile::encodeName(name).constData(), &st, 0) != 0)
        return std::nullopt;
    return identityOf(st);
}

// A variable that is set but empty counts as unset.
QString codexHome()
{
    const QString set = qEnvironmentVariable("CODEX_HOME");
    return set.isEmpty() ? QDir::homePath() + QStringLiteral("/.codex") : set;
}

QString geminiTmpRoot()
{
    return QDir::homePath() + QStringLiteral("/.gemini/tmp");
}

QString opencodeData()
{
    // A relative XDG_DATA_HOME is ignored in favour of the default, as the XDG base directory
    // rules ask.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = xdg.startsWith(u'/') ? xdg : QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/opencode");
}

// An empty result means that no database was named. A relative name is taken from the data folder:
// "dev.db" with the default base gives ~/.local/share/opencode/dev.db.
QString opencodeDatabase()
{
    const QString set = qEnvironmentVariable("OPENCODE_DB");
    if (set.isEmpty())
        return {};
    return set.startsWith(u'/') ? set : opencodeData() + u'/' + set;
}

namespace {
QString homeOr(const char* variable, const char* folder)
{
    const QString set = qEnvironmentVariable(variable);
    return set.isEmpty() ? QDir::homePath() + u'/' + QLatin1String(folder) : set;
}
} // namespace

QString copilotHome()
{
    return homeOr("COPILOT_HOME", ".copilot");
}

QString qwenHome()
{
    return homeOr("QWEN_HOME", ".qwen");
}

// The values are given by position, so their order has to follow the fields of AgentRoots; all of
// them are strings, and a swap would compile.
AgentRoots agentRoots()
{
    return {claudeProjectsRoot(), codexHome(),  geminiTmpRoot(), opencodeData(),
            opencodeDatabase(),   copilotHome(), qwenHome()};
}

QString subagentFolder(const QString& claudeDir, const QString& sessionId)
{
    return claudeDir + u'/' + sessionId + QStringLiteral("/subagents");
}

// Calls `body` once for each index from 0 to n - 1 and returns when all calls are over. Calls run
// at the same time on several threads and in no fixed order, so `body` may write only to what
// belongs to its index. It has to return normally, because an item is counted as done only
// afterwards.
void parallelFor(qsizetype n, const std::function<void(qsizetype)>& body)
{
    if (n <= 0)
        return;
    // Items are claimed from a shared counter by the calling thread and by
    // helpers started on the pool when it has a free thread. The caller waits
    // only for claimed items, so a busy pool (many reloads at once) never
    // stalls it: it then does the work alone. A helper that starts late finds
    // nothing left and never touches `body`.
    struct State {
        // Runs past `total`, since each worker stops on a claim that is too high: 3 items and 2
        // workers leave it at 5.
        std::atomic<qsizetype> next{0};
        std::atomic<qsizetype> done{0};
        qsizetype total = 0;
        // Points at the caller's function, which lives only until parallelFor returns. A worker
        // may follow it only while it holds a claimed item, as that keeps the caller waiting.
        const std::function<void(qsizetype)>* body = nullptr;
        std::mutex mutex;
        std::condition_variable finished;
    };
    // Shared with the helpers, because one that starts after the caller has returned still reads
    // the counters.
    auto state = std::make_shared<State>();
    state->total = n;
    state->body = &body;
    auto run = [state] {
        for (;;) {
            const qsizetype i = state->next.fetch_add(1);
            if (i >= state->total)
                return;
            (*state->body)(i);
            // fetch_add gives the value before the addition: with a total of 3, the worker that
            // gets 2 back finished the last item.
            if (state->done.fetch_add(1) + 1 == state->total) {
                // Without the lock the signal could fall between the caller's check of `done` and
                // its going to sleep, and the caller would never wake.
                std::lock_guard lock(state->mutex);
                state->finished.notify_all();
            }
        }
    };
    // The caller takes a share itself, hence both subtractions: 3 items on 8 threads start 2
    // helpers, and a single item starts none.
    const qsizetype helpers = std::min<qsizetype>(n - 1, QThread::idealThreadCount() - 1);
    for (qsizetype h = 0; h < helpers; ++h)
        if (!QThreadPool::globalInstance()->tryStart(run))
            break;
    run();
    std::unique_lock lock(state->mutex);
    // The condition is tested before sleeping, so a signal sent earlier is not missed.
    state->finished.wait(lock, [&] { return state->done.load() == state->total; });
}

namespace {

struct FileSlot {
    QString path;
    std::optional<FileIdentity> identity;
    // Points into the `previous` cache. After planning, a slot has either this or `work` set,
    // never both.
    const CatalogueCache::File* cached = nullptr; // from the previous reload, still valid
    qsizetype work = -1;                          // index of its parse, when read again
};

struct TranscriptSlot {
    FileSlot file;
    QList<FileSlot> subagents;
    // Set even when the transcript itself has changed; `file.cached` is the one that says its
    // parse can be reused.
    const CatalogueCache::Transcript* cached = nullptr; // the previous entry, if any
    bool orphan = false; // sub-agents whose transcript `file` is missing
};

struct Work {
    QString path;
    qint64 size = 0; // the bytes expected to be read
    std::shared_ptr<const ClaudeTranscript::ParseState> previous;
    ClaudeTranscript::Resumed result;
};

// Sub-agent records and notices join the parent's, re-sorted by date (stable).
Session mergeSubagents(const Session& own, const QList<const Session*>& subs)
{
    // Works on a copy, as `own` may be the cached parse, which has to stay free of sub-agent
    // records to be merged afresh next time.
    Session merged = own;
    bool any = false, anyNotice = false;
    for (const Session* s : subs) {
        if (!s->records.isEmpty()) {
            merged.records.append(s->records);
            any = true;
        }
        if (!s->notices.isEmpty()) {
            merged.notices.append(s->notices);
            anyNotice = true;
        }
    }
    // Being stable, the sort leaves the parent's records ahead of sub-agent records of the same
    // date: 10, 30 joined by 20, 30 gives 10, 20, 30 (parent), 30 (sub-agent).
    if (any)
        std::stable_sort(
            merged.records.begin(), merged.records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    if (anyNotice)
        std::stable_sort(merged.notices.begin(), merged.notices.end(),
                         [](const LimitNotice& a, const LimitNotice& b) { return a.at < b.at; });
    return merged;
}

// The Codex and Gemini sessions join the lists of their folders, which become
// projects of their own where no transcript folder or added folder named them.
void addAgentSessions(Catalogue& out, const AgentRoots& roots, const CatalogueCache& previous)
{
    QStringList known;
    known.reserve(out.projects.size());
    for (const Project& p : out.projects)
        known.append(p.path);
    QList<ProjectSession> found = loadAgentSessions(roots, known, previous, out);
    if (found.isEmpty())
        return;
    QSet<QString> listed(known.begin(), known.end());
    QSet<QString> touched;
    bool grew = false;
    for (ProjectSession& a : found) {
        // `listed` grows along with the projects, so a second session of the same new folder does
        // not add the folder again.
        if (!listed.contains(a.project)) {
            listed.insert(a.project);
            out.projects.append(Project{a.project, std::nullopt, false});
            grew = true;
        }
        touched.insert(a.project);
        out.sessions[a.project].append(std::move(a.session));
    }
    // Changes the positions of projects. Sessions are keyed by path and are not affected, but
    // nothing that goes by project index may be used after this.
    if (grew)
        sortProjects(out.projects);
    // Only lists that gained a session need sorting again. Newest come first, and on equal starts
    // the sessions that were there before stay ahead.
    for (const QString& path : touched) {
        QList<Session>& sessions = out.sessions[path];
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const Session& a, const Session& b) { return a.start > b.start; });
    }
}

} // namespace

Catalogue loadCatalogue(const QStringList& added, const QString& root,
                        const CatalogueCache& previous)
{
    AgentRoots roots = agentRoots();
    roots.claude = root;
    return loadCatalogue(added, roots, previous);
}

// Stands in for a session whose transcript is gone, built from its sub-agents alone. Gives nothing
// when they hold no usage records, even if they hold notices.
std::optional<Session> orphanSession(const QString& transcript,
                                     const QList<const Session*>& subagents, Instant now)
{
    Session s;
    s.agent = QStringLiteral("claude");
    s.file = transcript;
    // The id is the file name without its last extension: "/p/abc.jsonl" gives "abc".
    const QString name = transcript.mid(transcript.lastIndexOf(u'/') + 1);
    s.id = name.left(name.lastIndexOf(u'.'));
    s = mergeSubagents(s, subagents);
    if (s.records.isEmpty())
        return std::nullopt;
    // Relies on the merge having sorted the records by date. A sub-agent may end later than its
    // last record, so the ends are compared as well.
    s.start = s.records.first().date;
    s.end = s.records.last().date;
    for (const Session* sub : subagents)
        if (sub->end > s.end)
            s.end = sub->end;
    s.archived = now;
    return s;
}

Catalogue loadCatalogue(const QStringList& added, const AgentRoots& roots,
                        const CatalogueCache& previous, Instant now)
{
    // Zero stands for the present time, in seconds with a fraction: 1500 ms becomes 1.5.
    if (now == 0)
        now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Catalogue out;
    const QString& root = roots.claude;
    out.projects = discoverProjects(added, root);

    // 1. List every transcript and sub-agent transcript, and decide which
    //    files must be read again. Several projects may share a folder.
    std::vector<Work> work;
    // Maps a path to its index in `work`, so that a file reached through two projects is parsed
    // once and both slots share the result.
    QHash<QString, qsizetype> workOf;
    // Fills in the slot's identity and decides where its session will come from. The caller passes
    // either a cache to search by path or the cached file it has already found.
    auto plan = [&](FileSlot& slot, int dirFd, const QString& name,
                    const QHash<QString, CatalogueCache::File>* cache,
                    const CatalogueCache::File* cachedFile) {
        slot.identity = fileIdentityAt(dirFd, name);
        // Counted per slot, before the check for duplicates: a file listed under two projects
        // counts twice here but once in `filesRead`.
        out.files += 1;
        out.bytes += slot.identity ? slot.identity->size : 0;
        if (!cachedFile && cache) {
            const auto it = cache->constFind(slot.path);
            if (it != cache->constEnd())
                cachedFile = &*it;
        }
        // Reuse the last parse of an unchanged file; go on from it when the
        // file may only have grown (the parser checks); else read it whole.
        if (slot.identity && cachedFile && cachedFile->identity == *slot.identity) {
            slot.cached = cachedFile;
            return;
        }
        const auto it = workOf.constFind(slot.path);
        if (it != workOf.constEnd()) {
            slot.work = *it;
            return;
        }
        slot.work = qsizetype(work.size());
        workOf.insert(slot.path, slot.work);
        Work w;
        w.path = slot.path;
        w.size = slot.identity ? slot.identity->size : 0;
        // Same inode and device and no smaller than before: the file may have been appended to.
        // With 1000 bytes parsed last time and 1500 now, the expected reading is 500, which is
        // what the ordering by size should see.
        if (cachedFile && cachedFile->state && slot.identity &&
            cachedFile->identity.inode == slot.identity->inode &&
            cachedFile->identity.device == slot.identity->device &&
            cachedFile->identity.size <= slot.identity->size) {
            w.previous = cachedFile->state;
            w.size -= cachedFile->identity.size;
        }
        // May move the items in memory, which is why slots keep an index and not a pointer.
        work.push_back(std::move(w));
    };

    out.cache.transcripts.reserve(previous.transcripts.size());
    out.cache.subagents.reserve(previous.subagents.size());
    QSet<QString> watched;
    auto watch = [&](const QString& folder) {
        if (!watched.contains(folder)) {
            watched.insert(folder);
            out.watchFolders.append(folder);
        }
    };
    // A root that does not exist yet shows up in its parent.
    watch(Listing::isFolder(root) ? root
                                  : root.left(std::max<qsizetype>(root.lastIndexOf(u'/'), 1)));

    // The sub-agent transcripts of session `id` of a transcript folder.
    auto listSubagents = [&](TranscriptSlot& t, const QString& dir, const QString& id) {
        const QString subDir = subagentFolder(dir, id);
        // The session's folder is watched too, because a "subagents" folder created later shows up
        // there first.
        watch(dir + u'/' + id);
        watch(subDir);
        const DirFd subFd(subDir);
        for (const QString& subName : Listing::transcripts(subDir)) {
            FileSlot sub;
            sub.path = subDir + u'/' + subName;
            plan(sub, subFd.get(), subName, &previous.subagents, nullptr);
            t.subagents.append(sub);
        }
    };

    // Runs parallel to `out.projects` by index, so that list must keep its order until the
    // sessions are assembled.
    QList<QList<TranscriptSlot>> perProject(out.projects.size());
    for (qsizetype p = 0; p < out.projects.size(); ++p) {
        const Project& project = out.projects.at(p);
        if (!project.claudeDir)
            continue;
        const QString& dir = *project.claudeDir;
        watch(dir);
        const DirFd dirFd(dir);
        const QStringList entries = Listing::entries(dir);
        // Sub-agent folders live in a folder named after the session: only
        // look for one when the listing has an entry of that name.
        const QSet<QString> names(entries.begin(), entries.end());
        for (const QString& name : entries) {
            if (!Listing::isTranscriptName(name))
                continue;
            TranscriptSlot t;
            t.file.path = dir + u'/' + name;
            const auto cachedIt = previous.transcripts.constFind(t.file.path);
            if (cachedIt != previous.transcripts.constEnd())
                t.cached = &*cachedIt;
            // The transcript's entry also holds its file, so the one lookup above serves both and
            // no cache is passed.
            plan(t.file, dirFd.get(), name, nullptr, t.cached ? &t.cached->file : nullptr);
            // A transcript known to give no session has no sub-agents to add.
            const bool mayHaveSession = !t.file.cached || t.file.cached->session.has_value();
            const QString id = name.left(name.lastIndexOf(u'.'));
            if (mayHaveSession && names.contains(id))
                listSubagents(t, dir, id);
            perProject[p].append(t);
        }
        // Sub-agent folders of sessions whose transcript is gone.
        for (const QString& name : entries) {
            if (Listing::isTranscriptName(name) || names.contains(name + QStringLiteral(".jsonl")))
                continue;
            const QString subDir = subagentFolder(dir, name);
            if (!Listing::isFolder(subDir))
                continue;
            TranscriptSlot t;
            t.orphan = true;
            // The path the missing transcript would have; it serves as cache key and gives the
            // session its id. The slot never goes through `plan`, so it has no identity and no
            // work index, and asking for its result would be invalid.
            t.file.path = dir + u'/' + name + QStringLiteral(".jsonl");
            const auto cachedIt = previous.orphans.constFind(t.file.path);
            if (cachedIt != previous.orphans.constEnd())
                t.cached = &*cachedIt;
            listSubagents(t, dir, name);
            if (!t.subagents.isEmpty())
                perProject[p].append(t);
        }
    }

    // 2. Read the changed files in parallel, largest first so that the pool
    //    stays busy to the end. Results land in their own slots.
    std::vector<qsizetype> order(work.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return work[size_t(a)].size > work[size_t(b)].size;
    });
    // Each index leads to a different work item and the vector no longer grows, so the results
    // need no lock.
    parallelFor(qsizetype(order.size()), [&](qsizetype i) {
        Work& w = work[size_t(order[size_t(i)])];
        w.result = ClaudeTranscript::parseFrom(w.path, std::move(w.previous));
    });
    out.filesRead = qint64(work.size());
    for (const Work& w : work)
        out.bytesRead += w.result.bytesRead;

    // 3. Assemble in listing order, exactly as a sequential reload would.
    auto resultOf = [&](const FileSlot& slot) -> const std::optional<Session>& {
        return slot.cached ? slot.cached->session : work[size_t(slot.work)].result.session;
    };
    // Needs a slot with an identity; callers check that first.
    auto cacheEntry = [&](const FileSlot& slot) -> CatalogueCache::File {
        if (slot.cached)
            return {*slot.identity, slot.cached->session, slot.cached->state};
        const ClaudeTranscript::Resumed& r = work[size_t(slot.work)].result;
        return {*slot.identity, r.session, r.state};
    };
    // A file that could not be looked up is left out of the cache, so the next reload tries it
    // again.
    auto remember = [&](const FileSlot& slot, QHash<QString, CatalogueCache::File>& into) {
        if (slot.identity)
            into.insert(slot.path, cacheEntry(slot));
    };

    for (qsizetype p = 0; p < out.projects.size(); ++p) {
        QList<Session> sessions;
        for (const TranscriptSlot& t : perProject[p]) {
            if (t.orphan) {
                CatalogueCache::Transcript entry;
                QList<const Session*> subs;
                for (const FileSlot& sub : t.subagents) {
                    remember(sub, out.cache.subagents);
                    // A missing identity is recorded as a default one, which keeps the list in
                    // step with the files found.
                    entry.subagents.append({sub.path, sub.identity.value_or(FileIdentity{})});
                    if (const std::optional<Session>& s = resultOf(sub))
                        subs.append(&*s);
                }
                // Beyond saving the merge, reuse keeps the `archived` time of the earlier reload;
                // building the session again stamps it with `now`. An earlier outcome of "no
                // session" is reused as well.
                const bool reuse =
                    t.cached && t.cached->subagents == entry.subagents &&
                    std::all_of(t.subagents.begin(), t.subagents.end(),
                                [](const FileSlot& s) { return s.cached != nullptr; });
                entry.merged = reuse ? t.cached->merged : orphanSession(t.file.path, subs, now);
                if (entry.merged)
                    sessions.append(*entry.merged);
                out.cache.orphans.insert(t.file.path, entry);
                continue;
            }
            const std::optional<Session>& own = resultOf(t.file);
            CatalogueCache::Transcript entry;
            if (t.file.identity)
                entry.file = cacheEntry(t.file);
            for (const FileSlot& sub : t.subagents) {
                remember(sub, out.cache.subagents);
                entry.subagents.append({sub.path, sub.identity.value_or(FileIdentity{})});
            }
            // A transcript without a session adds nothing, and its sub-agents are not shown
            // either. Its entry is still stored below, so that the unchanged file is not read
            // again.
            if (own) {
                // Unchanged parent and unchanged sub-agent files: the merged
                // session of last time is still right.
                const bool reuse =
                    t.file.cached && t.cached && t.cached->merged &&
                    t.cached->subagents == entry.subagents &&
                    std::all_of(t.subagents.begin(), t.subagents.end(),
                                [](const FileSlot& s) { return s.cached != nullptr; });
                if (reuse) {
                    entry.merged = t.cached->merged;
                } else {
                    QList<const Session*> subs;
                    for (const FileSlot& sub : t.subagents)
                        if (const std::optional<Session>& s = resultOf(sub))
                            subs.append(&*s);
                    entry.merged = subs.isEmpty() ? *own : mergeSubagents(*own, subs);
                }
                sessions.append(*entry.merged);
            }
            if (t.file.identity)
                out.cache.transcripts.insert(t.file.path, entry);
        }
        // Newest first; sessions with equal starts keep their listing order.
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const Session& a, const Session& b) { return a.start > b.start; });
        out.sessions.insert(out.projects.at(p).path, sessions);
    }
    // What was read is in the cache and the sessions now: the slots go
    // before the other agents are read.
    std::vector<Work>().swap(work);
    perProject.clear();

    // Has to come after the assembly, as it appends to the projects and may sort them, and it
    // needs the finished list to match sessions to folders.
    addAgentSessions(out, roots, previous);
    return out;
}
