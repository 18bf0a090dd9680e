#pragma once

#include "transcripts/CodexRollout.h"
#include "transcripts/Conversation.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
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
// first bytes of each tool result. Thinking and meta lines are left out, and
// so are the lines of a Codex fork's copy of its parent's history (they are
// the parent's messages). Line-based formats give their messages line by
// line; a .json chat is one document, read a message at a time.
class IndexedMessages {
public:
    // Bytes of a tool result's output kept.
    static constexpr int kResultBytes = 4096;

    explicit IndexedMessages(Conversation::Format format = Conversation::Format::Claude)
        : m_format(format)
    {}

    // Whether the file is one document: then it is always read from its
    // start (readDocument()), and a file that changed at all is read again
    // whole.
    bool wholeDocument() const { return m_format == Conversation::Format::GeminiObject; }

    // The messages of one parsed entry (an OpenCode message, which is no
    // line of a file), numbered `lineNumber`, appended to `out`.
    static void addParsed(const Conversation::Line& parsed, qint64 lineNumber,
                          std::vector<IndexedMessage>& out);

    // The messages of one complete line (without its line feed), appended to
    // `out`. Lines are handed in file order, from the first line or from
    // where a reader in state() stopped.
    void addLine(std::string_view line, qint64 lineNumber, std::vector<IndexedMessage>& out);

    // A whole document's messages, from the file open as `fd`, handed to
    // `onMessages` a message object at a time. False when it is not one
    // JSON object (the messages found before are handed on all the same).
    // `skipped`: the message objects longer than `maxPart`, left out;
    // `bytes`: the bytes read.
    using OnMessages = std::function<void(std::vector<IndexedMessage>&)>;
    bool readDocument(int fd, const OnMessages& onMessages, size_t maxPart, qint64* skipped,
                      qint64* bytes);

    // What the reader keeps from one line to the next (a Codex fork's copy).
    using State = CodexRollout::ForkCopy::State;
    State state() const { return m_fork.state(); }
    void restore(const State& state) { m_fork.restore(state); }

private:
    Conversation::Format m_format;
    CodexRollout::ForkCopy m_fork;
};
