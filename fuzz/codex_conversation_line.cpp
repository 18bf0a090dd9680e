// One Codex rollout line as the conversation view reads it: its messages,
// the summary of a tool's input, and where a run of lines puts its usage.
#include "FuzzSupport.h"

#include "transcripts/CodexConversation.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Conversation::Line line = CodexConversation::parseLine(bytes, 7);
    if (line.hasUsage)
        fuzz::fail("usage read from a line: records come from the session reader");
    bool assistant = false;
    for (const Conversation::Message& m : line.messages) {
        if (m.line != 7)
            fuzz::fail("a message of another line");
        if (m.hasUsage)
            fuzz::fail("usage before it was attached");
        if (m.kind == Conversation::Kind::ToolUse && m.summary.contains(u'\n'))
            fuzz::fail("a summary of more than one line");
        if (m.kind == Conversation::Kind::ToolResult && m.assistant)
            fuzz::fail("a tool result said by the assistant");
        assistant = assistant || m.assistant;
    }
    if (assistant != line.assistant)
        fuzz::fail("the line's assistant flag differs from its messages");
    // An apply_patch summary is one line too.
    if (CodexConversation::patchSummary(QString::fromUtf8(bytes.data(), qsizetype(size)))
            .contains(u'\n'))
        fuzz::fail("a patch summary of more than one line");
    return 0;
}
