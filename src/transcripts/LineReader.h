#pragma once

#include <QString>

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <string_view>

// Reads a file of JSON documents, one per line (or one document for a whole
// file), through a simdjson parser kept per thread. Shared by the readers of
// the agents' files; none of its functions keeps anything between calls but
// the per-thread parser and buffer.
namespace LineReader {

// Lines longer than this are skipped as unparsable.
inline constexpr size_t maxLineBytes = size_t(512) << 20;
// Bytes read from a file at a time.
inline constexpr size_t chunkBytes = size_t(256) << 10;

using Document = simdjson::ondemand::document;
using OnDocument = std::function<void(Document&)>;

// Cuts the file at every line feed, drops empty pieces and hands every piece
// that simdjson accepts to start with to `onLine` (which still meets errors
// in the parts it reads: on-demand parsing validates as it goes). Lines
// longer than `maxLine` are skipped. False when the file cannot be opened
// or read, or is not a regular file; nothing is handed on after a failed
// read.
bool forEachLine(const QString& file, const OnDocument& onLine, size_t maxLine = maxLineBytes,
                 size_t chunk = chunkBytes);

// Says from a line's bytes, before any parsing, whether the line is parsed.
using WantsLine = std::function<bool(std::string_view)>;

// forEachLine(), handing on only the lines that `wants` asks for.
bool forEachLine(const QString& file, const WantsLine& wants, const OnDocument& onLine,
                 size_t maxLine = maxLineBytes, size_t chunk = chunkBytes);

// Parses a copy of one line that was set aside, with the thread's parser.
// Not to be called from within forEachLine's callbacks.
void parseCopy(std::string_view line, const OnDocument& onLine);

// Reads the whole file (at most `maxBytes`) as one document and hands it to
// `onDocument`. False when the file cannot be read, is larger, or simdjson
// refuses it at once.
bool wholeFile(const QString& file, const OnDocument& onDocument, size_t maxBytes = maxLineBytes);

} // namespace LineReader
