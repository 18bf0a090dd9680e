#pragma once

#include "catalogue/Project.h"

#include <QWidget>

class EmptyState;
class ProjectListModel;
class QLabel;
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
    // The red line under the list that says why the last action failed.
    QLabel* errorLine() const { return m_error; }

    // Reveals a project's folder in the file manager, or says why it cannot.
    void reveal(const Project& project);

    // The context menu of a project's row (not shown); the caller owns it.
    QMenu* contextMenu(const Project& project, QWidget* parent = nullptr);

private:
    void showSelection();
    void updatePlaceholder();
    void showError(const QString& text);

    Store* m_store;
    ProjectListModel* m_model;
    QListView* m_list;
    EmptyState* m_placeholder;
    QLabel* m_error;
    bool m_syncing = false;
};
