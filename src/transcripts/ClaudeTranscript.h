#pragma once

#include "transcripts/Session.h"
#include "transcripts/Timestamps.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

// Reads Claude Code transcripts (.jsonl, one JSON object per line).
namespace ClaudeTranscript {

// The session of one transcript file, or none when the file cannot be read or
// no line carries a usable timestamp. Safe to call from any thread.
std::optional<Session> parse(const QString& file);

// What a parse learnt of a file so far: where it stopped, a check of the
// bytes before that, and the session of the lines up to there. Immutable once
// made, so that it may be shared and used from any thread.
struct ParseState;

struct Resumed {
    std::optional<Session> session;
    // None when the file could not be read, or when it was written to while
    // it was read (the next read then starts over).
    std::shared_ptr<const ParseState> state;
    // Whether the bytes `previous` had read were taken as they were.
    bool resumed = false;
    // The bytes read from the file for this result.
    qint64 bytesRead = 0;
};

// Parses `file`, giving what parse() gives and the state to go on from. When
// `previous` is given and the file only grew since (the same file, no
// shorter, and the bytes that the state checks unchanged: the first and the
// last 4 KiB it had read), only the bytes after those it read are read.
// Otherwise the file is read whole. Safe to call from any thread.
Resumed parseFrom(const QString& file, std::shared_ptr<const ParseState> previous = {});

// The working folder recorded in the first lines of a transcript: the first
// string "cwd" member among the first 80 non-empty lines within the first
// 256 KiB. None when the file cannot be opened or no such line exists.
std::optional<QString> cwd(const QString& file);

// The prompt text of a user message's "content", given as JSON text (none
// when the message has no content): a string as it is; an array of content
// blocks gives its "text" blocks joined by line feeds, and nothing when it
// holds a "tool_result" block, no text block or anything but objects.
std::optional<QString> promptText(std::optional<std::string_view> contentJson);

// Lines longer than this are skipped as unparsable.
inline constexpr size_t maxLineBytes = size_t(512) << 20;
// Bytes read from a transcript at a time.
inline constexpr size_t chunkBytes = size_t(256) << 10;

namespace detail {
// parse() with its limits made explicit, so that the chunked reading can be
// exercised with tiny chunks and lines.
std::optional<Session> parse(const QString& file, size_t maxLine, size_t chunk);
Resumed parseFrom(const QString& file, const std::shared_ptr<const ParseState>& previous,
                  size_t maxLine, size_t chunk);
} // namespace detail

} // namespace ClaudeTranscript
