#pragma once

#include "transcripts/Conversation.h"

#include <QString>

// The conversation as Markdown: each message as "Copy as Markdown" gives it,
// and a whole conversation as one document.
namespace ConversationMarkdown {

// Prompts, text and meta lines as they are; thinking after "*Thinking:*";
// a tool call as its name and summary in bold, then its input as a fenced
// JSON block; a tool result fenced (after "**Error**" for an error).
QString message(const Conversation::Message& m);

// JSON text indented, or the text as it is when it is not JSON.
QString prettyJson(const QString& json);

// A fenced code block around `text`, with a fence longer than any run of
// backticks inside it.
QString fence(const QString& text, const QString& language = {});

// Builds a document: a title, then parts (the transcript, each sub-agent's
// group) and in them the messages, with a heading wherever the writer
// changes between the user and the assistant.
class Document {
public:
    explicit Document(const QString& title);
    // Starts a sub-agent's group; the transcript's messages come first.
    void beginGroup(const QString& name);
    void add(const Conversation::Message& m);
    QString text() const { return m_text; }

private:
    QString m_text;
    int m_writer = -1; // 0: user, 1: assistant
    QString m_level = QStringLiteral("##");
};

} // namespace ConversationMarkdown
