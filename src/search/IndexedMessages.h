#pragma once

#include "transcripts/Conversation.h"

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
// Line-based formats give their messages line by line; a .json chat is one
// document, collected as its lines come and read at the end.
class IndexedMessages {
public:
    // Bytes of a tool result's output kept.
    static constexpr int kResultBytes = 4096;

    explicit IndexedMessages(Conversation::Format format = Conversation::Format::Claude)
        : m_format(format)
    {}

    // Whether the file is one document: then it is always read from its
    // start, and a file that changed at all is read again whole.
    bool wholeDocument() const { return m_format == Conversation::Format::GeminiObject; }

    // The messages of one complete line (without its line feed), appended to `out`.
    void addLine(std::string_view line, qint64 lineNumber, std::vector<IndexedMessage>& out);

    // The end of the file; `rest` is what follows its last line feed. For a
    // whole document: its messages, appended to `out`, and true when the
    // document was read through `rest` (which then counts as read). False
    // for line-based files, whose unfinished last line waits for its line feed.
    bool finish(std::string_view rest, std::vector<IndexedMessage>& out);

private:
    Conversation::Format m_format;
    QByteArray m_document; // a whole document's lines so far
    bool m_tooLarge = false;
};
