/*
 * Checks the sessions page against real transcript files written once into the test sandbox: two
 * Claude sessions for one project and an unreadable file for another. Each test gets a fresh
 * Store, reloads it from those files, builds a SessionsView on it and compares cells, labels,
 * widths and clipboard text with values worked out by hand from the fixture. Changes then go in
 * through the Store, as new prices or another reload, or through simulated clicks and keys, and
 * the view must follow. Sort order and saved prices outlive a Store, so they are cleared before
 * each test.
 */
#include "sessions/SessionsView.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/PriceEditor.h"
#include "sessions/SessionTableModel.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "usage/Transcripts.h"
#include "widgets/EmptyState.h"
#include "widgets/SortMemory.h"
#include "widgets/Style.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolTip>

#include <memory>

namespace {

// Upper limit in milliseconds for a reload to finish. The waits poll and end as soon as their
// condition holds, so a large value costs time only when a test fails.
constexpr int kWait = 60000;
const QString kAlpha = QStringLiteral("/w/alpha");

} // namespace

// QtTest runs all the slots on one instance of this class, so m_store is the only member state and
// is replaced around each test function.
class SessionsViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> m_store;

    // Returns false on a timeout, so callers wrap it in QVERIFY. It needs both the finished future
    // and a cleared loading flag before a test may read the store, and the wait runs the event
    // loop so that queued results can be delivered.
    bool reload()
    {
        const QFuture<void> f = m_store->reload();
        return QTest::qWaitFor([&] { return f.isFinished() && !m_store->loading(); }, kWait);
    }

    // Takes the project as the store lists it, which needs a reload first. If the path is not
    // listed, an equivalent Project is built from the fixture's folder, so the views under test
    // still point at the same transcripts.
    Project alpha() const
    {
        for (const Project& p : m_store->projects())
            if (p.path == kAlpha)
                return p;
        return Project{kAlpha, fixture::folderOf(kAlpha), false};
    }

    // Reads the display text. Rows are those of view.model(); the tests that check the order on
    // screen go through table->model() instead.
    static QString cell(SessionsView& view, int row, int column)
    {
        return view.model()->index(row, column).data().toString();
    }

