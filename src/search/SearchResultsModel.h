#pragma once

#include "search/SearchIndex.h"

#include <QAbstractListModel>

// The hits of one query, one row per session.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, SnippetHtmlRole };
    using QAbstractListModel::QAbstractListModel;
    void setHits(const QList<SearchIndex::Hit>& hits);
    const QList<SearchIndex::Hit>& hits() const { return m_hits; }
    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole and TitleRole: "project · start · first prompt";
    // SnippetHtmlRole: the snippet with the hit in bold.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SearchIndex::Hit> m_hits;
};
