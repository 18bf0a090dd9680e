#pragma once

#include "transcripts/Conversation.h"

#include <QString>

#include <string_view>
#include <vector>

// The conversation of a Qwen Code log (projects/<folder>/chats/<id>.jsonl),
// one record a line, two sometimes glued as "}{": the prompts (user), the
// answers with their thoughts and tool calls (assistant) and the tools'
// results (tool_result). Token usage is the session reader's: usageRows()
// places its records.
namespace QwenConversation {

// The messages of one line (without its line feed), of each of its records.
Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber);

// The session reader's records of `file` (indexed as `index`, open as `fd`),
// each on the row that shows it: a telemetry record on the answer written
// after it (one of the telemetry file on the first answer at or after its
// time), an answer's own usage on the answer. `telemetry` is told whether
// they came from telemetry (which counts the sub-agents' calls too).
std::vector<Conversation::PlacedUsage> usageRows(const QString& file, int fd,
                                                 const Conversation::LineIndex& index,
                                                 bool* telemetry = nullptr);

} // namespace QwenConversation
