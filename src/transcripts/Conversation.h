#pragma once

#include "transcripts/Session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The conversation of an agent's transcript, one line at a time: what was
// asked, what the agent answered and which tools it called. Nothing here
// reads a whole file into memory; a LineIndex tells where each line lies and
// callers read the lines they show.
namespace Conversation {

enum class Kind { Prompt, Text, Thinking, ToolUse, ToolResult, Meta };

// "prompt", "text", "thinking", "tool_use", "tool_result", "meta"
QString kindName(Kind kind);

// One shown piece of a line: a prompt, a block of an assistant message, a
// tool call or a tool's result.
struct Message {
    qint64 line = 0; // 1-based line of its file
    bool assistant = false;
    Kind kind = Kind::Text;
    // Prompts and meta lines: the text; assistant text and thinking: the
    // block's text; tool calls: the input as JSON text; tool results: the
    // output text.
    QString text;
    QString tool;         // tool calls: the tool's name
    QString summary;      // tool calls: one line saying what the input is about
    bool isError = false; // tool results reported as errors
    QString model;
    std::optional<Instant> time;
    // The usage of the assistant message that ends with this piece (see Line).
    bool hasUsage = false;
    UsageRecord usage;

    friend bool operator==(const Message&, const Message&) = default;
};

// What one transcript line holds.
struct Line {
    std::vector<Message> messages;
    // Assistant lines: the message id, empty when the line names none. The
    // lines of one streamed message share it and carry one usage; a reader
    // keeps the usage of the last line of such a run only (usageEnds).
    bool assistant = false;
    QString messageId;
    bool hasUsage = false;
    UsageRecord usage;
};

// How an agent's transcript is laid out.
enum class Format {
    Claude,       // Claude Code: JSON lines
    Codex,        // Codex CLI rollouts: JSON lines
    GeminiLines,  // Gemini CLI .jsonl chats
    GeminiObject, // Gemini CLI .json chats: one document, one row per message
    Copilot,      // GitHub Copilot CLI events.jsonl: JSON lines
    Qwen,         // Qwen Code logs: JSON lines (two may be glued on one)
    OpenCode,     // OpenCode: a session of its database, or of its JSON storage;
                  // one row per message
};
// The format of a session's file (Session.agent "claude", "codex", "gemini",
// "copilot", "qwen", "opencode"). Qwen Code's older chats are Gemini's.
Format formatOf(const QString& agent, const QString& file);

// Parses one line (without its line feed). An invalid line, or one that shows
// nothing (summaries, snapshots, system lines), gives no messages.
Line parseLine(std::string_view bytes, qint64 lineNumber);
// The same for any format: for GeminiObject, `bytes` is one message object;
// OpenCode has no lines (see OpenCodeConversation) and gives nothing.
Line parseLine(Format format, std::string_view bytes, qint64 lineNumber);

// The message id of a Claude Code assistant line; empty for any other line
// or an answer without one.
QString assistantMessageId(std::string_view bytes);

// A usage record and the 0-based row that shows it.
struct PlacedUsage {
    qsizetype row = 0;
    UsageRecord usage;
    friend bool operator==(const PlacedUsage&, const PlacedUsage&) = default;
};
// Where records written on lines of their own show (0-based lines, in file
// order): a record on an answer's line stays there; another goes to the
// first answer after its line unless another record or a prompt comes first
// or it is more than `lookahead` lines away, and else stays on its own line.
// `answers` and `prompts` are sorted. The result is sorted by row.
std::vector<PlacedUsage>
placeOnAnswers(const std::vector<std::pair<qsizetype, UsageRecord>>& records,
               const std::vector<qsizetype>& answers, const std::vector<qsizetype>& prompts,
               qsizetype lookahead = 64);
// Shows a record on a parsed line: on its last assistant piece when that has
// no usage yet, else on an empty assistant text added at the end
// (`lineNumber` 1-based).
void addUsage(Line& line, const UsageRecord& usage, qint64 lineNumber);

// Whether an assistant line's usage stands for its message: it does unless
// the next assistant line of the file carries the same message id.
// `nextAssistantId` is that line's id, or none when no assistant line follows.
bool usageEnds(const Line& line, const std::optional<QString>& nextAssistantId);

// Moves a line's usage onto its last assistant message, else its last one
// (used once usageEnds said yes).
// A line with usage but nothing to show gets an empty assistant text on
// `lineNumber`.
void attachUsage(Line& line, qint64 lineNumber = 0);

// One line of text saying what a tool's input is about: its file path,
// command, pattern, address or description, cut to one line.
QString inputSummary(std::string_view inputJson);

// The sub-agent transcripts of a session: <folder>/<session id>/subagents/*.jsonl
// beside the transcript, by name.
QStringList subAgentFiles(const QString& transcript);
// The transcript a sub-agent file belongs to (<folder>/<session id>.jsonl for
// <folder>/<session id>/subagents/<name>.jsonl); any other path as it is.
QString parentTranscript(const QString& file);
// The text by which a main transcript names a sub-agent file: "agentId":"<id>"
// for a file named agent-<id>.jsonl.
// For a Codex sub-agent rollout (rollout-<time>-<thread id>.jsonl): its
// thread id, which the spawning call's result names. Empty for other formats.
QByteArray subAgentMention(const QString& subAgentFile, Format format = Format::Claude);

class LineIndex;
// What a sub-agent was asked to do, as the call that started it says: the
// description (else the kind of agent) of the tool call that the result at
// line `anchor` (0-based) of the transcript answers. Empty when unknown.
QString subAgentTitle(int fd, const LineIndex& index, qsizetype anchor);

// Where each line of a file starts. Built once in chunks and then kept up to
// date: a file that grew is read from the last indexed line on, a file that
// was replaced (another identity, shorter, or its indexed bytes changed) is
// indexed again.
class LineIndex {
public:
    enum class Change { Same, Grew, Replaced, Unreadable };

    // Indexes `file` or brings the index up to date with it.
    Change update(const QString& file);
    void clear();

    // Lines: complete lines, plus a last line without its line feed.
    qsizetype count() const { return qsizetype(m_starts.size()); }
    qint64 begin(qsizetype i) const { return m_starts[size_t(i)]; }
    // The end of line i, its line feed excluded.
    qint64 end(qsizetype i) const;
    qint64 size() const { return m_size; }

    // Reads line i of `file` (the file this index was built from).
    QByteArray read(int fd, qsizetype i) const;
    // Hands every line of `file` (open as `fd`) to `f(i, bytes)` in order,
    // reading a chunk of whole lines at a time (a longer line on its own).
    // Stops early when the file turns out shorter.
    void forEachLine(int fd, const std::function<void(qsizetype, std::string_view)>& f) const;
    // The first line whose bytes hold `needle`, or -1. Reads the file in chunks.
    qsizetype find(int fd, const QByteArray& needle) const;

    static constexpr qint64 chunkBytes = qint64(1) << 20;

private:
    bool fingerprintMatches(int fd) const;
    void takeFingerprint(int fd);
    bool scan(int fd, qint64 from);

    std::vector<qint64> m_starts;
    qint64 m_size = 0;       // bytes indexed
    bool m_openLine = false; // the last line has no line feed yet
    quint64 m_dev = 0, m_ino = 0;
    qint64 m_mtime = 0;        // nanoseconds
    QByteArray m_head, m_tail; // the first and the last indexed bytes
};

} // namespace Conversation
