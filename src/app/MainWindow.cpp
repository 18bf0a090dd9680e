#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "catalogue/Store.h"
#include "context/ContextView.h"
#include "widgets/Icons.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QToolBar>

#include <utility>

MainWindow::MainWindow(Store* store, QWidget* parent)
    : QMainWindow(parent), m_store(store), m_content(new ContentView(store, this)),
      m_addProject(new QAction(Icons::symbol(QStringLiteral("plus")), tr("Add Project"), this))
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

void MainWindow::closeEvent(QCloseEvent* event)
{
    const bool answered = std::exchange(m_closeAnswered, false);
    if (answered || ContextView::askBeforeClosing(this, [this] {
            m_closeAnswered = true;
            close();
        })) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
}

void MainWindow::updateTitle()
{
    const std::optional<Project> p = m_store->selected();
    // The desktop adds the application name after the title; with no project
    // the title is the application name alone.
    setWindowTitle(p ? QStringLiteral("%1 \u2014 %2").arg(p->displayName(), p->path) : QString());
}
