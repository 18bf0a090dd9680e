/*
 * Finds the session file each running agent process belongs to and keeps that session's records
 * and token figures current from one refresh to the next. followSessions drives it: it picks a
 * file per process, widens codex and gemini files to their whole session, follows each one and
 * returns the results by pid. What the last refresh read waits in `followed`; entries are moved
 * out as they are used and stored in `next`, which replaces it at the end. A file's stamp decides
 * whether it is read again, and SessionIndex saves reopening files just to identify them.
 */
#include "live/AgentSession.h"

#include "catalogue/CatalogueLoader.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Project.h"
#include "catalogue/SessionFiles.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/JsonValues.h"
#include "transcripts/LineReader.h"
#include "transcripts/Listing.h"
#include "transcripts/OpenCodeStore.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Identifies one state of a file by device, inode, size and modification time; the follow
// functions skip reading while all of these stay equal. A path that cannot be statted, or that is
// no regular file, gives nothing. Symbolic links are followed, so the stamp is the target's.
std::optional<FileStamp> stampOf(const QString& file)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds are widened to 64 bits before the multiplication, so a time of 2 s and 5 ns becomes
    // 2000000005 without overflowing a narrower type.
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Adds token counts without signed overflow, which would be undefined behaviour: a sum out of
// range stays at the nearest limit.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Two numbers can overflow only when they have the same sign, so the sign of `b` alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// The one place that reads a transcript for the Live tab: only the bytes
// appended since `previous` when the file just grew, else the whole file.
FollowedFile readTranscript(const QString& file, const FileStamp& stamp,
                            std::shared_ptr<const ClaudeTranscript::ParseState> previous)
{
    // A null `previous` means there is nothing to read on from. The state that comes back has to
    // be kept in the result, since the next call hands it in again to read on from there.
    ClaudeTranscript::Resumed r =
        ClaudeTranscript::parseFrom(file, std::move(previous), /*following=*/true);
    FollowedFile read;
    read.stamp = stamp;
    read.session = std::move(r.session);
    read.state = std::move(r.state);
    read.bytesRead = r.bytesRead;
    read.keptRecords = r.keptRecords;
    return read;
}

// The value of a file that did not change since `previous`.
FollowedFile unchanged(FollowedFile previous)
{
    // Nothing was read this time, and every record counts as kept, so a tally made from this value
    // is told that no record is new. The session, state and tally pass through as they were.
    previous.bytesRead = 0;
    previous.keptRecords = previous.session ? previous.session->records.size() : 0;
    return previous;
}

// The main transcript that a path below the transcript root stands for: a
// sub-agent transcript (<folder>/<id>/subagents/<x>.jsonl) stands for
// <folder>/<id>.jsonl.
QString mainTranscript(const QString& path, const QString& root)
{
    // Expects `path` to begin with `root` and a slash, as openFilesUnder guarantees; the extra 1
    // skips that slash.
    const QString relative = path.mid(root.size() + 1);
    const QStringList parts = relative.split(QLatin1Char('/'));
    // With root /r, /r/p/a.jsonl has the two parts p and a.jsonl and is a main transcript already.
    if (parts.size() == 2)
        return path;
    // With root /r, /r/p/a/subagents/x.jsonl has four parts and becomes /r/p/a.jsonl. That file is
    // not checked for existence here.
    if (parts.size() == 4 && parts[2] == QLatin1String("subagents"))
        return root + QLatin1Char('/') + parts[0] + QLatin1Char('/') + parts[1] +
               QStringLiteral(".jsonl");
    // A file at another depth belongs to no session; claudeSessionFile skips the empty result.
    return QString();
}

// The newest of `files` by modification time, or empty.
QString newest(const QStringList& files, qint64 notBeforeNs = std::numeric_limits<qint64>::min())
{
    QString best;
    // The floor doubles as the first time to beat, so a file older than `notBeforeNs` can't win,
    // and the result is empty when all of them are older or gone.
    qint64 bestTime = notBeforeNs;
    for (const QString& f : files) {
        const std::optional<FileStamp> stamp = stampOf(f);
        // `>=` lets a file exactly at the floor count, and gives equal times to the one later in
        // the list.
        if (stamp && stamp->mtimeNs >= bestTime) {
            best = f;
            bestTime = stamp->mtimeNs;
        }
    }
    return best;
}

// What `followed` held of `file`, moved out of it.
std::optional<FollowedFile> take(FollowedFiles& followed, const QString& file)
{
    // The entry is erased as well as moved from, so no emptied value stays behind in `followed`.
    // The caller owns the result and must store it in `next` for it to outlive the refresh.
    const auto it = followed.find(file);
    if (it == followed.end())
        return std::nullopt;
    std::optional<FollowedFile> f(std::move(*it));
    followed.erase(it);
    return f;
}

} // namespace

SessionRoots SessionRoots::underHome()
{
    // The values are given by position, so their order here must match the order of the fields in
    // SessionRoots.
    const AgentRoots roots = agentRoots();
    return {roots.claude, roots.codex,    roots.gemini,    roots.copilot,
            roots.qwen,   roots.opencode, roots.opencodeDb};
}

// Follows a claude transcript while leaving `previous` intact for the caller. The session and
// state stay shared with it, so the overload that takes an rvalue is the one for a value that is
// no longer needed.
FollowedFile followTranscript(const QString& file, const FollowedFile* previous)
{
    // Taken before the read: if the file grows while it is being read, the stored stamp is already
    // out of date and the next call reads on.
    const std::optional<FileStamp> stamp = stampOf(file);
    // A file that is gone gives an empty value, which also drops the old session and state. Should
    // it come back, it is read from the start.
    if (!stamp)
        return {};
    if (previous && previous->stamp == *stamp)
        return unchanged(*previous);
    return readTranscript(file, *stamp, previous ? previous->state : nullptr);
}

// As the overload above, but it consumes `previous`, which the caller must not use afterwards,
// even when the file is gone.
FollowedFile followTranscript(const QString& file, FollowedFile&& previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous.stamp == *stamp)
        return unchanged(std::move(previous));
    // The reader shares its records with the session it gave: let go of it
    // first, so that the state handed over is the records' only holder.
    previous.session.reset();
    return readTranscript(file, *stamp, std::move(previous.state));
}

