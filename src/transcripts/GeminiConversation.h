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
// `capacity`: the bytes readable from document.data(); with
// simdjson::SIMDJSON_PADDING bytes to spare past the end the text is read in
// place, else a padded copy is made.
std::vector<Range> messageRanges(std::string_view document, size_t capacity = 0);

// A .json chat is read whole to find its messages, up to this size.
inline constexpr qint64 maxDocumentBytes = qint64(256) << 20;

} // namespace GeminiConversation
