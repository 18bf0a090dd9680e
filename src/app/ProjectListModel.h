#pragma once

#include "catalogue/Project.h"

#include <QAbstractListModel>

class Store;

// The rows of the sidebar: Store.projects, in order, one row per project.
class ProjectListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        AddedRole,
        IconNameRole, // the symbol name of the row's icon
    };

    explicit ProjectListModel(Store* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The project of a row; an empty project for an invalid index.
    Project project(const QModelIndex& index) const;
    // The row of a path, or an invalid index.
    QModelIndex indexOf(const QString& path) const;

private:
    void refresh();

    Store* m_store;
    QList<Project> m_projects;
};
