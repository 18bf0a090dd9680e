#pragma once

#include <QMainWindow>

class ContentView;
class LimitsHub;
class QAction;
class QToolBar;
class SearchField;
class SearchModel;
class SettingsNotices;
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
    LimitsHub* limits() const { return m_limits; }
    // The messages about the settings files, above the content.
    SettingsNotices* notices() const { return m_notices; }

    // Opens the folder chooser (window-modal, returns at once); a confirmed
    // folder is added to the Store, which selects it and reloads.
    void chooseFolder();
    // Where the folder chooser starts: the folder chosen last in this run,
    // else the last added folder that still exists, else the home folder.
    QString chooserStart() const;

    // Moves to the next (+1) or previous (-1) tab of the project, wrapping.
    void switchTab(int step);

    // Writes window.json with the window as it is now.
    void saveWindowState();
    // Shows the About window (one at a time).
    void showAbout();
    // Another start of the app asked for the window: restored if minimised,
    // raised and activated, on the project it shows. `activationToken` is the
    // one the desktop gave that start (Wayland lets a window take the focus
    // only with one).
    void bringToFront(const QString& activationToken = {});

protected:
    // Unsaved context edits are saved or discarded first, or the window stays.
    // With "Keep running in the tray" the window only hides.
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();
    void addShortcuts();
    void restoreWindowState();
    void addAppMenu(QToolBar* toolbar);

    Store* m_store;
    ContentView* m_content;
    QAction* m_addProject;
    SearchModel* m_search;
    SearchField* m_searchField;
    LimitsHub* m_limits;
    SettingsNotices* m_notices = nullptr;
    bool m_closeAnswered = false;
    QString m_lastChosen;
    class QTimer* m_saveState = nullptr;
};
