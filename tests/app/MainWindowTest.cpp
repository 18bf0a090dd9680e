/*
 * Drives the real main window over a sandbox home and checks what the sidebar, the detail, the
 * notices and the files on disk show. A test usually writes its files first, then calls
 * openWindow, whose new Store reads them, and acts through the widgets or the Store. Work that
 * ends in a reload is waited for with the event loop running, while selections are checked at
 * once. The sandbox, SortMemory and ContextDrafts outlive a single test, so cleanup and the tests
 * themselves put back what they change.
 */
#include "app/MainWindow.h"
#include "app/ContentView.h"
#include "app/ProjectDelegate.h"
#include "app/ProjectDetail.h"
#include "app/ProjectListModel.h"
#include "app/ProjectSidebar.h"
#include "app/SettingsNotices.h"
#include "app/WindowState.h"
#include "catalogue/AtomicFile.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "context/ContextDrafts.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "support/Unprivileged.h"
#include "widgets/EmptyState.h"
#include "widgets/SortMemory.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QTreeView>

#include <memory>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds, as an upper limit: a wait ends as soon as its condition holds, so a large value
// costs time just when a test fails.
constexpr int kWait = 60000;

// Keeps the menu's order. A separator has an empty text and would show up as an empty string, so
// comparing the whole list also pins down that there are none.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    return texts;
}

