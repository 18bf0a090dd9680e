#pragma once

#include <QMainWindow>

class ContentView;
class QAction;
class Store;

// The application's window: the "Add Project" toolbar and the content view.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Store* store, QWidget* parent = nullptr);

    ContentView* content() const { return m_content; }
    QAction* addProjectAction() const { return m_addProject; }

    // Opens the folder chooser (window-modal, returns at once); a confirmed
    // folder is added to the Store, which selects it and reloads.
    void chooseFolder();

protected:
    // Unsaved context edits are saved or discarded first, or the window stays.
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();

    Store* m_store;
    ContentView* m_content;
    QAction* m_addProject;
    bool m_closeAnswered = false;
};
