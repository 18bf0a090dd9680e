/*
 * Serves the messages of a session and its sub-agents as rows of a Qt list model, parsing a line
 * when its row is asked for. Opening and reloading index the files on a worker thread; apply then
 * appends rows or resets the model. Segments translate between row numbers and places given as
 * source and line, and row uses them to find, parse and cache what is shown. Generation counters
 * drop results overtaken by a newer open or reload. Workers get copies of the sources, so that the
 * model's own caches and descriptors stay out of their reach.
 */
#include "sessions/ConversationModel.h"

#include "catalogue/Cost.h"
#include "process/WhenFinished.h"
#include "sessions/ConversationMarkdown.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/CopilotConversation.h"
#include "transcripts/FileRange.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/OpenCodeStore.h"
#include "transcripts/QwenChat.h"
#include "transcripts/QwenConversation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>

using Conversation::Kind;
using Conversation::LineIndex;

namespace {

// Cache keys: (source, line); a header is line -1.
quint64 keyOf(int source, qsizetype line)
{
    return (quint64(quint32(source)) << 40) | (quint64(line) & 0xFFFFFFFFFFu);
}

int openRead(const QString& file)
{
    const QByteArray native = QFile::encodeName(file);
    int fd;
    // A signal can interrupt open, so it is tried again on EINTR. O_NONBLOCK keeps the call from
    // hanging on a path that is a pipe without a writer, and O_CLOEXEC keeps the descriptor from
    // programs started later. Any other failure returns -1, and on success the caller has to close
    // the descriptor.
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Lines looked at past a line to tell whether its message goes on.
constexpr qsizetype kLookahead = 64;
// Bytes of message text kept parsed.
constexpr qsizetype kCacheBytes = qsizetype(24) << 20;

qsizetype textCost(const Conversation::Line& l)
{
    // An estimate in bytes: two for each UTF-16 unit of text and summary, plus flat amounts for
    // the line and each message. One message of 1000 characters without a summary costs 64 + 2000
    // + 128 = 2192.
    qsizetype n = 64;
    for (const auto& m : l.messages)
        n += 2 * (m.text.size() + m.summary.size()) + 128;
    return n;
}

// Case-insensitive search of plain ASCII text in raw bytes, used to skip the
// lines that cannot hold a match without parsing them.
bool mayContain(const QByteArray& bytes, const QByteArray& lowerNeedle)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    // The hash and the comparison must fold case alike. If only the comparison did, the searcher's
    // skip table would jump over matches written in the other case.
    const auto it = std::search(bytes.begin(), bytes.end(),
                                std::boyer_moore_horspool_searcher(
                                    lowerNeedle.begin(), lowerNeedle.end(),
                                    [&](char c) { return std::hash<char>()(lower(c)); },
                                    [&](char a, char b) { return lower(a) == lower(b); }));
    return it != bytes.end();
}

bool prefilterable(const QString& needle)
{
    // Accepts just the characters that JSON normally writes as themselves. A quote, a backslash or
    // a line break is escaped in the file, and a letter outside ASCII may be, so a raw byte search
    // for one could miss a real match.
    for (QChar c : needle)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u' ' || c == u'_' || c == u'-')))
            return false;
    return true;
}

} // namespace

ConversationModel::ConversationModel(QObject* parent) : QAbstractListModel(parent)
{
    // The parsed lines are limited by their estimated bytes, while the rows are inserted at
    // QCache's default cost of 1, so the second limit is a count of 1024 rows.
    m_lines.setMaxCost(kCacheBytes);
    m_rowCache.setMaxCost(1024);
}

ConversationModel::~ConversationModel()
{
    // The running scan shares ownership of the flag and works on its own copies, so the model can
    // go without waiting for it.
    if (m_idsCancel)
        m_idsCancel->store(true);
    closeFiles();
}

void ConversationModel::closeFiles()
{
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
    m_fds.clear();
    m_readers.clear();
}

void ConversationModel::setPrices(const PriceTable& prices)
{
    if (prices == m_prices)
        return;
    // Costs are worked out when a row is built, so cached rows hold old amounts and are dropped.
    // The parsed lines carry no prices and stay.
    m_prices = prices;
    m_rowCache.clear();
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0), index(m_rows - 1));
}

// Reads what a source needs beside its line offsets: the session, and per
// format where usage stands or which rows a message was written on last.
void ConversationModel::readDetails(Source& s,
                                    QFuture<std::optional<CodexRollout::Rollout>> reading)
{
    using Conversation::Format;
    const int fd = openRead(s.file);
    const auto closer = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    // A source taken over from an earlier reading still holds that reading's details, which would
    // otherwise mix with the new ones.
    s.ranges.clear();
    s.lastRow.clear();
    s.usage.clear();
    s.placed.clear();
    switch (s.format) {
    case Format::Claude:
    case Format::OpenCode:
        break;
    case Format::Copilot:
        s.placed = CopilotConversation::usageRows(s.file, fd, s.index);
        break;
    case Format::Qwen:
        s.placed = QwenConversation::usageRows(s.file, fd, s.index, &s.countsOthers);
        break;
    case Format::Codex: {
        // The session reader's records are the truth for the tokens; it
        // reads the file while the token_count lines are looked for.
        QFuture<std::optional<CodexRollout::Rollout>> rollout =
            reading.isValid()
                ? reading
                : QtConcurrent::run([file = s.file] { return CodexRollout::parse(file); });
        const std::vector<qsizetype> lines = CodexConversation::tokenLines(fd, s.index);
        // Waits here for the parse on the other thread. When the rollout cannot be read, the token
        // lines are still placed, but against an empty list of records.
        const std::optional<CodexRollout::Rollout> r = rollout.result();
        s.session = r ? std::optional<Session>(r->session) : std::nullopt;
        s.usage = CodexConversation::placeRecords(lines, s.session ? s.session->records
                                                                   : QList<UsageRecord>());
        break;
    }
    case Format::GeminiLines:
        if (fd >= 0)
            s.index.forEachLine(fd, [&](qsizetype l, std::string_view bytes) {
                for (const QString& id : GeminiConversation::messageIds(bytes))
                    if (!id.isEmpty())
                        s.lastRow.insert(id, l);
            });
        break;
    case Format::GeminiObject: {
        // One document, read a piece at a time to find its messages.
        if (fd < 0)
            break;
        GeminiConversation::DocumentParts parts;
        parts.messages = [&](bool) {
            // Of repeated keys the last counts, as for the session reader.
            s.ranges.clear();
            s.lastRow.clear();
        };
        parts.message = [&](const GeminiConversation::Range& range, std::string_view bytes) {
            // The size of ranges before the push is the row this message is about to get, so the
            // ids have to be recorded first.
            for (const QString& id : GeminiConversation::messageIds(bytes))
                if (!id.isEmpty())
                    s.lastRow.insert(id, qsizetype(s.ranges.size()));
            s.ranges.push_back(range);
        };
        GeminiConversation::readDocument(fd, parts);
        break;
    }
    }
}

