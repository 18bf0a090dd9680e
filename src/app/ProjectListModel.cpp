#include "app/ProjectListModel.h"

#include "catalogue/Store.h"

ProjectListModel::ProjectListModel(Store* store, QObject* parent)
    : QAbstractListModel(parent), m_store(store), m_projects(store->projects())
{
    connect(store, &Store::projectsChanged, this, [this] {
        beginResetModel();
        m_projects = m_store->projects();
        endResetModel();
    });
}

int ProjectListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_projects.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_projects.size())
        return {};
    const Project& p = m_projects.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return p.displayName();
    case Qt::ToolTipRole:
    case PathRole:
        return p.path;
    case AddedRole:
        return p.added;
    case IconNameRole:
        return p.added ? QStringLiteral("folder.badge.plus") : QStringLiteral("folder");
    default:
        return {};
    }
}

Project ProjectListModel::project(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_projects.size())
        return {};
    return m_projects.at(index.row());
}

QModelIndex ProjectListModel::indexOf(const QString& path) const
{
    for (int i = 0; i < m_projects.size(); ++i)
        if (m_projects.at(i).path == path)
            return index(i);
    return {};
}
