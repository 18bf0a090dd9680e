#pragma once

#include "transcripts/Session.h"
#include "transcripts/Timestamps.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

// Reads Claude Code transcripts (.jsonl, one JSON object per line).
namespace ClaudeTranscript {

// The session of one transcript file, or none when the file cannot be read or
// no line carries a usable timestamp. Safe to call from any thread.
std::optional<Session> parse(const QString& file);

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
} // namespace detail

} // namespace ClaudeTranscript
