#pragma once

#include <memory>

class MainWindow;
class Store;

// The application: the one Store, created at start and kept for the whole
// run, and the main window showing it.
class CobaltrowApp {
public:
    CobaltrowApp();
    ~CobaltrowApp();

    Store* store() const { return m_store.get(); }
    MainWindow* window() const { return m_window.get(); }

    void show();

private:
    std::unique_ptr<Store> m_store;
    std::unique_ptr<MainWindow> m_window;
};