ConversationModel::Indexed ConversationModel::indexOpenCode(const QString& file, const QString& id,
                                                            const QStringList& others,
                                                            std::vector<Source> previous)
{
    using Change = LineIndex::Change;
    Indexed out;
    OpenCodeConversation::Reader reader(file);
    // A storage file names its session itself, so an id is derived when none was given. For a
    // database the id is passed on as it came.
    const QString own = id.isEmpty() && OpenCodeConversation::isStorageFile(file)
                            ? OpenCodeConversation::storageSessionId(file)
                            : id;
    // The session, its sub-agent sessions of the database (at any depth),
    // then those of the JSON storage that the catalogue joined to it.
    struct Wanted {
        QString file, id, parent;
    };
    // The session itself must stay the first entry: the loop below recognises it by its address,
    // and the sub-agents look up their anchors in its messages. For the same reason nothing may be
    // added to this list once that loop runs.
    std::vector<Wanted> wanted{{file, own, {}}};
    const std::optional<QStringList> ownMessages = reader.messages(own);
    const auto children = ownMessages ? reader.children(own) : std::nullopt;
    if (!children) {
        // Locked (or gone) for now: what was read stays until the next try.
        for (Source& p : previous) {
            out.changes.push_back(Change::Same);
            out.sources.push_back(std::move(p));
        }
        // On a first read there is nothing to keep, so one unreadable source takes the session's
        // place. The result must not be empty, because apply looks at the first change when the
        // numbers of sources agree.
        if (out.sources.empty()) {
            Source s;
            s.file = file;
            s.id = own;
            s.format = Conversation::Format::OpenCode;
            out.changes.push_back(Change::Unreadable);
            out.sources.push_back(std::move(s));
        }
        return out;
    }
    QStringList direct; // the sub-agent sessions the session itself started
    for (const OpenCodeConversation::Reader::Child& c : *children) {
        wanted.push_back({file, c.id, c.parent});
        if (c.parent == own)
            direct << c.id;
    }
    const QHash<QString, QString> startedBy = reader.messagesNaming(own, direct);
    for (const QString& f : others)
        if (f != file)
            wanted.push_back({f, OpenCodeConversation::storageSessionId(f), own});
    for (const Wanted& w : wanted) {
        Source s;
        s.file = w.file;
        s.id = w.id;
        s.format = Conversation::Format::OpenCode;
        s.subAgent = &w != &wanted.front();
        // The sessions of one database share its file, so a source is matched by file and id
        // together. The pointer leads into previous, which is copied from and not moved from in
        // this loop.
        const Source* before = nullptr;
        for (const Source& p : previous)
            if (p.file == w.file && p.id == w.id)
                before = &p;
        std::optional<QStringList> messages;
        if (&w == &wanted.front()) {
            messages = ownMessages;
        } else if (w.file == file) {
            messages = reader.messages(w.id);
        } else {
            OpenCodeConversation::Reader other(w.file);
            messages = other.messages(w.id);
        }
        // Stays Replaced for a session not seen before, and for one whose old messages are no
        // longer the beginning of the new ones. With a, b read before, a, b, c counts as grown,
        // while a, c is replaced and loses the anchor and title it had.
        Change change = Change::Replaced;
        if (!messages) {
            // Locked or gone for now: what was read stays until the next try.
            if (before)
                s = *before;
            change = before ? Change::Same : Change::Unreadable;
        } else {
            s.messages = std::move(*messages);
            if (before && s.messages.mid(0, before->messages.size()) == before->messages) {
                // The session's own last messages may have grown parts.
                change = &w != &wanted.front() && s.messages == before->messages ? Change::Same
                                                                                 : Change::Grew;
                s.anchor = before->anchor;
                s.session = before->session;
                s.title = before->title;
            }
        }
        if (&w != &wanted.front() && change != Change::Same && w.file == file) {
            // A sub-agent: its totals, and the message of the session that
            // started it (or started the sub-agent that did).
            OpenCodeStore::Connection c(file);
            OpenCodeStore::Status status = OpenCodeStore::Status::Read;
            if (auto stored = c.session(w.id, status)) {
                s.session = std::move(stored->session);
                s.title = stored->title;
            }
            // Where the group is placed, as a row of the session. A direct sub-agent takes the
            // message that names it, and a deeper one takes its parent's anchor: below a parent at
            // row 12 it gets 12 as well. The parent must therefore come earlier in the list; if it
            // is not found, the anchor stays -1 and the group goes to the end.
            qsizetype anchor = -1;
            if (w.parent == own) {
                if (const auto m = startedBy.constFind(w.id); m != startedBy.constEnd())
                    anchor = out.sources.front().messages.indexOf(*m);
            } else {
                for (const Source& p : out.sources)
                    if (p.id == w.parent)
                        anchor = p.anchor;
            }
            s.anchor = anchor;
        } else if (&w != &wanted.front() && change != Change::Same) {
            if (auto stored = OpenCodeStore::readStorageSession(
                    OpenCodeConversation::storageOf(w.file), w.file)) {
                s.session = std::move(stored->session);
                s.title = stored->title;
            }
        }
        out.changes.push_back(change);
        out.sources.push_back(std::move(s));
    }
    return out;
}

