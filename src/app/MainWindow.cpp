/*
 * Joins the Store, the content, the search and the limits into one window, and carries its layout
 * from one run to the next. The constructor builds the widgets and ends with restoreWindowState(),
 * which applies the saved state and then sets up the timer behind saveWindowState(). Choosing a
 * folder or a search result changes the Store, and the content and title follow through its
 * signals. Closing passes through closeEvent(), which hides the window, puts the closing off, or
 * saves and accepts.
 */
#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/ContentView.h"
#include "app/ProjectDetail.h"
#include "app/SettingsNotices.h"
#include "app/WindowState.h"
#include "catalogue/AtomicFile.h"
#include "catalogue/SettingsFile.h"
#include "catalogue/Store.h"
#include "context/ContextView.h"
#include "limits/LimitsHub.h"
#include "limits/LimitsMeter.h"
#include "search/SearchField.h"
#include "search/SearchIndex.h"
#include "search/SearchModel.h"
#include "sessions/ConversationView.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "transcripts/Conversation.h"
#include "widgets/Icons.h"
#include "widgets/SortMemory.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

#include <utility>

MainWindow::MainWindow(Store* store, QWidget* parent)
    : QMainWindow(parent), m_store(store), m_content(new ContentView(store, this)),
      m_addProject(new QAction(Icons::symbol(QStringLiteral("plus")), tr("Add Project"), this)),
      m_search(new SearchModel(store, {}, this)), m_searchField(nullptr),
      m_limits(new LimitsHub(store, this))
{
    setObjectName(QStringLiteral("MainWindow"));
    // The settings files' messages above the content.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_notices = new SettingsNotices(store, central);
    column->addWidget(m_notices);
    column->addWidget(m_content, 1);
    setCentralWidget(central);

    auto* toolbar = addToolBar(tr("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Otherwise a right click would offer the main window's own menu, from which the toolbar can
    // be hidden.
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_addProject->setToolTip(tr("Add a project folder"));
    toolbar->addAction(m_addProject);
    connect(m_addProject, &QAction::triggered, this, &MainWindow::chooseFolder);

    // Search across every session: Ctrl+K; a result opens its conversation.
    auto* stretch = new QWidget(toolbar);
    // Takes up the spare width, which pushes what is added after it to the toolbar's far end.
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(stretch);
    toolbar->addWidget(m_limits->meter(toolbar));
    // An archived session's conversation shows the texts the index kept.
    ConversationView::setKeptMessagesSource(
        [path = m_search->path()](const QString& project, const Session& session) {
            // The work runs on another thread, so it captures copies only and opens an index of
            // its own there. An index that cannot be opened gives an empty list.
            return QtConcurrent::run([path, project, agent = session.agent, id = session.id] {
                QList<KeptMessage> out;
                SearchIndex index;
                if (!index.openForReading(path))
                    return out;
                for (const SearchIndex::Kept& k : index.messagesOf(project, agent, id))
                    out.append({k.file, k.line, k.text});
                return out;
            });
        });
    m_searchField = new SearchField(m_search, store, toolbar);
    toolbar->addWidget(m_searchField);
    auto* searchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    connect(searchKey, &QShortcut::activated, m_searchField, &SearchField::focusField);
    addAppMenu(toolbar);
    connect(m_searchField, &SearchField::resultActivated, this,
            [this](const SearchIndex::Hit& hit) {
                // Selecting comes first because it makes ContentView replace its detail; a pointer
                // fetched before could belong to the previous project. If the project did not
                // become the shown one, the hit is dropped.
                m_store->setSelection(hit.project);
                ProjectDetail* detail = m_content->detail();
                if (!detail || detail->project().path != hit.project)
                    return;
                // A hit in a sub-agent transcript or another file of a
                // session opens that session.
                const QString parent = Conversation::parentTranscript(hit.file);
                // The words the hit matched, marked in its snippet.
                QStringList words;
                // Each match stands between \x02 and \x03. In "fix \x02parser\x03 bug" the marks
                // are at 4 and 11, so 6 characters from 5 give "parser". A start without an end
                // stops the search, and words differing only in case are kept once.
                for (qsizetype at = hit.snippet.indexOf(u'\x02'); at >= 0;
                     at = hit.snippet.indexOf(u'\x02', at + 1)) {
                    const qsizetype end = hit.snippet.indexOf(u'\x03', at);
                    if (end < 0)
                        break;
                    const QString word = hit.snippet.mid(at + 1, end - at - 1).trimmed();
                    if (!word.isEmpty() && !words.contains(word, Qt::CaseInsensitive))
                        words << word;
                }
                for (const Session& s : detail->sessionsView()->model()->sessions())
                    // OpenCode's sessions share their database: by the id.
                    if (s.agent == QLatin1String("opencode")
                            ? s.id == hit.session
                            : s.file == parent || s.otherFiles.contains(hit.file)) {
                        detail->showSession(s.file, s.id);
                        detail->sessionsView()->openConversation(s, hit.line, hit.file, words);
                        // One session is enough; when none matches, the project stays selected and
                        // no conversation opens.
                        break;
                    }
            });

    connect(store, &Store::projectsChanged, this, &MainWindow::updateTitle);
    connect(store, &Store::selectionChanged, this, &MainWindow::updateTitle);
    updateTitle();
    addShortcuts();
    // Comes last, since it may select a project, and the title's connections must already be there
    // to follow it.
    restoreWindowState();
}

namespace {

constexpr QSize kMinimumSize(1000, 640);
constexpr QSize kPreferredSize(1200, 760);

} // namespace

void MainWindow::restoreWindowState()
{
    SettingsFile file(WindowState::path());
    const std::optional<QByteArray> bytes = file.read(qint64(1) << 20);
    // Nothing read and a failed decode both end in a default state, so the code below treats them
    // like a first start.
    const WindowState state =
        bytes ? WindowState::decode(*bytes).value_or(WindowState{}) : WindowState{};
    SortMemory::instance()->setState(state.sort);
    // The screen the window was on, else the main one.
    QScreen* screen =
        state.geometry.isValid() ? QGuiApplication::screenAt(state.geometry.center()) : nullptr;
    // This also covers a saved position whose centre lies on no present screen, as after a monitor
    // is unplugged.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    setMinimumSize(area.isValid() ? WindowState::minimumFor(area, kMinimumSize) : kMinimumSize);
    setGeometry(WindowState::place(state.geometry, area, kPreferredSize));
    // Applied after the geometry, so that leaving the maximised state returns to the restored
    // size.
    if (state.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    // Any other count does not fit this splitter of two parts, and the content's own sizes stay.
    if (state.splitter.size() == 2)
        m_content->splitter()->setSizes(state.splitter);
    // Set before the project is selected, so that the detail made for it opens on this tab.
    m_content->setTab(state.tab);
    // A project that is gone gives way to the first one at the first reload.
    if (!state.project.isEmpty() && !m_store->selection())
        m_store->setSelection(state.project);

    // Kept as it changes (a second later) and when the window closes.
    m_saveState = new QTimer(this);
    m_saveState->setSingleShot(true);
    m_saveState->setInterval(1000);
    connect(m_saveState, &QTimer::timeout, this, &MainWindow::saveWindowState);
    auto later = [this] { m_saveState->start(); };
    // Connected only once the values above are applied, so restoring does not itself cause a save.
    // Each signal restarts the timer, so changes less than a second apart end in one write.
    connect(m_store, &Store::selectionChanged, this, later);
    connect(m_content, &ContentView::tabChanged, this, later);
    connect(m_content, &ContentView::detailChanged, this, later);
    connect(m_content->splitter(), &QSplitter::splitterMoved, this, later);
    connect(SortMemory::instance(), &SortMemory::changed, this, later);
}

void MainWindow::saveWindowState()
{
    WindowState state;
    // While the window is maximised or full screen, geometry() is the enlarged size; saving that
    // would lose the size to return to.
    state.geometry = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    state.maximized = isMaximized();
    state.splitter = m_content->splitter()->sizes();
    if (m_store->selection())
        state.project = *m_store->selection();
    state.tab = m_content->currentTab();
    state.sort = SortMemory::instance()->state();
    // The window's own state: written whole, its folder made when missing;
    // a failure only means the next start opens as the first one did.
    AtomicFile::Options options;
    options.createFolders = true;
    AtomicFile::write(WindowState::path(), state.encode(), options);
}

void MainWindow::addShortcuts()
{
    // Window-wide: they work wherever the focus is in the window.
    auto add = [this](const QString& name, const QList<QKeySequence>& keys, auto slot) {
        auto* a = new QAction(name, this);
        a->setObjectName(name);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        // An action answers its shortcuts only when it belongs to a widget, and no menu or toolbar
        // holds these.
        addAction(a);
        return a;
    };
    add(QStringLiteral("quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] {
        // Every window is asked to close first, so that one with unsaved
        // work can refuse; the application ends when the last one closes.
        m_limits->quit();
    });
    add(QStringLiteral("closeWindow"), {QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { close(); });
    add(QStringLiteral("nextTab"),
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
        [this] { switchTab(1); });
    // Tab with Shift held can arrive as Backtab or as Tab, so both forms are listed.
    add(QStringLiteral("previousTab"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
        [this] { switchTab(-1); });
}

// The window's menu, at the toolbar's end.
void MainWindow::addAppMenu(QToolBar* toolbar)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("appMenu"));
    menu->addAction(tr("About Cobaltrow"), this, &MainWindow::showAbout);
    menu->addSeparator();
    menu->addAction(tr("Quit"), this, [this] { m_limits->quit(); });
    auto* button = new QToolButton(toolbar);
    button->setObjectName(QStringLiteral("appMenuButton"));
    button->setIcon(Icons::symbol(QStringLiteral("line.3.horizontal")));
    button->setToolTip(tr("Menu"));
    button->setAccessibleName(tr("Menu"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    button->setMenu(menu);
    toolbar->addWidget(button);
}

void MainWindow::showAbout()
{
    if (auto* open = findChild<AboutDialog*>(QStringLiteral("about"))) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* about = new AboutDialog(this);
    // showAbout() relies on this: a closed dialog that lived on would still be found by name, and
    // raising it would not make it visible.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
}

void MainWindow::bringToFront(const QString& activationToken)
{
    // Has to be in place before activateWindow(): on Wayland a compositor may refuse focus to a
    // request without a token. An empty one leaves the environment as it was.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // Also brings back a window that closeEvent() has hidden.
    show();
    raise();
    activateWindow();
}

void MainWindow::switchTab(int step)
{
    ProjectDetail* detail = m_content->detail();
    if (!detail || detail->count() == 0)
        return;
    const int n = detail->count();
    // Wraps round at both ends. In C++ the remainder of a negative number is negative, hence the
    // added n: with 3 tabs, going back from 0 gives -1, then 2.
    detail->setCurrentIndex(((detail->currentIndex() + step) % n + n) % n);
}

// Takes the first folder that still exists: the one last chosen in this run, then the Store's
// added folders from the end of the list, then home.
QString MainWindow::chooserStart() const
{
    if (!m_lastChosen.isEmpty() && QFileInfo(m_lastChosen).isDir())
        return m_lastChosen;
    const QStringList& added = m_store->added();
    for (auto it = added.crbegin(); it != added.crend(); ++it)
        if (QFileInfo(*it).isDir())
            return *it;
    return QDir::homePath();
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
    dialog->setDirectory(chooserStart());
    dialog->setViewMode(QFileDialog::Detail);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty() || files.first().isEmpty())
            return;
        // Paths are compared as text elsewhere, so one spelling is kept: "/tmp/x/../work/" becomes
        // "/tmp/work". Symbolic links are not resolved.
        const QString path = QDir::cleanPath(QDir(files.first()).absolutePath());
        m_lastChosen = path;
        m_store->addProject(path);
    });
    // Returns at once; the choice arrives later through accepted().
    dialog->open();
    // The dialog drawn by Qt (when the desktop offers none of its own): wide
    // enough that names, sizes and dates can be read.
    if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Only ever enlarges: 640 by 480 becomes 820 by 520, while a width of 900 stays.
        dialog->resize(std::max(dialog->width(), 820), std::max(dialog->height(), 520));
        QHeaderView* header = files->header();
        // The last column would otherwise claim spare width meant for the names in column 0.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window lives on hidden, so nothing is asked about unsaved work here.
    if (m_limits->keepsRunning()) {
        hide();
        event->ignore();
        return;
    }
    // When the question is answered, the callback below sets this flag and calls close() again;
    // the second event then goes through without asking. Reading it also clears it, so a later
    // close asks afresh.
    const bool answered = std::exchange(m_closeAnswered, false);
    if (answered || ContextView::askBeforeClosing(this, [this] {
            m_closeAnswered = true;
            close();
        })) {
        // A change made within the last second may still be waiting for the timer, so the state is
        // written here too.
        saveWindowState();
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
}

void MainWindow::updateTitle()
{
    // Name and path go into the title by one arg() call, so a folder name containing "%2" is left
    // as it is.
    const std::optional<Project> p = m_store->selected();
    // The desktop adds the application name after the title; with no project
    // the title is the application name alone.
    setWindowTitle(p ? QStringLiteral("%1 \u2014 %2").arg(p->displayName(), p->path) : QString());
}
