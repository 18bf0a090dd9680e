#pragma once

#include <QMainWindow>

class ContentView;
class QAction;
class SearchField;
class SearchModel;
class Store;

// The application's window: the "Add Project" toolbar and the content view.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Store* store, QWidget* parent = nullptr);

    ContentView* content() const { return m_content; }
    QAction* addProjectAction() const { return m_addProject; }
    SearchField* searchField() const { return m_searchField; }
    SearchModel* searchModel() const { return m_search; }

    // Opens the folder chooser (window-modal, returns at once); a confirmed
    // folder is added to the Store, which selects it and reloads.
    void chooseFolder();

private:
    void updateTitle();

    Store* m_store;
    ContentView* m_content;
    QAction* m_addProject;
    SearchModel* m_search;
    SearchField* m_searchField;
};