ConversationModel::Indexed ConversationModel::indexAll(QString file, QString agent,
                                                       QStringList others, QString id,
                                                       std::vector<Source> previous)
{
    const Conversation::Format format = Conversation::formatOf(agent, file);
    if (format == Conversation::Format::OpenCode)
        return indexOpenCode(file, id, others, std::move(previous));
    Indexed out;
    std::vector<QString> files{file};
    // Sub-agent transcripts sit beside Claude Code sessions only.
    if (format == Conversation::Format::Claude)
        for (const QString& f : Conversation::subAgentFiles(file))
            files.push_back(f);
    // Marks where the files handed in by the caller begin. With the session and two sub-agent
    // files found beside it this is 3, so files from position 3 on have their format worked out
    // from their own path. A file in both lists is kept once, at its earlier position.
    const qsizetype besides = qsizetype(files.size());
    for (const QString& f : others)
        if (std::find(files.begin(), files.end(), f) == files.end())
            files.push_back(f);
    for (const QString& f : files) {
        Source s;
        s.file = f;
        // Moving the earlier source in brings its line index, anchor and ids along, so the update
        // below can tell what changed since. The previous entry is left hollow and must not be
        // used again.
        for (Source& p : previous)
            if (p.file == f)
                s = std::move(p);
        const bool other = qsizetype(&f - files.data()) >= besides;
        s.format =
            f == file || other ? Conversation::formatOf(agent, f) : Conversation::Format::Claude;
        // A rollout opened for the first time is certainly read: its reader
        // starts while the lines are indexed.
        QFuture<std::optional<CodexRollout::Rollout>> reading;
        if (s.format == Conversation::Format::Codex && s.index.count() == 0)
            reading = QtConcurrent::run([f] { return CodexRollout::parse(f); });
        // Taken before the update, because afterwards the index no longer tells where the added
        // lines begin.
        const qsizetype before = s.index.count();
        LineIndex::Change change = s.index.update(f);
        const int number = int(out.sources.size());
        if (s.format == Conversation::Format::Claude) {
            // Lines added to a known file are read here; a file read anew
            // is read whole after the rows show (indexIdsInBackground).
            if (change == LineIndex::Change::Grew && s.idsKnown) {
                // Starts one line early, since the last line known may have been unfinished when
                // it was read. With 10 lines known it starts at index 9; with one or none it
                // starts at 0, which makes indexIds read the whole file afresh.
                indexIds(s, number, std::max<qsizetype>(0, before - 1), out.moved);
            } else if (change != LineIndex::Change::Same) {
                s.idsKnown = false;
                s.lastOfId.clear();
            }
        }
        // The session's other files are its sub-agents', except a Gemini
        // session's further chats (those lie beside its first one).
        if (number > 0)
            s.subAgent = s.format == Conversation::Format::Claude ||
                         s.format == Conversation::Format::Codex ||
                         QFileInfo(f).dir().dirName() != QLatin1String("chats");
        if (f != file && change != LineIndex::Change::Same) {
            if (s.format == Conversation::Format::Claude) {
                s.session = ClaudeTranscript::parse(f);
            } else if (s.format == Conversation::Format::Qwen) {
                const std::optional<QwenChat::Chat> chat = QwenChat::parse(f);
                s.session = chat ? std::optional<Session>(chat->session) : std::nullopt;
            } else if (s.format != Conversation::Format::Codex) {
                // A Gemini group's totals (a Codex one's come with its usage).
                const std::optional<GeminiChat::Chat> chat = GeminiChat::parse(f);
                s.session = chat ? GeminiChat::session({&*chat}) : std::nullopt;
            }
        }
        if (s.format != Conversation::Format::Claude && change != LineIndex::Change::Same) {
            readDetails(s, reading);
            // A Qwen session's telemetry counts its sub-agents' calls: then
            // their logs show none of their own.
            if (other && !out.sources.empty() && out.sources.front().countsOthers)
                s.placed.clear();
            // A rewritten document is read again whole.
            if (s.format == Conversation::Format::GeminiObject && change == LineIndex::Change::Grew)
                change = LineIndex::Change::Replaced;
        }
        out.changes.push_back(change);
        out.sources.push_back(std::move(s));
    }
    // Where each sub-agent started: the transcript line that names it.
    const int fd = out.sources.size() > 1 ? openRead(file) : -1;
    // The search runs once all sources are indexed, because it needs the finished index of the
    // main transcript, which is source 0.
    for (size_t i = 1; i < out.sources.size(); ++i) {
        Source& s = out.sources[i];
        // A known anchor is kept, as lines added at the end do not move it. After a rewrite of the
        // transcript it may point elsewhere, so it is looked for again; one still unknown is
        // looked for on each reload, since the naming line may have come since.
        if (s.anchor >= 0 && out.changes[0] != LineIndex::Change::Replaced)
            continue;
        const QByteArray mention = Conversation::subAgentMention(s.file, s.format);
        s.anchor = fd >= 0 && !mention.isEmpty() ? out.sources[0].index.find(fd, mention) : -1;
        if (s.format == Conversation::Format::Claude && out.sources[0].format == s.format)
            s.title = Conversation::subAgentTitle(fd, out.sources[0].index, s.anchor);
    }
    if (fd >= 0)
        ::close(fd);
    return out;
}

// Finds, for Claude sources whose ids are not known yet, the last line of each message id without
// holding up the rows. Until the result arrives, showsUsage decides by looking a few lines ahead.
void ConversationModel::indexIdsInBackground()
{
    // One scan runs at a time. A file that needs one in the meantime waits for the call made when
    // this scan has finished.
    if (m_idsRunning)
        return;
    struct Job {
        int source = 0;
        Source copy; // the file and its line index
    };
    std::vector<Job> jobs;
    for (int i = 0; i < int(m_sources.size()); ++i) {
        const Source& s = m_sources[size_t(i)];
        if (s.format != Conversation::Format::Claude || s.idsKnown)
            continue;
        // Copies just the file name and the line index, which is what indexIds reads, so the
        // worker does not touch m_sources.
        Source copy;
        copy.file = s.file;
        copy.index = s.index;
        jobs.push_back({i, std::move(copy)});
    }
    if (jobs.empty())
        return;
    m_idsRunning = true;
    m_idsCancel = std::make_shared<std::atomic<bool>>(false);
    QFuture<std::vector<Job>> f =
        QtConcurrent::run([jobs = std::move(jobs), cancel = m_idsCancel]() mutable {
            std::vector<Location> unused;
            for (Job& j : jobs)
                indexIds(j.copy, j.source, 0, unused, cancel.get());
            return std::move(jobs);
        });
    whenFinished(this, f, [this](std::vector<Job> done) {
        m_idsRunning = false;
        bool taken = false;
        for (Job& j : done) {
            // The model may have opened another session or reloaded during the scan, so the source
            // number alone proves nothing and is checked against the present list first.
            if (j.source >= int(m_sources.size()))
                continue;
            Source& s = m_sources[size_t(j.source)];
            // Read from the index as it still is: otherwise read again.
            if (s.file != j.copy.file || s.index.count() != j.copy.index.count() || s.idsKnown)
                continue;
            s.lastOfId = std::move(j.copy.lastOfId);
            // A cancelled scan brings false here, so its partial map does not count and the source
            // is scanned again.
            s.idsKnown = j.copy.idsKnown;
            taken = true;
        }
        if (taken) {
            // Rows built before the ids were known may show usage on the wrong line of a message,
            // so they are built again from the parsed lines.
            m_rowCache.clear();
            if (m_rows > 0)
                Q_EMIT dataChanged(index(0), index(m_rows - 1));
        }
        indexIdsInBackground();
    });
}

