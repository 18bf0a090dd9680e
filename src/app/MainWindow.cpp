#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/ProjectDetail.h"
#include "catalogue/Store.h"
#include "search/SearchField.h"
#include "search/SearchModel.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "widgets/Icons.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QShortcut>
#include <QToolBar>

MainWindow::MainWindow(Store* store, QWidget* parent)
    : QMainWindow(parent), m_store(store), m_content(new ContentView(store, this)),
      m_addProject(new QAction(Icons::symbol(QStringLiteral("plus")), tr("Add Project"), this)),
      m_search(new SearchModel(store, {}, this)), m_searchField(nullptr)
{
    setObjectName(QStringLiteral("MainWindow"));
    setMinimumSize(1000, 640);
    resize(1200, 760);
    setCentralWidget(m_content);

    auto* toolbar = addToolBar(tr("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_addProject->setToolTip(tr("Add a project folder"));
    toolbar->addAction(m_addProject);
    connect(m_addProject, &QAction::triggered, this, &MainWindow::chooseFolder);

    // Search across every session: Ctrl+K; a result opens its conversation.
    auto* stretch = new QWidget(toolbar);
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(stretch);
    m_searchField = new SearchField(m_search, store, toolbar);
    toolbar->addWidget(m_searchField);
    auto* searchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    connect(searchKey, &QShortcut::activated, m_searchField, &SearchField::focusField);
    connect(m_searchField, &SearchField::resultActivated, this,
            [this](const SearchIndex::Hit& hit) {
                m_store->setSelection(hit.project);
                ProjectDetail* detail = m_content->detail();
                if (!detail || detail->project().path != hit.project)
                    return;
                detail->showSession(hit.file);
                for (const Session& s : detail->sessionsView()->model()->sessions())
                    if (s.file == hit.file)
                        detail->sessionsView()->openConversation(s, hit.line);
            });

    connect(store, &Store::projectsChanged, this, &MainWindow::updateTitle);
    connect(store, &Store::selectionChanged, this, &MainWindow::updateTitle);
    updateTitle();
}

void MainWindow::chooseFolder()
{
    auto* dialog = new QFileDialog(this, tr("Add Project"));
    dialog->setObjectName(QStringLiteral("chooseFolder"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, tr("Add Project"));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty() || files.first().isEmpty())
            return;
        m_store->addProject(QDir::cleanPath(QDir(files.first()).absolutePath()));
    });
    dialog->open();
}

void MainWindow::updateTitle()
{
    const std::optional<Project> p = m_store->selected();
    // The desktop adds the application name after the title; with no project
    // the title is the application name alone.
    setWindowTitle(p ? QStringLiteral("%1 \u2014 %2").arg(p->displayName(), p->path) : QString());
}
