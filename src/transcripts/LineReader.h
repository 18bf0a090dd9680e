#pragma once

#include <QString>
#include <QtGlobal>

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// Where a read of a file's lines stopped, and what tells later whether the
// file still holds the bytes read up to there: its identity, its size and
// modification time then, and hashes of its first bytes and of the bytes
// before the stop.
struct Position {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    size_t maxLine = 0;    // the limit the lines were read with
    qint64 offset = 0;     // after the last line feed read; the end when skipping
    bool skipping = false; // inside a line longer than maxLine
    qint64 headLength = 0;
    uint64_t headHash = 0; // of the bytes [0, headLength)
    qint64 tailLength = 0;
    uint64_t tailHash = 0; // of the bytes [offset - tailLength, offset)
};

struct LinesRead {
    bool ok = false;      // false: the file could not be opened or read
    bool resumed = false; // the bytes before `from`'s offset were taken as read
    qint64 bytesRead = 0; // the bytes read from the file this time
    // Where the next read goes on from: after the last whole line. None when
    // the file was written to while it was read (the next read starts over).
    std::optional<Position> position;
};

// What a read of a growing file hands its lines to.
struct LineHandlers {
    // Before any line: whether the read goes on from the position given.
    std::function<void(bool resumed)> start;
    WantsLine wants; // none: every line is parsed
    OnDocument line;
    // The last line when it has no line feed yet (it may be parsed with
    // parseCopy()); none: it is handed on like the others.
    std::function<void(std::string_view)> unfinished;
};

// forEachLine() for a file that grows: when `from` still holds (the same
// file, grown since or unchanged in size and modification time, the hashed
// bytes the same), only the lines after its offset are handed on; otherwise
// the file is read whole. A last line without a line feed goes to
// `on.unfinished`, and the position returned is before it, so that the next
// read takes it up again from its start.
LinesRead forEachLineFrom(const QString& file, const Position* from, const LineHandlers& on,
                          size_t maxLine = maxLineBytes, size_t chunk = chunkBytes);

// Parses a copy of one line that was set aside, with the thread's parser.
// Not to be called from within forEachLine's callbacks.
void parseCopy(std::string_view line, const OnDocument& onLine);

// Hands the file's first line to `onLine` when simdjson takes it. False when
// the file cannot be read or its first `maxBytes` hold no line feed.
bool firstLine(const QString& file, const OnDocument& onLine, size_t maxBytes);

// Reads the whole file (at most `maxBytes`) as one document and hands it to
// `onDocument`. False when the file cannot be read, is larger, or simdjson
// refuses it at once.
bool wholeFile(const QString& file, const OnDocument& onDocument, size_t maxBytes = maxLineBytes);

} // namespace LineReader