// Records the last line of each assistant message id, for the whole file when `from` is 0 and
// otherwise for the lines from there on. In the second case it adds to `moved` the earlier lines
// that have lost their place as the last one, so that apply can redraw them.
void ConversationModel::indexIds(Source& s, int source, qsizetype from,
                                 std::vector<Location>& moved, const std::atomic<bool>* cancel)
{
    if (from == 0) {
        s.lastOfId.clear();
        s.idsKnown = false;
    }
    const int fd = openRead(s.file);
    if (fd < 0)
        return;
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    auto take = [&](qsizetype l, std::string_view bytes) {
        // The walk over the lines is not broken off; the remaining ones are passed over without
        // looking for an id, which makes a cancelled scan end soon.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return;
        const QString id = Conversation::assistantMessageId(bytes);
        if (id.isEmpty())
            return;
        // The map holds a hash in place of the id string to stay small on long sessions.
        // showsUsage has to hash in the same way to find the entry.
        const size_t key = qHash(id);
        auto it = s.lastOfId.find(key);
        if (it == s.lastOfId.end()) {
            s.lastOfId.insert(key, l);
        } else if (*it != l) {
            if (from > 0 && *it < from)
                moved.push_back({source, *it});
            *it = l;
        }
    };
    if (from == 0) {
        s.index.forEachLine(fd, take);
    } else {
        for (qsizetype l = from; l < s.index.count(); ++l) {
            const QByteArray bytes = s.index.read(fd, l);
            take(l, std::string_view(bytes.constData(), size_t(bytes.size())));
        }
    }
    // A scan that was cut short leaves an incomplete map, which must not be taken for the truth.
    s.idsKnown = !(cancel && cancel->load(std::memory_order_relaxed));
}

QFuture<void> ConversationModel::open(const QString& file, const QString& agent,
                                      const QStringList& others, const QString& id)
{
    // The old scan still counts as running until it returns. If the new session is applied before
    // that, its own scan is started by the old one's completion.
    if (m_idsCancel)
        m_idsCancel->store(true);
    beginResetModel();
    m_file = file;
    m_agent = agent;
    m_others = others;
    m_id = id;
    m_format = Conversation::formatOf(agent, file);
    m_open = false;
    // A result carries the number it was started with. One from an earlier open or reload no
    // longer matches and is dropped, however late it comes.
    ++m_generation;
    m_sources.clear();
    closeFiles();
    m_collapsed.clear();
    m_lines.clear();
    m_rowCache.clear();
    m_marks.clear();
    m_marksKnown = false;
    m_marksRunning = false;
    ++m_marksGeneration;
    // Without sources this leaves no segments and no rows, so views see an empty list until apply
    // fills it. It has to happen inside the reset, as the row count changes.
    rebuildSegments();
    endResetModel();
    const quint64 generation = m_generation;
    QFuture<Indexed> f = QtConcurrent::run(&ConversationModel::indexAll, file, agent, others, id,
                                           std::vector<Source>());
    whenFinished(this, f, [this, generation](Indexed indexed) {
        if (generation == m_generation)
            apply(std::move(indexed), true);
    });
    // Covers the reading on the worker, not the taking over of its result; opened tells when the
    // rows are in place.
    return QFuture<void>(f);
}

QFuture<void> ConversationModel::reload()
{
    if (m_file.isEmpty())
        return QtFuture::makeReadyFuture();
    const quint64 generation = ++m_generation;
    // The worker gets a copy of the sources as they are now, so the present rows stay usable while
    // it compares the files with what was read before.
    QFuture<Indexed> f =
        QtConcurrent::run(&ConversationModel::indexAll, m_file, m_agent, m_others, m_id, m_sources);
    whenFinished(this, f, [this, generation](Indexed indexed) {
        if (generation == m_generation)
            apply(std::move(indexed), false);
    });
    return QFuture<void>(f);
}

void ConversationModel::apply(Indexed indexed, bool initial)
{
    using Change = LineIndex::Change;
    // True while the main transcript is unchanged or has grown and the other sources are the same
    // as before. Changes of Grew, Same, Same keep the present rows; Grew, Grew does not, because
    // rows would be added in the middle of the list.
    bool onlyMainGrew = !initial && indexed.sources.size() == m_sources.size();
    for (size_t i = 0; onlyMainGrew && i < indexed.sources.size(); ++i) {
        const Change c = indexed.changes[i];
        if (indexed.sources[i].file != m_sources[i].file ||
            (i == 0 ? (c != Change::Same && c != Change::Grew) : c != Change::Same))
            onlyMainGrew = false;
    }
    if (onlyMainGrew && indexed.changes[0] == Change::Same) {
        m_sources = std::move(indexed.sources);
        Q_EMIT reloaded(false);
        // The sources just taken over were copied when the reload began. Ids found by a scan that
        // ended since are not in them and are looked for again.
        indexIdsInBackground();
        return;
    }
    // The landmarks are looked for again when next asked for.
    m_marksKnown = false;
    // The old marks point at lines that may have changed. Raising the generation also makes a
    // search still running drop its result, and clearing the running flag lets a new one start at
    // once.
    m_marks.clear();
    ++m_marksGeneration;
    m_marksRunning = false;
    // Rows after the main transcript's last segment (groups placed at the
    // end) would move: then the model is reset instead.
    const bool tailIsMain =
        !m_segments.empty() && m_segments.back().source == 0 && !m_segments.back().header;
    if (onlyMainGrew && tailIsMain) {
        const qsizetype oldCount = m_sources[0].rows();
        // The last lines may end differently now: an unfinished line was
        // completed, a streamed message went on. In a Codex or Gemini file
        // new lines can also give usage to, or write again, earlier rows.
        if (m_format != Conversation::Format::Claude) {
            m_lines.clear();
            m_rowCache.clear();
        }
        for (qsizetype l = std::max<qsizetype>(0, oldCount - kLookahead); l < oldCount; ++l) {
            m_lines.remove(keyOf(0, l));
            m_rowCache.remove(keyOf(0, l));
        }
        // From here the sources are new while the segments and m_rows still describe the old rows.
        // That holds until rebuildSegments runs, and the moved lines below were all known before,
        // so rowOf still finds them.
        m_sources = std::move(indexed.sources);
        // Earlier rows whose message id came again show no usage any more.
        for (const Location& at : indexed.moved) {
            m_rowCache.remove(keyOf(at.source, at.line));
            if (const int r = rowOf(at); r >= 0 && r < m_rows)
                Q_EMIT dataChanged(index(r), index(r));
        }
        const qsizetype added = m_sources[0].rows() - oldCount;
        const int oldRows = m_rows;
        if (added > 0) {
            // With the transcript last in the list, every group has its place further up, so the
            // new lines follow the last row: 3 lines after 1000 rows become rows 1000 to 1002. Qt
            // wants the count to change between the begin and end calls, which is why the segments
            // are rebuilt there.
            beginInsertRows({}, oldRows, oldRows + int(added) - 1);
            rebuildSegments();
            endInsertRows();
        }
        // Tells views to fetch the rows whose cached form was dropped above: all the old ones for
        // the other formats, the last kLookahead for Claude.
        if (oldRows > 0)
            Q_EMIT dataChanged(index(m_format != Conversation::Format::Claude
                                         ? 0
                                         : std::max(0, oldRows - int(kLookahead))),
                               index(oldRows - 1));
        Q_EMIT reloaded(true);
        indexIdsInBackground();
        return;
    }
    beginResetModel();
    m_sources = std::move(indexed.sources);
    // The files may have been replaced on disk and the source numbers may have changed, so the
    // open descriptors and readers can no longer be matched to them. They are opened again when
    // first needed.
    closeFiles();
    m_fds.assign(m_sources.size(), -1);
    // Folded groups are remembered by source number. Resizing keeps the flags already set over a
    // reload, and added sources start unfolded.
    m_collapsed.resize(m_sources.size(), false);
    m_lines.clear();
    m_rowCache.clear();
    m_open = true;
    rebuildSegments();
    endResetModel();
    if (initial)
        Q_EMIT opened();
    else
        Q_EMIT reloaded(false);
    indexIdsInBackground();
}

