/*
 * Prepares what the index is to hold and words what comes back from it. Sessions become a sorted
 * list of targets without duplicate files, in which sub-agent and further files carry the id of
 * the session they belong to, so that their hits count as that session's. The other functions turn
 * indexing problems into one line for the user and marked snippets into plain text or HTML.
 */
#include "search/SearchTargets.h"

#include "transcripts/Conversation.h"
#include "transcripts/OpenCodeConversation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>

QList<SearchIndex::Target> searchTargets(const SessionMap& sessions)
{
    QList<SearchIndex::Target> out;
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
        for (const Session& s : it.value()) {
            // A session without a file has nothing to read and gives no target.
            if (s.file.isEmpty())
                continue;
            const bool archived = s.archived.has_value();
            // An OpenCode session is no file of its own: it is named by its
            // database (or storage file) and its id, and so are its
            // sub-agent sessions of the database, whose hits are its.
            if (s.agent == QLatin1String("opencode")) {
                // Targets are filled by position, here and below: the values must follow the order
                // of the fields in SearchIndex::Target.
                out.append({OpenCodeConversation::sessionPath(s.file, s.id), it.key(), s.id,
                            s.start, s.firstPrompt, s.agent, archived});
                OpenCodeConversation::Reader reader(s.file);
                // If the children cannot be had, the list is empty and the session's own target
                // still stands.
                for (const auto& child : reader.children(s.id).value_or(
                         std::vector<OpenCodeConversation::Reader::Child>()))
                    out.append({OpenCodeConversation::sessionPath(s.file, child.id), it.key(), s.id,
                                s.start, s.firstPrompt, s.agent, archived});
                for (const QString& f : s.otherFiles)
                    out.append({OpenCodeConversation::sessionPath(
                                    f, OpenCodeConversation::storageSessionId(f)),
                                it.key(), s.id, s.start, s.firstPrompt, s.agent, archived});
                // The plain-file handling below would add s.file itself, which is not how these
                // sessions are named.
                continue;
            }
            out.append({s.file, it.key(), s.id, s.start, s.firstPrompt, s.agent, archived});
            // A Claude Code session's sub-agents: their hits are the session's.
            if (s.agent == QLatin1String("claude") || s.agent.isEmpty())
                for (const QString& f : Conversation::subAgentFiles(s.file))
                    out.append({f, it.key(), s.id, s.start, s.firstPrompt, s.agent, archived});
            // The session's other files (Codex sub-agents, Gemini's further chats).
            for (const QString& f : s.otherFiles)
                out.append({f, it.key(), s.id, s.start, s.firstPrompt, s.agent, archived});
        }
    // A session's files one after the other (the progress counts sessions).
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // Project and session come before file, which keeps each session's targets together; the
        // order also decides which duplicate stays below.
        if (a.project != b.project)
            return a.project < b.project;
        if (a.session != b.session)
            return a.session < b.session;
        return a.file < b.file;
    });
    // A file listed under two projects is indexed once.
    QSet<QString> seen;
    // The first of equal files stays, so one listed under projects /a and /b is kept for /a.
    // `seen` is captured by reference because the algorithm may copy the predicate.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const auto& t) {
                                 if (seen.contains(t.file))
                                     return true;
                                 seen.insert(t.file);
                                 return false;
                             }),
              out.end());
    return out;
}

// Counts sessions, not files: five problems in four sessions read as 4 sessions, with three of
// them named and an ellipsis for the fourth.
QString notIndexedText(const QList<SearchIndex::Problem>& problems)
{
    QSet<QString> sessions;
    QStringList named;
    for (const SearchIndex::Problem& p : problems) {
        // The separator keeps the parts apart; simply joined, "a" with "bc" and "ab" with "c"
        // would give the same key.
        const QString key = p.project + u'\x1f' + p.agent + u'\x1f' + p.session;
        if (sessions.contains(key))
            continue;
        sessions.insert(key);
        // A session is named by the first of its files in the list, with that file's reason.
        if (named.size() < 3)
            named << QStringLiteral("%1 (%2)").arg(QFileInfo(p.file).fileName(), p.reason);
    }
    if (sessions.isEmpty())
        return {};
    QString list = named.join(QStringLiteral("; "));
    if (sessions.size() > named.size())
        list += QStringLiteral("; \u2026");
    return sessions.size() == 1
               ? QCoreApplication::translate("SearchModel", "1 session could not be indexed: %1")
                     .arg(list)
               : QCoreApplication::translate("SearchModel", "%1 sessions could not be indexed: %2")
                     .arg(QLocale().toString(qint64(sessions.size())), list);
}

// Drops the hit marks and keeps everything else, line breaks included.
QString snippetText(const QString& snippet)
{
    QString s = snippet;
    s.remove(QChar(2));
    s.remove(QChar(3));
    return s;
}

// Text is gathered in `run` and escaped before any tag is added, so markup inside a message shows
// as text and only the bold tags written here take effect.
QString snippetHtml(const QString& snippet)
{
    QString out;
    QString run;
    auto flush = [&] {
        out += run.toHtmlEscaped();
        run.clear();
    };
    for (QChar c : snippet) {
        if (c == QChar(2)) {
            flush();
            out += QStringLiteral("<b>");
        } else if (c == QChar(3)) {
            flush();
            out += QStringLiteral("</b>");
        } else {
            run += c == u'\n' ? u' ' : c;
        }
    }
    // Writes out the text after the last mark, or the whole snippet if it has none.
    flush();
    return out;
}