// Follows a codex rollout by reading on from the state of the last read. A default-made `previous`
// has no state to read on from, which is how a file is followed for the first time.
FollowedFile followRollout(const QString& file, FollowedFile&& previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous.stamp == *stamp)
        return unchanged(std::move(previous));
    // As for a transcript: the state handed over holds the records alone.
    previous.session.reset();
    CodexRollout::Resumed r = CodexRollout::parseFrom(file, std::move(previous.rolloutState));
    FollowedFile read;
    read.stamp = *stamp;
    // The state is kept even when no rollout came out of the read, so that a later call can go on
    // from it.
    read.rolloutState = std::move(r.state);
    read.bytesRead = r.bytesRead;
    read.keptRecords = r.keptRecords;
    if (r.rollout) {
        read.session = std::move(r.rollout->session);
        // The window the rollout itself reports, if it does; followSession prefers it to the one
        // the tally works out.
        read.window = r.rollout->contextWindow;
    }
    return read;
}

namespace {

// A copilot events file, read on like a rollout.
FollowedFile followEvents(const QString& file, FollowedFile&& previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous.stamp == *stamp)
        return unchanged(std::move(previous));
    previous.session.reset();
    CopilotEvents::Resumed r = CopilotEvents::parseFrom(file, std::move(previous.eventsState));
    FollowedFile read;
    read.stamp = *stamp;
    // Each agent's reader has a state of its own kind in FollowedFile, so the value must go back
    // to the same follow function on the next refresh.
    read.eventsState = std::move(r.state);
    read.bytesRead = r.bytesRead;
    read.keptRecords = r.keptRecords;
    if (r.events)
        read.session = std::move(r.events->session);
    return read;
}

// A qwen log with its telemetry file, read on from where the last read of
// each stopped.
FollowedFile followQwenLog(const QString& file, FollowedFile&& previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    // The telemetry file can change while the log stays the same, so its stamp is compared too. A
    // missing telemetry file is an empty optional, and two empty ones are equal: a log without
    // telemetry isn't read again for lack of it.
    const std::optional<FileStamp> telemetry = stampOf(QwenChat::telemetryFileOf(file));
    if (previous.stamp == *stamp && previous.besides == telemetry)
        return unchanged(std::move(previous));
    previous.session.reset();
    QwenChat::Resumed r = QwenChat::parseFrom(file, std::move(previous.qwenState));
    FollowedFile read;
    read.stamp = *stamp;
    read.besides = telemetry;
    read.qwenState = std::move(r.state);
    read.bytesRead = r.bytesRead;
    read.keptRecords = r.keptRecords;
    if (r.chat) {
        // followSession looks at this flag and leaves the sub-agents' separate logs out when it is
        // set.
        read.telemetry = r.chat->telemetry;
        read.session = std::move(r.chat->session);
    }
    return read;
}

// A qwen sub-agent's log: small, read whole when it changed.
FollowedFile followQwenSubagent(const QString& file, std::optional<FollowedFile> previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous && previous->stamp == *stamp)
        return unchanged(std::move(*previous));
    FollowedFile read;
    read.stamp = *stamp;
    // There is no state to read on from, so the whole size counts as read. keptRecords stays at
    // its default, as the records are all made anew.
    read.bytesRead = stamp->size;
    if (const std::optional<QwenChat::Chat> chat = QwenChat::parse(file))
        read.session = chat->session;
    return read;
}

} // namespace

// Follows a file without reading on from an earlier state: the same stamp gives a copy of
// `previous`, anything else a full read. An agent other than codex or gemini gets a stamp and a
// byte count but no session.
FollowedFile followWholeFile(const QString& file, const QString& agent,
                             const FollowedFile* previous)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp)
        return {};
    if (previous && previous->stamp == *stamp)
        return unchanged(*previous);
    // An empty previous value makes followRollout start at the beginning of the file, so its
    // parsing isn't repeated here.
    if (agent == QLatin1String("codex"))
        return followRollout(file, FollowedFile());
    FollowedFile read;
    read.stamp = *stamp;
    read.bytesRead = stamp->size;
    if (agent == QLatin1String("gemini")) {
        if (const std::optional<GeminiChat::Chat> chat = GeminiChat::parse(file)) {
            // A session is built from a list of chats; here the list holds just this one, so its
            // other files and sub-agents are not joined in.
            read.session = GeminiChat::session({&*chat});
            if (read.session)
                read.session->file = file;
        }
    }
    return read;
}