void ConversationModel::rebuildSegments()
{
    m_segments.clear();
    m_rows = 0;
    if (m_sources.empty())
        return;
    auto add = [this](int source, qsizetype first, qsizetype count, bool header) {
        // Leaving out empty runs gives each segment a first row of its own, which the binary
        // search in locationOf relies on.
        if (count <= 0)
            return;
        m_segments.push_back({source, first, count, header, m_rows});
        m_rows += int(count);
    };
    std::vector<int> agents;
    for (int i = 1; i < int(m_sources.size()); ++i)
        agents.push_back(i);
    // Groups in the order their starting lines come; those whose start is
    // unknown go to the end, by name.
    std::stable_sort(agents.begin(), agents.end(), [this](int a, int b) {
        // An unknown anchor counts as the largest number and so sorts last. Groups with the same
        // anchor keep the order of their source numbers, as the sort is stable.
        const qsizetype x = m_sources[size_t(a)].anchor, y = m_sources[size_t(b)].anchor;
        return (x < 0 ? std::numeric_limits<qsizetype>::max() : x) <
               (y < 0 ? std::numeric_limits<qsizetype>::max() : y);
    });
    auto group = [&](int source) {
        add(source, -1, 1, true);
        if (!isCollapsed(source))
            add(source, 0, m_sources[size_t(source)].rows(), false);
    };
    const qsizetype mainCount = m_sources[0].rows();
    qsizetype pos = 0;
    for (int a : agents) {
        const qsizetype anchor = std::min(m_sources[size_t(a)].anchor, mainCount - 1);
        if (anchor < 0)
            continue;
        // Shows the transcript up to and including the line that started the group. A second group
        // anchored at the same line finds nothing left to add here and follows the first directly.
        add(0, pos, anchor + 1 - pos, false);
        pos = std::max(pos, anchor + 1);
        group(a);
    }
    add(0, pos, mainCount - pos, false);
    for (int a : agents)
        if (m_sources[size_t(a)].anchor < 0 || m_sources[size_t(a)].anchor >= mainCount)
            group(a);
}

int ConversationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

// Translates a row into its source and line. The caller has to make sure that the row is below
// m_rows, since a larger one would be counted on past the last segment.
ConversationModel::Location ConversationModel::locationOf(int r) const
{
    // Finds the first segment that starts after the row; the one before it holds the row. With
    // segments starting at rows 0, 4, 5 and 10, row 7 lies in the one at 5 and is its third line,
    // index 2.
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), r,
                               [](int row, const Segment& s) { return row < s.firstRow; });
    if (it == m_segments.begin())
        return {};
    --it;
    if (it->header)
        return {it->source, -1};
    return {it->source, it->first + (r - it->firstRow)};
}

// The reverse of locationOf, with a fallback for lines that have no row of their own. A line in a
// folded group gives the group's header, a line past the end gives the source's last row, and a
// source without any row before the line gives -1.
int ConversationModel::rowOf(const Location& at) const
{
    int best = -1;
    for (const Segment& s : m_segments) {
        if (s.source != at.source)
            continue;
        if (s.header) {
            best = s.firstRow;
            if (at.line < 0)
                return best;
            continue;
        }
        if (at.line >= s.first && at.line < s.first + s.count)
            return s.firstRow + int(at.line - s.first);
        if (at.line >= s.first + s.count)
            best = s.firstRow + int(s.count) - 1;
    }
    return best;
}

// Takes a line number that counts from 1, as a search hit gives it, while the rows of a source
// count from 0.
int ConversationModel::rowOfFileLine(const QString& file, qint64 line) const
{
    for (int i = 0; i < int(m_sources.size()); ++i) {
        const Source& s = m_sources[size_t(i)];
        // An OpenCode session is named by its file and id (the session
        // itself by its file too), its "lines" are its messages.
        if (s.format == Conversation::Format::OpenCode) {
            if (file == OpenCodeConversation::sessionPath(s.file, s.id) ||
                (i == 0 && file == s.file))
                return rowOf({i, line - 1});
            continue;
        }
        if (s.file != file)
            continue;
        if (s.format == Conversation::Format::GeminiLines && line >= 1 && line <= s.index.count() &&
            fdOf(i) >= 0) {
            // A message written again later shows where it was written last.
            const QByteArray bytes = s.index.read(fdOf(i), line - 1);
            const std::vector<QString> ids = GeminiConversation::messageIds(
                std::string_view(bytes.constData(), size_t(bytes.size())));
            if (!ids.empty())
                return rowOf({i, s.lastRow.value(ids.front(), line - 1)});
        }
        if (s.format != Conversation::Format::GeminiObject)
            return rowOf({i, line - 1});
        auto it = std::upper_bound(s.ranges.begin(), s.ranges.end(), line,
                                   [](qint64 l, const auto& r) { return l < r.line; });
        return rowOf({i, it == s.ranges.begin() ? 0 : qsizetype(it - s.ranges.begin()) - 1});
    }
    return -1;
}

