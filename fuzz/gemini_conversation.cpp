// A Gemini chat as the conversation view reads it: the first byte chooses a
// .jsonl line (its messages and ids) or a .json document (the places of its
// messages, each then read as a message object).
#include "FuzzSupport.h"

#include "transcripts/GeminiConversation.h"

#include <string_view>

namespace {

// Runs on the result of parseLine for both input forms. The number is the one handed to the
// parser, so a message carrying any other has lost its place.
void checkLine(const Conversation::Line& line, qint64 number)
{
    for (const Conversation::Message& m : line.messages) {
        if (m.line != number)
            fuzz::fail("a message of another line");
        if (m.kind == Conversation::Kind::ToolUse && m.summary.contains(u'\n'))
            fuzz::fail("a summary of more than one line");
    }
    // By now the parser must have moved any usage from the line onto a message; the loop below
    // then checks where it landed.
    if (line.hasUsage)
        fuzz::fail("usage left on the line");
    for (const Conversation::Message& m : line.messages) {
        if (m.hasUsage && !m.assistant)
            fuzz::fail("usage on a piece the assistant did not write");
        if (m.hasUsage && (m.usage.input < 0 || m.usage.cacheRead < 0))
            fuzz::fail("negative usage");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The lowest bit decides: a first byte of 2 reads the rest as a line, 3 as a document.
    const bool document = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!document) {
        const Conversation::Line all = GeminiConversation::parseLine(bytes, 3);
        checkLine(all, 3);
        // Hiding every id hides every message that has one.
        const std::vector<QString> ids = GeminiConversation::messageIds(bytes);
        const Conversation::Line none =
            GeminiConversation::parseLine(bytes, 3, [](const QString&) { return false; });
        if (!none.messages.empty())
            fuzz::fail("a hidden message shown");
        // The seven bytes compared are an opening brace, the id key and the quote opening its
        // value. Lines that begin otherwise may yield messages without ids.
        if (ids.empty() && !all.messages.empty() && bytes.substr(0, 7) == "{\"id\":\"")
            fuzz::fail("a message line without its id");
        return 0;
    }
    qint64 lastLine = 0, lastEnd = 0;
    for (const GeminiConversation::Range& r : GeminiConversation::messageRanges(bytes)) {
        // lastEnd is exclusive: after a range at offset 0 of length 10, the next may start at 10
        // but not at 9. Passing this also keeps the index and substr() below within bounds.
        if (r.offset < lastEnd || r.length <= 0 || r.offset + r.length > qint64(bytes.size()))
            fuzz::fail("a message outside the document or overlapping another");
        // Equal line numbers pass, since several messages can stand on one line.
        if (r.line < 1 || r.line < lastLine)
            fuzz::fail("message lines out of order");
        if (bytes[size_t(r.offset)] != '{')
            fuzz::fail("a message range that is not an object");
        lastLine = r.line;
        lastEnd = r.offset + r.length;
        checkLine(
            GeminiConversation::parseLine(bytes.substr(size_t(r.offset), size_t(r.length)), r.line),
            r.line);
    }
    return 0;
}
