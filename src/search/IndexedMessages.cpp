/*
 * Picks the searchable text out of transcript lines. A line-based format is parsed in addLine() at
 * once; a whole document is only gathered there and parsed in finish(), so its lines must come in
 * file order, with finish() last.
 */
#include "search/IndexedMessages.h"

#include "transcripts/GeminiConversation.h"

#include <QString>

#include <simdjson.h>

namespace {

// At most `max` bytes of UTF-8 text, cut before a partial character.
QByteArray cutUtf8(const QByteArray& s, qsizetype max)
{
    if (s.size() <= max)
        return s;
    qsizetype end = max;
    // Bytes 10xxxxxx continue a character: with max 4096 and a three-byte character at 4095 to
    // 4097, end steps back to 4095.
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
            // The cut by characters bounds the conversion, the one by bytes the result: 4096
            // two-byte characters make 8192 bytes.
            text = cutUtf8(m.text.left(IndexedMessages::kResultBytes).toUtf8(),
                           IndexedMessages::kResultBytes);
            break;
        default:
            break;
        }
        // Kinds that set no text above end here.
        if (!text.isEmpty())
            out.push_back({m.line > 0 ? m.line : lineNumber, std::move(text)});
    }
}

} // namespace

void IndexedMessages::addLine(std::string_view line, qint64 lineNumber,
                              std::vector<IndexedMessage>& out)
{
    if (wholeDocument()) {
        if (m_tooLarge ||
            m_document.size() + qint64(line.size()) + 1 > GeminiConversation::maxDocumentBytes) {
            // Stays set, so that later lines cannot start a document from its middle.
            m_tooLarge = true;
            m_document.clear();
            return;
        }
        m_document.append(line.data(), qsizetype(line.size()));
        m_document.append('\n');
        return;
    }
    if (line.empty())
        return;
    addMessages(Conversation::parseLine(m_format, line, lineNumber), lineNumber, out);
}

bool IndexedMessages::finish(std::string_view rest, std::vector<IndexedMessage>& out)
{
    if (!wholeDocument())
        return false;
    if (!m_tooLarge)
        m_document.append(rest.data(), qsizetype(rest.size()));
    // simdjson may read past the end of its input, so spare capacity is needed. Reserving can move
    // the bytes, hence before `doc` is taken.
    m_document.reserve(m_document.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    const std::string_view doc(m_document.constData(), size_t(m_document.size()));
    for (const GeminiConversation::Range& r :
         GeminiConversation::messageRanges(doc, size_t(m_document.capacity())))
        addMessages(
            GeminiConversation::parseLine(doc.substr(size_t(r.offset), size_t(r.length)), r.line),
            r.line, out);
    m_document.clear();
    return true;
}