QString ConversationModel::sourceName(int source) const
{
    if (source <= 0 || source >= int(m_sources.size()))
        return {};
    // An OpenCode sub-agent session: its title (else its id).
    const Source& s = m_sources[size_t(source)];
    if (s.format == Conversation::Format::OpenCode)
        return s.title.isEmpty() ? s.id : s.title;
    const QString& f = s.file;
    // Without a slash lastIndexOf gives -1, and the whole string is the name.
    return f.mid(f.lastIndexOf(u'/') + 1);
}

QString ConversationModel::sourceFile(int source) const
{
    return source >= 0 && source < int(m_sources.size()) ? m_sources[size_t(source)].file
                                                         : QString();
}

bool ConversationModel::isCollapsed(int source) const
{
    // The session itself, source 0, has no header to open it again with and so cannot be folded.
    return source > 0 && size_t(source) < m_collapsed.size() && m_collapsed[size_t(source)];
}

void ConversationModel::setCollapsed(int source, bool collapsed)
{
    if (source <= 0 || size_t(source) >= m_collapsed.size() || isCollapsed(source) == collapsed)
        return;
    // The group's rows follow its header.
    const int header = rowOf({source, -1});
    const int count = int(m_sources[size_t(source)].rows());
    if (header < 0)
        return;
    // Qt's insert and remove announcements need at least one row, so an empty group just changes
    // its flag.
    if (count == 0) {
        m_collapsed[size_t(source)] = collapsed;
        rebuildSegments();
        return;
    }
    // The announcement comes before the flag changes, while the model still has its old rows. A
    // header at row 4 with 5 lines announces rows 5 to 9 in both directions.
    if (collapsed)
        beginRemoveRows({}, header + 1, header + count);
    else
        beginInsertRows({}, header + 1, header + count);
    m_collapsed[size_t(source)] = collapsed;
    m_rowCache.remove(keyOf(source, -1));
    rebuildSegments();
    if (collapsed)
        endRemoveRows();
    else
        endInsertRows();
    Q_EMIT dataChanged(index(header), index(header));
}

OpenCodeConversation::Reader* ConversationModel::readerOf(int source) const
{
    const Source& s = m_sources[size_t(source)];
    if (s.format != Conversation::Format::OpenCode)
        return nullptr;
    // Readers are opened on first use from const methods, hence the cast. The list owns them, and
    // the pointers handed out stay valid until closeFiles, also when the list grows.
    auto& readers =
        const_cast<std::vector<std::unique_ptr<OpenCodeConversation::Reader>>&>(m_readers);
    if (readers.size() < m_sources.size())
        readers.resize(m_sources.size());
    // The sources of one database share its reader.
    for (size_t i = 0; i < m_sources.size(); ++i)
        if (readers[i] && m_sources[i].file == s.file)
            return readers[i].get();
    readers[size_t(source)] = std::make_unique<OpenCodeConversation::Reader>(s.file);
    return readers[size_t(source)].get();
}

int ConversationModel::fdOf(int source) const
{
    auto& fds = const_cast<std::vector<int>&>(m_fds);
    if (fds.size() < m_sources.size())
        fds.resize(m_sources.size(), -1);
    // A file that could not be opened keeps -1, so the next call tries again. The descriptor stays
    // owned by the model and must not be closed by the caller.
    if (fds[size_t(source)] < 0)
        fds[size_t(source)] = openRead(m_sources[size_t(source)].file);
    return fds[size_t(source)];
}

// Gives the parsed line from the cache or reads it now, and null when the file cannot be opened or
// there is no such line. The pointer belongs to the cache: parsing another line may push this one
// out, so a caller that goes on to look at its neighbours has to copy it first.
const Conversation::Line* ConversationModel::parsed(int source, qsizetype line) const
{
    const quint64 key = keyOf(source, line);
    if (Conversation::Line* l = m_lines.object(key))
        return l;
    const Source& s = m_sources[size_t(source)];
    OpenCodeConversation::Reader* reader = readerOf(source);
    const int fd = reader ? -1 : fdOf(source);
    if ((fd < 0 && !reader) || line < 0 || line >= s.rows())
        return nullptr;
    auto* l = new Conversation::Line(parseRow(s, fd, line, reader));
    const qsizetype cost = textCost(*l);
    // QCache drops an entry dearer than its whole budget; keep a view of the
    // line anyway for this call.
    static thread_local std::unique_ptr<Conversation::Line> oversized;
    // Must be tested before the insert, as QCache deletes such an entry at once and the pointer
    // would dangle. The line lives on until this thread parses the next one of that size; with a
    // budget of 24 MiB that means some 12.5 million characters.
    if (cost > m_lines.maxCost()) {
        oversized.reset(l);
        return l;
    }
    m_lines.insert(key, l, cost);
    return l;
}

// Works from its arguments alone, so both the model and the workers in eachRow can use it. The row
// has to be within the source's rows, and the descriptor or reader belongs to the caller.
Conversation::Line ConversationModel::parseRow(const Source& s, int fd, qsizetype row,
                                               OpenCodeConversation::Reader* reader)
{
    using Conversation::Format;
    if (s.format == Format::OpenCode)
        return reader ? reader->message(s.messages.at(row), row + 1) : Conversation::Line();
    QByteArray bytes;
    qint64 lineNumber = row + 1;
    if (s.format == Format::GeminiObject) {
        const GeminiConversation::Range& r = s.ranges[size_t(row)];
        bytes = FileRange::readRange(fd, r.offset, r.offset + r.length);
        lineNumber = r.line;
    } else {
        bytes = s.index.read(fd, row);
    }
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    switch (s.format) {
    case Format::Claude:
        return Conversation::parseLine(view, lineNumber);
    case Format::Codex:
        return CodexConversation::parseLine(view, lineNumber);
    case Format::GeminiLines:
    case Format::GeminiObject:
        // A message written again later shows there, not here.
        return GeminiConversation::parseLine(view, lineNumber, [&](const QString& id) {
            // For an id last written on row 7, row 2 leaves the message out and row 7 shows it. A
            // message without an id, or with one that was not recorded, shows where it stands.
            return id.isEmpty() || s.lastRow.value(id, row) == row;
        });
    case Format::Copilot:
    case Format::Qwen: {
        Conversation::Line line = Conversation::parseLine(s.format, view, lineNumber);
        // The records placed on this row.
        auto it = std::lower_bound(s.placed.begin(), s.placed.end(), row,
                                   [](const auto& p, qsizetype r) { return p.row < r; });
        // Several records may stand on one row and are all added. The search before this needs
        // them sorted by row.
        for (; it != s.placed.end() && it->row == row; ++it)
            Conversation::addUsage(line, it->usage, lineNumber);
        return line;
    }
    case Format::OpenCode:
        break;
    }
    return {};
}

