// The window over a history whose transcript the agent deleted: the row
// stays with its mark, search still finds it, and its conversation shows the
// texts the search index kept, under its band.

#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/ProjectDetail.h"
#include "app/ProjectListModel.h"
#include "catalogue/Store.h"
#include "search/SearchModel.h"
#include "sessions/ConversationView.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "widgets/Band.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTextBrowser>

using namespace fixture;

class ArchivedHistoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs in two stages: the transcript is indexed while it exists, then deleted and the store
    // reloaded. What search, the session table, the sidebar and the conversation show afterwards
    // must come from what was kept.
    void deletedTranscript()
    {
        const QString app = QStringLiteral("/w/app");
        const QString file =
            writeSession(app, QStringLiteral("s1"),
                         {user(at(11, 2, 9, 0), app, QStringLiteral("keep the lighthouse burning")),
                          assistant(at(11, 2, 9, 1), QStringLiteral("m1"),
                                    QStringLiteral("claude-sonnet-4"), 1000, 10)});
        Store store;
        store.useHistory();
        MainWindow window(&store);
        // Created before the event loop runs, so the first index update is counted.
        QSignalSpy indexed(window.searchModel(), &SearchModel::updated);
        window.show();
        // The file may be deleted only after this wait: its text has to be in the index first, or
        // there would be nothing to keep.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return store.historyState() == Store::HistoryState::Ready && !store.loading() &&
                       indexed.count() > 0;
            },
            60000));
        // The agent's cleanup: the transcript goes, and with it its folder.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir(folderOf(app)).removeRecursively());
        const QFuture<void> done = store.reload();
        // The reload's future and the index update are separate events, so both are awaited. The
        // count must pass 1 because the first update belongs to the earlier wait.
        QVERIFY(QTest::qWaitFor([&] { return done.isFinished() && indexed.count() > 1; }, 60000));
        QCOMPARE(store.archivedCount(), 1);

        // Still found by search.
        const QFuture<SearchModel::Answer> answer =
            window.searchModel()->search(QStringLiteral("lighthouse"));
        // Waiting with a limit keeps events running and makes a missing answer fail the test,
        // where result() alone would block.
        QVERIFY(QTest::qWaitFor([&] { return answer.isFinished(); }, 10000));
        QCOMPARE(answer.result().hits.size(), 1);
        QCOMPARE(answer.result().hits.first().session, QStringLiteral("s1"));

        store.setSelection(app);
        ProjectDetail* detail = window.findChild<ContentView*>()->detail();
        QVERIFY(detail);
        SessionsView* sessions = detail->sessionsView();
        QCOMPARE(sessions->sortedModel()->rowCount(), 1);
        // The role's mere validity is the archived mark; its value is not compared.
        QVERIFY(sessions->sortedModel()
                    ->index(0, SessionTableModel::Agent)
                    .data(SessionTableModel::ArchivedRole)
                    .isValid());
        // The project keeps its place in the sidebar, dimmed, its folder gone.
        auto* projects = window.findChild<ProjectListModel*>();
        QVERIFY(
            projects->data(projects->indexOf(app), ProjectListModel::ArchivedOnlyRole).toBool());
        QCOMPARE(projects->data(projects->indexOf(app), Qt::ToolTipRole).toString(),
                 QStringLiteral("Only archived sessions"));

        // QCOMPARE leaves the test on a mismatch, so the row count checked above ensures that row
        // 0 exists here.
        sessions->openConversation(*sessions->sessionAt(sessions->sortedModel()->index(0, 0)));
        ConversationView* conversation = sessions->conversation();
        QSignalSpy shown(conversation, &ConversationView::keptShown);
        // The wait needs a signal that arrives from the event loop after the conversation was
        // opened; the kept texts are checked only then.
        QVERIFY(shown.wait(10000));
        // isVisible() also needs the parents to be shown, hence the window.show() at the start.
        QVERIFY(conversation->archivedBand()->isVisible());
        QCOMPARE(conversation->archivedText()->text(),
                 QStringLiteral("The transcript was deleted; these are the messages' texts that "
                                "Cobaltrow kept."));
        // The file is gone by now, so finding the sentence proves that the text was read from the
        // kept copy.
        QVERIFY(conversation->keptMessages()->toPlainText().contains(
            QStringLiteral("keep the lighthouse burning")));
    }
};

COBALTROW_WIDGET_TEST_MAIN(ArchivedHistoryTest)
#include "ArchivedHistoryTest.moc"
