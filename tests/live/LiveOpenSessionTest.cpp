/*
 * Checks that a Live row's request for a session carries through the whole window. Transcripts for
 * two projects are written before the Store exists, the first reload picks them up, one project is
 * selected, and openSession is then emitted by hand for a session of the other. The checks follow
 * the result from the Store's selection to the detail page, its tab and its table row.
 */
#include "app/ContentView.h"
#include "app/ProjectDetail.h"
#include "catalogue/Store.h"
#include "live/LiveView.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"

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
        // An hour back, b2 is the oldest of three sessions in b, so landing on the newest one
        // would fail the last check.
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
        view.detail()->setCurrentWidget(view.detail()->liveView());

        Q_EMIT view.detail()->liveView()->openSession(b, wanted);
        QCOMPARE(store.selection(), std::optional<QString>(b));
        // Fetched again, as a change of project may put another page in place of the first.
        ProjectDetail* detail = view.detail();
        QVERIFY(detail);
        QCOMPARE(detail->project().path, b);
        QCOMPARE(detail->currentWidget(), detail->sessionsView());
        QTableView* table = detail->sessionsView()->table();
        QModelIndex current = table->currentIndex();
        QVERIFY(current.isValid());
        // A proxy may sort the rows, so the row is mapped back before it indexes the model's own
        // list.
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(table->model()))
            current = proxy->mapToSource(current);
        QCOMPARE(detail->sessionsView()->model()->sessions().at(current.row()).file, wanted);
    }
};

COBALTROW_WIDGET_TEST_MAIN(LiveOpenSessionTest)
#include "LiveOpenSessionTest.moc"