// For each of `rollouts`, gives the files of the session it is part of, in the order joinRollouts
// puts them. The result has one list per input, in the same order, and none is empty: a rollout
// that can't be joined stands alone. It also brings `index` up to date with the listing.
QList<QStringList> codexSessionFiles(const QStringList& rollouts, const QString& codexHome,
                                     SessionIndex& index)
{
    const QList<RolloutFile> files = listRollouts(codexHome);
    // Built anew instead of changing the index in place, so that files no longer listed drop out
    // of it.
    QHash<QString, SessionIndex::Rollout> next;
    next.reserve(files.size());
    QList<RolloutKey> keys;
    // Files without an identity get no key, so positions in `keys` and `files` drift apart. If
    // file 0 has none, file 1 becomes key 0 and fileOf[0] is 1.
    QList<qsizetype> fileOf;
    // Holds the key position of each asked-for rollout; -1 stays for one that isn't listed or has
    // no identity.
    QList<qsizetype> wanted(rollouts.size(), -1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const RolloutFile& f = files[i];
        const FileStamp stamp{f.identity.device, f.identity.inode, f.identity.size,
                              f.identity.mtimeNs};
        SessionIndex::Rollout e;
        const auto it = index.rollouts.constFind(f.path);
        // A first line read stays as long as the file only grows; anything
        // else is looked at again whenever the file changed.
        const bool keep =
            it != index.rollouts.constEnd() &&
            (it->stamp == stamp ||
             (it->identity && it->identity->fromFirstLine && it->stamp.device == stamp.device &&
              it->stamp.inode == stamp.inode && it->stamp.size < stamp.size));
        if (keep) {
            e = *it;
            // The kept identity gets the new stamp. Otherwise the next comparison would be made
            // against an old size, and a file that shrank in between could still pass as grown.
            e.stamp = stamp;
        } else {
            e.stamp = stamp;
            // Opens the file. A failed identity is stored as well, so an unchanged file without
            // one isn't tried again at each refresh.
            e.identity = CodexRollout::identityOf(f.path);
        }
        if (e.identity) {
            // There is no break, since two processes may hold the same rollout: every equal entry
            // gets this key's position.
            for (qsizetype r = 0; r < rollouts.size(); ++r)
                if (rollouts[r] == f.path)
                    wanted[r] = keys.size();
            // fileOf must grow together with `keys`, one entry each, or the groups would be turned
            // into the wrong paths.
            keys.append({e.identity->id, e.identity->parentThread, f.live, f.identity.size});
            fileOf.append(i);
        }
        next.insert(f.path, std::move(e));
    }
    index.rollouts = std::move(next);

    QList<QStringList> out;
    // The groups hold positions in `keys`. Joining is skipped when no asked-for rollout has a key,
    // as each would stand alone anyway.
    const QList<QList<qsizetype>> groups =
        std::any_of(wanted.begin(), wanted.end(), [](qsizetype k) { return k >= 0; })
            ? joinRollouts(keys)
            : QList<QList<qsizetype>>();
    for (qsizetype r = 0; r < rollouts.size(); ++r) {
        // The fallback is put in first and cleared only when a group with this rollout turns up,
        // so followSessions can take the first entry without checking.
        QStringList group{rollouts[r]};
        for (const QList<qsizetype>& g : groups) {
            if (wanted[r] < 0 || !g.contains(wanted[r]))
                continue;
            group.clear();
            for (const qsizetype k : g)
                group.append(files[fileOf[k]].path);
            break;
        }
        out.append(group);
    }
    return out;
}

QStringList codexSessionFiles(const QString& rollout, const QString& codexHome, SessionIndex& index)
{
    // One rollout in gives exactly one list out, so constFirst has something to return.
    return codexSessionFiles(QStringList{rollout}, codexHome, index).constFirst();
}

// Gives the chats of the session that `chat` is part of, and the files of each sub-agent. A
// sub-agent's file leads to the session that it works for. Only chats whose stamp changed are
// opened for their session id; `index` keeps the others.
ChatSessionFiles geminiSessionFiles(const QString& chat, const QString& geminiRoot,
                                    SessionIndex& index)
{
    const ChatListing listing = listChats(geminiRoot);
    // Sorts positions instead of the files themselves, so the chats reach joinChats in path order
    // whatever order the folders were listed in.
    QList<qsizetype> order(listing.files.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return listing.files[a].path < listing.files[b].path;
    });
    QHash<QString, SessionIndex::Chat> next;
    next.reserve(listing.files.size());
    QList<ChatKey> keys;
    QList<qsizetype> fileOf;
    qsizetype wanted = -1;
    for (const qsizetype i : order) {
        const ChatFile& f = listing.files[i];
        const FileStamp stamp{f.identity.device, f.identity.inode, f.identity.size,
                              f.identity.mtimeNs};
        SessionIndex::Chat e;
        const auto it = index.chats.constFind(f.path);
        // Unlike a rollout, a chat that merely grew is looked at again: just an identical stamp
        // keeps the stored id.
        if (it != index.chats.constEnd() && it->stamp == stamp)
            e = *it;
        else
            e = {stamp, GeminiChat::sessionIdOf(f.path)};
        // A chat without an id can't be joined, so it gets no key, but it still goes into the
        // index. As with rollouts, fileOf leads from a key back to its file.
        if (e.sessionId) {
            if (f.path == chat)
                wanted = keys.size();
            keys.append({*e.sessionId, f.folder, f.subfolder});
            fileOf.append(i);
        }
        next.insert(f.path, std::move(e));
    }
    index.chats = std::move(next);
    if (wanted >= 0) {
        for (const ChatGroup& g : joinChats(keys)) {
            // The process may hold a sub-agent's file instead of one of the session's own, so both
            // lists are searched.
            if (!g.chats.contains(wanted) && !g.subagentFiles.contains(wanted))
                continue;
            ChatSessionFiles out;
            for (const qsizetype k : g.chats)
                out.chats.append(listing.files[fileOf[k]].path);
            for (const QList<qsizetype>& sub : g.subagents) {
                // One list is added per sub-agent even if it has several files, so the files of
                // one stay together.
                out.subagents.append(QStringList());
                for (const qsizetype k : sub)
                    out.subagents.last().append(listing.files[fileOf[k]].path);
            }
            return out;
        }
    }
    // A chat that isn't listed, has no id or is in no group stands alone, so the list of chats
    // still has a first entry.
    return {{chat}, {}};
}

// All the tokens sent with one request, cached or not: 1000 input, 500 cache write and 20000 cache
// read make 21500. Output is left out.
qint64 promptTokens(const UsageRecord& r)
{
    return saturatingAdd(saturatingAdd(r.input, r.cacheWrite), r.cacheRead);
}

// Infers the window from use, as the records don't state it: one prompt that doesn't fit the
// standard window proves the larger one.
qint64 contextWindow(const Session& session)
{
    constexpr qint64 standard = 200000;
    for (const UsageRecord& r : session.records) {
        // A prompt of exactly 200000 still fits the standard window; 200001 gives 1000000. The
        // first such record settles it.
        if (promptTokens(r) > standard)
            return 1000000;
    }
    return standard;
}

// Adds up prompt and output over all the session's records. Cached tokens count again in each
// request that reads them, and the total stops at the largest value instead of wrapping.
qint64 sessionTokens(const Session& session)
{
    qint64 total = 0;
    for (const UsageRecord& r : session.records)
        total = saturatingAdd(total, saturatingAdd(promptTokens(r), r.output));
    return total;
}

