/*
 * Presents search hits as a flat, read-only list whose texts are made on request from the stored
 * hits. The display text is put together from the title and the count of further matches, so a
 * change to either shows there too.
 */
#include "search/SearchResultsModel.h"

#include "search/SearchTargets.h"

#include <QDateTime>
#include <QLocale>

void SearchResultsModel::setHits(const QList<SearchIndex::Hit>& hits)
{
    // The reset tells attached views to forget their old rows and indexes before m_hits changes.
    beginResetModel();
    m_hits = hits;
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_hits.size())
        return {};
    const SearchIndex::Hit& h = m_hits[index.row()];
    auto more = [&] {
        return h.more <= 0 ? QString()
                           : tr("%1 more in this session").arg(QLocale().toString(h.more));
    };
    switch (role) {
    case Qt::DisplayRole: {
        const QString title = data(index, TitleRole).toString();
        const QString m = more();
        return m.isEmpty() ? title : title + QStringLiteral(" \u00b7 ") + m;
    }
    case MoreRole:
        return more();
    case TitleRole: {
        // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole name.
        const QString project = h.project.mid(h.project.lastIndexOf(u'/') + 1);
        const QString start = QLocale().toString(
            QDateTime::fromMSecsSinceEpoch(qint64(h.start * 1000.0)), QLocale::ShortFormat);
        QString prompt = h.firstPrompt.simplified();
        // 199 characters and the ellipsis make 200 at most.
        if (prompt.size() > 200)
            prompt = prompt.left(199) + u'\u2026';
        // One arg() call fills all three places, so a %1 within a prompt is not replaced.
        return QStringLiteral("%1 \u00b7 %2 \u00b7 %3")
            .arg(project, start, prompt.isEmpty() ? QStringLiteral("\u2014") : prompt);
    }
    case SnippetHtmlRole:
        return snippetHtml(h.snippet);
    case Qt::ToolTipRole:
        return h.file;
    default:
        return {};
    }
}
