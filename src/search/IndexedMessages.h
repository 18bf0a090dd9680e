#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string_view>
#include <vector>

// One message as the search index keeps it: the text that is searched and
// the 1-based line of its transcript file where it stands.
struct IndexedMessage {
    qint64 line = 0;
    QByteArray text; // UTF-8
};

// Turns the lines of one transcript into the messages the index keeps:
// prompts, assistant text, tool calls (the tool's name and its input) and the
// first bytes of each tool result. Thinking and meta lines are left out.
class IndexedMessages {
public:
    // Bytes of a tool result's output kept.
    static constexpr int kResultBytes = 4096;

    // The messages of one complete line (without its line feed), appended to `out`.
    void addLine(std::string_view line, qint64 lineNumber, std::vector<IndexedMessage>& out);
};
