#pragma once

#include "transcripts/Conversation.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

// The conversation of a Gemini CLI chat recording. A chat is either one
// .json document (rewritten whole; its "messages" array) or a .jsonl file of
// a header line, message lines and {"$set":{…}} lines. A message may be
// written again with the same id as it grows; the last write is the one
// shown, where it stands, and the earlier ones show nothing.
namespace GeminiConversation {

// Whether a message with this id, read on this line, is shown.
using Keep = std::function<bool(const QString& id)>;

// The messages of one .jsonl line, or of one message object of a .json chat
// (`bytes` being that object). `keep` (when set) tells which ids are shown.
// Each message's usage is on its last assistant piece already (the line
// itself carries none).
Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber, const Keep& keep = {});

// The ids of the messages on one .jsonl line (a message line, or the
// messages of a "$set").
std::vector<QString> messageIds(std::string_view bytes);

// Where the messages of a .json chat lie in its text.
struct Range {
    qint64 offset = 0;
    qint64 length = 0;
    qint64 line = 0; // 1-based line where the object starts
};

// A .json chat read a piece at a time, never whole: a chat of any size takes
// the memory of one read and of its longest message.
struct DocumentParts {
    // A member of the top-level object other than an array of messages: its
    // key as written (in quotes, escapes kept) and its value's JSON text.
    std::function<void(std::string_view key, std::string_view value)> member;
    // A "messages" member begins; `array` tells whether its value is an
    // array (whose objects follow; another value goes to `member`).
    std::function<void(bool array)> messages;
    // One object of a "messages" array, in order: where it lies, its text.
    std::function<void(const Range&, std::string_view)> message;
};
// `read(into, max)` gives the next bytes of the text: their count, 0 at the
// end, -1 on an error. Members and messages longer than `maxPart` are left
// out (counted in `skipped`). False when the text could not be read or is
// not one JSON object; what was found before is handed on. Each part is only
// delimited here: its text is checked where it is parsed.
using Read = std::function<qint64(char* into, size_t max)>;
bool readDocument(const Read& read, const DocumentParts& parts, size_t maxPart = size_t(512) << 20,
                  qint64* skipped = nullptr);
// The same from the file open as `fd`, from its start; `bytes`: how many
// were read.
bool readDocument(int fd, const DocumentParts& parts, size_t maxPart = size_t(512) << 20,
                  qint64* skipped = nullptr, qint64* bytes = nullptr);

// The messages of a .json chat's text: the objects of its "messages" array
// (of repeated keys, the last one's).
std::vector<Range> messageRanges(std::string_view document);

} // namespace GeminiConversation
