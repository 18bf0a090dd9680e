/*
 * Builds the shell line that resumes a session: the agent picks the command, the id is quoted when
 * needed, and a cd goes in front when a folder is given.
 */
#include "sessions/ResumeCommand.h"

#include <algorithm>

QString shellQuoted(const QString& text)
{
    auto plain = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_' || c == u'.' || c == u'/' || c == u':' || c == u'@' ||
               c == u'%' || c == u'+' || c == u',';
    };
    // An empty text falls through and becomes '', since unquoted it would vanish as an argument.
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), plain))
        return text;
    QString out = text;
    // The text it's becomes 'it'\''s': the quote closes, an escaped one follows, and a new one
    // opens.
    out.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + out + u'\'';
}

QString resumeCommand(const Session& session, const QString& folder)
{
    QString command;
    if (session.agent == QLatin1String("claude") || session.agent.isEmpty())
        command = QStringLiteral("claude --resume ");
    else if (session.agent == QLatin1String("codex"))
        command = QStringLiteral("codex resume ");
    else if (session.agent == QLatin1String("gemini"))
        command = QStringLiteral("gemini --resume ");
    if (command.isEmpty() || session.id.isEmpty())
        return {};
    // The id comes from a file name or a transcript: quoted unless plain.
    command += shellQuoted(session.id);
    if (folder.isEmpty())
        return command;
    return QStringLiteral("cd ") + u'\'' + QString(folder).replace(u'\'', QStringLiteral("'\\''")) +
           u'\'' + QStringLiteral(" && ") + command;
}
