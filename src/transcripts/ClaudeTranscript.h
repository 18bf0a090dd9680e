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
    // When resumed: how many of the session's first records are those the
    // session read with `previous` began with, unchanged and in the same
    // places (everything after them may be new or changed). 0 otherwise.
    qsizetype keptRecords = 0;
};

// Parses `file`, giving what parse() gives and the state to go on from. When
// `previous` is given and the file only grew since (the same file, no
// shorter, not of the same size with another modification time, and the
// bytes that the state checks unchanged: the first and the last 4 KiB it had
// read), only the bytes after those it read are read. Otherwise the file is
// read whole. Safe to call from any thread.
// A caller that hands over the only reference to `previous` (std::move) lets
// the read take its records over and grow them in place instead of copying
// them; it should have let go of the sessions read before as well, since the
// records are shared with them until either changes. `following` tells that
// the file is being written and will be read on from the state given back:
// the records then keep room to grow by instead of being made as small as
// they can be (worth it for the few files followed, not for a catalogue).
Resumed parseFrom(const QString& file, std::shared_ptr<const ParseState> previous = {},
                  bool following = false);

// The working folder recorded in the first lines of a transcript: the first
// string "cwd" member among the first 80 non-empty lines within the first
// 256 KiB. None when the file cannot be opened or no such line exists.
std::optional<QString> cwd(const QString& file);

// The prompt text of a user message's "content", given as JSON text (none
// when the message has no content): a string as it is; an array of content
// blocks gives its "text" blocks joined by line feeds, and nothing when it
// holds a "tool_result" block, no text block or anything but objects.
std::optional<QString> promptText(std::optional<std::string_view> contentJson);

// The limit notice that an assistant message's text (a string content, or
// its first text block) makes at time `at`: a text that, trimmed, starts
// (ignoring case) with "Claude AI usage limit reached", "You've hit your" or
// "You have hit your", or with "5-hour", "weekly", "opus" or "sonnet" and
// " limit reached". A text that ends in "|" and 9 to 11 digits names its
// reset time in epoch seconds. None for any other text.
std::optional<LimitNotice> limitNotice(std::string_view text, Instant at);

// Lines longer than this are skipped as unparsable.
inline constexpr size_t maxLineBytes = size_t(512) << 20;
// Bytes read from a transcript at a time.
inline constexpr size_t chunkBytes = size_t(256) << 10;

namespace detail {
// parse() with its limits made explicit, so that the chunked reading can be
// exercised with tiny chunks and lines.
std::optional<Session> parse(const QString& file, size_t maxLine, size_t chunk);
Resumed parseFrom(const QString& file, std::shared_ptr<const ParseState> previous, size_t maxLine,
                  size_t chunk, bool following = false);
} // namespace detail

} // namespace ClaudeTranscript
