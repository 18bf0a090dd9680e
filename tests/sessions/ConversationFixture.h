#pragma once

// A small transcript with every kind of line a conversation shows or skips,
// and two sub-agent transcripts: one named by the tool result that ended it,
// one that nothing names.

#include "support/Files.h"

#include <QByteArrayList>
#include <QString>

namespace conversationFixture {

inline QByteArrayList mainLines()
{
    return {
        // 1: a prompt as a string, with white space around it
        R"({"type":"user","cwd":"/w/demo","timestamp":"2026-03-01T10:00:00.000Z","message":{"role":"user","content":"  Fix the build  "}})",
        // 2: meta line
        R"({"type":"user","isMeta":true,"timestamp":"2026-03-01T10:00:01Z","message":{"role":"user","content":"Caveat: the messages below were generated"}})",
        // 3: a slash command
        R"({"type":"user","timestamp":"2026-03-01T10:00:02Z","message":{"role":"user","content":"<command-name>/clear</command-name>"}})",
        // 4: not JSON
        R"({"type":"user","message":)",
        // 5: a streamed message: thinking, text, tool call share one id
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:03Z","message":{"id":"msg_1","model":"claude-sonnet-4","content":[{"type":"thinking","thinking":"Look at the Makefile."}],"usage":{"input_tokens":10,"output_tokens":1,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})",
        // 6
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:04Z","message":{"id":"msg_1","model":"claude-sonnet-4","content":[{"type":"text","text":"Running **make**:\n```\nmake all\n```"}],"usage":{"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})",
        // 7
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:05Z","message":{"id":"msg_1","model":"claude-sonnet-4","content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"make all\nmake test","description":"Build"}}],"usage":{"input_tokens":10,"output_tokens":20,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000}}})",
        // 8: the tool's result, an error
        R"({"type":"user","timestamp":"2026-03-01T10:00:06Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","is_error":true,"content":"make: *** No rule to make target 'all'."}]}})",
        // 9: a line of another type
        R"({"type":"system","timestamp":"2026-03-01T10:00:07Z","content":"compacted"})",
        // 10: empty
        "",
        // 11: a sub-agent call and its result naming the agent
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:08Z","message":{"id":"msg_2","model":"claude-opus-4","content":[{"type":"tool_use","id":"toolu_2","name":"Task","input":{"description":"Find the rule","prompt":"Where is the all rule?"}}],"usage":{"input_tokens":3,"output_tokens":7}}})",
        // 12
        R"({"type":"user","timestamp":"2026-03-01T10:00:20Z","toolUseResult":{"agentId":"a1b2"},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_2","content":[{"type":"text","text":"In build/rules.mk"},{"type":"text","text":"line 4"}]}]}})",
        // 13: an answer without id; its usage stands alone
        R"({"type":"assistant","timestamp":"2026-03-01T10:00:21Z","message":{"model":"claude-opus-4","content":"Done.","usage":{"input_tokens":1,"output_tokens":2}}})",
        // 14: a second prompt of two text blocks
        R"({"type":"user","timestamp":"2026-03-01T10:01:00Z","message":{"role":"user","content":[{"type":"text","text":"Thanks"},{"type":"text","text":"Bye"}]}})",
    };
}

inline QByteArrayList agentLines()
{
    return {
        R"({"type":"user","agentId":"a1b2","isSidechain":true,"timestamp":"2026-03-01T10:00:09Z","message":{"role":"user","content":"Where is the all rule?"}})",
        R"({"type":"assistant","agentId":"a1b2","isSidechain":true,"timestamp":"2026-03-01T10:00:10Z","message":{"id":"msg_a","model":"claude-haiku-4","content":[{"type":"tool_use","id":"toolu_a","name":"Grep","input":{"pattern":"^all:","path":"build"}}],"usage":{"input_tokens":4,"output_tokens":4}}})",
    };
}

inline QByteArrayList strayLines()
{
    return {
        R"({"type":"user","timestamp":"2026-03-01T09:00:00Z","message":{"role":"user","content":"stray"}})",
    };
}

inline QByteArray joined(const QByteArrayList& lines)
{
    return lines.join('\n') + '\n';
}

// Writes the transcript as <dir>/s1.jsonl with its sub-agents; returns its path.
inline QString write(const QString& dir)
{
    const QString main = dir + QStringLiteral("/s1.jsonl");
    cobaltrow::test::writeFile(main, joined(mainLines()));
    cobaltrow::test::writeFile(dir + QStringLiteral("/s1/subagents/agent-a1b2.jsonl"),
                               joined(agentLines()));
    cobaltrow::test::writeFile(dir + QStringLiteral("/s1/subagents/agent-zz.jsonl"),
                               joined(strayLines()));
    return main;
}

} // namespace conversationFixture
