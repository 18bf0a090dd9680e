#pragma once

#include "catalogue/Project.h"

#include <QWidget>

class EmptyState;
class ProjectListModel;
class QListView;
class QMenu;
class Store;

// The sidebar: the "Projects" list bound to Store.selection, its context menu,
// and the "No projects yet" placeholder laid over it.
class ProjectSidebar : public QWidget {
    Q_OBJECT
public:
    explicit ProjectSidebar(Store* store, QWidget* parent = nullptr);

    QListView* list() const { return m_list; }
    ProjectListModel* model() const { return m_model; }
    EmptyState* placeholder() const { return m_placeholder; }

    // The context menu of a project's row (not shown); the caller owns it.
    QMenu* contextMenu(const Project& project, QWidget* parent = nullptr);

private:
    void showSelection();
    void updatePlaceholder();

    Store* m_store;
    ProjectListModel* m_model;
    QListView* m_list;
    EmptyState* m_placeholder;
    bool m_syncing = false;
};
