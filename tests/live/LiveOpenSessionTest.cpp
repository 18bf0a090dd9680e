/*
 * Writes session files and a database to disk, has a ContentView load them through its Store, then
 * emits openSession from the current Live view as a row would. The outcome is read at the far end:
 * the store's selection, the detail shown for it and the current row of the Sessions table. Data
 * must be on disk before the load that is to find it, and that load must finish before a project
 * is selected. The checks follow the signal without waiting, so the row has to be selected within
 * the emit.
 */
#include "app/ContentView.h"
#include "app/ProjectDetail.h"
#include "catalogue/Store.h"
#include "live/LiveView.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/OpenCodeDb.h"

#include <QAbstractProxyModel>
#include <QTableView>

// A Live row that asks for its session selects the project in the sidebar
// and the session in that project's Sessions tab.
class LiveOpenSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensTheSessionInItsProject()
    {
        const QDateTime t = QDateTime::currentDateTime();
        const QString a = "/w/first", b = "/w/second";
        fixture::writeSession(a, "a1", {fixture::user(t, a, "in a")});
        fixture::writeSession(b, "b1", {fixture::user(t.addSecs(-60), b, "older in b")});
        // The wanted session is an hour old, behind b3 (now) and b1 (a minute ago), so a view that
        // just selects the newest session of the project would fail the check.
        const QString wanted =
            fixture::writeSession(b, "b2", {fixture::user(t.addSecs(-3600), b, "oldest in b")});
        fixture::writeSession(b, "b3", {fixture::user(t, b, "newest in b")});

        Store store;
        ContentView view(&store);
        view.resize(1000, 600);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.firstReload().isFinished(), 20000);
        store.setSelection(a);
        QVERIFY(view.detail());
        QCOMPARE(view.detail()->project().path, a);
        // Start on the Live tab, so that ending on the Sessions tab shows that the signal switched
        // it.
        view.detail()->setCurrentWidget(view.detail()->liveView());

        Q_EMIT view.detail()->liveView()->openSession(b, wanted);
        QCOMPARE(store.selection(), std::optional<QString>(b));
        // Ask for the detail again: the one fetched above was for the first project and may not
        // outlive the change of selection.
        ProjectDetail* detail = view.detail();
        QVERIFY(detail);
        QCOMPARE(detail->project().path, b);
        QCOMPARE(detail->currentWidget(), detail->sessionsView());
        QTableView* table = detail->sessionsView()->table();
        QModelIndex current = table->currentIndex();
        QVERIFY(current.isValid());
        // The table's row numbers are those of a proxy when it has one, while sessions() is
        // indexed by source row. Without the mapping a sorted table would give the wrong session.
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(table->model()))
            current = proxy->mapToSource(current);
        QCOMPARE(detail->sessionsView()->model()->sessions().at(current.row()).file, wanted);

        // A session of several files is found by any of them (a Codex
        // sub-agent's rollout).
        using namespace cobaltrow::test;
        const QString day = homeDir() + "/.codex/sessions/2026/12/18/";
        const QString root = day + "rollout-2026-12-18T10-00-00-r1.jsonl";
        const QString sub = day + "rollout-2026-12-18T10-00-01-s1.jsonl";
        const QByteArray ts = "2026-12-18T10:00:00Z";
        writeFile(root, joinLines({codex::meta(ts, "r1", b.toUtf8(), ts),
                                   codex::userMessage(ts, "codex in b")}));
        // The sub-agent's meta names r1 as its parent, so asking for this file must select the
        // session whose main file is the root rollout.
        writeFile(sub, joinLines({codex::meta(ts, "s1", b.toUtf8(), ts,
                                              j("'source':{'subagent':{'thread_spawn':{"
                                                "'parent_thread_id':'r1','depth':1}}}"))}));
        // These files were written after the first load, so the store has to read the disk again.
        QFuture<void> reload = store.reload();
        QTRY_VERIFY_WITH_TIMEOUT(reload.isFinished(), 20000);
        detail = view.detail();
        QVERIFY(detail);
        Q_EMIT detail->liveView()->openSession(b, sub);
        table = detail->sessionsView()->table();
        current = table->currentIndex();
        QVERIFY(current.isValid());
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(table->model()))
            current = proxy->mapToSource(current);
        QCOMPARE(detail->sessionsView()->model()->sessions().at(current.row()).file, root);
    }

    // OpenCode's sessions share their database: the row's session is found
    // by its id.
    void opensAnOpenCodeSessionByItsId()
    {
        using namespace cobaltrow::test::opencode;
        const QString path = cobaltrow::test::dataDir() + "/opencode/opencode.db";
        cobaltrow::test::OpenCodeDb db(path);
        db.session("ses_x", {}, 1000, 2000, "/w/third/");
        db.message("msg_x", "ses_x", 1000, userMessage(1000));
        // ses_y is the later one (5000 to 6000 against 1000 to 2000) and has the same file path,
        // so just the id passed with the signal can lead to ses_x.
        db.session("ses_y", {}, 5000, 6000, "/w/third/");
        db.message("msg_y", "ses_y", 5000, userMessage(5000));
        Store store;
        ContentView view(&store);
        view.resize(1000, 600);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.firstReload().isFinished(), 20000);
        // The database has the folder with a trailing slash, the project is selected without it.
        store.setSelection("/w/third");
        QVERIFY(view.detail());
        Q_EMIT view.detail()->liveView()->openSession("/w/third", path, "ses_x");
        ProjectDetail* detail = view.detail();
        QTableView* table = detail->sessionsView()->table();
        QModelIndex current = table->currentIndex();
        QVERIFY(current.isValid());
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(table->model()))
            current = proxy->mapToSource(current);
        QCOMPARE(detail->sessionsView()->model()->sessions().at(current.row()).id, "ses_x");
    }
};

COBALTROW_WIDGET_TEST_MAIN(LiveOpenSessionTest)
#include "LiveOpenSessionTest.moc"
