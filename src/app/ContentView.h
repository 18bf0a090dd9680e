#pragma once

#include <QWidget>

class Store;

// The main window's content: the project sidebar and the selected project's tabs.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(Store* store, QWidget* parent = nullptr);

private:
    Store* m_store;
};
