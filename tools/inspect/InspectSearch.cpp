// cobaltrow-inspect search [--project PATH] QUERY
// Builds or updates the search index (the app's own file) from one reload,
// then prints the sessions that match, best first:
//   [{"project", "session", "line", "snippet", "file"}]
// "line" is the 1-based line of the best hit in its transcript file, "file"
// that file: the session's own, or one of its sub-agent transcripts;
// the snippet is plain text. A line about a damaged index goes to standard
// error.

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
    if (!note.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(note));
    index.update(searchTargets(store.sessions()));
    QJsonArray out;
    for (const SearchIndex::Hit& h : index.search(words.join(u' '), project, 100))
        out.append(QJsonObject{{QStringLiteral("project"), h.project},
                               {QStringLiteral("session"), h.session},
                               {QStringLiteral("line"), h.line},
                               {QStringLiteral("snippet"), snippetText(h.snippet)},
                               {QStringLiteral("file"), h.file}});
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
