// cobaltrow-inspect search [--project PATH] QUERY
// Builds or updates the search index (the app's own file) from one reload,
// then prints the sessions that match, best first, one entry per session:
//   [{"project", "session", "line", "snippet", "file", "more"}]
// "line" is the 1-based line of the session's best hit in its transcript
// file, "file" that file: the session's own, or one of its sub-agent
// transcripts or other files; "more" the session's other matching messages;
// the snippet is plain text. A line about a damaged index (set aside and
// rebuilt) and the files that could not be indexed go to standard error.

#include "Inspect.h"

#include "catalogue/Store.h"
#include "search/SearchIndex.h"
#include "search/SearchTargets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

int inspectSearch(const QStringList& args)
{
    std::optional<QString> project;
    QStringList words;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--project") && i + 1 < args.size())
            project = args[++i];
        else
            words << args[i];
    }
    if (words.isEmpty()) {
        std::fputs("usage: cobaltrow-inspect search [--project PATH] QUERY\n", stderr);
        return 2;
    }
    Store store;
    waitForReload(store);
    SearchIndex index;
    QString note;
    if (!index.open(SearchIndex::defaultPath(), &note)) {
        std::fprintf(stderr, "cobaltrow-inspect: cannot open the search index at %s\n",
                     qPrintable(SearchIndex::defaultPath()));
        return 1;
    }
    const QList<SearchIndex::Target> targets = searchTargets(store.sessions());
    auto rebuild = [&] {
        if (!index.setAside(&note)) {
            std::fprintf(stderr, "cobaltrow-inspect: %s\n", qPrintable(index.errorText()));
            return false;
        }
        return true;
    };
    SearchIndex::Stats stats = index.update(targets);
    if (stats.damaged) {
        if (!rebuild())
            return 1;
        stats = index.update(targets);
    }
    const QString query = words.join(u' ');
    bool damaged = false;
    QList<SearchIndex::Hit> hits = index.search(query, project, 100, &damaged);
    // A stored text that does not unpack: checked, and when the check finds
    // the damage too, the index is built again and asked again.
    if (damaged && index.recheck(query) == SearchIndex::Health::Damaged) {
        if (!rebuild())
            return 1;
        stats = index.update(targets);
        hits = index.search(query, project, 100);
    }
    if (!note.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(note));
    for (const SearchIndex::Problem& p : stats.problems)
        std::fprintf(stderr, "not indexed: %s (%s)\n", qPrintable(p.file), qPrintable(p.reason));
    QJsonArray out;
    for (const SearchIndex::Hit& h : hits)
        out.append(QJsonObject{{QStringLiteral("project"), h.project},
                               {QStringLiteral("session"), h.session},
                               {QStringLiteral("line"), h.line},
                               {QStringLiteral("snippet"), snippetText(h.snippet)},
                               {QStringLiteral("file"), h.file},
                               {QStringLiteral("more"), h.more}});
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