bool ConversationModel::showsAssistant(int source, qsizetype line) const
{
    const Conversation::Line* l = parsed(source, line);
    return l && l->assistant && !l->messages.empty();
}

std::optional<UsageRecord> ConversationModel::codexUsage(int source, qsizetype line,
                                                         bool& hidden) const
{
    // A record belongs to the answer before it: the nearest row before its
    // token_count line that shows what the model did, unless another record
    // comes between. A record with no such row shows on a row of its own.
    const auto& usage = m_sources[size_t(source)].usage;
    // The first record after this line. The one before it belongs to this very line if the line
    // numbers agree.
    auto after = std::upper_bound(usage.begin(), usage.end(), line,
                                  [](qsizetype l, const auto& u) { return l < u.line; });
    const bool isUsageLine = after != usage.begin() && std::prev(after)->line == line;
    hidden = false;
    if (showsAssistant(source, line)) {
        if (after == usage.end() || after->line - line > kLookahead)
            return std::nullopt;
        for (qsizetype l = line + 1; l < after->line; ++l)
            if (showsAssistant(source, l))
                return std::nullopt;
        return after->usage;
    }
    if (!isUsageLine)
        return std::nullopt;
    const auto self = std::prev(after);
    // The mirror image of the test above, and it must use the same distance; otherwise a record
    // would show twice or not at all. A token line on 13 finds the answer on 12 and shows nothing.
    // One on 15 with no answer on 14 stops at the record on 13 and shows its usage itself.
    const qsizetype previousUsage = self == usage.begin() ? -1 : std::prev(self)->line;
    for (qsizetype l = line - 1; l >= 0 && l > previousUsage && line - l <= kLookahead; --l)
        if (showsAssistant(source, l)) {
            hidden = true;
            return std::nullopt;
        }
    return self->usage;
}

// No value means that no assistant line follows within kLookahead lines, which differs from an
// empty id on a line that was found. The limit keeps one row from parsing the rest of a long file.
std::optional<QString> ConversationModel::nextAssistantId(int source, qsizetype line) const
{
    const qsizetype count = m_sources[size_t(source)].rows();
    for (qsizetype j = line + 1; j < count && j <= line + kLookahead; ++j) {
        const Conversation::Line* l = parsed(source, j);
        if (l && l->assistant)
            return l->messageId;
    }
    return std::nullopt;
}

bool ConversationModel::showsUsage(int source, qsizetype line, const Conversation::Line& l) const
{
    const Source& s = m_sources[size_t(source)];
    // A message streamed over several lines, or written again further on,
    // shows its usage once: on its last line, with that line's counts.
    if (s.format == Conversation::Format::Claude && s.idsKnown && l.assistant &&
        !l.messageId.isEmpty())
        return s.lastOfId.value(qHash(l.messageId), line) == line;
    // Used for the other formats, and for Claude files until the background scan knows the ids. It
    // sees no further than kLookahead lines, so a message written again later than that is settled
    // when the scan arrives.
    return Conversation::usageEnds(l, nextAssistantId(source, line));
}

ConversationRowPtr ConversationModel::row(int r) const
{
    if (r < 0 || r >= m_rows)
        return {};
    const Location at = locationOf(r);
    // Keyed by place and not by row number, so cached rows stay right when folding a group or
    // adding lines shifts the numbers.
    const quint64 key = keyOf(at.source, at.line);
    if (ConversationRowPtr* cached = m_rowCache.object(key))
        return *cached;
    auto out = std::make_shared<ConversationRow>();
    out->source = at.source;
    out->line = at.line;
    out->agent = sourceName(at.source);
    out->subAgent = m_sources[size_t(at.source)].subAgent;
    out->title = m_sources[size_t(at.source)].title;
    if (at.line < 0) {
        out->header = true;
        out->agentSession = m_sources[size_t(at.source)].session;
    } else if (const Conversation::Line* l = parsed(at.source, at.line)) {
        // A copy, for two reasons: usage is attached to it below, which must not change the cached
        // line, and looking at neighbouring lines may drop the original from the cache.
        Conversation::Line line = *l;
        if (m_sources[size_t(at.source)].format == Conversation::Format::Codex) {
            bool hidden = false;
            if (const auto usage = codexUsage(at.source, at.line, hidden)) {
                line.hasUsage = true;
                line.usage = *usage;
                Conversation::attachUsage(line, at.line + 1);
                // The model's name may be missing on the message and is then filled in from the
                // usage record, as the cost below is shown for that message.
                for (auto& m : line.messages)
                    if (m.hasUsage && m.model.isEmpty())
                        m.model = usage->model;
            }
        } else if (line.hasUsage && showsUsage(at.source, at.line, line)) {
            Conversation::attachUsage(line, at.line + 1);
        }
        out->messages = std::move(line.messages);
        // One entry for each message, in the same order, so that both lists can be read by the
        // same index. A message without usage gets an empty entry, which is not the same as a cost
        // of zero.
        for (const auto& m : out->messages)
            out->costs.push_back(m.hasUsage ? std::optional<double>(recordCost(m.usage, m_prices))
                                            : std::nullopt);
    }
    ConversationRowPtr ptr = out;
    // The cache holds a shared pointer of its own, so a row that a view still keeps survives being
    // dropped here.
    m_rowCache.insert(key, new ConversationRowPtr(ptr));
    return ptr;
}

