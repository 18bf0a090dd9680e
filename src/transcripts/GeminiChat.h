#pragma once

#include "transcripts/Session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

// Reads Gemini CLI chat recordings: <folder>/chats/*.json (one object with a
// "messages" array) and *.jsonl (a header line, message lines and
// {"$set":{…}} lines), under ~/.gemini/tmp.
namespace GeminiChat {

// One message, as far as sessions need it.
struct Message {
    QString id; // empty: a message without an id, never merged with another
    std::optional<Instant> time;
    // A user message whose trimmed text is not empty: that text.
    std::optional<QString> prompt;
    // A "gemini" message (or "qwen", in Qwen Code's older chats) with a
    // "tokens" object: its usage (cacheWrite and cacheWrite1h 0; dated by the
    // message, or by the session's start when it has no timestamp).
    std::optional<UsageRecord> usage;

    friend bool operator==(const Message&, const Message&) = default;
};

// One chat file on its own.
struct Chat {
    QString sessionId; // never empty
    // The earliest and latest of the headers' startTime and lastUpdated.
    std::optional<Instant> first, last;
    // In order of first appearance; of several writes with one id, the last
    // one's content in the first one's place.
    QList<Message> messages;

    friend bool operator==(const Chat&, const Chat&) = default;
};

// The chat of one file (the form chosen by its extension, ".json" or
// ".jsonl"), or none when it cannot be read or names no session id. Safe to
// call from any thread.
std::optional<Chat> parse(const QString& file);

// A .json chat larger than this is read a piece at a time, not whole.
inline constexpr qint64 streamFromBytes = qint64(256) << 20;

// The session id of a chat file: from its first line or first bytes where
// they name it as Gemini CLI writes it (a .jsonl header line; a .json object
// whose first member is "sessionId", a plain string), else as parse() finds
// it. None when the file names no session. Safe to call from any thread.
std::optional<QString> sessionIdOf(const QString& file);

// Whether a file name is one of a chat recording (".json" or ".jsonl").
bool isChatName(const QString& name);

// The session made of the chat files of one session id, in path order
// (messages united by id, a later file's write winning), with the usage
// records of its sub-agents added (each sub-agent given by its files, in path
// order, united the same way). The id, agent "gemini", times, prompts and
// records are filled; `file` is left to the caller. None when no time is
// known at all.
std::optional<Session> session(const QList<const Chat*>& chats,
                               const QList<QList<const Chat*>>& subagents = {});

// The project folder named by a folder's .project_root file: its text
// trimmed, a trailing "/" dropped. None when the file cannot be read or is
// empty.
std::optional<QString> projectRoot(const QString& folder);

// Whether a folder name is a SHA-256 in hexadecimal (64 digits).
bool isHashName(const QString& name);

// The SHA-256 of a path's UTF-8 bytes in lower-case hexadecimal.
QString pathHash(const QString& path);

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing.
std::optional<Chat> parse(const QString& file, size_t maxLine, size_t chunk);
// A .jsonl chat, whatever the file's name, for fuzzing.
std::optional<Chat> parseLines(const QString& file, size_t maxLine, size_t chunk);
// A .json chat, whatever the file's name, read whole, for fuzzing.
std::optional<Chat> parseObject(const QString& file);
// The same read a piece at a time, as parse() reads a chat larger than
// streamFromBytes; the same chat for the same file.
std::optional<Chat> parseObjectStreamed(const QString& file);
} // namespace detail

} // namespace GeminiChat
