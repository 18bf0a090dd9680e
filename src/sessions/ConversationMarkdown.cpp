/*
 * Turns messages into Markdown, singly or collected into one growing document. Document passes
 * each message through the free function message, which fences tool input and output so that their
 * content cannot end the block early. The document remembers who wrote last and adds a heading
 * when that changes. The caller adds the transcript's messages before it begins a sub-agent's
 * group.
 */
#include "sessions/ConversationMarkdown.h"

#include <QCoreApplication>
#include <QJsonDocument>

using Conversation::Kind;

namespace ConversationMarkdown {

QString prettyJson(const QString& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (doc.isNull())
        return json;
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed();
}

QString fence(const QString& text, const QString& language)
{
    QString marks = QStringLiteral("```");
    // Adds a backtick until the fence no longer occurs in the text: a text with a run of four gets
    // a fence of five.
    while (text.contains(marks))
        marks += u'`';
    return marks + language + u'\n' + text + u'\n' + marks;
}

QString message(const Conversation::Message& m)
{
    switch (m.kind) {
    case Kind::Prompt:
    case Kind::Meta:
    case Kind::Text:
        return m.text;
    case Kind::Thinking:
        return QStringLiteral("*Thinking:*\n\n") + m.text;
    case Kind::ToolUse:
        return QStringLiteral("**%1** %2\n\n").arg(m.tool, m.summary) +
               fence(prettyJson(m.text), QStringLiteral("json"));
    case Kind::ToolResult:
        return (m.isError ? QStringLiteral("**Error**\n\n") : QString()) + fence(m.text);
    }
    return {};
}

Document::Document(const QString& title) : m_text(QStringLiteral("# ") + title + u'\n') {}

void Document::beginGroup(const QString& name)
{
    m_text += QStringLiteral("\n## ") +
              QCoreApplication::translate("ConversationMarkdown", "Sub-agent %1").arg(name) + u'\n';
    m_level = QStringLiteral("###");
    // No writer has the value -1, so the group's first message gets its own heading even when the
    // same side wrote last.
    m_writer = -1;
}

void Document::add(const Conversation::Message& m)
{
    const int writer = m.assistant ? 1 : 0;
    if (writer != m_writer) {
        m_text += u'\n' + m_level + u' ' +
                  (writer ? QCoreApplication::translate("ConversationMarkdown", "Assistant")
                          : QCoreApplication::translate("ConversationMarkdown", "User")) +
                  u'\n';
        m_writer = writer;
    }
    m_text += u'\n' + message(m) + u'\n';
}

} // namespace ConversationMarkdown
