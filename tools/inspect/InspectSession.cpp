// cobaltrow-inspect session PATH [ID]
// The conversation of one transcript (Claude Code, a Codex rollout, a Gemini
// chat, a Copilot CLI events.jsonl, a Qwen Code log, an OpenCode database or
// JSON storage session file, told from the file) as JSON, read through the
// model the conversation view uses; ID picks an OpenCode database's session
// (by default the one updated last, of those that are not a sub-agent's):
//   {"id", "messages":[{"line","role","kind","text","tool","model","time",
//     "input","output","cacheWrite","cacheRead","cost","agent","cacheWrite1h"}]}
// Token counts are those of the assistant message a piece ends (0 elsewhere);
// "cacheWrite1h" is the one-hour part of "cacheWrite". "cost" is null where a
// piece carries no usage, else the record's cost as the Sessions tab prices
// it. "agent" names the sub-agent transcript a piece comes from, null for the
// session's own. "id" is the session id (for Claude Code the file's name, as
// the catalogue takes it). For an OpenCode session "line" is the message's
// place in its session, 1-based.

#include "Inspect.h"

#include "catalogue/Store.h"
#include "sessions/ConversationModel.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/CopilotEvents.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/OpenCodeConversation.h"
#include "transcripts/OpenCodeStore.h"
#include "transcripts/QwenChat.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdio>

namespace {

// Whether a log lies where Qwen Code keeps its logs: <folder>/chats/ (or its
// archive/), or <folder>/subagents/<id>/ beside such a chats/.
bool isQwenLog(const QString& path)
{
    const QStringList parts = path.split(u'/');
    const qsizetype n = parts.size();
    if (n >= 2 && parts[n - 2] == QLatin1String("chats"))
        return true;
    if (n >= 3 && parts[n - 2] == QLatin1String("archive") &&
        parts[n - 3] == QLatin1String("chats"))
        return true;
    return n >= 4 && parts[n - 3] == QLatin1String("subagents") &&
           QFileInfo(parts.mid(0, n - 3).join(u'/') + QStringLiteral("/chats")).isDir();
}

// The agent that wrote a transcript, from its name and first bytes.
QString agentOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QFile f(path);
    const QByteArray first = f.open(QIODevice::ReadOnly) ? f.readLine(1 << 16) : QByteArray();
    if (first.startsWith(QByteArrayLiteral("SQLite format 3")))
        return QStringLiteral("opencode");
    if (name.endsWith(QLatin1String(".json")))
        return path.contains(QLatin1String("/storage/session/")) ? QStringLiteral("opencode")
                                                                 : QStringLiteral("gemini");
    if (CodexRollout::isRolloutName(name))
        return QStringLiteral("codex");
    if (name == QLatin1String("events.jsonl") && first.contains("\"session.start\""))
        return QStringLiteral("copilot");
    if (isQwenLog(path))
        return QStringLiteral("qwen");
    if (first.contains("\"projectHash\"") || first.contains("\"$set\""))
        return QStringLiteral("gemini");
    if (first.contains("\"session_meta\""))
        return QStringLiteral("codex");
    return QStringLiteral("claude");
}

} // namespace

// The OpenCode session to show of a database: `id`, else the one updated
// last of those that are not a sub-agent's.
QString openCodeSession(const QString& path, const QString& id)
{
    if (!id.isEmpty() || OpenCodeConversation::isStorageFile(path))
        return id;
    const OpenCodeStore::Database db = OpenCodeStore::readDatabase(path);
    QString best;
    Instant end = 0;
    for (const OpenCodeStore::Stored& s : OpenCodeStore::joined(db.sessions))
        if (best.isEmpty() || s.session.end > end) {
            best = s.session.id;
            end = s.session.end;
        }
    return best;
}

