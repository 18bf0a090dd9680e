#include "live/AgentSession.h"

#include "catalogue/CatalogueLoader.h"
#include "catalogue/Project.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/Listing.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<FileStamp> stampOf(const QString& file)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// The one place that reads a transcript for the Live tab: only the bytes
// appended since `previous` when the file just grew, else the whole file.
FollowedFile readTranscript(const QString& file, const FileStamp& stamp,
                            const FollowedFile* previous)
{
    ClaudeTranscript::Resumed r =
        ClaudeTranscript::parseFrom(file, previous ? previous->state : nullptr);
    return FollowedFile{stamp, std::move(r.session), std::move(r.state), r.bytesRead, std::nullopt};
}

// The main transcript that a path below the transcript root stands for: a
// sub-agent transcript (<folder>/<id>/subagents/<x>.jsonl) stands for
// <folder>/<id>.jsonl.
QString mainTranscript(const QString& path, const QString& root)
{
    const QString relative = path.mid(root.size() + 1);
    const QStringList parts = relative.split(QLatin1Char('/'));
    if (parts.size() == 2)
        return path;
    if (parts.size() == 4 && parts[2] == QLatin1String("subagents"))
        return root + QLatin1Char('/') + parts[0] + QLatin1Char('/') + parts[1] +
               QStringLiteral(".jsonl");
    return QString();
}

// The newest of `files` by modification time, or empty.
QString newest(const QStringList& files, qint64 notBeforeNs = std::numeric_limits<qint64>::min())
{
    QString best;
    qint64 bestTime = notBeforeNs;
    for (const QString& f : files) {
        const std::optional<FileStamp> stamp = stampOf(f);
        if (stamp && stamp->mtimeNs >= bestTime) {
            best = f;
            bestTime = stamp->mtimeNs;
        }
    }
    return best;
}

// Sub-agent records join the session's, in date order (stable).
Session withSubagents(Session session, const QList<const Session*>& subs)
{
    bool any = false;
    for (const Session* s : subs) {
        if (!s->records.isEmpty()) {
            session.records.append(s->records);
            any = true;
        }
    }
    if (any)
        std::stable_sort(
            session.records.begin(), session.records.end(),
            [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    return session;
}

} // namespace

SessionRoots SessionRoots::underHome()
{
    const QString home = QDir::homePath();
    return {claudeProjectsRoot(), home + QStringLiteral("/.codex/sessions"),
            home + QStringLiteral("/.gemini/tmp")};
}

FollowedFile followTranscript(const QString& file, const FollowedFile* previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous && previous->stamp == *stamp) {
        FollowedFile same = *previous;
        same.bytesRead = 0;
        return same;
    }
    return readTranscript(file, *stamp, previous);
}

FollowedFile followWholeFile(const QString& file, const QString& agent,
                             const FollowedFile* previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous && previous->stamp == *stamp) {
        FollowedFile same = *previous;
        same.bytesRead = 0;
        return same;
    }
    FollowedFile read;
    read.stamp = *stamp;
    read.bytesRead = stamp->size;
    if (agent == QLatin1String("codex")) {
        if (std::optional<CodexRollout::Rollout> r = CodexRollout::parse(file)) {
            read.session = std::move(r->session);
            read.window = r->contextWindow;
        }
    } else if (agent == QLatin1String("gemini")) {
        if (const std::optional<GeminiChat::Chat> chat = GeminiChat::parse(file)) {
            read.session = GeminiChat::session({&*chat});
            if (read.session)
                read.session->file = file;
        }
    }
    return read;
}

qint64 promptTokens(const UsageRecord& r)
{
    return saturatingAdd(saturatingAdd(r.input, r.cacheWrite), r.cacheRead);
}

qint64 contextWindow(const Session& session)
{
    constexpr qint64 standard = 200000;
    for (const UsageRecord& r : session.records) {
        if (promptTokens(r) > standard)
            return 1000000;
    }
    return standard;
}

qint64 sessionTokens(const Session& session)
{
    qint64 total = 0;
    for (const UsageRecord& r : session.records)
        total = saturatingAdd(total, saturatingAdd(promptTokens(r), r.output));
    return total;
}

QStringList openFilesUnder(int pid, const QString& root, const QStringList& suffixes)
{
    QStringList files;
    if (pid <= 0 || root.isEmpty())
        return files;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    const int dirFd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return files;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return files;
    }
    const QString prefix = root + QLatin1Char('/');
    char target[4097];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target - 1);
        if (n <= 0 || target[0] != '/')
            continue; // pipes, sockets and the like
        const QString file = QFile::decodeName(QByteArray(target, qsizetype(n)));
        if (!file.startsWith(prefix))
            continue;
        if (std::any_of(suffixes.begin(), suffixes.end(),
                        [&](const QString& s) { return file.endsWith(s); }) &&
            !files.contains(file))
            files.append(file);
    }
    ::closedir(dir);
    return files;
}