private Q_SLOTS:
    // Runs once, before the first test. The transcripts stay on disk for the whole program, so
    // every test that reloads finds the same sessions.
    void initTestCase()
    {
        // The expected dates, AM/PM times and digit grouping are US English, so the default locale
        // is fixed here and not taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        using namespace fixture;
        // Older: a sonnet session of 2m 5s with a multi-line prompt.
        writeSession(kAlpha, "older",
                     {other(at(3, 5, 14, 7), kAlpha),
                      user(at(3, 5, 14, 7, 30), kAlpha, "  Fix the parser\nand add tests  "),
                      assistant(at(3, 5, 14, 8), "m1", "claude-sonnet-4", 1'000'000, 100'000),
                      assistant(at(3, 5, 14, 9, 5), "m2", "claude-sonnet-4", 0, 0)});
        // Newer: an opus session without a counted prompt and with no duration.
        writeSession(
            kAlpha, "newer",
            {assistant(at(3, 9, 8, 30), "m3", "claude-opus-4", 12'345, 0, 10'000, 1'000'000),
             user(at(3, 9, 8, 30), kAlpha, "<command-name>/clear</command-name>")});
        // A folder whose only transcript is unreadable.
        QDir().mkpath(folderOf(QStringLiteral("/w/broken")));
        // The folder exists and holds a .jsonl file, but no line of it parses. That is a different
        // case from a project with no folder at all, and emptyStates() expects a different message
        // for it. The text is flushed when `junk` is destroyed at the end of this function, before
        // any reload.
        QFile junk(folderOf(QStringLiteral("/w/broken")) + QStringLiteral("/x.jsonl"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not json\n");
    }

    // Runs before every test function and every data row. The sort memory is a singleton and the
    // price file is on disk, so without these two steps a test would start with the order or
    // prices an earlier one left. The file is removed before the Store is made, so the new Store
    // cannot pick it up.
    void init()
    {
        SortMemory::instance()->setState({});
        QFile::remove(PriceStore::dir() + QStringLiteral("/prices.json"));
        m_store = std::make_unique<Store>();
    }
    // The views are local to the tests and are gone by now, so none is left holding a pointer to
    // the deleted Store. Connections made on the Store end here too, along with their lambdas that
    // capture locals of the test.
    void cleanup() { m_store.reset(); }

    // Follows each fixture number to its cell. Row 0 is the opus session and row 1 the sonnet
    // session. The unrounded costs add up to 4.50 + 1.872675 = 6.372675, hence $6.37 in the
    // summary.
    void summaryAndCells()
    {
        QVERIFY(reload());
        SessionsView view(m_store.get(), alpha());
        QCOMPARE(view.currentContent(), static_cast<QWidget*>(view.table()));
        QCOMPARE(view.model()->rowCount(), 2);
        // 3.00 + 1.50 for the sonnet session; 0.185175 + 0.1875 + 1.5 for opus.
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("2 sessions \u00b7 $6.37 estimated"));

        // Listed in column order, since the loop uses the position as the column number. The first
        // title is empty: that narrow column shows an icon.
        const QStringList titles = {"",      "Started", "Duration", "First prompt", "Turns",
                                    "Input", "Output",  "Cache",    "Est. cost"};
        for (int c = 0; c < titles.size(); ++c)
            QCOMPARE(view.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                     titles.at(c));

        using C = SessionTableModel;
        // The model gives the agent's short id as text, even though the table draws an icon for
        // it; agentColumn() checks the drawing.
        QCOMPARE(cell(view, 0, C::Agent), QStringLiteral("claude"));
        // Newest first.
        QCOMPARE(cell(view, 0, C::Started), QStringLiteral("Mar 9, 2026 8:30 AM"));
        // Both lines of this session carry the time 8:30, so the first and last times are equal
        // and the duration is zero.
        QCOMPARE(cell(view, 0, C::Duration), QStringLiteral("0s"));
        // The only user line is a slash command, which counts neither as a prompt nor as a turn.
        // The cell shows a dash, and there is no tooltip because there is no text to show in full.
        QCOMPARE(cell(view, 0, C::FirstPrompt), QStringLiteral("\u2014"));
        QVERIFY(view.model()->index(0, C::FirstPrompt).data(Qt::ToolTipRole).isNull());
        QCOMPARE(cell(view, 0, C::Turns), QStringLiteral("0"));
        QCOMPARE(cell(view, 0, C::Input), QStringLiteral("12.3k"));
        QCOMPARE(cell(view, 0, C::Output), QStringLiteral("0"));
        // Both kinds of cache tokens are added: 10,000 + 1,000,000 = 1,010,000.
        QCOMPARE(cell(view, 0, C::Cache), QStringLiteral("1.01M"));
        QCOMPARE(cell(view, 0, C::Cost), QStringLiteral("$1.87"));

        QCOMPARE(cell(view, 1, C::Started), QStringLiteral("Mar 5, 2026 2:07 PM"));
        // From the first line at 14:07:00 to the last at 14:09:05 is 125 seconds. The first line
        // is neither a prompt nor a reply, yet its time counts.
        QCOMPARE(cell(view, 1, C::Duration), QStringLiteral("2m 5s"));
        // Outer spaces are trimmed but the inner line break stays, both here and in the tooltip.
        // Copying turns it into a space, see selectAndCopy().
        QCOMPARE(cell(view, 1, C::FirstPrompt), QStringLiteral("Fix the parser\nand add tests"));
        QCOMPARE(view.model()->index(1, C::FirstPrompt).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Fix the parser\nand add tests"));
        // One prompt and two replies give one turn, so turns follow the user's prompts and not the
        // assistant's messages.
        QCOMPARE(cell(view, 1, C::Turns), QStringLiteral("1"));
        QCOMPARE(cell(view, 1, C::Input), QStringLiteral("1.00M"));
        QCOMPARE(cell(view, 1, C::Output), QStringLiteral("100.0k"));
        QCOMPARE(cell(view, 1, C::Cache), QStringLiteral("0"));
        QCOMPARE(cell(view, 1, C::Cost), QStringLiteral("$4.50"));
    }

    // A new price table reprices the summary and the cost column at once.
    void pricesApplyAtOnce()
    {
        QVERIFY(reload());
        SessionsView view(m_store.get(), alpha());
        // A copy to edit; the view sees nothing until setPrices() hands it back.
        PriceTable table = m_store->prices();
        for (PriceRow& r : table)
            if (r.key == QLatin1String("sonnet"))
                r.input = 6;
        // The spies start after the view is built, so they count only what setPrices() causes. No
        // event loop runs between that call and the checks, so the update has to be synchronous.
        QSignalSpy reset(view.model(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);
        m_store->setPrices(table);
        // The rows stay (and the table its scroll position); their cells change.
        QCOMPARE(reset.count(), 0);
        QVERIFY(changed.count() >= 1);
        // One million input tokens at 6 per million plus 1.50 for output is 7.50. With the
        // unchanged 1.872675 of the opus session the summary becomes 9.372675, shown as $9.37.
        QCOMPARE(view.model()->index(1, SessionTableModel::Cost).data().toString(),
                 QStringLiteral("$7.50"));
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("2 sessions \u00b7 $9.37 estimated"));
    }

    // The message depends on whether the project has a transcript folder. Without one it names the
    // command to run and the project path; with one it names the folder that was searched.
    void emptyStates_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("claudeDir");
        QTest::addColumn<QString>("message");
        const QString broken = fixture::folderOf(QStringLiteral("/w/broken"));
        QTest::newRow("no transcript folder")
            << "/w/new" << QString()
            << "Claude Code has no session history for this folder yet. Run claude in /w/new and "
               "sessions will appear here.";
        QTest::newRow("nothing readable")
            << "/w/broken" << broken
            << QStringLiteral("No readable .jsonl session files in %1.").arg(broken);
    }
    void emptyStates()
    {
        QFETCH(QString, path);
        QFETCH(QString, claudeDir);
        QFETCH(QString, message);
        QVERIFY(reload());
        // An empty string in the data row stands for "no folder", since the column holds a plain
        // QString while Project wants an optional.
        const Project project{path, claudeDir.isEmpty() ? std::nullopt : std::optional(claudeDir),
                              false};
        SessionsView view(m_store.get(), project);
        QCOMPARE(view.currentContent(), static_cast<QWidget*>(view.emptyState()));
        QCOMPARE(view.emptyState()->iconName(), QStringLiteral("tray"));
        QCOMPARE(view.emptyState()->title(), QStringLiteral("No sessions found"));
        // message() gives the plain wording, while the label found below holds the marked-up form,
        // so the two are checked separately.
        QCOMPARE(view.emptyState()->message(), message);
        // The command to run is set as code, never with literal backticks.
        auto* shown = view.emptyState()->findChild<QLabel*>(QStringLiteral("emptyStateMessage"));
        QVERIFY(!shown->text().contains(QLatin1Char('`')));
        // Only the message for a missing folder contains a command, so the other row has no code
        // element to look for.
        if (claudeDir.isEmpty())
            QVERIFY(shown->text().contains(QStringLiteral("<code>claude</code>")));
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("0 sessions \u00b7 $0.00 estimated"));
    }

    // While a reload runs, an empty project shows the progress indicator and a
    // project with sessions keeps its table. (A reload may publish before
    // reload() returns, so the page is read when loading turns on.)
    void whileReading()
    {
        // A fresh Store has no sessions yet.
        SessionsView empty(m_store.get(), Project{QStringLiteral("/w/new"), std::nullopt, false});
        QWidget* page = nullptr;
        // The page is noted inside the signal handler, at the moment loading turns on. Reading it
        // after reload() returns could be too late, because the result may already have replaced
        // the progress page.
        connect(m_store.get(), &Store::loadingChanged, this, [&] {
            if (m_store->loading())
                page = empty.currentContent();
        });
        QVERIFY(reload());
        // A pointer that is still null would mean loading never turned on, so this also proves
        // that the handler ran.
        QCOMPARE(page, empty.progressPage());
        QCOMPARE(empty.currentContent(), static_cast<QWidget*>(empty.emptyState()));
    }

    // The first reload gives the project its sessions. The handler is connected after it, so
    // `page` comes from the second reload, when there are already rows to keep on screen.
    void tableStaysWhileReading()
    {
        QVERIFY(reload());
        SessionsView listed(m_store.get(), alpha());
        QWidget* page = nullptr;
        connect(m_store.get(), &Store::loadingChanged, this, [&] {
            if (m_store->loading())
                page = listed.currentContent();
        });
        QVERIFY(reload());
        QCOMPARE(page, static_cast<QWidget*>(listed.table()));
    }

    // Clicking a header sorts by its column, with the arrow; a second click
    // reverses; the table starts newest first.
    // Amounts are grouped and shown whole: the cost column widens to fit.
    void figuresShowWhole()
    {
        QVERIFY(reload());
        SessionsView view(m_store.get(), alpha());
        view.resize(1000, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A price of 10,000 per million makes the sonnet session cost 10,000 + 1.50, far wider
        // than the amounts the column held when the view was first laid out.
        PriceTable table = m_store->prices();
        for (PriceRow& r : table)
            if (r.key == QLatin1String("sonnet"))
                r.input = 10000;
        m_store->setPrices(table);
        const QString cost = cell(view, 1, SessionTableModel::Cost);
        QCOMPARE(cost, QStringLiteral("$10,001.50"));
        QVERIFY(
            view.summaryLabel()->text().startsWith(QStringLiteral("2 sessions \u00b7 $10,003.37")));
        // Measured in the same tabular-figure font the amounts use, with more than 8 pixels to
        // spare for the cell's margins; a narrower column would cut the amount short.
        const QFontMetrics fm(Style::tabularFigures(view.table()->font()));
        QVERIFY(view.table()->columnWidth(SessionTableModel::Cost) >
                fm.horizontalAdvance(cost) + 8);
    }

    // The first click on a column picks the direction by its kind: largest or newest first for
    // figures and dates, A to Z for texts. The view has to be shown, because the clicks aim at
    // real header positions.
    void sortByColumn()
    {
        QVERIFY(reload());
        SessionsView view(m_store.get(), alpha());
        view.resize(1000, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableView* table = view.table();
        QHeaderView* header = table->horizontalHeader();
        using C = SessionTableModel;
        // Lists the session ids from top to bottom as the table shows them, by going through the
        // table's own model.
        auto order = [&] {
            QStringList ids;
            for (int r = 0; r < table->model()->rowCount(); ++r)
                ids.append(view.sessionAt(table->model()->index(r, 0))->id);
            return ids;
        };
        // Clicks the middle of the section, away from the edges, where a press would start
        // resizing. The event goes to the viewport because that is the widget of a header that
        // receives the mouse.
        auto click = [&](int column) {
            const QPoint at(header->sectionViewportPosition(column) +
                                header->sectionSize(column) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), int(C::Started));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(order(), (QStringList{"newer", "older"}));

        // Figures: the largest first, then reversed.
        click(C::Cost);
        QCOMPARE(header->sortIndicatorSection(), int(C::Cost));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // 4.50 for older against about 1.87 for newer.
        QCOMPARE(order(), (QStringList{"older", "newer"}));
        click(C::Cost);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(order(), (QStringList{"newer", "older"}));
        // By number, not by the text shown: 1.01M cache tokens above 0.
        click(C::Cache);
        QCOMPARE(order(), (QStringList{"newer", "older"}));
        click(C::Input);
        // This is where number and text order part: 1,000,000 is above 12,345, but as text "12.3k"
        // would come after "1.00M" and put newer first.
        QCOMPARE(order(), (QStringList{"older", "newer"}));
        QCOMPARE(table->model()->index(0, C::Input).data().toString(), QStringLiteral("1.00M"));
        // Texts: A to Z first.
        click(C::FirstPrompt);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // The session without a prompt sorts before "Fix the parser".
        QCOMPARE(order(), (QStringList{"newer", "older"}));
        click(C::Started);
        QCOMPARE(order(), (QStringList{"newer", "older"}));
        click(C::Started);
        QCOMPARE(order(), (QStringList{"older", "newer"}));

        // A new price table keeps the chosen order.
        click(C::Cost);
        // Before the change Cost puts older first, 4.50 against 1.87. At 100 per million the one
        // million cache reads make newer cost about 100.37, so it must move to the top: the sort
        // column is kept and the rows are sorted again.
        PriceTable table2 = m_store->prices();
        for (PriceRow& r : table2)
            if (r.key == QLatin1String("opus"))
                r.cacheRead = 100;
        m_store->setPrices(table2);
        QCOMPARE(order(), (QStringList{"newer", "older"}));
    }

    // The order chosen in one project's table is the next table's.
    void sortKeptAcrossProjects()
    {
        QVERIFY(reload());
        // Held by pointer so that the first view can be destroyed before the second is built; the
        // order must outlive the view it was chosen in.
        auto view = std::make_unique<SessionsView>(m_store.get(), alpha());
        // Turns ascending is neither the starting order nor the direction a first click on a
        // figure gives, so the second view cannot match it by chance.
        view->table()->horizontalHeader()->setSortIndicator(SessionTableModel::Turns,
                                                            Qt::AscendingOrder);
        view.reset();
        SessionsView other(m_store.get(), Project{QStringLiteral("/w/broken"), {}, false});
        QCOMPARE(other.table()->horizontalHeader()->sortIndicatorSection(),
                 int(SessionTableModel::Turns));
        QCOMPARE(other.table()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    // Rows can be selected and copied as tab-separated lines.
    void selectAndCopy()
    {
        QVERIFY(reload());
        SessionsView view(m_store.get(), alpha());
        view.resize(1000, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableView* table = view.table();
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(table->selectionMode() != QAbstractItemView::NoSelection);
        QVERIFY(table->focusPolicy() != Qt::NoFocus);
        // A click on one cell, in the first prompt column, must select the whole row.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(1, 3)).center());
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        // Cleared first, so that text from an earlier copy cannot pass for the result.
        QApplication::clipboard()->clear();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        // A header row, then raw values: integers, the cost to six decimals,
        // ISO times, seconds, the whole prompt on one line.
        const QString header = QStringLiteral(
            "agent\tsession\tstarted\tduration\tfirstPrompt\tturns\tinput\toutput\tcache\tcost\n");
        // Attaches the local UTC offset, which ISO output leaves out for plain local times. The
        // expected text so follows the time zone the test runs in.
        auto iso = [](const QDateTime& t) {
            return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
        };
        // Raw values where the table shows short ones: 125 for "2m 5s", 1000000 for "1.00M", and
        // the line break of the prompt replaced by a space so that the record stays on one line.
        const QString older =
            QStringLiteral("claude\tolder\t%1\t125\tFix the parser and add tests\t1\t1000000\t"
                           "100000\t0\t4.500000\n")
                .arg(iso(QDateTime(QDate(2026, 3, 5), QTime(14, 7))));
        QCOMPARE(QApplication::clipboard()->text(), header + older);

        table->selectAll();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        // A missing prompt is copied as an empty field, two tabs in a row, and not as the dash the
        // table shows.
        const QString newer =
            QStringLiteral("claude\tnewer\t%1\t0\t\t0\t12345\t0\t1010000\t1.872675\n")
                .arg(iso(QDateTime(QDate(2026, 3, 9), QTime(8, 30))));
        // Rows are copied in the order of the table, newest first.
        QCOMPARE(QApplication::clipboard()->text(), header + newer + older);
        QCOMPARE(view.selectedText(), header + newer + older);
    }

    // The narrow first column shows the agent's icon, named in its tooltip.
    void agentColumn()
    {
        QVERIFY(reload());
        SessionsView view(m_store.get(), alpha());
        view.resize(1000, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableView* table = view.table();
        QVERIFY(table->columnWidth(SessionTableModel::Agent) <= 32);
        const QRect cellRect =
            table->visualRect(table->model()->index(0, SessionTableModel::Agent));
        // A tooltip request sent by hand, with no hovering or delay. It is delivered at once, so
        // the tooltip can be checked on the next line.
        QHelpEvent help(QEvent::ToolTip, cellRect.center(),
                        table->viewport()->mapToGlobal(cellRect.center()));
        QCoreApplication::sendEvent(table->viewport(), &help);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Claude Code"));
        QToolTip::hideText();
        // Something is drawn in the cell beyond its background.
        const QImage image = table->viewport()->grab(cellRect).toImage();
        // The corner pixel stands for the background, so the icon must not reach it. Each pixel
        // that differs adds one to `ink`.
        const QColor background = image.pixelColor(1, 1);
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y) != background;
        QVERIFY(ink > 10);
    }

    // A Codex session in the same table shows its own icon and name.
    void codexSession()
    {
        const QString path = QStringLiteral("/w/codex-only");
        writeRollout(path, 5000, 1000);
        QVERIFY(reload());
        // The reload has already read the rollout, so the files can go. Removing them before the
        // possible skip keeps this session out of later tests in both cases.
        QDir(cobaltrow::test::homeDir() + QStringLiteral("/.codex")).removeRecursively();
        const QList<Session> sessions = m_store->sessionsFor(path);
        if (sessions.isEmpty())
            QSKIP("Codex rollouts are not read by this build");
        // The project has no Claude folder, yet its Codex session is enough to show the table.
        SessionsView view(m_store.get(), Project{path, std::nullopt, false});
        view.resize(1000, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableView* table = view.table();
        QCOMPARE(table->model()->index(0, SessionTableModel::Agent).data().toString(),
                 QStringLiteral("codex"));
        const QRect cellRect =
            table->visualRect(table->model()->index(0, SessionTableModel::Agent));
        QHelpEvent help(QEvent::ToolTip, cellRect.center(),
                        table->viewport()->mapToGlobal(cellRect.center()));
        QCoreApplication::sendEvent(table->viewport(), &help);
        QCOMPARE(QToolTip::text(), QStringLiteral("Codex CLI"));
        QToolTip::hideText();
        // 5,000 is shown in full while 12,345 becomes "12.3k", so shortening starts somewhere
        // between the two.
        QCOMPARE(table->model()->index(0, SessionTableModel::Input).data().toString(),
                 QStringLiteral("5,000"));
    }

    void buttons()
    {
        QVERIFY(reload());
        QWidget window;
        // The window owns the view and deletes it at the end of the test. The buttons are looked
        // up by object name from the window.
        auto* view = new SessionsView(m_store.get(), alpha(), &window);
        window.show();
        auto* reloadButton = window.findChild<QPushButton*>(QStringLiteral("reload"));
        QCOMPARE(reloadButton->text(), QStringLiteral("Reload"));
        QVERIFY(!reloadButton->icon().isNull());
        QSignalSpy loading(m_store.get(), &Store::loadingChanged);
        reloadButton->click();
        // Checked without running the event loop: the click itself must turn loading on. More than
        // one signal is allowed, since a quick reload may also turn it off again. The button stays
        // enabled meanwhile.
        QVERIFY(loading.count() >= 1);
        QVERIFY(reloadButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!m_store->loading(), kWait);

        auto* prices = window.findChild<QPushButton*>(QStringLiteral("priceTable"));
        QCOMPARE(prices->text(), QStringLiteral("Price Table\u2026"));
        prices->click();
        // The click returns while the editor is open, so it blocks only its window and does not
        // run a loop of its own. Closing may need some turns of the event loop, hence the retrying
        // check at the end.
        QVERIFY(view->showPrices());
        PriceEditor* editor = view->priceEditor();
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        editor->cancelButton()->click();
        QTRY_VERIFY(!view->showPrices());
    }
};

// Expands to a main() that sets up the sandbox before QApplication exists. The moc file is
// included because the Q_OBJECT class is defined in this source file.
COBALTROW_WIDGET_TEST_MAIN(SessionsViewTest)
#include "SessionsViewTest.moc"
