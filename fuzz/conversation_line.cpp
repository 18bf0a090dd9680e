// One transcript line as the conversation view reads it: its messages, the
// usage moved onto the last answer among them, and the summary of a tool's
// input.
#include "FuzzSupport.h"

#include "transcripts/Conversation.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Conversation::Line line = Conversation::parseLine(bytes, 7);
    for (const Conversation::Message& m : line.messages) {
        if (m.line != 7)
            fuzz::fail("a message of another line");
        if (m.hasUsage)
            fuzz::fail("usage before it was attached");
        if (m.kind == Conversation::Kind::ToolUse && m.summary.contains(u'\n'))
            fuzz::fail("a summary of more than one line");
    }
    const bool hadUsage = line.hasUsage;
    if (Conversation::usageEnds(line, std::nullopt) != (line.assistant && hadUsage))
        fuzz::fail("usage without a following line not kept");
    Conversation::attachUsage(line, 7);
    int withUsage = 0;
    for (const Conversation::Message& m : line.messages)
        withUsage += m.hasUsage ? 1 : 0;
    if (hadUsage && withUsage != 1)
        fuzz::fail("usage not attached to exactly one message");
    if (!line.messages.empty() && line.messages.back().line != 7)
        fuzz::fail("an empty answer of another line");
    if (Conversation::inputSummary(bytes).contains(u'\n'))
        fuzz::fail("a summary of more than one line");
    return 0;
}