// Lists the files below `root` that the process has open and whose names end in one of `suffixes`,
// each once, by reading the links in /proc/<pid>/fd. The list is empty where that folder can't be
// opened: the process has ended, belongs to someone else, or the system has no /proc.
QStringList openFilesUnder(int pid, const QString& root, const QStringList& suffixes)
{
    QStringList files;
    // Without this check an empty root would make the prefix a bare slash, which every absolute
    // path begins with.
    if (pid <= 0 || root.isEmpty())
        return files;
    // The longest path, with a pid of 2147483647, takes 19 characters and the closing zero.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    const int dirFd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return files;
    // On success the stream owns dirFd: it stays usable for readlinkat in the loop, and closedir
    // closes it. Only when fdopendir fails must it be closed by hand.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return files;
    }
    // The slash keeps a sibling out: with root /a/b, the file /a/bc/x.jsonl doesn't match.
    const QString prefix = root + QLatin1Char('/');
    char target[4097];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // readlinkat writes no closing zero, so the text is taken by the length `n`. A descriptor
        // closed since readdir named it gives an error here and is passed over.
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target - 1);
        if (n <= 0 || target[0] != '/')
            continue; // pipes, sockets and the like
        const QString file = QFile::decodeName(QByteArray(target, qsizetype(n)));
        if (!file.startsWith(prefix))
            continue;
        // Several descriptors may lead to the same file, hence the check for duplicates. Linux
        // adds " (deleted)" to the link of a file removed while open, so such a file no longer
        // ends in a suffix like .jsonl.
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
    // From here the stream owns dirFd and closedir releases it. The loop still uses the descriptor
    // for fstatat, so the stream has to stay open until the loop ends.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return QString();
    }
    QString best;
    qint64 bestTime = notBeforeNs;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // Compares the text after the last dot: a.b.jsonl is taken, a.jsonl.bak is not. This works
        // on the raw bytes, so names that don't match cost neither a stat nor a QString.
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || name.substr(dot + 1) != "jsonl")
            continue;
        struct stat st;
        // The name is resolved below the open folder, so no full path has to be built. With flags
        // 0 links are followed, which matches what stampOf does.
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // Only strictly older files are dropped, so a later entry with the same time wins, as in
        // newest().
        if (mtime < bestTime)
            continue;
        // A name that does not survive the round trip through text cannot be
        // opened by its text: it is passed over, as a path made of it would be.
        const QString text = QFile::decodeName(entry->d_name);
        // Pure ASCII names skip the encoding and comparison, which leaves that cost to the rare
        // names that need it.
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

// Finds the transcript of a claude process. One it holds open is certain and comes first;
// otherwise it is a guess, the newest transcript of its working folder written since it started.
// Empty when neither is found.
QString claudeSessionFile(const AgentProcess& process, const QString& claudeRoot)
{
    // Main transcripts, each once: a process that has its own transcript and two of its
    // sub-agents' open ends up with a single entry.
    QStringList held;
    for (const QString& file :
         openFilesUnder(process.pid, claudeRoot, {QStringLiteral(".jsonl")})) {
        const QString main = mainTranscript(file, claudeRoot);
        if (!main.isEmpty() && !held.contains(main))
            held.append(main);
    }
    if (!held.isEmpty())
        return held.size() == 1 ? held.first() : newest(held);

    // The guess needs both facts: without a start time, an old session in the folder could be
    // taken for this one, and a folder shown as "—" fails the test for a leading slash.
    if (process.started <= 0 || !process.folder.startsWith(QLatin1Char('/')))
        return QString();
    // Transcripts lie in one folder per project, named after the encoded working folder.
    const QString folder = claudeRoot + QLatin1Char('/') + encodeClaudeDir(process.folder);
    // The start time may be whole seconds only (from ps): allow for it.
    const qint64 since = qint64((process.started - 1.0) * 1e9);
    return newestTranscriptIn(folder, since);
}

// Makes the folder name that qwen's logs are looked up under: each character but ASCII letters and
// digits becomes a hyphen. /home/me/my_app gives -home-me-my-app, so different paths can share one
// name.
QString qwenFolderName(const QString& path)
{
    QString out = path;
    // This goes by UTF-16 unit, so a character outside the basic plane turns into two hyphens.
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')))
            c = u'-';
    }
    return out;
}

