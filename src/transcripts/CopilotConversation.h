#pragma once

#include "transcripts/Conversation.h"

#include <QString>

#include <string_view>
#include <vector>

// The conversation of a GitHub Copilot CLI events.jsonl, one event a line:
// the prompts (user.message), the answers with their reasoning and the tools
// they call (assistant.message, assistant.reasoning), the tools' results
// (tool.execution_complete) and errors (session.error). Token usage is
// written on lines of its own (session.usage_record before each answer, or
// per run in session.shutdown): usageRows() places the session reader's
// records.
namespace CopilotConversation {

// The messages of one line (without its line feed).
Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber);

// The session reader's records of `file` (indexed as `index`, open as `fd`),
// each on the row that shows it: a usage record on the answer it was
// written for, a shutdown's on the shutdown's line.
std::vector<Conversation::PlacedUsage> usageRows(const QString& file, int fd,
                                                 const Conversation::LineIndex& index);

} // namespace CopilotConversation
