#include "app/ContentView.h"

#include "catalogue/Store.h"

#include <QListWidget>
#include <QVBoxLayout>

ContentView::ContentView(Store* store, QWidget* parent) : QWidget(parent), m_store(store)
{
    auto* layout = new QVBoxLayout(this);
    auto* list = new QListWidget(this);
    layout->addWidget(list);
    connect(store, &Store::projectsChanged, list, [store, list] {
        list->clear();
        for (const Project& p : store->projects())
            list->addItem(p.path);
    });
}
