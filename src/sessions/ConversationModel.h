#pragma once

#include "catalogue/PriceRow.h"
#include "transcripts/CodexConversation.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/Conversation.h"
#include "transcripts/GeminiConversation.h"
#include "transcripts/OpenCodeConversation.h"
#include "transcripts/Session.h"

#include <QHash>

#include <QAbstractListModel>
#include <QCache>
#include <QFuture>
#include <QList>
#include <QPointer>

#include <atomic>
#include <functional>

#include <memory>
#include <optional>
#include <vector>

// One row of a conversation: the messages of one transcript line, or the
// header of a sub-agent's group.
struct ConversationRow {
    bool header = false;
    int source = 0;     // 0: the transcript; 1...: its sub-agent files
    qsizetype line = 0; // 0-based line of the source (headers: -1)
    QString agent;      // the sub-agent file's name; empty for the transcript
    // A sub-agent's file (its prompts and answers are not the user's and the
    // main agent's), and what it was asked to do when the transcript says.
    bool subAgent = false;
    QString title;
    std::vector<Conversation::Message> messages;
    std::vector<std::optional<double>> costs; // per message: its usage priced
    // Headers: the sub-agent's session totals, when it could be read.
    std::optional<Session> agentSession;
};
using ConversationRowPtr = std::shared_ptr<const ConversationRow>;
Q_DECLARE_METATYPE(ConversationRowPtr)

