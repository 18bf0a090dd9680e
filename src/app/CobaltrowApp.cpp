#include "app/CobaltrowApp.h"

#include "app/MainWindow.h"
#include "catalogue/Store.h"

CobaltrowApp::CobaltrowApp()
    : m_store(std::make_unique<Store>()), m_window(std::make_unique<MainWindow>(m_store.get()))
{
    // The history store keeps what the agents delete, and starts the window
    // from what it holds.
    m_store->useHistory();
    m_store->setFollowing(true);
}

// The window goes first: its views observe the Store.
CobaltrowApp::~CobaltrowApp()
{
    m_window.reset();
}

void CobaltrowApp::show()
{
    m_window->show();
}
