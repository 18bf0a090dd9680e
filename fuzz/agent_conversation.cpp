// One entry of a Copilot CLI events file or a Qwen Code log as the
// conversation view reads it (the first byte picks the format), or an
// OpenCode message with its parts (the rest cut at NUL bytes: the message,
// then each part): its messages, where usage records land, and the summary
// of a tool's input.
#include "FuzzSupport.h"

#include "transcripts/CopilotConversation.h"
#include "transcripts/OpenCodeConversation.h"
#include "transcripts/QwenConversation.h"

#include <QList>

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int format = data[0] % 3;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Conversation::Line line;
    if (format == 0) {
        line = CopilotConversation::parseLine(bytes, 7);
    } else if (format == 1) {
        line = QwenConversation::parseLine(bytes, 7);
    } else {
        QList<QByteArray> pieces;
        size_t from = 0;
        for (size_t at = 0; at <= bytes.size(); ++at)
            if (at == bytes.size() || bytes[at] == '\0') {
                pieces.append(QByteArray(bytes.data() + from, qsizetype(at - from)));
                from = at + 1;
            }
        const QByteArray message = pieces.takeFirst();
        line = OpenCodeConversation::parseMessage(
            std::string_view(message.constData(), size_t(message.size())), pieces, 7);
        int withUsage = 0;
        for (const Conversation::Message& m : line.messages)
            withUsage += m.hasUsage ? 1 : 0;
        if (withUsage > 1)
            fuzz::fail("an OpenCode message with more than one usage");
    }
    for (const Conversation::Message& m : line.messages) {
        if (m.line != 7)
            fuzz::fail("a message of another line");
        if (format != 2 && m.hasUsage)
            fuzz::fail("usage read from a line rather than placed");
        if (m.kind == Conversation::Kind::ToolUse && m.summary.contains(u'\n'))
            fuzz::fail("a summary of more than one line");
    }
    // A record placed on the line shows once, on its answer or on a piece of
    // its own.
    const size_t before = line.messages.size();
    UsageRecord usage;
    usage.model = QStringLiteral("placed by the fuzzer"); // no record of the input has it
    usage.input = 1;
    Conversation::addUsage(line, usage, 7);
    int placed = 0;
    for (const Conversation::Message& m : line.messages)
        placed += m.hasUsage && m.usage == usage ? 1 : 0;
    if (placed != 1 || line.messages.size() > before + 1)
        fuzz::fail("a placed record not shown once");
    return 0;
}
