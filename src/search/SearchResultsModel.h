#pragma once

#include "search/SearchIndex.h"

#include <QAbstractListModel>

// The hits of one query, one row per session.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, SnippetHtmlRole, MoreRole };
    using QAbstractListModel::QAbstractListModel;
    void setHits(const QList<SearchIndex::Hit>& hits);
    const QList<SearchIndex::Hit>& hits() const { return m_hits; }
    int rowCount(const QModelIndex& parent = {}) const override;
    // TitleRole: "project · start · first prompt"; MoreRole: "N more in
    // this session" when the session has other matching messages, else
    // empty; DisplayRole: the two; SnippetHtmlRole: the snippet with the hit
    // in bold.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SearchIndex::Hit> m_hits;
};
