// The toolbar's search: Ctrl+K, a word, the results with their progress, and
// a result opening its session's conversation at the hit.

#include "search/SearchField.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/ProjectDetail.h"
#include "catalogue/Store.h"
#include "search/SearchModel.h"
#include "sessions/ConversationFixture.h"
#include "sessions/ConversationList.h"
#include "sessions/ConversationView.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>

namespace {
// In milliseconds. It is an upper bound and not a pause: the waits return as soon as their signal
// or condition arrives.
constexpr int kWait = 30000;
}

class SearchFieldTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findAndOpen();
};

void SearchFieldTest::findAndOpen()
{
    // Set before the store and the window exist, so that the index is written under the test's own
    // directory and not in the user's cache. The check for search.sqlite below relies on this
    // path.
    qputenv("XDG_CACHE_HOME", (cobaltrow::test::baseDir() + QStringLiteral("/cache")).toUtf8());
    conversationFixture::write(fixture::folderOf(QStringLiteral("/w/demo")));
    // A second project with the word "rules", so that the unfiltered search gives two rows and the
    // project filter has one to take away.
    fixture::writeSession(QStringLiteral("/w/other"), "o1",
                          {fixture::user(fixture::at(3, 2, 9, 0), QStringLiteral("/w/other"),
                                         QStringLiteral("the rules of the other project"))});
    Store store;
    MainWindow window(&store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The spy has to exist before the reload, or an early signal would be missed and the wait
    // would time out.
    QSignalSpy updated(window.searchModel(), &SearchModel::updated);
    store.reload();
    QVERIFY(updated.wait(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(!store.loading() && !window.searchModel()->indexing(), kWait);
    QVERIFY(QFile::exists(cobaltrow::test::baseDir() +
                          QStringLiteral("/cache/Cobaltrow/search.sqlite")));

    // Indexing has finished by now, so the row counts below do not depend on timing.
    SearchField* search = window.searchField();
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(search->field()->hasFocus());
    QSignalSpy shown(search, &SearchField::resultsShown);
    QTest::keyClicks(search->field(), QStringLiteral("rules"));
    QVERIFY(shown.wait(kWait));
    QVERIFY(search->popup()->isVisible());
    QCOMPARE(search->resultsModel()->rowCount(), 2);

    // Only the selected project's sessions.
    store.setSelection(QStringLiteral("/w/demo"));
    search->onlyProject()->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(search->resultsModel()->rowCount(), 1, kWait);
    QCOMPARE(search->resultsModel()->hits().first().line, 12);

    // Enter opens the conversation at the hit.
    search->field()->setFocus();
    QTest::keyClick(search->field(), Qt::Key_Return);
    QVERIFY(!search->popup()->isVisible());
    ProjectDetail* detail = window.content()->detail();
    QVERIFY(detail);
    ConversationView* conversation = detail->sessionsView()->conversation();
    QVERIFY(conversation);
    QCOMPARE(detail->sessionsView()->currentContent(), conversation);
    QTRY_VERIFY_WITH_TIMEOUT(conversation->model()->isOpen(), kWait);
    // The hit's row is on screen.
    QTRY_VERIFY(conversation->list()->rowRect(conversation->model()->rowOf({0, 11})).isValid());
    // The list may start above the hit but not below it.
    QVERIFY(conversation->list()->topRow() <= conversation->model()->rowOf({0, 11}));
}

COBALTROW_WIDGET_TEST_MAIN(SearchFieldTest)
#include "SearchFieldTest.moc"