// The conversation of one transcript and its sub-agent transcripts, as a
// list of rows in file order. Opening a file indexes the line offsets of each
// file in the background; rows are read and parsed only when asked for and a
// window of them is kept, so a long transcript is never held whole.
class ConversationModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RowRole = Qt::UserRole + 1 };

    explicit ConversationModel(QObject* parent = nullptr);
    ~ConversationModel() override;

    void setPrices(const PriceTable& prices);
    const PriceTable& prices() const { return m_prices; }

    // Indexes `file` (a transcript of `agent`: "claude", "codex",
    // "gemini", "copilot", "qwen" or "opencode"; empty for "claude") and,
    // for Claude Code, its sub-agent files in the background; the rows
    // appear once that is done (opened()). `others`: the session's other
    // files (Session::otherFiles), shown as groups like sub-agent
    // transcripts. `id`: the session's id, which picks an OpenCode session
    // of its database (whose sub-agent sessions are groups too).
    QFuture<void> open(const QString& file, const QString& agent = {},
                       const QStringList& others = {}, const QString& id = {});
    // Brings the indexes up to date: lines appended to a file appear as new
    // rows; a replaced file is read again (reset).
    QFuture<void> reload();
    const QString& file() const { return m_file; }
    // The session's agent: "claude", "codex" or "gemini".
    QString agent() const { return m_agent.isEmpty() ? QStringLiteral("claude") : m_agent; }
    Conversation::Format format() const { return m_format; }
    bool isOpen() const { return m_open; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the row's text; RowRole: the ConversationRowPtr.
    QVariant data(const QModelIndex& index, int role) const override;

    // The row, read and parsed on first use. Null for a row out of range.
    ConversationRowPtr row(int r) const;

    struct Location {
        int source = 0;
        qsizetype line = 0; // -1: the source's header
        friend bool operator==(const Location&, const Location&) = default;
    };
    Location locationOf(int row) const;
    // The row of a location, or the nearest row before it (a collapsed group
    // gives its header), -1 when there is none.
    int rowOf(const Location& at) const;
    // The row of a 1-based line of one of the files (the transcript or a
    // sub-agent file; for a .json chat, the message that starts on or before
    // that line; for a Gemini message written again, its last write; for an
    // OpenCode session, named by its file or by
    // OpenCodeConversation::sessionPath(), its n-th message), as rowOf()
    // gives it; -1 when the file is not shown.
    int rowOfFileLine(const QString& file, qint64 line) const;
    int sourceCount() const { return int(m_sources.size()); }
    QString sourceName(int source) const;
    // The path of a source: the transcript (0) or one of the other files.
    QString sourceFile(int source) const;

    // Sub-agent groups can be folded to their header.
    bool isCollapsed(int source) const;
    void setCollapsed(int source, bool collapsed);

    // Finds a text in every message (case ignored), in the background.
    struct Match {
        Location at;
        int message = 0;    // index in the row's messages
        int occurrence = 0; // the n-th occurrence in that message's text
    };
    QFuture<QList<Match>> find(const QString& needle) const;

    // The whole conversation as one Markdown document under `title` (each
    // message as "Copy as Markdown" gives it), read in the background.
    QFuture<QString> markdown(const QString& title) const;

    // Places to jump to in a long conversation: the user's prompts (of the
    // transcript itself) and errors (failed tool results, API errors, error
    // lines), found in the background once asked for.
    enum class Landmark { Prompt, Error };
    // Starts looking for them unless they are known or being looked for;
    // landmarksFound() says when they are known.
    void findLandmarks();
    bool landmarksKnown() const { return m_marksKnown; }
    // The first landmark of `kind` after row `from` (step > 0) or the last
    // one before it (step < 0); none when there is none or they are not
    // known yet.
    std::optional<Match> landmark(Landmark kind, int from, int step) const;

Q_SIGNALS:
    void landmarksFound();
    void opened();
    // After a reload: whether rows were added at the end, or the rows were reset.
    void reloaded(bool appended);

private:
    struct Source {
        QString file;
        Conversation::Format format = Conversation::Format::Claude;
        Conversation::LineIndex index;
        qsizetype anchor = -1; // sub-agents: the transcript line that started it
        std::optional<Session> session;
        // .json chats: where each message lies (its rows).
        std::vector<GeminiConversation::Range> ranges;
        // Gemini chats: the last row that writes each message id.
        QHash<QString, qsizetype> lastRow;
        // Codex rollouts: the token_count lines and their records.
        std::vector<CodexConversation::LineUsage> usage;
        // Claude Code transcripts: the last line of each message id (by the
        // id's hash, which keeps the table small), which alone shows the
        // message's usage (as the session counts it once).
        QHash<size_t, qsizetype> lastOfId;
        bool idsKnown = false;
        bool subAgent = false;
        QString title;
        // Copilot and Qwen logs: the records and the rows that show them.
        std::vector<Conversation::PlacedUsage> placed;
        // Qwen: whether the records count the sub-agents' calls too.
        bool countsOthers = false;
        // OpenCode: the session's id and its messages (ids, or files); a
        // sub-agent session's title is `title`.
        QString id;
        QStringList messages;
        qsizetype rows() const
        {
            return format == Conversation::Format::GeminiObject ? qsizetype(ranges.size())
                   : format == Conversation::Format::OpenCode   ? messages.size()
                                                                : index.count();
        }
    };
    struct Segment {
        int source = 0;
        qsizetype first = 0;
        qsizetype count = 0; // rows
        bool header = false;
        int firstRow = 0;
    };
    struct Indexed {
        std::vector<Source> sources;
        std::vector<Conversation::LineIndex::Change> changes;
        // Lines whose message went on further down: they no longer show
        // its usage.
        std::vector<Location> moved;
    };
    // Brings a Claude Code source's lastOfId up to date with its lines from
    // `from` on (0: all of them); records in `moved` the earlier lines whose
    // id came again.
    static void indexIds(Source& s, int source, qsizetype from, std::vector<Location>& moved,
                         const std::atomic<bool>* cancel = nullptr);
    // Reads the message ids of the Claude Code files not read yet, after
    // the rows show; until then a line's usage stands unless the next
    // answer goes on with its id.
    void indexIdsInBackground();
    bool m_idsRunning = false;
    // Set when the file being read for ids is given up (another file opened,
    // the model gone).
    std::shared_ptr<std::atomic<bool>> m_idsCancel;
    bool showsUsage(int source, qsizetype line, const Conversation::Line& l) const;
    static Indexed indexAll(QString file, QString agent, QStringList others, QString id,
                            std::vector<Source> previous);
    static Indexed indexOpenCode(const QString& file, const QString& id, const QStringList& others,
                                 std::vector<Source> previous);
    // `reading`: the Codex reader already started on the file, if it was.
    static void readDetails(Source& s, QFuture<std::optional<CodexRollout::Rollout>> reading = {});
    // Every row of the sources, parsed (but those `skip` says need not be).
    static void
    eachRow(const std::vector<Source>& sources,
            const std::function<bool(const Source&, int fd, qsizetype line)>& skip,
            const std::function<void(int source, qsizetype line, const Conversation::Line&)>& f);
    // Reads and parses one row of a source from its open file (OpenCode:
    // through its reader).
    static Conversation::Line parseRow(const Source& s, int fd, qsizetype row,
                                       OpenCodeConversation::Reader* reader = nullptr);
    void apply(Indexed indexed, bool initial);
    void rebuildSegments();
    int fdOf(int source) const;
    OpenCodeConversation::Reader* readerOf(int source) const;
    void closeFiles();
    const Conversation::Line* parsed(int source, qsizetype line) const;
    std::optional<QString> nextAssistantId(int source, qsizetype line) const;
    bool showsAssistant(int source, qsizetype line) const;
    // Codex: the usage record a row shows, if any; `hidden` is set for a
    // token_count row whose record an earlier row shows.
    std::optional<UsageRecord> codexUsage(int source, qsizetype line, bool& hidden) const;

    QString m_file;
    Conversation::Format m_format = Conversation::Format::Claude;
    QString m_agent;
    QStringList m_others;
    QString m_id;
    bool m_open = false;
    quint64 m_generation = 0;
    PriceTable m_prices;
    std::vector<Source> m_sources;
    std::vector<int> m_fds;
    std::vector<std::unique_ptr<OpenCodeConversation::Reader>> m_readers;
    std::vector<bool> m_collapsed;
    std::vector<Segment> m_segments;
    int m_rows = 0;
    // Parsed lines and finished rows, by (source, line).
    mutable QCache<quint64, Conversation::Line> m_lines;
    mutable QCache<quint64, ConversationRowPtr> m_rowCache;
    struct Mark {
        Location at;
        int message = 0;
        Landmark kind = Landmark::Prompt;
    };
    std::vector<Mark> m_marks;
    bool m_marksKnown = false;
    bool m_marksRunning = false;
    quint64 m_marksGeneration = 0;
};