namespace {

// The start of a process, as a file's modification time may be compared to
// it (ps gives whole seconds only: allow for it).
qint64 startedNs(const AgentProcess& process)
{
    // A start of 1000 s gives 999000000000 ns, one second early. Callers check that `started` is
    // above 0 first, since an unknown start would let every file through.
    return qint64((process.started - 1.0) * 1e9);
}

// The folder a copilot events file's session started in: its first line's
// session.start context.cwd, else its workspace.yaml's.
QString copilotFolderOf(const QString& events)
{
    // Stays unset if the first line is missing, has another type or names no folder;
    // workspace.yaml is asked only then.
    std::optional<QString> cwd;
    LineReader::firstLine(
        events,
        [&](LineReader::Document& doc) {
            // These views point into the parser's own memory, so the folder is copied into a
            // QString before the callback returns.
            std::string_view type, folder;
            if (doc["type"].get_string().get(type) != simdjson::SUCCESS || type != "session.start")
                return;
            if (doc["data"]["context"]["cwd"].get_string().get(folder) == simdjson::SUCCESS)
                cwd = JsonValues::toQString(folder);
        },
        size_t(1) << 20);
    if (!cwd)
        cwd = CopilotEvents::workspaceCwd(events.section(u'/', 0, -2) +
                                          QStringLiteral("/workspace.yaml"));
    QString folder = cwd.value_or(QString());
    // copilotSessionFile compares the result with the process's folder as text, so /work/app/ has
    // to become /work/app. The size test keeps a lone / whole.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

// Finds the events file of a copilot process: the newest it holds open, or else one found by time
// and folder. Unlike claude's, the session folders aren't named after the working folder, so each
// candidate has to be opened to learn where it started.
QString copilotSessionFile(const AgentProcess& process, const QString& copilotHome)
{
    if (copilotHome.isEmpty())
        return QString();
    const QString state = copilotHome + QStringLiteral("/session-state");
    QStringList held;
    // Only <state>/<id>/events.jsonl has exactly two slashes more than `state`; events files lying
    // deeper are left out.
    for (const QString& f : openFilesUnder(process.pid, state, {QStringLiteral("/events.jsonl")}))
        if (f.count(u'/') == state.count(u'/') + 2)
            held.append(f);
    if (!held.isEmpty())
        return newest(held);
    if (process.started <= 0 || !process.folder.startsWith(QLatin1Char('/')))
        return QString();
    // Else the newest of those written since it started whose session
    // started in its folder.
    QString best;
    qint64 bestTime = startedNs(process);
    for (const QString& id : Listing::entries(state)) {
        const QString events = state + u'/' + id + QStringLiteral("/events.jsonl");
        const std::optional<FileStamp> stamp = stampOf(events);
        // The order keeps the work small: the stat rules out older files before the first line of
        // a file is read. bestTime rises with each match, so later candidates must be at least as
        // new to be opened at all.
        if (!stamp || stamp->mtimeNs < bestTime || copilotFolderOf(events) != process.folder)
            continue;
        best = events;
        bestTime = stamp->mtimeNs;
    }
    return best;
}

// Finds the log of a qwen process in the same two steps: files held open, then the newest log of
// its working folder since it started.
QString qwenSessionFile(const AgentProcess& process, const QString& qwenHome)
{
    if (qwenHome.isEmpty())
        return QString();
    const QString projects = qwenHome + QStringLiteral("/projects");
    QStringList held;
    for (const QString& f : openFilesUnder(process.pid, projects, {QStringLiteral(".jsonl")})) {
        // With <projects>/p/subagents/s1/agent-x.jsonl open, the parts are p, subagents, s1 and
        // agent-x.jsonl, which lead to <projects>/p/chats/s1.jsonl.
        const QStringList parts = f.mid(projects.size() + 1).split(u'/');
        // <folder>/chats/<id>.jsonl, or a sub-agent's
        // <folder>/subagents/<id>/agent-*.jsonl, which stands for its session.
        if (parts.size() == 3 && parts[1] == QLatin1String("chats") &&
            QwenChat::isSessionName(parts[2]))
            held.append(f);
        else if (parts.size() == 4 && parts[1] == QLatin1String("subagents") &&
                 QwenChat::isSubagentName(parts[3]))
            held.append(projects + u'/' + parts[0] + QStringLiteral("/chats/") + parts[2] +
                        QStringLiteral(".jsonl"));
    }
    // The paths derived from sub-agents' logs may not exist; newest() drops those, since they
    // can't be statted. If none is left the result is empty, and the search by folder isn't tried.
    if (!held.isEmpty())
        return newest(held);
    if (process.started <= 0 || !process.folder.startsWith(QLatin1Char('/')))
        return QString();
    const QString chats =
        projects + u'/' + qwenFolderName(process.folder) + QStringLiteral("/chats");
    QStringList logs;
    for (const QString& name : Listing::entries(chats))
        if (QwenChat::isSessionName(name))
            logs.append(chats + u'/' + name);
    // qwenFolderName can give two working folders the same name, so a log found here may come from
    // either.
    return newest(logs, startedNs(process));
}

// Finds the database an opencode process uses: first one it holds open, then the one set in
// roots.opencodeDb, then opencode.db in the usual folder. One database serves many sessions, so
// followOpenCode still has to choose by folder.
QString openCodeDatabaseOf(const AgentProcess& process, const SessionRoots& roots)
{
    QStringList held;
    // One slash more than the root means directly in that folder; databases further down are left
    // out.
    if (!roots.opencode.isEmpty())
        for (const QString& f :
             openFilesUnder(process.pid, roots.opencode, {QStringLiteral(".db")}))
            if (f.count(u'/') == roots.opencode.count(u'/') + 1)
                held.append(f);
    // The set database may lie outside the usual folder, so its own folder is searched too, but
    // only that exact file counts. It may also have been found above already, hence the check
    // against `held`.
    if (!roots.opencodeDb.isEmpty()) {
        const QString dir = roots.opencodeDb.section(u'/', 0, -2);
        for (const QString& f : openFilesUnder(process.pid, dir, {QStringLiteral(".db")}))
            if (f == roots.opencodeDb && !held.contains(f))
                held.append(f);
    }
    if (!held.isEmpty())
        return newest(held);
    // The process may not have the file open at this moment, so an existing database at a known
    // path is accepted without that proof.
    if (!roots.opencodeDb.isEmpty() && stampOf(roots.opencodeDb))
        return roots.opencodeDb;
    const QString db = roots.opencode + QStringLiteral("/opencode.db");
    return !roots.opencode.isEmpty() && stampOf(db) ? db : QString();
}

// Picks the search for the agent. claude, copilot and qwen can fall back on the working folder;
// codex and gemini are found only through files held open, so a process with none open gets an
// empty path.
QString sessionFileOf(const AgentProcess& process, const SessionRoots& roots)
{
    if (process.agent == QLatin1String("claude"))
        return claudeSessionFile(process, roots.claude);
    if (process.agent == QLatin1String("codex")) {
        QStringList rollouts;
        // Other .jsonl files may be open below the same root; only names of the rollout form
        // count.
        for (const QString& f :
             openFilesUnder(process.pid, roots.codex, {QStringLiteral(".jsonl")}))
            if (CodexRollout::isRolloutName(f.section(QLatin1Char('/'), -1)))
                rollouts.append(f);
        return newest(rollouts);
    }
    if (process.agent == QLatin1String("gemini"))
        return newest(openFilesUnder(process.pid, roots.gemini,
                                     {QStringLiteral(".json"), QStringLiteral(".jsonl")}));
    if (process.agent == QLatin1String("copilot"))
        return copilotSessionFile(process, roots.copilot);
    if (process.agent == QLatin1String("qwen"))
        return qwenSessionFile(process, roots.qwen);
    if (process.agent == QLatin1String("opencode"))
        return openCodeDatabaseOf(process, roots);
    // An agent with no reader here gets an empty path, which followSession turns into a result
    // without figures.
    return QString();
}

namespace {

// A chat as it is now: taken from `previous` when the file is unchanged,
// else read whole.
FollowedFile followChat(const QString& file, std::optional<FollowedFile> previous, bool& changed)
{
    const std::optional<FileStamp> stamp = stampOf(file);
    if (previous && stamp && previous->stamp == *stamp)
        return unchanged(std::move(*previous));
    // The flag is only ever set, never cleared, so one variable can gather the answer over all
    // files of a session. A file that is gone counts as changed.
    changed = true;
    FollowedFile read;
    if (!stamp)
        return read;
    read.stamp = *stamp;
    read.bytesRead = stamp->size;
    read.chat = GeminiChat::parse(file);
    return read;
}

// The Gemini session of `file` (its first chat) with the session's other
// chats and its sub-agents': read again, and summed anew, only when one of
// them changed.
AgentSession followChats(const QString& file, const QStringList& others,
                         const QList<QStringList>& subagents, FollowedFiles& followed,
                         FollowedFiles& next, const PriceTable& prices, quint64 pricesGeneration)
{
    AgentSession s;
    s.file = file;
    // Another process of this refresh already followed this session, so its result is shared. Its
    // entry was taken out of `followed` then, and following it again would read everything anew.
    if (const auto done = next.constFind(file); done != next.constEnd()) {
        s.session = done->session;
        s.tally = done->tally;
    } else {
        bool changed = false;
        std::optional<FollowedFile> before = take(followed, file);
        // These copies are made before `before` is moved into followChat below. They are the old
        // results to fall back on if no file changed.
        const std::shared_ptr<const SessionTally> tally = before ? before->tally : nullptr;
        std::optional<Session> previous = before ? before->session : std::nullopt;
        const std::optional<qint64> window = before ? before->window : std::nullopt;
        const QStringList previousParts = before ? before->parts : QStringList();
        FollowedFile main = followChat(file, std::move(before), changed);
        QList<FollowedFile> files;
        QStringList names;
        // Follows each file once and adds to `files` and `names` together, so the same index fits
        // both.
        auto follow = [&](const QString& path) {
            if (path == file || names.contains(path) || next.contains(path))
                return;
            files.append(followChat(path, take(followed, path), changed));
            names.append(path);
        };
        for (const QString& path : others)
            follow(path);
        // Marks the boundary in `files`: entries below it are the session's own chats, those from
        // it on are sub-agents'.
        const qsizetype ownFiles = files.size();
        for (const QStringList& sub : subagents)
            for (const QString& path : sub)
                follow(path);
        // A file that went or came changes the session too.
        changed = changed || !tally || !previous || previousParts != names;
        // Kept for the next refresh, where a different list, even one only in another order, means
        // that the session must be summed again.
        main.parts = names;
        if (!changed) {
            main.session = std::move(previous);
            main.tally = tally;
            main.window = window;
        } else if (main.chat) {
            // The lists hold pointers into `main` and `files`, so neither may be moved or grown
            // until the sessions are built.
            QList<const GeminiChat::Chat*> own{&*main.chat};
            for (qsizetype i = 0; i < ownFiles; ++i)
                if (files[i].chat)
                    own.append(&*files[i].chat);
            QList<QList<const GeminiChat::Chat*>> subs;
            for (const QStringList& sub : subagents) {
                subs.append(QList<const GeminiChat::Chat*>());
                for (const QString& path : sub) {
                    // indexOf gives -1 for a path that was not followed here, and an index below
                    // ownFiles for one already among the own chats; the test leaves out both, so a
                    // chat isn't counted twice.
                    const qsizetype i = names.indexOf(path);
                    if (i >= ownFiles && files[i].chat)
                        subs.last().append(&*files[i].chat);
                }
            }
            // The row's session is the session's own; its figures hold the
            // sub-agents' records too.
            main.session = GeminiChat::session(own);
            // `all` goes into the tally, while the window comes from the session's own records
            // only, so a sub-agent's prompt doesn't decide it.
            const std::optional<Session> all = GeminiChat::session(own, subs);
            if (main.session && all) {
                main.session->file = file;
                main.window = contextWindow(*main.session);
                main.tally = SessionTally::update(tally, {file}, {{&all->records, 0}}, prices,
                                                  pricesGeneration);
            }
        }
        // Without a session the old figures must not stay: they would show up as current and serve
        // as the base for the next tally.
        if (!main.session) {
            main.tally.reset();
            main.window.reset();
        }
        // Moved only now, as the pointers used for the sums are no longer needed.
        for (qsizetype i = 0; i < files.size(); ++i)
            next.insert(names[i], std::move(files[i]));
        s.session = main.session;
        s.tally = main.tally;
        next.insert(file, std::move(main));
    }
    if (s.session && s.tally && !s.session->records.isEmpty()) {
        // The last record's prompt is how full the context is now. `next` holds this file on both
        // paths above, so the lookup finds an entry.
        s.prompt = promptTokens(s.session->records.constLast());
        s.window = next.constFind(file)->window.value_or(s.tally->window());
    }
    return s;
}

} // namespace

// Follows one session of an agent other than opencode: its main file, then the files that belong
// to it, and one tally over all of them. `joined` holds the session's other files and `subagents`
// is used for gemini only. Everything read goes into `next`, and a second process on the same file
// shares the result.
AgentSession followSession(const QString& agent, const QString& file, FollowedFiles& followed,
                           FollowedFiles& next, const PriceTable& prices, quint64 pricesGeneration,
                           const QStringList& joined, const QList<QStringList>& subagents)
{
    AgentSession s;
    s.file = file;
    // A process without a known file keeps its row, just without figures.
    if (file.isEmpty())
        return s;
    const bool claude = agent == QLatin1String("claude");
    const bool copilot = agent == QLatin1String("copilot");
    const bool qwen = agent == QLatin1String("qwen");
    if (!claude && !copilot && !qwen && agent != QLatin1String("codex") &&
        agent != QLatin1String("gemini"))
        return s;
    if (agent == QLatin1String("gemini"))
        return followChats(file, joined, subagents, followed, next, prices, pricesGeneration);
    // A file that another process of this refresh writes too was read and
    // tallied already.
    if (const auto done = next.constFind(file); done != next.constEnd()) {
        s.session = done->session;
        s.tally = done->tally;
    } else {
        const bool codex = agent == QLatin1String("codex");
        std::optional<FollowedFile> before = take(followed, file);
        // Copied out before `*before` is moved from: the value made by a fresh read has no tally,
        // and the old one is needed as the base for the update.
        std::shared_ptr<const SessionTally> tally = before ? before->tally : nullptr;
        FollowedFile main;
        if (claude)
            main = before ? followTranscript(file, std::move(*before))
                          : followTranscript(file, nullptr);
        else if (codex)
            main = followRollout(file, before ? std::move(*before) : FollowedFile());
        else if (copilot)
            main = followEvents(file, before ? std::move(*before) : FollowedFile());
        else if (qwen)
            main = followQwenLog(file, before ? std::move(*before) : FollowedFile());
        else
            main = followWholeFile(file, agent, before ? &*before : nullptr);
        if (main.session) {
            // names, sources and subs are parallel: the main file is entry 0 of the first two, and
            // subs[i] belongs to names[i + 1].
            QStringList names{file};
            // Points at the records inside `main`, so `main` may not be moved into `next` before
            // the tally is made. keptRecords says how many leading records are the ones from last
            // time.
            QList<SessionTally::Source> sources{{&main.session->records, main.keptRecords}};
            QList<FollowedFile> subs;
            if (claude) {
                // Takes the folder that holds the transcript and the session's id. The listing is
                // made at each refresh, so a sub-agent started since then is picked up.
                const QString subDir =
                    subagentFolder(file.section(QLatin1Char('/'), 0, -2), main.session->id);
                for (const QString& name : Listing::transcripts(subDir)) {
                    const QString path = subDir + QLatin1Char('/') + name;
                    std::optional<FollowedFile> was = take(followed, path);
                    subs.append(was ? followTranscript(path, std::move(*was))
                                    : followTranscript(path, nullptr));
                    names.append(path);
                }
            } else if (codex) {
                for (const QString& path : joined) {
                    // Skips the main file and repeats, which would otherwise count the same
                    // records twice.
                    if (path == file || names.contains(path))
                        continue;
                    std::optional<FollowedFile> was = take(followed, path);
                    subs.append(followRollout(path, was ? std::move(*was) : FollowedFile()));
                    names.append(path);
                }
            } else if (qwen && !main.telemetry) {
                // <folder>/chats/<log> has its sub-agents' logs in
                // <folder>/subagents/<session id>/, by name.
                const QString dir = file.section(QLatin1Char('/'), 0, -3) +
                                    QStringLiteral("/subagents/") + main.session->id;
                QStringList logs = Listing::entries(dir);
                // Sorted so that the tally gets the logs in the same order each time, whatever
                // order the folder lists them in.
                logs.sort();
                for (const QString& name : logs) {
                    if (!QwenChat::isSubagentName(name))
                        continue;
                    const QString path = dir + QLatin1Char('/') + name;
                    subs.append(followQwenSubagent(path, take(followed, path)));
                    names.append(path);
                }
            }
            // Runs after the loops above are done, since growing `subs` would move the sessions
            // these pointers lead to. A file without a session gets a null source instead of none,
            // which keeps the sources in step with `names`.
            for (const FollowedFile& sub : subs)
                sources.append({sub.session ? &sub.session->records : nullptr,
                                sub.session ? sub.keptRecords : 0});
            main.tally = SessionTally::update(tally, names, sources, prices, pricesGeneration);
            // The tally has been made, so the records can be moved now.
            for (qsizetype i = 0; i < subs.size(); ++i)
                next.insert(names[i + 1], std::move(subs[i]));
            s.session = main.session;
            s.tally = main.tally;
        } else {
            // Clears a tally carried along in an unchanged value, so the next refresh doesn't
            // build on figures without a session.
            main.tally.reset();
        }
        // Stored even without a session: the state is kept for reading on, and a second process
        // with this file doesn't read it again.
        next.insert(file, std::move(main));
    }
    if (s.session && !s.session->records.isEmpty()) {
        // The reference stays valid because nothing is added to `next` after it. A window reported
        // by the file itself, as a rollout may do, goes before the tally's.
        const std::optional<qint64>& reported = next.constFind(file)->window;
        s.prompt = promptTokens(s.session->records.constLast());
        s.window = reported ? *reported : s.tally->window();
    }
    return s;
}

// Follows the newest opencode session of one folder in a database shared by all folders. The
// session is read whole when the database changed, and the records that are the same as last time
// are counted so that the tally knows which are new.
AgentSession followOpenCode(const QString& database, const QString& folder, FollowedFiles& followed,
                            FollowedFiles& next, const PriceTable& prices, quint64 pricesGeneration)
{
    AgentSession s;
    s.file = database;
    if (database.isEmpty())
        return s;
    // Kept by database and folder: each folder has a session of its own.
    const QString key = database + QChar(0) + folder;
    if (const auto done = next.constFind(key); done != next.constEnd()) {
        s.session = done->session;
        s.tally = done->tally;
    } else {
        std::optional<FollowedFile> before = take(followed, key);
        const std::optional<FileStamp> stamp = stampOf(database);
        // SQLite in write-ahead mode puts changes in the -wal file first and may leave the
        // database file untouched for long, so both stamps have to match before the read is
        // skipped.
        std::optional<FileStamp> wal = stampOf(database + QStringLiteral("-wal"));
        if (wal && wal->size == 0)
            wal.reset(); // what a reader's open leaves: no change
        FollowedFile main;
        if (!stamp) {
            main = {};
        } else if (before && before->stamp == *stamp && before->besides == wal) {
            main = unchanged(std::move(*before));
        } else {
            OpenCodeStore::Status status = OpenCodeStore::Status::Read;
            OpenCodeStore::Connection db(database);
            const std::optional<QString> id = db.newestRoot(folder);
            // No id has two causes: the folder has no session, or the database was locked. Only
            // the second may keep the old figures.
            if (!id && db.busy())
                status = OpenCodeStore::Status::Busy;
            std::optional<OpenCodeStore::Stored> stored;
            // `status` is filled in by this call too, so a lock met only while reading the session
            // ends in the same branch below.
            if (id)
                stored = OpenCodeStore::readJoinedSession(database, *id, status);
            if (status == OpenCodeStore::Status::Busy) {
                // Locked: the last figures stay, and it is read again next
                // time.
                if (before)
                    main = unchanged(std::move(*before));
                // An empty stamp can't equal that of the real file, so the next refresh tries
                // again even if the database hasn't changed by then.
                main.stamp = {};
            } else {
                main.stamp = *stamp;
                main.besides = wal;
                main.bytesRead = stamp->size;
                if (stored) {
                    // A newer session may have started in the folder; the id tells whether the old
                    // records and tally still apply.
                    main.sessionId = stored->session.id;
                    main.session = std::move(stored->session);
                    // The records before the first that differs are those of
                    // the same session read last time.
                    if (before && before->session && before->sessionId == main.sessionId) {
                        const QList<UsageRecord>& was = before->session->records;
                        const QList<UsageRecord>& now = main.session->records;
                        // With 5 records before and 6 now, differing first at index 3, kept is 3:
                        // records 3 to 5 are new to the tally, even where the old list had entries
                        // there.
                        qsizetype kept = 0;
                        while (kept < was.size() && kept < now.size() && was[kept] == now[kept])
                            ++kept;
                        main.keptRecords = kept;
                    }
                    // Another session id passes no old tally, so figures of the previous session
                    // can't flow into this one.
                    main.tally = SessionTally::update(
                        before && before->sessionId == main.sessionId ? before->tally : nullptr,
                        {key}, {{&main.session->records, main.keptRecords}}, prices,
                        pricesGeneration);
                }
            }
        }
        // Reached with an old tally when the database was unchanged or locked. The records are all
        // the same, but new prices mean new costs, so it is updated with every record marked as
        // kept.
        if (main.tally && main.tally->pricesGeneration() != pricesGeneration && main.session)
            main.tally = SessionTally::update(
                main.tally, {key}, {{&main.session->records, main.session->records.size()}}, prices,
                pricesGeneration);
        // Copied before `main` is moved into `next`.
        s.session = main.session;
        s.tally = main.session ? main.tally : nullptr;
        next.insert(key, std::move(main));
    }
    if (s.session && s.tally && !s.session->records.isEmpty()) {
        s.prompt = promptTokens(s.session->records.constLast());
        s.window = s.tally->window();
    }
    return s;
}

// One refresh of the Live tab's figures: gives a session for each process by pid, with an empty
// one where nothing was found. `followed` is read and then replaced, so the caller passes the same
// object each time. `index` may be null, and then files are identified anew in each call.
QHash<int, AgentSession> followSessions(const QList<AgentProcess>& processes,
                                        const SessionRoots& roots, FollowedFiles& followed,
                                        const PriceTable* prices, quint64 pricesGeneration,
                                        SessionIndex* index)
{
    QHash<int, AgentSession> sessions;
    FollowedFiles next;
    QStringList files;
    QStringList rollouts;
    // Finds all files before following one, so that the codex rollouts can be joined in a single
    // pass. files[i] belongs to processes[i], and an empty path keeps its place.
    for (const AgentProcess& p : processes) {
        files.append(sessionFileOf(p, roots));
        if (p.agent == QLatin1String("codex") && !files.last().isEmpty())
            rollouts.append(files.last());
    }
    // Stands in for a missing index during this call only; what it learns is dropped at the end.
    SessionIndex fresh;
    auto indexOf = [&] { return index ? index : &fresh; };
    // A codex row shows the session its rollout is part of.
    QHash<QString, QStringList> codexSessions;
    if (!rollouts.isEmpty()) {
        // The rollouts folder is listed once for all codex processes, and groups[i] answers
        // rollouts[i].
        const QList<QStringList> groups = codexSessionFiles(rollouts, roots.codex, *indexOf());
        for (qsizetype i = 0; i < rollouts.size(); ++i)
            codexSessions.insert(rollouts[i], groups[i]);
    }
    for (qsizetype i = 0; i < processes.size(); ++i) {
        const AgentProcess& p = processes[i];
        QString file = files[i];
        QStringList joined;
        QList<QStringList> subagents;
        if (p.agent == QLatin1String("codex") && !file.isEmpty()) {
            // A copy, so a second process with the same rollout still finds the whole list. Each
            // list has at least the rollout itself, so there is a first entry to take.
            joined = codexSessions.value(file);
            file = joined.takeFirst();
        } else if (p.agent == QLatin1String("gemini") && !file.isEmpty()) {
            // Likewise the whole session of a chat, across its files.
            ChatSessionFiles chats = geminiSessionFiles(file, roots.gemini, *indexOf());
            joined = std::move(chats.chats);
            subagents = std::move(chats.subagents);
            // The session's first file becomes the main one. Two processes holding different chats
            // of one session thus arrive at the same key in `next` and share one result.
            file = joined.takeFirst();
        }
        if (p.agent == QLatin1String("opencode")) {
            // opencode is kept apart because its path names a whole database, and the process's
            // folder has to pick the session.
            sessions.insert(p.pid, followOpenCode(file, p.folder, followed, next,
                                                  prices ? *prices : PriceStore::defaults(),
                                                  pricesGeneration));
            continue;
        }
        sessions.insert(p.pid, followSession(p.agent, file, followed, next,
                                             prices ? *prices : PriceStore::defaults(),
                                             pricesGeneration, joined, subagents));
    }
    // What no process used in this refresh is dropped here. A file that is followed again later is
    // read from its start.
    followed = std::move(next);
    return sessions;
}
