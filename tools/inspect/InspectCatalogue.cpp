// cobaltrow-inspect catalogue [--scope PATH] [--no-store]
// One Store reload of the current HOME and XDG_DATA_HOME, printed as one JSON
// document: the projects in the Store's order and, per project path, its
// sessions with their totals under the Store's price table. As the app does,
// it starts from the history store (history.sqlite) and keeps the result in
// it; with --no-store it reads the files alone.

#include "Inspect.h"

#include "catalogue/Store.h"
#include "catalogue/Cost.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace {

// The session's cost per model, in order of first appearance.
QJsonArray modelsJson(const Session& s, const PriceTable& prices)
{
    // An array, because QJsonObject sorts its keys: an object keyed by model would lose the order
    // modelCosts() gives.
    QJsonArray out;
    for (const ModelCost& m : modelCosts(s, prices))
        out.append(QJsonObject{
            {QStringLiteral("model"), m.model},
            {QStringLiteral("row"), m.row},
            {QStringLiteral("long"), m.longContext},
            {QStringLiteral("unpriced"), m.unpriced},
            {QStringLiteral("records"), m.records},
            {QStringLiteral("input"), m.input},
            {QStringLiteral("output"), m.output},
            {QStringLiteral("cacheWrite"), m.cacheWrite},
            {QStringLiteral("cacheWrite1h"), m.cacheWrite1h},
            {QStringLiteral("cacheRead"), m.cacheRead},
            {QStringLiteral("cost"), m.cost},
        });
    return out;
}

QJsonObject sessionJson(const Session& s, const PriceTable& prices)
{
    const SessionTotals t = sessionTotals(s, prices);
    return QJsonObject{
        {QStringLiteral("id"), s.id},
        {QStringLiteral("start"), s.start},
        {QStringLiteral("end"), s.end},
        {QStringLiteral("firstPrompt"), s.firstPrompt},
        {QStringLiteral("turns"), s.turns},
        {QStringLiteral("records"), qint64(s.records.size())},
        {QStringLiteral("input"), t.input},
        {QStringLiteral("output"), t.output},
        {QStringLiteral("cache"), t.cache},
        {QStringLiteral("cacheWrite1h"), t.cacheWrite1h},
        {QStringLiteral("cost"), t.cost},
        {QStringLiteral("models"), modelsJson(s, prices)},
        {QStringLiteral("agent"), s.agent},
        {QStringLiteral("file"), s.file},
        {QStringLiteral("archived"), s.archived.has_value()},
    };
}

// The agents with sessions in a list, in a fixed order.
QJsonArray agentsOf(const QList<Session>& sessions)
{
    QJsonArray out;
    for (const char* agent : {"claude", "codex", "gemini", "opencode", "copilot", "qwen"}) {
        for (const Session& s : sessions) {
            if (s.agent == QLatin1String(agent)) {
                out.append(QLatin1String(agent));
                break;
            }
        }
    }
    return out;
}

} // namespace

int inspectCatalogue(const QStringList& args)
{
    std::optional<QString> scope;
    bool history = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--scope") && i + 1 < args.size()) {
            scope = args[++i];
        } else if (args[i] == QLatin1String("--no-store")) {
            history = false;
        } else {
            std::fputs("usage: cobaltrow-inspect catalogue [--scope PATH] [--no-store]\n", stderr);
            return 2;
        }
    }

    Store store;
    if (history)
        store.useHistory();
    waitForReload(store);

    // The document is written a part at a time, in the order QJsonObject
    // keeps its keys (sorted), so that a large history is never held twice
    // as JSON: "days", "perProject", "projects", then "sessions" by path.
    auto compact = [](const auto& json) {
        QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
        return bytes;
    };
    auto write = [](const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    };
    QJsonObject usage;
    appendUsage(usage, store, scope);
    QByteArray head = compact(usage);
    head.chop(1); // the closing brace
    write(head);

    QJsonArray projects;
    QStringList paths;
    for (const Project& p : store.projects()) {
        projects.append(QJsonObject{
            {QStringLiteral("path"), p.path},
            {QStringLiteral("claudeDir"), p.claudeDir ? QJsonValue(*p.claudeDir) : QJsonValue()},
            {QStringLiteral("added"), p.added},
            {QStringLiteral("name"), p.displayName()},
            {QStringLiteral("agents"), agentsOf(store.sessionsFor(p.path))},
        });
        paths.append(p.path);
    }
    write(",\"projects\":" + compact(projects) + ",\"sessions\":{");
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QJsonArray list;
        for (const Session& s : store.sessionsFor(paths[i]))
            list.append(sessionJson(s, store.prices()));
        // The key as JSON: the one string of an array, without its brackets.
        QByteArray key = compact(QJsonArray{paths[i]});
        key = key.mid(1, key.size() - 2);
        write((i ? "," : "") + key + ':' + compact(list));
    }
    write("}}\n");
    return 0;
}
