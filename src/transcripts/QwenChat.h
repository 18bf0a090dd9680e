#pragma once

#include "transcripts/Session.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// Reads Qwen Code chat logs: projects/<folder>/chats/<uuid>.jsonl (and
// chats/archive/), one record a line (two glued as "}{" are split), with
// {uuid, sessionId, timestamp, type, subtype, cwd, ...}. Newer versions keep
// the session's ui_telemetry records in <uuid>.telemetry.json beside it,
// which is read with it. Older Gemini-style tmp/<hash>/chats/session-*.json
// files are GeminiChat's.
namespace QwenChat {

struct Chat {
    // Agent "qwen"; id from the first record's sessionId (else the file's
    // name); times from every record read; prompts from user records without
    // a subtype; records from the api_response telemetry when there is any,
    // else from the assistant records' usageMetadata. Oldest first.
    Session session;
    // The first record's cwd, a trailing "/" dropped; empty when none.
    QString cwd;
    // The last custom_title record's title; empty when none.
    QString title;
    // Whether the records came from telemetry; when not, the session's
    // sub-agent logs add theirs (see session()).
    bool telemetry = false;
    // The telemetry file read with it, when there was one.
    QString telemetryFile;

    friend bool operator==(const Chat&, const Chat&) = default;
};

// The chat of one .jsonl file (with its telemetry file, when present), or
// none when it cannot be read or holds no usable timestamp. Records copied
// by /branch (with "forkedFrom") are left out. Safe to call from any thread.
std::optional<Chat> parse(const QString& file);

// What a read learnt of a log and its telemetry file so far. Immutable once
// made.
struct ReadState;

struct Resumed {
    // What parse() gives for the file.
    std::optional<Chat> chat;
    // None when the log could not be read, or one of the files was written
    // to while it was read (the next read then starts over).
    std::shared_ptr<const ReadState> state;
    bool resumed = false; // the bytes `previous` had read were taken as they were
    qint64 bytesRead = 0; // read from the two files for this result
    // When resumed: how many of the session's first records are those the
    // read with `previous` gave, unchanged. 0 otherwise.
    qsizetype keptRecords = 0;
};

// parse(), going on from `previous` when the log and its telemetry file only
// grew since: only the bytes after those read then are read. A caller that
// hands over the only reference to `previous` lets the read take its state
// over instead of copying it. Safe to call from any thread.
Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous = {});

// The session of a chat with its sub-agent logs in otherFiles and, when its
// records did not come from telemetry, their usageMetadata records added.
Session session(const Chat& chat, const QList<const Chat*>& subagents = {});

// Whether a file name is a session log: 32 to 36 of [0-9a-f-] and ".jsonl".
bool isSessionName(const QString& name);
// Whether a file name is a sub-agent log: "agent-" ... ".jsonl".
bool isSubagentName(const QString& name);
// The telemetry file that belongs to a session log.
QString telemetryFileOf(const QString& file);

// The objects of a line that holds several glued as "}{", in order; none
// when it holds one (or is not made of objects).
std::vector<std::string_view> splitGlued(std::string_view line);

// A usage record and the 0-based line of the log it comes from: -1 for a
// record of the telemetry file.
struct LineRecord {
    qsizetype line = -1;
    UsageRecord record;
};
struct LineUsage {
    // The records parse() gives, in file order (the log's, then the
    // telemetry file's).
    std::vector<LineRecord> records;
    // Whether they came from telemetry (which counts the sub-agents' calls).
    bool telemetry = false;
    // The lines of the log's answers (assistant records) with their times (0
    // when undated), and of its prompts, in file order.
    std::vector<std::pair<qsizetype, Instant>> answers;
    std::vector<qsizetype> prompts;
};
// Hands each line of a file (without its line feed) with its 0-based number
// to the function it is given, in order.
using LineSource = std::function<void(const std::function<void(qsizetype, std::string_view)>&)>;
// The records of the log `file`, whose lines `lines` hands over, and its
// telemetry file beside it, with where they stand.
LineUsage lineUsage(const QString& file, const LineSource& lines);

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing.
std::optional<Chat> parse(const QString& file, size_t maxLine, size_t chunk);
Resumed parseFrom(const QString& file, std::shared_ptr<const ReadState> previous, size_t maxLine,
                  size_t chunk);
} // namespace detail

} // namespace QwenChat
