// Archived sessions in the Sessions tab, as a user meets them: a transcript
// deleted after the history store kept it, a sub-agent folder whose
// transcript is gone, the mark and its tooltip, the conversation's band,
// Forget, the cleanup note and the setting.

#include "catalogue/HistoryStore.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "sessions/ConversationView.h"
#include "sessions/SessionTableModel.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/HistoryStores.h"
#include "support/TestEnv.h"
#include "widgets/Band.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTextBrowser>

using namespace fixture;

namespace {

// The project path that the fixture transcripts are written under and that the tests look up in
// the store; using one constant keeps the two equal.
const QString kApp = QStringLiteral("/w/app");

// The app's Store: on the history store.
std::unique_ptr<Store> started()
{
    // A call builds a fresh store over the history that earlier stores left, so calling it twice
    // in a test stands for closing and reopening the app.
    return cobaltrow::test::startedOnHistory();
}

Project appProject(const Store& store)
{
    // Looks for the project by path and copies it out. When the store does not list it, a bare
    // project with the same path is returned, so a view can still be built.
    for (const Project& p : store.projects())
        if (p.path == kApp)
            return p;
    return {kApp, std::nullopt, false};
}

// The table row of a session id, or -1.
int rowOf(SessionsView& view, const QString& id)
{
    // Walks the sorted model, so the result is the position as displayed and holds only until the
    // table is sorted again or its rows change. The session pointer is tested before its id is
    // read, so an index without a session is skipped.
    for (int r = 0; r < view.sortedModel()->rowCount(); ++r)
        if (const Session* s = view.sessionAt(view.sortedModel()->index(r, 0)); s && s->id == id)
            return r;
    return -1;
}

QMessageBox* question(const QString& name)
{
    // Only a visible box counts, so one already answered but not yet destroyed is passed over.
    // That matters where the same question is asked twice in one test. The null result while
    // nothing is open lets QTRY_VERIFY poll until the box appears.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->objectName() == name && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// Drives the real table, menu, dialogs and conversation over transcripts on disk. The three tests
// share one pattern: write transcripts, start a store so that history records them, delete some
// files, then start a second store that finds them gone. The order matters, since a transcript
// deleted before the first start would never have been recorded. QtTest runs init() before each
// test, so none depends on what another left on disk.
class ArchivedSessionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QDir(projectsRoot()).removeRecursively();
        // SQLite keeps recent writes in the -wal file and its index in -shm, so both go along with
        // the database itself (the empty suffix); a leftover log must not sit beside a new
        // database.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(HistoryDatabase::defaultPath() + QLatin1String(suffix));
        QFile::remove(PriceStore::dir() + QStringLiteral("/history.json"));
        // footerAndSetting() sets this variable for the whole process, so it is cleared before the
        // next test can see it.
        qunsetenv("CLAUDE_CONFIG_DIR");
    }

