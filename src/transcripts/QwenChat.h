#pragma once

#include "transcripts/Session.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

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

// The session of a chat with, when its records did not come from telemetry,
// the usageMetadata records of its sub-agent logs added.
Session session(const Chat& chat, const QList<const Chat*>& subagents = {});

// Whether a file name is a session log: 32 to 36 of [0-9a-f-] and ".jsonl".
bool isSessionName(const QString& name);
// Whether a file name is a sub-agent log: "agent-" ... ".jsonl".
bool isSubagentName(const QString& name);
// The telemetry file that belongs to a session log.
QString telemetryFileOf(const QString& file);

namespace detail {
// parse() with the reading limits made explicit, for tests and fuzzing.
std::optional<Chat> parse(const QString& file, size_t maxLine, size_t chunk);
} // namespace detail

} // namespace QwenChat