namespace {

// The transcript of `folder` modified last, not before `notBeforeNs` (of
// equal times the one listed last), or empty: newest() over the folder's
// transcripts, read with one stat below the open folder per name and a text
// made only of the one found. A refresh runs it for every claude process that
// holds no transcript open, over folders of hundreds of transcripts.
QString newestTranscriptIn(const QString& folder, qint64 notBeforeNs)
{
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return QString();
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return QString();
    }
    QString best;
    qint64 bestTime = notBeforeNs;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || name.substr(dot + 1) != "jsonl")
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (mtime < bestTime)
            continue;
        // A name that does not survive the round trip through text cannot be
        // opened by its text: it is passed over, as a path made of it would be.
        const QString text = QFile::decodeName(entry->d_name);
        if (!std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; }) &&
            QFile::encodeName(text) != QByteArray(name.data(), qsizetype(name.size())))
            continue;
        best = folder + QLatin1Char('/') + text;
        bestTime = mtime;
    }
    ::closedir(dir);
    return best;
}

} // namespace

QString claudeSessionFile(const AgentProcess& process, const QString& claudeRoot)
{
    QStringList held;
    for (const QString& file :
         openFilesUnder(process.pid, claudeRoot, {QStringLiteral(".jsonl")})) {
        const QString main = mainTranscript(file, claudeRoot);
        if (!main.isEmpty() && !held.contains(main))
            held.append(main);
    }
    if (!held.isEmpty())
        return held.size() == 1 ? held.first() : newest(held);

    if (process.started <= 0 || !process.folder.startsWith(QLatin1Char('/')))
        return QString();
    const QString folder = claudeRoot + QLatin1Char('/') + encodeClaudeDir(process.folder);
    // The start time may be whole seconds only (from ps): allow for it.
    const qint64 since = qint64((process.started - 1.0) * 1e9);
    return newestTranscriptIn(folder, since);
}

QString sessionFileOf(const AgentProcess& process, const SessionRoots& roots)
{
    if (process.agent == QLatin1String("claude"))
        return claudeSessionFile(process, roots.claude);
    if (process.agent == QLatin1String("codex")) {
        QStringList rollouts;
        for (const QString& f :
             openFilesUnder(process.pid, roots.codex, {QStringLiteral(".jsonl")}))
            if (f.section(QLatin1Char('/'), -1).startsWith(QLatin1String("rollout-")))
                rollouts.append(f);
        return newest(rollouts);
    }
    if (process.agent == QLatin1String("gemini"))
        return newest(openFilesUnder(process.pid, roots.gemini,
                                     {QStringLiteral(".json"), QStringLiteral(".jsonl")}));
    return QString();
}

QHash<int, AgentSession> followSessions(const QList<AgentProcess>& processes,
                                        const SessionRoots& roots, FollowedFiles& followed)
{
    QHash<int, AgentSession> sessions;
    FollowedFiles next;
    auto follow = [&](const QString& file) -> const FollowedFile& {
        auto it = next.constFind(file);
        if (it == next.constEnd()) {
            const auto before = followed.constFind(file);
            it = next.insert(
                file, followTranscript(file, before == followed.constEnd() ? nullptr : &*before));
        }
        return *it;
    };
    for (const AgentProcess& p : processes) {
        AgentSession s;
        s.file = sessionFileOf(p, roots);
        if (!s.file.isEmpty() && p.agent == QLatin1String("claude")) {
            const FollowedFile& main = follow(s.file);
            if (main.session) {
                const Session own = *main.session;
                QList<const Session*> subs;
                const QString folder = s.file.section(QLatin1Char('/'), 0, -2);
                const QString subDir = subagentFolder(folder, own.id);
                QList<FollowedFile> subFiles;
                for (const QString& name : Listing::transcripts(subDir))
                    subFiles.append(follow(subDir + QLatin1Char('/') + name));
                for (const FollowedFile& f : subFiles)
                    if (f.session)
                        subs.append(&*f.session);
                s.session = subs.isEmpty() ? own : withSubagents(own, subs);
                if (!own.records.isEmpty()) {
                    s.prompt = promptTokens(own.records.last());
                    s.window = contextWindow(own);
                }
            }
        }
        if (!s.file.isEmpty() &&
            (p.agent == QLatin1String("codex") || p.agent == QLatin1String("gemini"))) {
            auto it = next.constFind(s.file);
            if (it == next.constEnd()) {
                const auto before = followed.constFind(s.file);
                it = next.insert(
                    s.file, followWholeFile(s.file, p.agent,
                                            before == followed.constEnd() ? nullptr : &*before));
            }
            if (it->session) {
                s.session = it->session;
                if (!it->session->records.isEmpty()) {
                    s.prompt = promptTokens(it->session->records.last());
                    s.window = it->window ? *it->window : contextWindow(*it->session);
                }
            }
        }
        sessions.insert(p.pid, s);
    }
    followed = std::move(next);
    return sessions;
}