    // A deleted transcript's row keeps its figures, with a mark whose
    // tooltip says when it went; a sub-agent folder without its transcript
    // is a row of its own; the conversation says what was kept.
    void markAndBand()
    {
        // The path is kept because this file is deleted below. Its 1000 input tokens are what the
        // archived row must still show, as "1,000".
        const QString gone = writeSession(kApp, QStringLiteral("gone"),
                                          {user(at(11, 2, 9, 0), kApp, QStringLiteral("Fix it")),
                                           assistant(at(11, 2, 9, 1), QStringLiteral("m1"),
                                                     QStringLiteral("claude-sonnet-4"), 1000, 10)});
        writeSession(kApp, QStringLiteral("here"),
                     {user(at(11, 3, 9, 0), kApp, QStringLiteral("Still here")),
                      assistant(at(11, 3, 9, 1), QStringLiteral("m2"),
                                QStringLiteral("claude-sonnet-4"), 2000, 20)});
        {
            // The inner scope destroys this store before the transcript is removed, so the
            // deletion is met only by the store started later.
            auto store = started();
        }
        QFile::remove(gone);
        // Creates the session's folder with a sub-agent transcript inside, but no main transcript
        // for "lost".
        QDir().mkpath(folderOf(kApp) + QStringLiteral("/lost/subagents"));
        QFile sub(folderOf(kApp) + QStringLiteral("/lost/subagents/agent-1.jsonl"));
        QVERIFY(sub.open(QIODevice::WriteOnly));
        sub.write(assistant(at(11, 4, 9, 1), QStringLiteral("m3"), QStringLiteral("claude-haiku-4"),
                            300, 3) +
                  '\n');
        // Closing flushes the buffered line to disk, so the store started next can read it.
        sub.close();

        auto store = started();
        SessionsView view(store.get(), appProject(*store));
        view.resize(1100, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // One row from each source: "gone" from the history, "here" from its transcript, "lost"
        // from its sub-agent folder alone.
        QCOMPARE(view.sortedModel()->rowCount(), 3);
        // "3 sessions" is ten characters long; the rest of the summary is left unchecked.
        QCOMPARE(view.summaryLabel()->text().left(10), QStringLiteral("3 sessions"));

        const int archivedRow = rowOf(view, QStringLiteral("gone"));
        const int liveRow = rowOf(view, QStringLiteral("here"));
        const int lostRow = rowOf(view, QStringLiteral("lost"));
        // rowOf() gives -1 for an absent session, which would make the cell checks below read
        // invalid indexes.
        QVERIFY(archivedRow >= 0 && liveRow >= 0 && lostRow >= 0);
        auto cell = [&](int row, int column) { return view.sortedModel()->index(row, column); };
        QVERIFY(cell(archivedRow, SessionTableModel::Agent)
                    .data(SessionTableModel::ArchivedRole)
                    .isValid());
        QVERIFY(!cell(liveRow, SessionTableModel::Agent)
                     .data(SessionTableModel::ArchivedRole)
                     .isValid());
        // The deletion is first noticed during this run, so the tooltip must carry the current
        // date.
        const QString today =
            QLocale().toString(QDate::currentDate(), QStringLiteral("d MMM yyyy"));
        QCOMPARE(cell(archivedRow, SessionTableModel::Agent).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("The transcript was deleted on %1; Cobaltrow kept its usage.")
                     .arg(today));
        // Its figures stay; the sub-agents' session has no prompt of its own.
        QCOMPARE(cell(archivedRow, SessionTableModel::Input).data().toString(),
                 QStringLiteral("1,000"));
        QCOMPARE(cell(archivedRow, SessionTableModel::FirstPrompt).data().toString(),
                 QStringLiteral("Fix it"));
        QCOMPARE(cell(lostRow, SessionTableModel::FirstPrompt).data().toString(),
                 QStringLiteral("(main transcript missing)"));
        // The mark is drawn: the agent cell differs from a live row's.
        const QRect a = view.table()->visualRect(cell(archivedRow, SessionTableModel::Agent));
        const QRect b = view.table()->visualRect(cell(liveRow, SessionTableModel::Agent));
        // visualRect() is in viewport coordinates, so the viewport is grabbed rather than the
        // whole table with its headers.
        const QImage shot = view.table()->viewport()->grab().toImage();
        // One pixel is trimmed from each side to leave the cell's edges out. The live cell's crop
        // borrows the archived cell's size, because images of different sizes compare unequal
        // whatever they show. Converting both to RGB32 leaves colour alone to compare.
        QVERIFY(shot.copy(a.adjusted(1, 1, -1, -1)).convertToFormat(QImage::Format_RGB32) !=
                shot.copy(QRect(b.topLeft() + QPoint(1, 1), a.adjusted(1, 1, -1, -1).size()))
                    .convertToFormat(QImage::Format_RGB32));

        // Its conversation: a band in place of the transcript.
        view.openConversation(*view.sessionAt(cell(archivedRow, 0)));
        ConversationView* conversation = view.conversation();
        // The spy is attached after the conversation was opened, so this relies on the signal
        // arriving later from the event loop, which wait() runs for up to ten seconds.
        QSignalSpy shown(conversation, &ConversationView::keptShown);
        QVERIFY(shown.wait(10000));
        QVERIFY(conversation->archivedBand()->isVisible());
        QCOMPARE(conversation->archivedText()->text(),
                 QStringLiteral("The transcript was deleted, and its messages were not kept."));
        QVERIFY(!conversation->findChild<QWidget*>(QStringLiteral("exportMarkdown"))->isEnabled());

        // With texts kept (as the search index gives them), they show.
        ConversationView::setKeptMessagesSource([](const QString& project, const Session& s) {
            // The source answers for one session and gives an empty list for any other. The
            // literal "<b>" in the second text shows whether messages are displayed as plain text:
            // read as markup, the tag would vanish from toPlainText().
            QList<KeptMessage> out;
            if (project == kApp && s.id == QStringLiteral("gone"))
                out = {{s.file, 1, QStringLiteral("Fix it")},
                       {s.file, 2, QStringLiteral("Done <b>")}};
            return QtFuture::makeReadyFuture(out);
        });
        conversation->open(*view.sessionAt(cell(archivedRow, 0)));
        // wait() needs a new emission after the reopening; the one counted earlier does not
        // satisfy it.
        QVERIFY(shown.wait(10000));
        QCOMPARE(conversation->archivedText()->text(),
                 QStringLiteral("The transcript was deleted; these are the messages' texts that "
                                "Cobaltrow kept."));
        QVERIFY(conversation->keptMessages()->isVisible());
        QVERIFY(conversation->keptMessages()->toPlainText().contains(QStringLiteral("Done <b>")));
        // A live session opens its transcript as before.
        conversation->open(*view.sessionAt(cell(liveRow, 0)));
        // Checked without waiting, so open() itself has to hide the band and the kept texts left
        // from the archived session.
        QVERIFY(!conversation->archivedBand()->isVisible());
        QVERIFY(!conversation->keptMessages()->isVisible());
        // The source is set on the class, not on this view, so it would otherwise stay in place
        // for later tests.
        ConversationView::setKeptMessagesSource({});
    }

    // The context menu forgets the chosen archived sessions, after asking.
    void forget()
    {
        const QString a = writeSession(kApp, QStringLiteral("a"),
                                       {user(at(11, 2, 9, 0), kApp, QStringLiteral("one")),
                                        assistant(at(11, 2, 9, 1), QStringLiteral("m1"),
                                                  QStringLiteral("claude-sonnet-4"), 1, 1)});
        const QString b = writeSession(kApp, QStringLiteral("b"),
                                       {user(at(11, 3, 9, 0), kApp, QStringLiteral("two")),
                                        assistant(at(11, 3, 9, 1), QStringLiteral("m2"),
                                                  QStringLiteral("claude-sonnet-4"), 1, 1)});
        writeSession(kApp, QStringLiteral("c"), {user(at(11, 4, 9, 0), kApp, QStringLiteral("x"))});
        // The temporary store is destroyed at the end of this statement, before the files are
        // removed.
        started();
        QFile::remove(a);
        QFile::remove(b);
        auto store = started();
        SessionsView view(store.get(), appProject(*store));
        view.resize(1100, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.table()->selectRow(rowOf(view, QStringLiteral("c")));
        // An empty text means there is nothing to forget: the only selected session still has its
        // transcript.
        QVERIFY(view.forgetText().isEmpty());
        view.table()->selectAll();
        // All three rows are selected, yet the live "c" is not counted.
        QCOMPARE(view.forgetText(), QStringLiteral("Forget 2 Archived Sessions"));
        view.table()->clearSelection();
        view.table()->selectRow(rowOf(view, QStringLiteral("a")));
        QCOMPARE(view.forgetText(), QStringLiteral("Forget Archived Session"));

        QMenu* menu =
            view.contextMenu(view.sortedModel()->index(rowOf(view, QStringLiteral("a")), 1));
        QAction* action = menu->findChild<QAction*>(QStringLiteral("forgetArchived"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Forget Archived Session"));
        // The caller owns the menu that contextMenu() returns, so the test deletes it after use.
        delete menu;
        view.table()->clearSelection();
        view.table()->selectRow(rowOf(view, QStringLiteral("c")));
        menu = view.contextMenu(view.sortedModel()->index(rowOf(view, QStringLiteral("c")), 1));
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("forgetArchived")));
        delete menu;
        view.table()->selectAll();
        // Returns while the question is still open, which is why the test can go on to find the
        // box and click it.
        view.forgetSelected();
        QMessageBox* ask = nullptr;
        QTRY_VERIFY((ask = question(QStringLiteral("forgetQuestion"))) != nullptr);
        ask->findChild<QAbstractButton*>(QStringLiteral("forget"))->click();
        // Read straight after the click, so the answer must take effect in the table and the store
        // at once; only the live "c" is left.
        QCOMPARE(view.sortedModel()->rowCount(), 1);
        QCOMPARE(store->archivedCount(), 0);
        // Lets pending history work finish before another store reads the same history; otherwise
        // the forgotten sessions could still be found there.
        store->waitForHistory();
        auto again = started();
        // A fresh store sees only "c", so forgetting reached the disk and not just the open view.
        QCOMPARE(again->sessionsFor(kApp).size(), 1);
    }

    // The footer says what Claude Code's cleanup does and since when the
    // usage is kept; switching the setting off asks, naming how many.
    void footerAndSetting()
    {
        const QString config = cobaltrow::test::tmpDir() + QStringLiteral("/claude-config");
        QDir().mkpath(config);
        QFile settings(config + QStringLiteral("/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // 45 differs from the 30 days expected at the end of this test, so the note can show it
        // only by reading this file. The extra key lets the later comparison prove that the other
        // settings stay untouched too.
        settings.write(R"({"cleanupPeriodDays": 45, "model": "opus"})");
        settings.close();
        // Set before the stores and the view are created, so that they find this folder.
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(config));
        const QString a = writeSession(kApp, QStringLiteral("a"),
                                       {user(at(11, 2, 9, 0), kApp, QStringLiteral("one")),
                                        assistant(at(11, 2, 9, 1), QStringLiteral("m1"),
                                                  QStringLiteral("claude-sonnet-4"), 1, 1)});
        writeSession(kApp, QStringLiteral("b"), {user(at(11, 3, 9, 0), kApp, QStringLiteral("x"))});
        started();
        QFile::remove(a);
        auto store = started();
        SessionsView view(store.get(), appProject(*store));
        view.resize(1100, 600);
        view.show();
        const QString today =
            QLocale().toString(QDate::currentDate(), QStringLiteral("d MMM yyyy"));
        // init() removed the history, so it begins with this test and the "since" date is today.
        QCOMPARE(view.cleanupNote()->text(),
                 QStringLiteral("Claude Code deletes transcripts after 45 days "
                                "(cleanupPeriodDays). Cobaltrow keeps their usage since %1.")
                     .arg(today));
        // The file is only read.
        QFile check(config + QStringLiteral("/settings.json"));
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray(R"({"cleanupPeriodDays": 45, "model": "opus"})"));

        QCheckBox* keep = view.keepDeleted();
        QVERIFY(keep->isVisible() && keep->isChecked());
        // Kept after all: nothing changes.
        keep->click();
        QMessageBox* ask = nullptr;
        QTRY_VERIFY((ask = question(QStringLiteral("keepDeletedQuestion"))) != nullptr);
        QVERIFY(ask->text().contains(QStringLiteral("1 archived session")));
        // Cancelling must tick the box again, since the click had already cleared it, and must
        // leave the archived session in place.
        ask->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(keep->isChecked());
        QCOMPARE(store->archivedCount(), 1);
        // Off: forgotten.
        keep->click();
        // The cancelled box is no longer visible, so question() can only return the newly opened
        // one.
        QTRY_VERIFY((ask = question(QStringLiteral("keepDeletedQuestion"))) != nullptr);
        ask->findChild<QAbstractButton*>(QStringLiteral("forget"))->click();
        QTRY_VERIFY(!keep->isChecked());
        QCOMPARE(store->archivedCount(), 0);
        QVERIFY(!store->keepsDeleted());
        // The whole text is compared, which shows that the sentence about kept usage is gone once
        // the setting is off.
        QCOMPARE(
            view.cleanupNote()->text(),
            QStringLiteral("Claude Code deletes transcripts after 45 days (cleanupPeriodDays)."));

        // A value that is not a whole number counts as the default.
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The 7 is quoted, making it a JSON string and not a number, so the note must fall back to
        // 30 days rather than say 7.
        settings.write(R"({"cleanupPeriodDays": "7"})");
        settings.close();
        // Setting the same project again makes the view read the settings file afresh; the note
        // would otherwise still say 45.
        view.setProject(appProject(*store));
        QVERIFY(view.cleanupNote()->text().startsWith(
            QStringLiteral("Claude Code deletes transcripts after 30 days")));
    }
};

// The test class has Q_OBJECT inside a .cpp file, so its moc output is included below, where the
// class is already fully defined.
COBALTROW_WIDGET_TEST_MAIN(ArchivedSessionsTest)
#include "ArchivedSessionsTest.moc"