QVariant ConversationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    if (role == RowRole)
        return QVariant::fromValue(row(index.row()));
    if (role == Qt::DisplayRole) {
        const ConversationRowPtr r = row(index.row());
        if (r->header)
            return r->agent;
        QStringList texts;
        for (const auto& m : r->messages)
            texts << m.text;
        // Joins the texts of the row's messages with a blank line between them; a header gives the
        // name of its source.
        return texts.join(QStringLiteral("\n\n"));
    }
    return {};
}

// Writes the whole session on a worker, including folded groups, since it walks the sources and
// not the segments. The groups therefore follow the transcript in source order and do not stand at
// their anchors.
QFuture<QString> ConversationModel::markdown(const QString& title) const
{
    std::vector<Source> inputs = m_sources;
    QStringList names;
    // The names are collected here because sourceName reads the model, which the worker must not
    // touch.
    for (int source = 0; source < int(m_sources.size()); ++source)
        names.append(sourceName(source));
    return QtConcurrent::run([inputs = std::move(inputs), names, title]() {
        ConversationMarkdown::Document doc(title);
        int group = 0;
        eachRow(inputs, {}, [&](int source, qsizetype, const Conversation::Line& line) {
            // The heading is written when the first row of a new source arrives, so a source
            // without rows, or one that could not be opened, gets none.
            if (source > group) {
                group = source;
                doc.beginGroup(names.value(source));
            }
            for (const Conversation::Message& m : line.messages)
                doc.add(m);
        });
        return doc.text();
    });
}

// Parses every row of the sources in order and hands each one to f, unless skip turns it away
// before the parsing. It opens its own descriptors and readers, so it can run beside the model on
// another thread.
void ConversationModel::eachRow(
    const std::vector<Source>& sources,
    const std::function<bool(const Source&, int fd, qsizetype line)>& skip,
    const std::function<void(int source, qsizetype line, const Conversation::Line&)>& f)
{
    for (int source = 0; source < int(sources.size()); ++source) {
        const Source& in = sources[size_t(source)];
        // An OpenCode session is read through a connection of this thread's.
        std::unique_ptr<OpenCodeConversation::Reader> reader;
        if (in.format == Conversation::Format::OpenCode)
            reader = std::make_unique<OpenCodeConversation::Reader>(in.file);
        const int fd = reader ? -1 : openRead(in.file);
        if (fd < 0 && !reader)
            continue;
        for (qsizetype l = 0; l < in.rows(); ++l)
            if (!skip || !skip(in, fd, l))
                f(source, l, parseRow(in, fd, l, reader.get()));
        if (fd >= 0)
            ::close(fd);
    }
}

QFuture<QList<ConversationModel::Match>> ConversationModel::find(const QString& needle) const
{
    std::vector<Source> inputs = m_sources;
    return QtConcurrent::run([inputs = std::move(inputs), needle]() {
        QList<Match> out;
        // An empty needle would match at every position without moving the search on, so the loop
        // below would not end.
        if (needle.isEmpty())
            return out;
        const bool pre = prefilterable(needle);
        const QByteArray lowerNeedle = needle.toLower().toUtf8();
        // Raw bytes hold the text JSON-escaped, which plain ASCII words
        // survive; a .json chat's messages are parsed anyway.
        auto skip = [&](const Source& in, int fd, qsizetype l) {
            // Saves parsing the lines whose raw bytes cannot hold the needle. This is a first
            // sieve: the needle may stand in a key or another field, so the lines let through are
            // searched again in their parsed text.
            return pre && in.format != Conversation::Format::GeminiObject &&
                   in.format != Conversation::Format::OpenCode &&
                   !mayContain(in.index.read(fd, l), lowerNeedle);
        };
        eachRow(inputs, skip, [&](int source, qsizetype l, const Conversation::Line& line) {
            for (int m = 0; m < int(line.messages.size()); ++m) {
                const QString& text = line.messages[size_t(m)].text;
                int occurrence = 0;
                // Goes on behind each match, so matches do not overlap: "aa" is found twice in
                // "aaaa". They are numbered from 0 within each message, which is how one of
                // several in the same text is told apart.
                for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
                     at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
                    out.append({{source, l}, m, occurrence++});
            }
        });
        return out;
    });
}

void ConversationModel::findLandmarks()
{
    // Nothing to do when the marks are known or being looked for. Otherwise landmarksFound reports
    // when they can be used.
    if (m_marksKnown || m_marksRunning || m_sources.empty())
        return;
    m_marksRunning = true;
    const quint64 generation = m_marksGeneration;
    std::vector<Source> inputs = m_sources;
    QFuture<std::vector<Mark>> f = QtConcurrent::run([inputs = std::move(inputs)]() {
        std::vector<Mark> out;
        eachRow(inputs, {}, [&](int source, qsizetype l, const Conversation::Line& line) {
            for (int m = 0; m < int(line.messages.size()); ++m) {
                const Conversation::Message& msg = line.messages[size_t(m)];
                // An error counts first, so one message gives at most one mark. Prompts are taken
                // from the session itself, as those in a sub-agent's file belong to its group.
                if (msg.isError)
                    out.push_back({{source, l}, m, Landmark::Error});
                else if (source == 0 && msg.kind == Kind::Prompt)
                    out.push_back({{source, l}, m, Landmark::Prompt});
            }
        });
        return out;
    });
    whenFinished(this, f, [this, generation](std::vector<Mark> marks) {
        // An outdated result leaves the running flag alone too, because a newer search may be
        // under way by now.
        if (generation != m_marksGeneration)
            return;
        m_marks = std::move(marks);
        m_marksKnown = true;
        m_marksRunning = false;
        Q_EMIT landmarksFound();
    });
}

// Finds the nearest mark of a kind strictly after the row `from`, or strictly before it when step
// is not positive. With errors on rows 4, 9 and 15, going from 9 leads to 15 or to 4.
std::optional<ConversationModel::Match> ConversationModel::landmark(Landmark kind, int from,
                                                                    int step) const
{
    if (!m_marksKnown)
        return std::nullopt;
    std::optional<Match> best;
    int bestRow = 0;
    for (const Mark& m : m_marks) {
        if (m.kind != kind)
            continue;
        // Rows are worked out at each call, as folding moves them. A mark inside a folded group
        // gives the row of the group's header.
        const int r = rowOf(m.at);
        if (r < 0 || (step > 0 ? r <= from : r >= from))
            continue;
        // The marks come in source order, not row order, so all are compared. Among several on the
        // same row the first is kept going down and the last going up.
        if (!best || (step > 0 ? r < bestRow : r >= bestRow)) {
            best = Match{m.at, m.message, 0};
            bestRow = r;
        }
    }
    return best;
}
