/*
 * Reduces transcript entries to the text and line number that the index stores. The three entry
 * points, for a parsed entry, a single line and a whole document, all end in addMessages(), which
 * chooses the text by message kind. addLine() depends on m_fork, whose state carries over from
 * line to line, while readDocument() uses none of the object's state.
 */
#include "search/IndexedMessages.h"

#include "transcripts/GeminiConversation.h"

#include <QString>

namespace {

// At most `max` bytes of UTF-8 text, cut before a partial character.
QByteArray cutUtf8(const QByteArray& s, qsizetype max)
{
    if (s.size() <= max)
        return s;
    // s[end] is the first byte dropped: while it is a continuation byte the cut would split a
    // character. With "abc€" and a max of 4, end steps back to 3 and "abc" is left.
    qsizetype end = max;
    while (end > 0 && (uchar(s[end]) & 0xC0) == 0x80)
        --end;
    return s.left(end);
}

void addMessages(const Conversation::Line& parsed, qint64 lineNumber,
                 std::vector<IndexedMessage>& out)
{
    for (const Conversation::Message& m : parsed.messages) {
        QByteArray text;
        switch (m.kind) {
        case Conversation::Kind::Prompt:
        case Conversation::Kind::Text:
            text = m.text.toUtf8();
            break;
        case Conversation::Kind::ToolUse:
            text = (m.tool + u'\n' + m.text).toUtf8();
            break;
        case Conversation::Kind::ToolResult:
            // Every UTF-16 unit gives at least one byte of UTF-8, so this many units are enough to
            // fill the limit, and a huge output is not converted whole.
            text = cutUtf8(m.text.left(IndexedMessages::kResultBytes).toUtf8(),
                           IndexedMessages::kResultBytes);
            break;
        default:
            break;
        }
        if (!text.isEmpty())
            out.push_back({m.line > 0 ? m.line : lineNumber, std::move(text)});
    }
}

} // namespace

void IndexedMessages::addParsed(const Conversation::Line& parsed, qint64 lineNumber,
                                std::vector<IndexedMessage>& out)
{
    addMessages(parsed, lineNumber, out);
}

void IndexedMessages::addLine(std::string_view line, qint64 lineNumber,
                              std::vector<IndexedMessage>& out)
{
    if (line.empty() || wholeDocument())
        return;
    if (m_format == Conversation::Format::Codex && m_fork.copied(line))
        return;
    addMessages(Conversation::parseLine(m_format, line, lineNumber), lineNumber, out);
}

bool IndexedMessages::readDocument(int fd, const OnMessages& onMessages, size_t maxPart,
                                   qint64* skipped, qint64* bytes)
{
    std::vector<IndexedMessage> found;
    GeminiConversation::DocumentParts parts;
    parts.message = [&](const GeminiConversation::Range& r, std::string_view bytes) {
        // The callback may take the vector's contents, so it is emptied before each message.
        found.clear();
        addMessages(GeminiConversation::parseLine(bytes, r.line), r.line, found);
        if (!found.empty())
            onMessages(found);
    };
    return GeminiConversation::readDocument(fd, parts, maxPart, skipped, bytes);
}
