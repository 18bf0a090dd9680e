#pragma once

#include "catalogue/Project.h"

#include <QAbstractListModel>
#include <QSet>

class Store;

// The rows of the sidebar: Store.projects, in order, one row per project;
// the hidden ones after them, under a "Hidden" row that shows or folds them
// (folded at first).
class ProjectListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        AddedRole,
        IconNameRole, // the symbol name of the row's icon
        MissingRole,  // the project's folder does not exist (any more)
        UnsavedRole,  // added, but projects.json could not be written with it
        // Listed for archived sessions alone: no transcript folder names it
        // any more, and every session it has is archived.
        ArchivedOnlyRole,
        HiddenRole,   // the project is hidden
        HeaderRole,   // the "Hidden" row
    };

    explicit ProjectListModel(Store* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The project of a row; an empty project for an invalid index.
    Project project(const QModelIndex& index) const;
    // The row of a path, or an invalid index.
    QModelIndex indexOf(const QString& path) const;
    // Whether a row's folder is missing, as last looked at.
    bool isMissing(const QString& path) const { return m_missing.contains(path); }

    // Looks again at which folders exist, updating the rows that changed.
    void recheckFolders();

    // Whether the hidden projects are listed under their row.
    bool hiddenShown() const { return m_hiddenShown; }
    void setHiddenShown(bool shown);

private:
    void refresh();

    Store* m_store;
    QList<Project> m_projects; // the rows' projects; the header row has none
    int m_header = -1;         // the "Hidden" row, -1 when nothing is hidden
    int m_hiddenCount = 0;
    bool m_hiddenShown = false;
    QList<Project> rows() const;
    QSet<QString> m_missing;
};
