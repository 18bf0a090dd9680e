/*
 * Shows the project list and keeps its selection equal to the Store's in both directions. A click
 * goes through the selection model to Store::setSelection(); a change in the Store, or a model
 * reset, comes back through showSelection(). m_syncing is set during that way back, so that the
 * list's own signal is not taken for a click. The context menu acts on the Store or calls
 * reveal(), whose failures end up in the red line under the list.
 */
#include "app/ProjectSidebar.h"

#include "app/FileManager.h"
#include "app/ProjectDelegate.h"
#include "app/ProjectListModel.h"
#include "catalogue/Store.h"
#include "widgets/EmptyState.h"
#include "widgets/Style.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

ProjectSidebar::ProjectSidebar(Store* store, QWidget* parent)
    : QWidget(parent), m_store(store), m_model(new ProjectListModel(store, this)),
      m_list(new QListView(this)),
      m_placeholder(new EmptyState(
          QStringLiteral("folder.badge.questionmark"), tr("No projects yet"),
          tr("Click + to choose a folder, or run Claude Code to have projects appear from "
             "~/.claude/projects."),
          this)),
      m_error(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QLabel(tr("Projects"), this);
    header->setObjectName(QStringLiteral("sectionHeader"));
    QFont hf = Style::caption(font());
    hf.setBold(true);
    header->setFont(hf);
    header->setContentsMargins(10, 8, 10, 4);
    Style::makeSecondary(header);
    layout->addWidget(header);

    // The list and its placeholder share one cell; the placeholder is on top.
    auto* stack = new QGridLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(stack, 1);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ProjectDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Holds because ProjectDelegate::sizeHint() does not look at the index; a row of its own
    // height would need this turned off.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    stack->addWidget(m_list, 0, 0);
    stack->addWidget(m_placeholder, 0, 0);

    m_error->setObjectName(QStringLiteral("sidebarError"));
    m_error->setWordWrap(true);
    // The message contains a path and an error text, which must not be read as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setContentsMargins(10, 6, 10, 8);
    m_error->setFont(Style::caption(font()));
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Style::red());
    m_error->setPalette(red);
    m_error->hide();
    layout->addWidget(m_error);

    // A folder may disappear or come back while the app is in the background.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            m_model->recheckFolders();
    });

    // Has to come after setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing)
            return;
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            // A click beside the rows does not unselect the project.
            showSelection();
            return;
        }
        m_error->hide();
        m_store->setSelection(m_model->project(rows.first()).path);
    });
    // The "Hidden" row lists or folds away the hidden projects.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.data(ProjectListModel::HeaderRole).toBool())
            m_model->setHiddenShown(!m_model->hiddenShown());
    });
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid() || index.data(ProjectListModel::HeaderRole).toBool())
            return;
        QMenu* menu = contextMenu(m_model->project(index), this);
        // popup() returns at once, so the menu frees itself when it closes instead of piling up
        // under the sidebar.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    // A reset empties the view's selection, so it is set again from the Store. An update in place
    // does not come here and needs no repair.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        showSelection();
        updatePlaceholder();
    });
    connect(store, &Store::selectionChanged, this, &ProjectSidebar::showSelection);
    connect(store, &Store::loadingChanged, this, &ProjectSidebar::updatePlaceholder);
    showSelection();
    updatePlaceholder();
}

// The actions capture the project by value, so they keep working on the right one if the list
// reloads while the menu is open.
QMenu* ProjectSidebar::contextMenu(const Project& project, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (project.added) {
        menu->addAction(tr("Remove from list"), this,
                        [this, project] { m_store->removeProject(project); });
    }
    // The local variable reveal hides the method of that name, hence this-> in the lambda.
    QAction* reveal = menu->addAction(tr("Reveal in File Manager"), this,
                                      [this, project] { this->reveal(project); });
    // Nothing to show for a folder that is gone.
    m_model->recheckFolders();
    reveal->setEnabled(!m_model->isMissing(project.path));
    if (m_store->isHidden(project.path))
        menu->addAction(tr("Show Project"), this,
                        [this, project] { m_store->setHidden(project.path, false); });
    else
        menu->addAction(tr("Hide Project"), this, [this, project] {
            // Hiding comes first, so that the model can drop the row before row 0 is read below.
            // While hidden projects are listed the project keeps a row, and the selection stays.
            m_store->setHidden(project.path, true);
            // The project shown goes out of sight: the first one shown takes its place.
            if (m_store->selection() == project.path && !m_model->hiddenShown()) {
                // Row 0 is the "Hidden" row once no shown project is left. project() gives an
                // empty record for it, and the empty path turns into no selection.
                const Project first = m_model->project(m_model->index(0));
                m_store->setSelection(first.path.isEmpty() ? std::nullopt
                                                           : std::optional<QString>(first.path));
            }
        });
    return menu;
}

void ProjectSidebar::reveal(const Project& project)
{
    m_error->hide();
    // The callback may run after the sidebar is gone; the QPointer is null then and the error is
    // dropped.
    QPointer<ProjectSidebar> self(this);
    const QString path = project.path;
    FileManager::reveal(path, [self, path](const QString& error) {
        if (!self)
            return;
        // The folder may have vanished since the last look, so its row is brought up to date along
        // with the message.
        self->m_model->recheckFolders();
        self->showError(tr("Could not reveal %1: %2").arg(path, error));
    });
}

void ProjectSidebar::showError(const QString& text)
{
    m_error->setText(text);
    m_error->setToolTip(text);
    m_error->show();
}

// Selects the Store's project in the list. When there is none, or it is hidden and folded away,
// the list shows no selection while the Store keeps its own.
void ProjectSidebar::showSelection()
{
    m_syncing = true;
    const auto& sel = m_store->selection();
    const QModelIndex index = sel ? m_model->indexOf(*sel) : QModelIndex();
    if (index.isValid()) {
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        m_list->selectionModel()->clear();
    }
    m_syncing = false;
}

// Hidden projects count as projects here, and nothing is shown during loading, so the text does
// not flash up before the first projects arrive.
void ProjectSidebar::updatePlaceholder()
{
    m_placeholder->setVisible(m_store->projects().isEmpty() && !m_store->loading());
}