// Tells a file that cannot be opened (nullopt) from one that is empty (an empty array). Callers
// that dereference the result at once rely on the file being there.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> m_store;
    // Declared after m_store so that it is destroyed before it: the window is built on a bare
    // pointer to the Store.
    std::unique_ptr<MainWindow> m_window;

    ContentView* content() const { return m_window->content(); }
    ProjectSidebar* sidebar() const { return content()->sidebar(); }

    // A fresh Store (reading the files as they are now) and its window, shown,
    // after its first reload.
    bool openWindow()
    {
        m_store = std::make_unique<Store>();
        m_window = std::make_unique<MainWindow>(m_store.get());
        m_window->show();
        // The start-up reload is the window's own, so its future is taken from the content view
        // and no second reload is started here.
        const QFuture<void> first = content()->firstReload();
        // Waits for the future and for the loading flag, so that callers see a settled Store.
        // qWaitFor keeps processing events, which lets queued results arrive; on a timeout it
        // returns false, and callers wrap the call in QVERIFY.
        return QTest::qWaitFor([&] { return first.isFinished() && !m_store->loading(); }, kWait);
    }

    // Reloads the current Store under the open window, where openWindow would replace both.
    bool reload()
    {
        const QFuture<void> f = m_store->reload();
        return QTest::qWaitFor([&] { return f.isFinished() && !m_store->loading(); }, kWait);
    }

    // Two discovered projects (alpha, beta) and two added ones (beta, gamma).
    static void writeHistory()
    {
        using namespace fixture;
        writeSession("/w/alpha", "a1",
                     {user(at(3, 5, 14, 7), "/w/alpha", "first"),
                      assistant(at(3, 5, 14, 8), "m1", "claude-sonnet-4", 10, 20)});
        writeSession("/w/alpha", "a2", {user(at(3, 6, 9, 0), "/w/alpha", "second")});
        writeSession("/w/beta", "b1", {user(at(3, 7, 9, 0), "/w/beta", "third")});
        // Must be written before the Store is created. The file is closed when f goes out of scope
        // at the end of this function, so its content is on disk by the time a caller goes on to
        // openWindow.
        QFile f(PriceStore::dir() + QStringLiteral("/projects.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // beta is both in the history and in this list, so the four entries make three projects:
        // alpha, beta and gamma, in rows 0 to 2.
        f.write(PriceStore::encodeAdded({QStringLiteral("/w/gamma"), QStringLiteral("/w/beta")}));
    }

    // Selects through the list's selection model, the way a choice in the view arrives, and not
    // through the Store. Callers can thus check that the Store follows. Returns false, changing
    // nothing, when the path has no row.
    bool selectRow(const QString& path)
    {
        const QModelIndex index = sidebar()->model()->indexOf(path);
        if (!index.isValid())
            return false;
        sidebar()->list()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        return true;
    }

private Q_SLOTS:
    void cleanup()
    {
        // Qt Test calls this after each test function and each data row, even when a check failed
        // halfway. The window goes first because it was built on the Store.
        m_window.reset();
        m_store.reset();
        // Each test starts as a first start does.
        QFile::remove(WindowState::path());
        // projects.json is left alone: writeHistory rewrites it whole, and tests that add folders
        // of their own take them out again.
        QFile::remove(PriceStore::hiddenPath());
        // SortMemory is one instance for the whole process, so a sort order set in one test would
        // otherwise reach the next window.
        SortMemory::instance()->setState({});
    }

    // Runs first, while the sandbox home has no transcripts and no added folders.
    void firstStartWithNothing()
    {
        // Built by hand instead of with openWindow, which returns after the first reload and would
        // miss the loading page.
        m_store = std::make_unique<Store>();
        m_window = std::make_unique<MainWindow>(m_store.get());
        // The first frame says that it is reading, not "Select a project".
        QCOMPARE(content()->currentDetailPage(), content()->loadingPage());
        m_window->show();
        // While the start-up reload runs, the empty list has no placeholder.
        if (m_store->loading()) {
            // isHidden asks whether the widget itself was hidden. A plain !isVisible would also
            // hold for a widget whose window is not on screen, and so prove less.
            QVERIFY(sidebar()->placeholder()->isHidden());
            QCOMPARE(content()->currentDetailPage(), content()->loadingPage());
        }
        const QFuture<void> first = content()->firstReload();
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->loading(), kWait);

        EmptyState* none = sidebar()->placeholder();
        QVERIFY(none->isVisible());
        QCOMPARE(none->iconName(), QStringLiteral("folder.badge.questionmark"));
        QCOMPARE(none->title(), QStringLiteral("No projects yet"));
        QCOMPARE(none->message(),
                 QStringLiteral("Click + to choose a folder, or run Claude Code to have "
                                "projects appear from ~/.claude/projects."));
        // Without a project there is no detail at all, and the content view shows its own
        // placeholder in that place.
        QVERIFY(!content()->detail());
        EmptyState* select = content()->placeholder();
        QVERIFY(select->isVisible());
        QCOMPARE(content()->currentDetailPage(), static_cast<QWidget*>(select));
        QCOMPARE(select->iconName(), QStringLiteral("rectangle.stack"));
        QCOMPARE(select->title(), QStringLiteral("Select a project"));
        QCOMPARE(select->message(), QStringLiteral("Pick or add a project in the sidebar."));
    }

    void windowFrame()
    {
        QVERIFY(openWindow());
        // 1000 × 640 at least, unless the screen is smaller: then 90 % of it.
        const QRect area = m_window->screen()->availableGeometry();
        // boundedTo takes the smaller value for width and height separately. An available area of
        // 800 × 800 gives 720 × 720 as its 90 %, so the expected minimum is 720 × 640.
        QCOMPARE(m_window->minimumSize(),
                 QSize(1000, 640).boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10)));
        QVERIFY(area.contains(m_window->geometry()));
        QAction* add = m_window->addProjectAction();
        QCOMPARE(add->text(), QStringLiteral("Add Project"));
        QCOMPARE(add->toolTip(), QStringLiteral("Add a project folder"));
        QVERIFY(!add->icon().isNull());
        QVERIFY(m_window->findChild<QToolBar*>()->actions().contains(add));
        QSplitter* split = content()->splitter();
        QCOMPARE(split->widget(0), sidebar());
        QCOMPARE(sidebar()->minimumWidth(), 200);
        // The width for a start without a saved window state; a state file left by another test
        // would bring its own width, which is why cleanup removes it.
        QCOMPARE(split->sizes().first(), 250);
    }

    // The folder chooser is window-modal, opened without blocking, and adds
    // the chosen folder.
    void chooseFolderAddsIt()
    {
        QVERIFY(openWindow());
        const QString folder = cobaltrow::test::baseDir() + QStringLiteral("/picked");
        QVERIFY(QDir().mkpath(folder));
        // Returns while the dialog is still open, so the test can look it up as a child of the
        // window and operate it.
        m_window->chooseFolder();
        auto* dialog = m_window->findChild<QFileDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Add Project"));
        dialog->selectFile(folder);
        // accept is protected in QFileDialog, so it is called by name through the meta-object. On
        // the same thread that is a direct call, and its effect can be checked in the next line.
        QMetaObject::invokeMethod(dialog, "accept");
        // The Store's list of added folders changes at once; the sidebar row comes later and has
        // to be waited for.
        QCOMPARE(m_store->added(), QStringList{folder});
        QTRY_VERIFY_WITH_TIMEOUT(sidebar()->model()->indexOf(folder).isValid(), kWait);
        QCOMPARE(m_store->selection(), std::optional<QString>(folder));
        // Leave the sandbox as the next tests expect it.
        m_store->removeProject(m_store->selected().value_or(Project{folder, {}, true}));
        QTRY_VERIFY_WITH_TIMEOUT(!sidebar()->model()->indexOf(folder).isValid(), kWait);
    }

    void selectionKeepsOrRebuildsDetail()
    {
        writeHistory();
        QVERIFY(openWindow());
        // Three rows for two discovered and two added projects, since beta is in both sets and
        // must be listed once.
        QCOMPARE(sidebar()->model()->rowCount(), 3);
        // No window state has been saved, so the first project is chosen.
        QCOMPARE(m_store->selection(), std::optional<QString>(QStringLiteral("/w/alpha")));
        // QPointer turns null when the detail is destroyed. That shows below whether a detail was
        // kept or replaced, without touching a dead object.
        QPointer<ProjectDetail> detail = content()->detail();
        QVERIFY(detail);
        QCOMPARE(detail->project().path, QStringLiteral("/w/alpha"));
        QCOMPARE(sidebar()->list()->selectionModel()->selectedRows().value(0).row(), 0);
        QCOMPARE(m_window->windowTitle(), QStringLiteral("alpha \u2014 /w/alpha"));

        const QStringList tabs = {"Sessions", "Live", "Review", "Usage", "Context"};
        QCOMPARE(detail->count(), tabs.size());
        for (int i = 0; i < tabs.size(); ++i) {
            QCOMPARE(detail->tabText(i), tabs.at(i));
            QVERIFY(!detail->tabIcon(i).isNull());
        }
        QCOMPARE(detail->currentIndex(), 0);

        // A reload that keeps the selection keeps the detail and its tab.
        detail->setCurrentIndex(2);
        // Tab 2 is set first because a rebuilt detail that opened on tab 0 could not be told from
        // a kept one by its tab alone.
        QVERIFY(reload());
        QCOMPARE(content()->detail(), detail.data());
        QCOMPARE(detail->currentIndex(), 2);

        // Choosing another row builds a fresh detail, on the tab that was open.
        QVERIFY(selectRow(QStringLiteral("/w/beta")));
        QCOMPARE(m_store->selection(), std::optional<QString>(QStringLiteral("/w/beta")));
        ProjectDetail* beta = content()->detail();
        QVERIFY(beta);
        QVERIFY(beta != detail.data());
        QCOMPARE(beta->project().path, QStringLiteral("/w/beta"));
        QCOMPARE(beta->currentIndex(), 2);
        QCOMPARE(beta->currentWidget(), beta->widget(2));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("beta \u2014 /w/beta"));
        // The old detail may live on until the event loop runs, so its end is waited for and not
        // expected at once.
        QTRY_VERIFY(detail.isNull());

        // A selection set by the Store shows in the list.
        m_store->setSelection(QStringLiteral("/w/gamma"));
        // gamma is the third row. This is the opposite direction to selectRow: from the Store to
        // the list.
        QCOMPARE(sidebar()->list()->selectionModel()->selectedRows().value(0).row(), 2);
        QCOMPARE(content()->detail()->project().path, QStringLiteral("/w/gamma"));

        // Clearing the list's selection (a click beside the rows) keeps the project.
        sidebar()->list()->selectionModel()->clearSelection();
        QCOMPARE(m_store->selection(), std::optional<QString>(QStringLiteral("/w/gamma")));
        // The row is selected again as well, so the list and the Store do not drift apart.
        QCOMPARE(sidebar()->list()->selectionModel()->selectedRows().value(0).row(), 2);
    }

    // The kept detail receives the project's new record.
    // Size, place, sidebar width, project, tab and sort order come back at
    // the next start; a project that is gone gives way to the first, and a
    // window larger than the screen is made to fit it.
    void windowStateRoundTrip()
    {
        // Runs in three stages: change everything and close, reopen and compare, then start from
        // an edited state file that does not fit this screen or these projects.
        writeHistory();
        QVERIFY(openWindow());
        const QRect area = m_window->screen()->availableGeometry();
        QVERIFY(selectRow(QStringLiteral("/w/beta")));
        content()->detail()->setCurrentIndex(3);
        // The minimum size is at most 90 % of the area, which leaves room for this small offset,
        // so the window should not need fitting at the next start.
        const QRect placed(area.topLeft() + QPoint(10, 20), m_window->minimumSize());
        m_window->setGeometry(placed);
        content()->splitter()->setSizes({230, placed.width() - 230});
        // Read back instead of assuming 230, because a splitter adjusts the requested sizes to its
        // handle and to the widgets' minimum widths.
        const QList<int> sizes = content()->splitter()->sizes();
        content()->setTab(0);
        auto* header = content()->detail()->sessionsView()->table()->horizontalHeader();
        // The sort order is set with the Sessions tab open; then tab 3 is opened again, as the
        // saved tab is expected to be 3.
        header->setSortIndicator(SessionTableModel::Cost, Qt::AscendingOrder);
        content()->setTab(3);
        // Closing is what writes the state file. close returns true here because no unsaved
        // context edits hold the window open.
        QVERIFY(m_window->close());
        const std::optional<QByteArray> saved = readFile(WindowState::path());
        QVERIFY(saved);
        const std::optional<WindowState> state = WindowState::decode(*saved);
        QVERIFY(state);
        QCOMPARE(state->project, QStringLiteral("/w/beta"));
        QCOMPARE(state->tab, 3);
        // Sort orders are kept as JSON under a name for each table, with the column stored as the
        // number of its enum value.
        QCOMPARE(state->sort.value(u"sessions"_s).toObject().value(u"column"_s).toInt(),
                 int(SessionTableModel::Cost));
        m_window.reset();
        m_store.reset();

        // Empties the shared sort memory, so that the order found after reopening must have come
        // from the file and not from this process.
        SortMemory::instance()->setState({});
        QVERIFY(openWindow());
        QCOMPARE(m_store->selection(), std::optional<QString>(u"/w/beta"_s));
        QCOMPARE(content()->detail()->currentIndex(), 3);
        QCOMPARE(m_window->geometry().size(), placed.size());
        QCOMPARE(content()->splitter()->sizes(), sizes);
        QCOMPARE(content()
                     ->detail()
                     ->sessionsView()
                     ->table()
                     ->horizontalHeader()
                     ->sortIndicatorSection(),
                 int(SessionTableModel::Cost));
        m_window.reset();
        m_store.reset();

        // Starts from the real saved state and changes just the geometry and the project, so the
        // rest stays valid.
        WindowState big = *state;
        big.geometry =
            QRect(area.right() - 50, area.bottom() - 50, area.width() * 3, area.height() * 2);
        big.project = u"/w/gone"_s;
        QVERIFY(bool(AtomicFile::write(WindowState::path(), big.encode())));
        QVERIFY(openWindow());
        QVERIFY(m_window->width() <= area.width() * 9 / 10);
        // frameGeometry includes the title bar and borders, so the whole frame has to be on the
        // screen, not just its content. The message gives the place and size found.
        QVERIFY2(area.contains(m_window->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(m_window->x())
                                .arg(m_window->y())
                                .arg(m_window->width())
                                .arg(m_window->height())));
        // /w/gone matches no project, so the saved choice is dropped for the first one in the
        // list.
        QCOMPARE(m_store->selection(), std::optional<QString>(m_store->projects().first().path));
    }

    void reloadHandsOverNewRecord()
    {
        writeHistory();
        QVERIFY(openWindow());
        QPointer<ProjectDetail> detail = content()->detail();
        QVERIFY(detail && !detail->project().added);
        // alpha is already known from its sessions, so adding it makes no new row; it changes the
        // record's added flag.
        m_store->addProject(QStringLiteral("/w/alpha"));
        // The pointer is tested again on each try, since a detail replaced during the wait would
        // leave it null. The wait then times out instead of reading a destroyed object.
        QTRY_VERIFY_WITH_TIMEOUT(detail && detail->project().added, kWait);
        QCOMPARE(content()->detail(), detail.data());
    }

    void rowsAndContextMenu_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QStringList>("menu");
        const QString reveal = QStringLiteral("Reveal in File Manager");
        const QString remove = QStringLiteral("Remove from list");
        const QString hide = QStringLiteral("Hide Project");
        // Not added by hand, so there is nothing to remove and the menu has no such entry. The two
        // rows below start with it.
        QTest::newRow("discovered") << "/w/alpha"
                                    << "folder" << QStringList{reveal, hide};
        QTest::newRow("discovered and added")
            << "/w/beta"
            << "folder.badge.plus" << QStringList{remove, reveal, hide};
        QTest::newRow("added only") << "/w/gamma"
                                    << "folder.badge.plus" << QStringList{remove, reveal, hide};
    }
    void rowsAndContextMenu()
    {
        QFETCH(QString, path);
        QFETCH(QString, icon);
        QFETCH(QStringList, menu);
        writeHistory();
        QVERIFY(openWindow());
        const QModelIndex index = sidebar()->model()->indexOf(path);
        QVERIFY(index.isValid());
        QCOMPARE(index.data(ProjectListModel::IconNameRole).toString(), icon);
        // The shown name is the last part of the path: /w/alpha gives alpha.
        QCOMPARE(index.data(Qt::DisplayRole).toString(), path.section('/', -1));
        // The caller owns the returned menu, hence the unique_ptr.
        std::unique_ptr<QMenu> m(sidebar()->contextMenu(sidebar()->model()->project(index)));
        QCOMPARE(actionTexts(m.get()), menu);
    }

    // A project hidden from its context menu is listed, folded, under
    // "Hidden" at the bottom, and shown again from there; hidden.json keeps
    // it while projects.json stays as older versions read it.
    void hiddenProjects()
    {
        writeHistory();
        QVERIFY(openWindow());
        ProjectListModel* model = sidebar()->model();
        const int rows = model->rowCount();
        // Looks the model up on every call, because the window is rebuilt halfway through this
        // test and the first model is gone by then. The path needs a row at that moment. A text
        // that matches no entry triggers nothing, which the checks after the call bring to light.
        auto trigger = [&](const QString& path, const QString& text) {
            ProjectListModel* now = sidebar()->model();
            std::unique_ptr<QMenu> menu(sidebar()->contextMenu(now->project(now->indexOf(path))));
            for (QAction* a : menu->actions())
                if (a->text() == text)
                    a->trigger();
        };
        trigger(u"/w/alpha"_s, u"Hide Project"_s);
        QVERIFY(m_store->isHidden(u"/w/alpha"_s));
        QVERIFY(!model->indexOf(u"/w/alpha"_s).isValid());
        // The header is the last row while the hidden group is folded.
        const QModelIndex header = model->index(model->rowCount() - 1);
        QVERIFY(header.data(ProjectListModel::HeaderRole).toBool());
        QCOMPARE(header.data().toString(), u"Hidden (1)"_s);
        QVERIFY(!(header.flags() & Qt::ItemIsSelectable));
        // One project left the list and the header came in: 3 rows before, 2 projects and 1 header
        // now.
        QCOMPARE(model->rowCount(), rows);
        // A real click in the middle of the header row, since the header cannot be selected and
        // unfolds by being clicked.
        QTest::mouseClick(sidebar()->list()->viewport(), Qt::LeftButton, {},
                          sidebar()->list()->visualRect(header).center());
        QVERIFY(model->hiddenShown());
        QCOMPARE(model->rowCount(), rows + 1);
        // With the group open there are 4 rows, and alpha is in row 3, just below the header.
        QCOMPARE(model->indexOf(u"/w/alpha"_s).row(), rows);

        // Kept in a file of its own; projects.json as before.
        const QStringList kept = *PriceStore::decodeAdded(*readFile(PriceStore::hiddenPath()));
        QCOMPARE(kept, QStringList{u"/w/alpha"_s});
        // Hiding must not touch the added folders: the file still holds beta and gamma.
        QCOMPARE(PriceStore::decodeAdded(*readFile(PriceStore::addedPath())),
                 std::optional<QStringList>(m_store->added()));
        m_window.reset();
        m_store.reset();
        QVERIFY(openWindow());
        QVERIFY(m_store->isHidden(u"/w/alpha"_s));
        // A hidden project has a row just while the group is unfolded, and trigger needs that row
        // to build the menu.
        sidebar()->model()->setHiddenShown(true);
        trigger(u"/w/alpha"_s, u"Show Project"_s);
        QVERIFY(!m_store->isHidden(u"/w/alpha"_s));
        // With nothing hidden the header goes too, so the count is back to the three projects.
        QCOMPARE(sidebar()->model()->rowCount(), rows);
        // The file stays and holds an empty list; it is not deleted when the last project is shown
        // again.
        QCOMPARE(*PriceStore::decodeAdded(*readFile(PriceStore::hiddenPath())), QStringList{});
    }

    void removeFromList_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("stays");
        QTest::newRow("also discovered: stays, no longer added") << "/w/beta" << true;
        QTest::newRow("added only: gone") << "/w/gamma" << false;
    }
    void removeFromList()
    {
        QFETCH(QString, path);
        QFETCH(bool, stays);
        writeHistory();
        QVERIFY(openWindow());
        QVERIFY(selectRow(path));
        // A copy of the record as it is before the removal, needed for the comparison below.
        const Project project = sidebar()->model()->project(sidebar()->model()->indexOf(path));
        std::unique_ptr<QMenu> m(sidebar()->contextMenu(project));
        // Remove from list is the first entry for a project that was added, as rowsAndContextMenu
        // checks.
        m->actions().first()->trigger();
        // Compares whole records, not paths. beta keeps its path but loses its added state, so the
        // old record disappears from the projects in both data rows.
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->loading() && !m_store->projects().contains(project),
                                 kWait);
        const QModelIndex index = sidebar()->model()->indexOf(path);
        QCOMPARE(index.isValid(), stays);
        if (stays) {
            // beta now looks like a project that was just discovered: plain folder icon, and a
            // menu without the remove entry.
            QCOMPARE(index.data(ProjectListModel::IconNameRole).toString(),
                     QStringLiteral("folder"));
            std::unique_ptr<QMenu> after(
                sidebar()->contextMenu(sidebar()->model()->project(index)));
            QCOMPARE(actionTexts(after.get()),
                     (QStringList{QStringLiteral("Reveal in File Manager"),
                                  QStringLiteral("Hide Project")}));
        } else {
            // The removed selection falls back to the first project.
            QCOMPARE(m_store->selection(), std::optional<QString>(QStringLiteral("/w/alpha")));
        }
    }

    // Unsaved context edits hold the window open until saved or discarded.
    void closeAsksAboutUnsavedContext()
    {
        QVERIFY(openWindow());
        const QString file = QDir::homePath() + QStringLiteral("/.claude/CLAUDE.md");
        // The drafts are shared by the whole process, so this edit counts as unsaved without an
        // editor having been opened.
        ContextDrafts::shared()->put(file, {QStringLiteral("edited"), QString(), QString()});
        // close returns false because the window refuses to go. The question is asked without
        // blocking, so the test carries on and finds the box by its object name.
        QVERIFY(!m_window->close());
        auto* box = m_window->findChild<QMessageBox*>(QStringLiteral("closeBox"));
        QVERIFY(box);
        box->button(QMessageBox::Cancel)->click();
        // The box has to be gone before the next attempt, or the lookup after it could return this
        // one again.
        QTRY_VERIFY(!m_window->findChild<QMessageBox*>(QStringLiteral("closeBox")));
        QVERIFY(m_window->isVisible());

        QVERIFY(!m_window->close());
        box = m_window->findChild<QMessageBox*>(QStringLiteral("closeBox"));
        QVERIFY(box);
        // Save writes the draft and then goes on with the closing, so no second close is needed.
        box->button(QMessageBox::Save)->click();
        QTRY_VERIFY(!m_window->isVisible());
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("edited"));
        // A draft left over here would keep the windows of later tests from closing.
        QVERIFY(ContextDrafts::shared()->isEmpty());
    }

    // A listed folder that is gone is dimmed, says so in its tooltip, and
    // Reveal says why it cannot show it.
    void missingFolder()
    {
        writeHistory();
        const QString real = cobaltrow::test::baseDir() + QStringLiteral("/real");
        // Created before it is added, so that the project is first seen with its folder in place.
        QVERIFY(QDir().mkpath(real));
        QVERIFY(openWindow());
        m_store->addProject(real);
        QTRY_VERIFY_WITH_TIMEOUT(sidebar()->model()->indexOf(real).isValid() && !m_store->loading(),
                                 kWait);
        const QModelIndex present = sidebar()->model()->indexOf(real);
        QVERIFY(!present.data(ProjectListModel::MissingRole).toBool());
        QCOMPARE(present.data(Qt::ToolTipRole).toString(), real);
        const QModelIndex gone = sidebar()->model()->indexOf(QStringLiteral("/w/gamma"));
        // Nothing in this test creates /w/gamma on disk, so it serves as the missing folder.
        QVERIFY(gone.data(ProjectListModel::MissingRole).toBool());
        QCOMPARE(gone.data(Qt::ToolTipRole).toString(), QStringLiteral("Folder not found"));

        QVERIFY(sidebar()->errorLine()->isHidden());
        // Nothing to reveal for a folder that is gone; asked anyway, it says so.
        std::unique_ptr<QMenu> menu(sidebar()->contextMenu(sidebar()->model()->project(gone)));
        // Both projects were added by hand, so their menus start with the remove entry and Reveal
        // is at index 1.
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Reveal in File Manager"));
        QVERIFY(!menu->actions().at(1)->isEnabled());
        std::unique_ptr<QMenu> here(sidebar()->contextMenu(sidebar()->model()->project(present)));
        QVERIFY(here->actions().at(1)->isEnabled());
        // Calls reveal directly, past the disabled menu entry, to reach the message for a folder
        // that is gone.
        sidebar()->reveal(sidebar()->model()->project(gone));
        QVERIFY(sidebar()->errorLine()->isVisible());
        QCOMPARE(sidebar()->errorLine()->text(),
                 QStringLiteral("Could not reveal /w/gamma: Folder not found"));
        // The next choice of a project clears it.
        QVERIFY(selectRow(QStringLiteral("/w/alpha")));
        QVERIFY(sidebar()->errorLine()->isHidden());

        // With no file manager to answer, a folder that is there is not
        // revealed, and the sidebar says why.
        {
            const QByteArray path = qgetenv("PATH");
            const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            // Points PATH at a folder named for holding no programs and, below, takes away the
            // session bus address, so that neither a program nor a D-Bus service is found to show
            // the folder.
            qputenv("PATH", (cobaltrow::test::baseDir() + u"/no-programs"_s).toUtf8());
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            sidebar()->reveal(sidebar()->model()->project(present));
            // The failure may be reported later than the call returns, unlike the missing folder
            // above, so it is waited for.
            QTRY_VERIFY_WITH_TIMEOUT(sidebar()->errorLine()->isVisible(), kWait);
            QCOMPARE(sidebar()->errorLine()->text(),
                     u"Could not reveal %1: No file manager is available"_s.arg(real));
            // Both variables belong to the whole process and go back before the test continues.
            // The bus address is set again just when it had a value, because an empty variable is
            // not the same as an unset one.
            qputenv("PATH", path);
            if (!bus.isEmpty())
                qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
            // alpha is already selected from above, so another project is chosen to make this a
            // real change, which clears the line.
            QVERIFY(selectRow(QStringLiteral("/w/beta")));
        }

        // A folder that goes away while listed is noticed at the next look.
        QVERIFY(QDir(real).removeRecursively());
        // The missing mark is refreshed on request: the model is told to look at the folders again
        // before the role is read.
        sidebar()->model()->recheckFolders();
        QVERIFY(sidebar()->model()->indexOf(real).data(ProjectListModel::MissingRole).toBool());
        // The record is still in the list although its folder is gone, and is taken out so that
        // later tests do not find it.
        m_store->removeProject(sidebar()->model()->project(sidebar()->model()->indexOf(real)));
        QTRY_VERIFY_WITH_TIMEOUT(!sidebar()->model()->indexOf(real).isValid(), kWait);
    }

    // Window-wide keys: tabs switch from anywhere, Ctrl+W and Ctrl+Q close.
    void keyboard()
    {
        writeHistory();
        QVERIFY(openWindow());
        m_window->activateWindow();
        // Shortcuts go to the active window, so the keys below would do nothing before this holds.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        ProjectDetail* detail = content()->detail();
        QVERIFY(detail);
        QCOMPARE(detail->currentIndex(), 0);
        // The focus in the sessions table, then in the context editor.
        QWidget* table = detail->widget(0)->findChild<QTableView*>();
        QVERIFY(table);
        table->setFocus();
        // The five tabs are walked as 0, 1, 2, then back 1, 0, and from 0 round to 4.
        QTest::keyClick(table, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(detail->currentIndex(), 1);
        // Changing the tab can move the focus, so each key is sent to the widget that has it now,
        // as a keyboard would do.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(detail->currentIndex(), 2);
        // Shift+Tab arrives as its own key, Backtab, so going back is tested with that key and
        // both modifiers.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(detail->currentIndex(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(detail->currentIndex(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
        // Going back from the first tab wraps to the last.
        QCOMPARE(detail->currentIndex(), 4);
        auto* editor = detail->widget(4)->findChild<QPlainTextEdit*>();
        if (editor && editor->isVisible()) {
            editor->setFocus();
            // A text editor handles the Tab key itself, so this checks that the window's shortcut
            // still wins there. From the last tab it wraps to the first.
            QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
            QCOMPARE(detail->currentIndex(), 0);
        }
        sidebar()->list()->setFocus();
        QTest::keyClick(sidebar()->list(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(detail->currentIndex(), 1);

        QTest::keyClick(m_window.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!m_window->isVisible());

        QVERIFY(openWindow());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!m_window->isVisible());
    }

    // The folder chooser starts at home, then where the last folder was added.
    void chooserStartsAtHomeOrLastFolder()
    {
        QVERIFY(openWindow());
        m_window->chooseFolder();
        auto* dialog = m_window->findChild<QFileDialog*>();
        QVERIFY(dialog);
        // Canonical paths resolve symbolic links, so a home reached through a link still compares
        // equal.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
        // treeView is the object name inside Qt's own file dialog. Where the dialog has no such
        // child, the column check is left out.
        if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
            QCOMPARE(files->header()->sectionResizeMode(0), QHeaderView::Stretch);
        const QString folder = cobaltrow::test::baseDir() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(folder));
        dialog->selectFile(folder);
        QMetaObject::invokeMethod(dialog, "accept");
        // Waits until the first dialog is destroyed, so that the next lookup finds the second one
        // and not a leftover.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->findChild<QFileDialog*>(), kWait);
        // The start is the chosen folder itself, not its parent.
        QCOMPARE(m_window->chooserStart(), folder);
        m_window->chooseFolder();
        dialog = m_window->findChild<QFileDialog*>();
        QCOMPARE(dialog->directory().absolutePath(), folder);
        // Rejecting closes the dialog without adding another folder.
        dialog->reject();
        m_store->removeProject(Project{folder, {}, true});
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->loading() && !m_store->added().contains(folder), kWait);
    }

    // The window tells about a settings file it kept aside, and about a save
    // that failed, whose folder stays marked until a save works.
    void settingsMessages()
    {
        const QString support = PriceStore::dir();
        const QString projects = support + QStringLiteral("/projects.json");
        // Keeps the file's present bytes so the end of the test can write them back; a missing or
        // unreadable file counts as empty.
        const QByteArray before = QFile::exists(projects) ? [&] {
            QFile f(projects);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()
                                                          : QByteArray();
        {
            QFile f(projects);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The x after the closing bracket makes this invalid JSON, although the list before it
            // is complete.
            f.write("[\"/w/kept\"]x");
        }
        QVERIFY(openWindow());
        auto* notices = m_window->notices();
        QVERIFY(notices->isHidden());
        // Reading the damaged file at start says nothing yet. The notice comes with the first
        // save, when the old file is moved aside.
        QCOMPARE(notices->texts(), QStringList());

        const QString first = cobaltrow::test::baseDir() + QStringLiteral("/first");
        const QString second = cobaltrow::test::baseDir() + QStringLiteral("/second");
        QVERIFY(QDir().mkpath(first));
        QVERIFY(QDir().mkpath(second));
        m_store->addProject(first);
        QVERIFY(notices->isVisible());
        QCOMPARE(notices->texts().size(), 1);
        // The dots are escaped and both ends anchored, so the whole message must match. The digits
        // stand for the date and time in the kept file's name.
        const QRegularExpression kept(
            QStringLiteral("^Your projects file could not be read and was kept as "
                           "projects\\.json\\.damaged-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"));
        QVERIFY2(kept.match(notices->texts().first()).hasMatch(),
                 qPrintable(notices->texts().first()));

        // The mode is taken from the folder, not from the file: without write permission there, no
        // file can be created or replaced in it.
        QCOMPARE(::chmod(QFile::encodeName(support).constData(), 0555), 0);
        {
            // Root ignores permission bits, so the right to write anywhere is given up for the one
            // save that has to fail. The block keeps plain alive for no longer than that.
            cobaltrow::test::Unprivileged plain;
            if (!plain.ok()) {
                ::chmod(QFile::encodeName(support).constData(), 0755);
                QSKIP("cannot drop the right to write anywhere");
            }
            m_store->addProject(second);
        }
        QCOMPARE(::chmod(QFile::encodeName(support).constData(), 0755), 0);
        // The failure joins the earlier notice about the damaged file and stands after it.
        QCOMPARE(notices->texts().size(), 2);
        QCOMPARE(notices->texts().at(1),
                 QStringLiteral("Could not save %1: Permission denied. The added and removed "
                                "folders last only until Cobaltrow quits.")
                     .arg(projects));
        // The folder is listed although it could not be saved; the mark on its row tells the
        // difference.
        QTRY_VERIFY_WITH_TIMEOUT(sidebar()->model()->indexOf(second).isValid(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->loading(), kWait);
        const QModelIndex row = sidebar()->model()->indexOf(second);
        QVERIFY(row.data(ProjectListModel::UnsavedRole).toBool());
        // first was saved before the folder became read-only, so it carries no mark.
        QVERIFY(!sidebar()->model()->indexOf(first).data(ProjectListModel::UnsavedRole).toBool());

        auto* retry = notices->findChild<QPushButton*>(QStringLiteral("retrySave"));
        QVERIFY(retry);
        retry->click();
        // Now that the folder can be written again the retry succeeds. Its own notice goes, while
        // the one about the damaged file stays.
        QCOMPARE(notices->texts().size(), 1);
        QVERIFY(!sidebar()->model()->indexOf(second).data(ProjectListModel::UnsavedRole).toBool());
        // The retry wrote the whole list in the order of adding. /w/kept is not in it, as the
        // damaged file was not read in part.
        QCOMPARE(PriceStore::loadAdded(), (QStringList{first, second}));

        // Leave the sandbox as it was.
        for (const QString& name :
             QDir(support).entryList({QStringLiteral("projects.json.damaged-*")}))
            QFile::remove(support + u'/' + name);
        QFile f(projects);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(before);
    }

    void longPathKeepsItsEnd()
    {
        const QString path = QStringLiteral("/home/someone/work/clients/very-long-client-name/"
                                            "repositories/the-project");
        const QFont font;
        const QString shown = ProjectDelegate::elidedPath(path, font, 120);
        // The cut is made at the front and marked with an ellipsis (U+2026), because the end of a
        // path tells projects apart. The full path is far wider than 120 pixels.
        QVERIFY(shown.startsWith(QChar(0x2026)));
        QVERIFY(shown.endsWith(QStringLiteral("the-project")));
        // A path that fits the width comes back unchanged, without an ellipsis.
        QCOMPARE(ProjectDelegate::elidedPath(QStringLiteral("/a/b"), font, 400),
                 QStringLiteral("/a/b"));
    }
};

// The test class with Q_OBJECT is defined in this .cpp and not in a header, so moc's output has to
// be included after it.
COBALTROW_WIDGET_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
