/*
 * Runs LiveView against child processes named like agents and checks what its table, labels and
 * stop dialog show. A test starts its children first, connects a spy to scanFinished, shows the
 * view, which starts the scanning, and waits for one scan. Where rows are then clicked, the model
 * is set inactive so that they stay put while the test works on them. Clicks go through the
 * table's viewport, and their effect is read from the model, the dialog, the child's pending
 * signals or the openSession signal.
 */
#include "live/LiveView.h"
#include "AgentChildren.h"
#include "catalogue/Cost.h"
#include "catalogue/Store.h"
#include "live/LiveModel.h"
#include "live/LiveTableModel.h"
#include "live/StopButtonDelegate.h"
#include "sessions/Format.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"
#include "widgets/EmptyState.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

namespace {

// The system reports a process's working directory with symbolic links resolved. The temporary
// directory is resolved too, so that project paths built from it match even where it is reached
// through a link.
QString base()
{
    return QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
}

// Matches the whole label. Null when no button has it, or when the one that has it is not a
// QPushButton, so a caller that clicks the result depends on the exact text.
QPushButton* buttonLabelled(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

// The caller owns the process and has to keep the pointer for as long as the row is needed.
std::unique_ptr<QProcess> claudeHolding(const QString& file, const QString& folder)
{
    return agentchildren::holding(base() + "/shbin", "claude", file, folder);
}

// Compares the text shown in the PID column, so it works on whatever order the table's model has.
// Returns -1 when the process has no row; callers check that before they build an index from it.
int rowOfPid(const QAbstractItemModel* rows, qint64 pid)
{
    for (int r = 0; r < rows->rowCount(); ++r)
        if (rows->index(r, LiveTableModel::PidColumn).data().toString() == QString::number(pid))
            return r;
    return -1;
}

} // namespace

class LiveViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyStates()
    {
        const QString folder = base() + "/empty project";
        QVERIFY(QDir().mkpath(folder));
        // Before the first scan the view can't know whether agents run, so it has a title of its
        // own for that state.
        LiveView view(Project{folder, std::nullopt, true});
        auto* empty = view.findChild<EmptyState*>();
        QVERIFY(empty);
        QCOMPARE(empty->title(), QStringLiteral("Scanning\u2026"));
        QCOMPARE(empty->iconName(), QStringLiteral("moon.zzz"));
        QCOMPARE(
            empty->message(),
            QStringLiteral(
                "Running claude, codex, gemini and cursor-agent processes will show up here."));
        // Building the view starts no scan; showing it does.
        QVERIFY(!view.model()->isActive());

        // No agent works in this folder, whatever else runs on the machine.
        view.findChild<QCheckBox*>()->setChecked(true);
        // The spy is set up before show(), since a scan that ended before the spy existed would
        // leave the wait to time out.
        QSignalSpy finished(view.model(), &LiveModel::scanFinished);
        view.show();
        QVERIFY(view.model()->isActive());
        QVERIFY(finished.wait(20000));
        // Just the start is compared: what follows the parenthesis depends on what else runs on
        // the machine.
        QVERIFY(empty->title().startsWith(QStringLiteral("No agents running in this project (")));
        QVERIFY(empty->isVisible());
        QCOMPARE(view.findChild<QLabel*>("liveCount")->text(),
                 QStringLiteral("0 running \u00B7 refreshes every 2s"));

        // A hidden view must not go on scanning: neither a running model nor a waiting one may
        // remain.
        view.hide();
        QVERIFY(!view.model()->isActive());
        QVERIFY(!view.model()->isWaiting());
    }

