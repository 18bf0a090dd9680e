#pragma once

#include "transcripts/Conversation.h"

#include <QList>

#include <string_view>
#include <vector>

// The conversation of a Codex CLI rollout, one line at a time. A rollout
// records most things twice: what the model was sent and answered
// (response_item lines) and what the terminal showed (event_msg lines). The
// prompts are taken from the user_message events, as the session reader
// counts them; everything the model saw, said and did from the response
// items. Token usage is written on lines of its own (token_count events,
// cumulative totals): usageLines() finds them.
namespace CodexConversation {

// The messages of one rollout line (without its line feed).
Conversation::Line parseLine(std::string_view bytes, qint64 lineNumber);

// Where the usage records of a rollout stand: the token_count lines whose
// totals rose, in file order, each given its record. The records are the
// session reader's (`records`, oldest first): laid onto those lines from
// the end, so that lines of a fork's copied history get none when the
// reader left them out.
struct LineUsage {
    qsizetype line = 0; // 0-based
    UsageRecord usage;
};
std::vector<LineUsage> usageLines(int fd, const Conversation::LineIndex& index,
                                  const QList<UsageRecord>& records);
// The two halves of usageLines(): the token_count lines whose totals rose
// (0-based, in file order; the file read a chunk of whole lines at a time),
// and the records laid onto them from the end.
std::vector<qsizetype> tokenLines(int fd, const Conversation::LineIndex& index);
std::vector<LineUsage> placeRecords(const std::vector<qsizetype>& lines,
                                    const QList<UsageRecord>& records);

// The one line saying what an apply_patch input does: the files it adds,
// updates and deletes.
QString patchSummary(const QString& patch);

} // namespace CodexConversation