int inspectSession(const QStringList& args)
{
    if (args.size() != 1 && args.size() != 2) {
        std::fputs("usage: cobaltrow-inspect session PATH [ID]\n", stderr);
        return 2;
    }
    const QString path = QFileInfo(args.first()).absoluteFilePath();
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "cobaltrow-inspect: cannot read %s\n", qPrintable(path));
        return 1;
    }
    Store store; // for the user's price table
    ConversationModel model;
    model.setPrices(store.prices());
    QEventLoop loop;
    QObject::connect(&model, &ConversationModel::opened, &loop, &QEventLoop::quit);
    const QString agent = agentOf(path);
    QString sessionId = args.size() > 1 ? args.at(1) : QString();
    if (agent == QLatin1String("opencode"))
        sessionId = openCodeSession(path, sessionId);
    model.open(path, agent, {}, sessionId);
    loop.exec();

    QJsonArray messages;
    for (int r = 0; r < model.rowCount(); ++r) {
        const ConversationRowPtr row = model.row(r);
        for (size_t i = 0; i < row->messages.size(); ++i) {
            const Conversation::Message& m = row->messages[i];
            QJsonObject o;
            o.insert(QStringLiteral("line"), m.line);
            o.insert(QStringLiteral("role"),
                     m.assistant ? QStringLiteral("assistant") : QStringLiteral("user"));
            o.insert(QStringLiteral("kind"), Conversation::kindName(m.kind));
            o.insert(QStringLiteral("text"), m.text);
            o.insert(QStringLiteral("tool"), m.tool.isEmpty() ? QJsonValue() : QJsonValue(m.tool));
            const QString model = m.hasUsage ? m.usage.model : m.model;
            o.insert(QStringLiteral("model"),
                     model.isEmpty() || !m.assistant ? QJsonValue() : QJsonValue(model));
            o.insert(QStringLiteral("time"),
                     m.time ? QJsonValue(
                                  QDateTime::fromMSecsSinceEpoch(qint64(*m.time * 1000.0), Qt::UTC)
                                      .toString(Qt::ISODateWithMs))
                            : QJsonValue());
            o.insert(QStringLiteral("input"), m.hasUsage ? m.usage.input : 0);
            o.insert(QStringLiteral("output"), m.hasUsage ? m.usage.output : 0);
            o.insert(QStringLiteral("cacheWrite"), m.hasUsage ? m.usage.cacheWrite : 0);
            o.insert(QStringLiteral("cacheRead"), m.hasUsage ? m.usage.cacheRead : 0);
            o.insert(QStringLiteral("cacheWrite1h"), m.hasUsage ? m.usage.cacheWrite1h : 0);
            o.insert(QStringLiteral("cost"),
                     row->costs[i] ? QJsonValue(*row->costs[i]) : QJsonValue());
            o.insert(QStringLiteral("agent"),
                     row->agent.isEmpty() ? QJsonValue() : QJsonValue(row->agent));
            messages.append(o);
        }
    }
    QString id = QFileInfo(path).fileName();
    const qsizetype dot = id.lastIndexOf(u'.');
    if (dot >= 0)
        id.truncate(dot);
    if (agent == QLatin1String("codex")) {
        if (const auto rollout = CodexRollout::parse(path))
            id = rollout->session.id;
    } else if (agent == QLatin1String("gemini") ||
               (agent == QLatin1String("qwen") && model.format() != Conversation::Format::Qwen)) {
        if (const auto chat = GeminiChat::parse(path))
            id = chat->sessionId;
    } else if (agent == QLatin1String("copilot")) {
        if (const auto events = CopilotEvents::parse(path))
            id = events->session.id;
    } else if (agent == QLatin1String("qwen")) {
        if (const auto chat = QwenChat::parse(path))
            id = chat->session.id;
    } else if (agent == QLatin1String("opencode") && !sessionId.isEmpty()) {
        id = sessionId;
    }
    const QJsonObject doc{{QStringLiteral("id"), id}, {QStringLiteral("messages"), messages}};
    const QByteArray out = QJsonDocument(doc).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