    void rowAndStopFlow()
    {
        const QString folder = base() + "/project with spaces";
        // The child works in a subfolder of the project, so the row also shows that folders below
        // the project count as part of it. The space in the path must survive as well.
        auto child = agentchildren::start(agentchildren::sleeperNamed(base() + "/bin", "claude"),
                                          folder + "/sub", true);
        QVERIFY(child);
        const int pid = static_cast<int>(child->processId());

        LiveView view(Project{folder, std::nullopt, true});
        view.resize(700, 300);
        view.findChild<QCheckBox*>()->setChecked(true);
        QSignalSpy finished(view.model(), &LiveModel::scanFinished);
        view.show();
        QVERIFY(finished.wait(20000));
        // With refreshes going on, a scan after the child is stopped below could remove its row,
        // and the last click would then hit nothing.
        view.model()->setActive(false);

        QTableView* table = view.table();
        QVERIFY(table->isVisible());
        // Exactly one row is expected because the ticked box limits the table to this project;
        // agents elsewhere on the machine don't count.
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(view.findChild<QLabel*>("liveCount")->text(),
                 QStringLiteral("1 running \u00B7 refreshes every 2s"));
        const QAbstractItemModel* rows = table->model();
        QCOMPARE(rows->index(0, LiveTableModel::AgentColumn).data().toString(),
                 QStringLiteral("claude"));
        QCOMPARE(rows->index(0, LiveTableModel::PidColumn).data().toString(), QString::number(pid));
        QCOMPARE(rows->index(0, LiveTableModel::FolderColumn).data(Qt::ToolTipRole).toString(),
                 folder + "/sub");
        QVERIFY(rows->index(0, LiveTableModel::CpuColumn).data().toString().endsWith('%'));
        QCOMPARE(table->columnWidth(LiveTableModel::AgentColumn), 100);
        QCOMPARE(table->columnWidth(LiveTableModel::StopColumn), 60);

        // Works out the cell's place anew on each call and aims at the centre of the button as the
        // delegate lays it out. The position is relative to the viewport, which is where the click
        // is sent.
        auto clickStop = [&] {
            const QRect cell = table->visualRect(rows->index(0, LiveTableModel::StopColumn));
            const QPoint at = StopButtonDelegate::buttonRect(cell).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        };

        // Stop, then cancel: nothing is sent.
        clickStop();
        QMessageBox* box = view.confirmation();
        QVERIFY(box);
        QVERIFY(view.model()->pending());
        QCOMPARE(box->windowTitle(), QStringLiteral("Stop claude?"));
        // The dialog's text has zero-width spaces that let the path wrap. They are taken out here
        // to compare the visible words.
        QCOMPARE(QString(box->informativeText()).remove(QChar(0x200B)),
                 QStringLiteral("claude in %1/sub will be asked to terminate.").arg(folder));
        const QString action = QStringLiteral("Send SIGTERM to PID %1").arg(pid);
        QVERIFY(buttonLabelled(box, action));
        box->reject();
        QVERIFY(!view.model()->pending());
        // Cancelling has to clear the pending stop and leave the child without a SIGTERM.
        QVERIFY(!agentchildren::pendingTerm(pid));

        // Stop, then confirm: the signal reaches the child.
        clickStop();
        box = view.confirmation();
        QVERIFY(box);
        buttonLabelled(box, action)->click();
        QVERIFY(!view.model()->pending());
        QVERIFY(!view.model()->message());
        // The signal is looked for among the child's pending ones, so the child has to be still
        // there at this point; it is ended just below.
        QVERIFY(agentchildren::pendingTerm(pid));
        QVERIFY(!view.findChild<QLabel*>("liveMessage")->isVisible());
        // The row outlives the process because the model no longer scans, which is what makes a
        // stop for an ended process possible here.
        agentchildren::stop(child.get());

        // The process is gone now: a stop says so in red.
        clickStop();
        buttonLabelled(view.confirmation(), action)->click();
        QVERIFY(view.model()->message());
        QLabel* message = view.findChild<QLabel*>("liveMessage");
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("The process has already ended."));
    }

    // Each agent's session, its figures priced by the Store's table, and a
    // double-click or Enter that asks for the session in its project.
    void sessionColumnsAndOpening()
    {
        const QString project = base() + "/priced project";
        const QDateTime t = QDateTime::currentDateTime();
        // The prompt has two lines: the Session cell is to join them with a space, its tooltip to
        // keep the break.
        const QString file = fixture::writeSession(
            project, "s-live",
            {fixture::user(t, project, "fix the login bug\nand more"),
             fixture::assistant(t, "m1", "claude-opus-4-1", 1000, 2000, 30000, 120000)});
        Store store;
        // The view takes its projects and prices from this store, so the project has to be loaded
        // before the view is built.
        QFuture<void> reload = store.reload();
        QTRY_VERIFY_WITH_TIMEOUT(reload.isFinished(), 20000);
        QVERIFY(std::any_of(store.projects().begin(), store.projects().end(),
                            [&](const Project& p) { return p.path == project; }));

        // The writer holds the session file open from a subfolder, while the session belongs to
        // the project above it. Opening it must therefore name the project, not the process's
        // folder.
        auto writer = claudeHolding(file, project + "/sub");
        // An agent without a session, in a folder that is no project of the store, for the cells
        // that have nothing to show.
        auto stranger = agentchildren::start(agentchildren::sleeperNamed(base() + "/bin", "claude"),
                                             base() + "/not a project");
        QVERIFY(writer && stranger);

        LiveView view(&store, Project{project, fixture::folderOf(project), false});
        view.resize(1100, 300);
        // Unticked, the table also takes agents outside this project; the stranger would have no
        // row otherwise.
        view.findChild<QCheckBox*>()->setChecked(false);
        QSignalSpy finished(view.model(), &LiveModel::scanFinished);
        view.show();
        QVERIFY(finished.wait(20000));
        view.model()->setActive(false);

        QTableView* table = view.table();
        const QAbstractItemModel* rows = table->model();
        QStringList headers;
        for (int c = 0; c < rows->columnCount(); ++c)
            headers << rows->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Agent", "PID", "Folder", "CPU", "Uptime", "Session",
                                       "Tokens", "Cost", "Context", ""}));

        // Other agents may be running on the machine, so the two rows are found by pid and not by
        // position.
        const int w = rowOfPid(rows, writer->processId());
        const int s = rowOfPid(rows, stranger->processId());
        QVERIFY(w >= 0 && s >= 0);
        // The expected cost comes from parsing the same file and pricing it with the store's
        // table, so the test holds whatever the prices are.
        const Session parsed = *ClaudeTranscript::parse(file);
        auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
            return rows->index(row, column).data(role);
        };
        QCOMPARE(cell(w, LiveTableModel::SessionColumn).toString(),
                 QStringLiteral("fix the login bug and more"));
        QVERIFY(cell(w, LiveTableModel::SessionColumn, Qt::ToolTipRole)
                    .toString()
                    .contains("fix the login bug\nand more"));
        QVERIFY(cell(w, LiveTableModel::SessionColumn, Qt::ToolTipRole).toString().endsWith(file));
        // The sum of the four counts written above: 1000 + 2000 + 30000 + 120000 = 153000.
        QCOMPARE(cell(w, LiveTableModel::TokensColumn).toString(), fmtTokens(153000));
        QCOMPARE(cell(w, LiveTableModel::CostColumn).toString(),
                 fmtDollars(sessionTotals(parsed, store.prices()).cost));
        // The context leaves out the 2000: 1000 + 30000 + 120000 = 151000, of 200000 that is
        // 0.755, shown as 76%. The role keeps the unrounded share.
        QCOMPARE(cell(w, LiveTableModel::ContextColumn).toString(), QStringLiteral("76%"));
        QCOMPARE(cell(w, LiveTableModel::ContextColumn, LiveTableModel::ContextRole).toDouble(),
                 151000.0 / 200000.0);
        QCOMPARE(cell(s, LiveTableModel::SessionColumn).toString(), QStringLiteral("\u2014"));
        QCOMPARE(cell(s, LiveTableModel::CostColumn).toString(), QStringLiteral("\u2014"));
        // Without a session the role gives an invalid value rather than 0, which keeps "unknown"
        // apart from "empty".
        QVERIFY(!cell(s, LiveTableModel::ContextColumn, LiveTableModel::ContextRole).isValid());
        QVERIFY(cell(s, LiveTableModel::AgentColumn, Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("not in the sidebar")));
        QVERIFY(cell(w, LiveTableModel::AgentColumn, Qt::ToolTipRole).toString().isEmpty());

        // New prices reprice the row at once.
        PriceTable doubled = store.prices();
        for (PriceRow& r : doubled) {
            r.input *= 2;
            r.output *= 2;
            r.cacheWrite *= 2;
            r.cacheRead *= 2;
        }
        // The model is inactive, so no scan can bring the new cost; the change of prices itself
        // has to reach the row.
        store.setPrices(doubled);
        QCOMPARE(cell(w, LiveTableModel::CostColumn).toString(),
                 fmtDollars(sessionTotals(parsed, doubled).cost));

        QSignalSpy open(&view, &LiveView::openSession);
        auto doubleClick = [&](int row) {
            const QRect r = table->visualRect(rows->index(row, LiveTableModel::AgentColumn));
            // A press first, as a real double-click has one.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, r.center());
        };
        doubleClick(w);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0).at(0).toString(), project);
        QCOMPARE(open.at(0).at(1).toString(), file);
        // The stranger has no session to open, so the count stays at 1.
        doubleClick(s);
        QCOMPARE(open.count(), 1);
        table->setFocus();
        // Enter acts on the current row, here from the Folder column, so it doesn't depend on the
        // Agent column that was double-clicked.
        table->setCurrentIndex(rows->index(w, LiveTableModel::FolderColumn));
        QTest::keyClick(table, Qt::Key_Return);
        QCOMPARE(open.count(), 2);
        QCOMPARE(open.at(1).at(1).toString(), file);

        agentchildren::stop(writer.get());
        agentchildren::stop(stranger.get());
    }

    void stopDialogBreaksLongFoldersAtSlashes()
    {
        QString folder = base();
        for (int i = 0; i < 30; ++i)
            folder += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
        const QString text = LiveView::breakablePath(folder);
        // One break mark for each slash, and nothing else changed: with the marks removed the path
        // is the same again.
        QCOMPARE(text.count(QStringLiteral("/\u200B")), folder.count('/'));
        QCOMPARE(QString(text).remove(QChar(0x200B)), folder);

        LiveView view(Project{"/w/app", std::nullopt, true});
        view.show();
        // The request is made up and goes straight to the model, so no process or scan is needed
        // to get the dialog. It is rejected at the end, so nothing is sent to that pid.
        view.model()->requestStop({4242, "claude", folder, 0, "00:01"});
        QMessageBox* box = view.confirmation();
        QVERIFY(box);
        // The whole sentence goes through breakablePath here. Its only slashes are those of the
        // folder, so the marks fall in the same places as in the path alone.
        QCOMPARE(box->informativeText(),
                 LiveView::breakablePath(
                     QStringLiteral("claude in %1 will be asked to terminate.").arg(folder)));
        // The long folder wraps instead of widening the dialog past the screen.
        QVERIFY2(box->sizeHint().width() < 1000,
                 qPrintable(QString::number(box->sizeHint().width())));
        box->reject();
    }
};

COBALTROW_WIDGET_TEST_MAIN(LiveViewTest)
#include "LiveViewTest.moc"
