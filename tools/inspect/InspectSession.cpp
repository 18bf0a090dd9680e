// cobaltrow-inspect session PATH
// The conversation of one transcript (Claude Code, a Codex rollout or a
// Gemini chat, told from the file) as JSON, read through the model the
// conversation view uses:
//   {"id", "messages":[{"line","role","kind","text","tool","model","time",
//     "input","output","cacheWrite","cacheRead","cost","agent","cacheWrite1h"}]}
// Token counts are those of the assistant message a piece ends (0 elsewhere);
// "cacheWrite1h" is the one-hour part of "cacheWrite". "cost" is null where a
// piece carries no usage, else the record's cost as the Sessions tab prices
// it. "agent" names the sub-agent transcript a piece comes from, null for the
// session's own. "id" is the session id (for Claude Code the file's name, as
// the catalogue takes it).

#include "Inspect.h"

#include "catalogue/Store.h"
#include "sessions/ConversationModel.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/GeminiChat.h"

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

// The agent that wrote a transcript, from its name and first line.
QString agentOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".json")))
        return QStringLiteral("gemini");
    if (CodexRollout::isRolloutName(name))
        return QStringLiteral("codex");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray first = f.readLine(1 << 16);
        if (first.contains("\"projectHash\"") || first.contains("\"$set\""))
            return QStringLiteral("gemini");
        if (first.contains("\"session_meta\""))
            return QStringLiteral("codex");
    }
    return QStringLiteral("claude");
}

} // namespace

int inspectSession(const QStringList& args)
{
    if (args.size() != 1) {
        std::fputs("usage: cobaltrow-inspect session PATH\n", stderr);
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
    model.open(path, agent);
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
    } else if (agent == QLatin1String("gemini")) {
        if (const auto chat = GeminiChat::parse(path))
            id = chat->sessionId;
    }
    const QJsonObject doc{{QStringLiteral("id"), id}, {QStringLiteral("messages"), messages}};
    const QByteArray out = QJsonDocument(doc).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
