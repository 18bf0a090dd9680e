// The conversation page of the Sessions tab, driven as a user would: open a
// session from the table, find a word, copy a message, go back.

#include "sessions/ConversationView.h"
#include "ConversationFixture.h"
#include "catalogue/Store.h"
#include "sessions/ConversationList.h"
#include "sessions/SessionsView.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/OpenCodeDb.h"
#include "widgets/ElidedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <memory>

namespace {

// Milliseconds, and an upper bound rather than a delay: the waits that take it return as soon as
// their condition holds, so the full twenty seconds pass when something has failed.
constexpr int kWait = 20000;
const QString kDemo = QStringLiteral("/w/demo");

// Keeps the event loop running while it polls, so results delivered through the loop can arrive.
// Both conditions must hold at once: the future finished and the store no longer loading. On
// timeout it returns false, which callers turn into a failure with QVERIFY.
bool waitFor(const QFuture<void>& f, Store& store)
{
    return QTest::qWaitFor([&] { return f.isFinished() && !store.loading(); }, kWait);
}

// The demo project of a Store that has read the fixture.
std::optional<Project> demo(const Store& store)
{
    for (const Project& p : store.projects())
        if (p.path == kDemo)
            return p;
    // An empty result lets the caller's QVERIFY(project) end the test before *project is
    // dereferenced.
    return std::nullopt;
}

} // namespace

// Qt Test runs the private slots as separate test functions. The slots share no members: they
// write their own session files first, then construct a Store and reload it, because the catalogue
// shows what was on disk when it was read. The view is declared after the Store whose pointer it
// holds, so it is destroyed first.
class ConversationViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openFindCopyAndGoBack();
    void codexSessionOpensAtALine();
    void exportAsMarkdown();
    void foldsHeadingsAndHeader();
    void openCodeSessionsShareTheirDatabase();
};

void ConversationViewTest::openFindCopyAndGoBack()
{
    // The path is kept because the test later appends a line to this same file, as a running agent
    // would.
    const QString file = conversationFixture::write(fixture::folderOf(kDemo));
    Store store;
    QVERIFY(waitFor(store.reload(), store));
    const std::optional<Project> project = demo(store);
    QVERIFY(project);
    SessionsView view(&store, *project);
    view.resize(900, 700);
    view.show();
    // The geometry and focus checks below need a window that is really on screen, so nothing is
    // clicked before it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Double-click the session's row.
    QTableView* table = view.table();
    QCOMPARE(table->model()->rowCount(), 1);
    // visualRect() answers in viewport coordinates, which is why the clicks go to
    // table->viewport() and not to the table itself.
    const QRect cell = table->visualRect(table->model()->index(0, 2));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ConversationView* conversation = view.conversation();
    QVERIFY(conversation);
    QCOMPARE(view.currentContent(), conversation);
    // The page is current right after the double-click, but the transcript is filled in later.
    // Rows and header text can be read once isOpen() is true.
    QTRY_VERIFY_WITH_TIMEOUT(conversation->model()->isOpen(), kWait);
    QVERIFY(conversation->model()->rowCount() > 10);
    QVERIFY(conversation->header()->text().contains(QStringLiteral("claude-sonnet-4: 1 message")));

    // Ctrl+F, a word, Enter and Shift+Enter.
    ConversationList* list = conversation->list();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(conversation->findBar()->isVisible());
    // Focus may move a turn of the event loop after the bar appears, so this retries instead of
    // checking once.
    QTRY_VERIFY(conversation->findField()->hasFocus());
    // The spy must exist before the typing starts, and wait() counts emissions that come after it
    // is called. The counter label is read after the search has reported.
    QSignalSpy found(conversation, &ConversationView::findFinished);
    QTest::keyClicks(conversation->findField(), QStringLiteral("all"));
    QVERIFY(found.wait(kWait));
    QCOMPARE(conversation->findCount()->text(), QStringLiteral("1 of 6"));
    QTest::keyClick(conversation->findField(), Qt::Key_Return);
    QCOMPARE(conversation->findCount()->text(), QStringLiteral("2 of 6"));
    // Shift+Enter steps backwards and wraps around: from 2 of 6 the first press gives 1, the
    // second gives 6.
    QTest::keyClick(conversation->findField(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(conversation->findField(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(conversation->findCount()->text(), QStringLiteral("6 of 6"));
    // The last match is in the sub-agent's tool call: it was opened to show it.
    const int grep = conversation->model()->rowOf({1, 1});
    QVERIFY(list->isExpanded(grep, 0));
    // rowRect() is valid for a row that is laid out in the viewport, so this shows that the list
    // also scrolled to the match.
    QVERIFY(list->rowRect(grep).isValid());
    // Escape closes the bar first.
    QTest::keyClick(conversation->findField(), Qt::Key_Escape);
    QVERIFY(!conversation->findBar()->isVisible());
    QCOMPARE(view.currentContent(), conversation);

    // Select a prompt's text with the mouse and copy it.
    list->scrollToTop();
    // Lets the scroll and any pending layout take effect before row 0's rectangle is read.
    QApplication::processEvents();
    const QRect first = list->rowRect(0);
    QVERIFY(first.isValid());
    const QFontMetrics fm(list->font());
    // Aims below the heading line, at the first line of text. With a line spacing of 16 this is 3
    // + 16 + 8 + 4 = 31 pixels below the top of the row. A change to the row's margins or heading
    // height has to be followed here, or the drag starts on the wrong line.
    const int textY = first.top() + 3 + fm.lineSpacing() + fm.lineSpacing() / 2 + 4;
    // Press, move and release share one y, so the selection stays on a single line. It runs from
    // near the left edge to past the end of the text and so takes in the whole line.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(20, textY));
    QTest::mouseMove(list->viewport(), QPoint(first.right() - 5, textY));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(first.right() - 5, textY));
    QCOMPARE(list->selectedText(), QStringLiteral("Fix the build"));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Fix the build"));

    // "Copy as Markdown" from the context menu of the tool call.
    const int bash = conversation->model()->rowOf({0, 6});
    // The row must be in view before its rectangle is asked for, since the menu's position is
    // computed from it.
    list->showRow(bash);
    QApplication::processEvents();
    const QRect bashRect = list->rowRect(bash);
    QVERIFY(bashRect.isValid());
    const QPoint at = bashRect.topLeft() + QPoint(40, 8);
    // The event is built by hand and needs the same point twice, in viewport and in global
    // coordinates. sendEvent() is synchronous, so the popup can be looked up on the next line.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &menuEvent);
    {
        // The menu pops up without a loop of its own.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Copy as Markdown"))
                menu->setActiveAction(a);
        // Return triggers whichever action the loop made active.
        QTest::keyClick(menu, Qt::Key_Return);
    }
    // The clipboard held "Fix the build" until now, so a match shows that the menu action wrote
    // it. The title stops at the command's first line and ends in an ellipsis, while the JSON
    // keeps both lines with the break escaped as \n.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("**Bash** make all \u2026\n\n```json\n{\n    \"command\": \"make "
                            "all\\nmake test\",\n    \"description\": \"Build\"\n}\n```"));

    // Lines the agent appends show after the next reload; at the end, the
    // view follows them.
    list->scrollToEnd();
    // Counted before the append, as the base for the rows + 1 check.
    const int rows = conversation->model()->rowCount();
    {
        // The inner scope closes the file, and so flushes the line to disk, before the reload
        // reads it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write(
            R"({"type":"user","timestamp":"2026-03-01T10:02:00Z","message":{"role":"user","content":"one more"}})"
            "\n");
    }
    QVERIFY(waitFor(store.reload(), store));
    // The store finishing its reload does not mean that the open page has caught up, so the row
    // count gets its own wait.
    QTRY_COMPARE_WITH_TIMEOUT(conversation->model()->rowCount(), rows + 1, kWait);
    QTRY_VERIFY(list->atEnd());
    // Two turns is the fixture's count before the append, three includes the new prompt; either is
    // accepted here.
    QVERIFY(conversation->header()->text().contains(QStringLiteral("2 turns")) ||
            conversation->header()->text().contains(QStringLiteral("3 turns")));

    // Escape returns to the table, its current row kept.
    list->setFocus();
    // With the find bar already closed, the same key now leaves the page.
    QTest::keyClick(list, Qt::Key_Escape);
    QCOMPARE(view.currentContent(), table);
    QCOMPARE(table->currentIndex().row(), 0);

    // Enter on the row opens it again.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    // Comparing with the earlier pointer also checks that the view reuses its conversation page
    // instead of building a second one.
    QCOMPARE(view.currentContent(), conversation);
}

void ConversationViewTest::codexSessionOpensAtALine()
{
    namespace codex = cobaltrow::test::codex;
    QList<QByteArray> lines{
        codex::meta("2026-05-01T10:00:00.000Z", "c0dex", "/w/codex", "2026-05-01T10:00:00.000Z"),
        codex::turnContext("2026-05-01T10:00:00.000Z", "gpt-5.2-codex"),
        codex::userMessage("2026-05-01T10:00:01.000Z", "tidy the quokka module"),
    };
    // Enough answers that line 200 is off the first screen.
    for (int i = 0; i < 100; ++i) {
        const QByteArray ts = "2026-05-01T10:01:00.000Z";
        lines << codex::line(ts, "response_item",
                             cobaltrow::test::j("{'type':'message','role':'assistant','content':["
                                                "{'type':'output_text','text':'answer ") +
                                 QByteArray::number(i) + (i == 98 ? " platypus" : "") +
                                 cobaltrow::test::j("'}]}"))
              << codex::tokens(ts, 100 * (i + 1), 0, 10 * (i + 1));
    }
    const QString file =
        cobaltrow::test::homeDir() +
        QStringLiteral("/.codex/sessions/2026/05/01/rollout-2026-05-01T10-00-00-c0dex.jsonl");
    cobaltrow::test::writeFile(file, cobaltrow::test::joinLines(lines));
    Store store;
    QVERIFY(waitFor(store.reload(), store));
    std::optional<Project> project;
    for (const Project& p : store.projects())
        if (p.path == QStringLiteral("/w/codex"))
            project = p;
    QVERIFY(project);
    SessionsView view(&store, *project);
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // value() gives an empty default when the project or the session is missing, so a failed read
    // shows up as a wrong agent name instead of an out-of-range access.
    const Session session = store.sessions().value(project->path).value(0);
    QCOMPARE(session.agent, QStringLiteral("codex"));

    // Opened at the line of answer 98 (line 3 + 2 * 98 + 1), as a search hit opens it.
    view.openConversation(session, 200);
    ConversationView* conversation = view.conversation();
    QTRY_VERIFY_WITH_TIMEOUT(conversation->model()->isOpen(), kWait);
    QVERIFY(conversation->header()->text().contains(QStringLiteral("gpt-5.2-codex: 100 messages")));
    ConversationList* list = conversation->list();
    // Asked for after the model has opened, because the mapping from file line to row needs the
    // rows to be there.
    const int row = conversation->model()->rowOfFileLine(file, 200);
    QTRY_VERIFY(list->rowRect(row).isValid());
    // Row 0 being out of view proves that the page scrolled to the line, and that the window is
    // not just tall enough to show everything.
    QVERIFY(!list->rowRect(0).isValid());
    // The extra word is in answer 98 alone, so this catches a mapping that is off by one answer.
    QVERIFY(conversation->model()->row(row)->messages.front().text.contains("platypus"));
    // The usage comes from the token line that follows the answer in the file.
    QVERIFY(conversation->model()->row(row)->messages.front().hasUsage);
}

// The whole conversation as Markdown: each message as "Copy as Markdown"
// gives it, under a heading where the writer changes, the sub-agents' groups
// after the transcript.
void ConversationViewTest::exportAsMarkdown()
{
    conversationFixture::write(fixture::folderOf(kDemo));
    Store store;
    QVERIFY(waitFor(store.reload(), store));
    const std::optional<Project> project = demo(store);
    QVERIFY(project);
    SessionsView view(&store, *project);
    view.resize(900, 700);
    view.show();
    view.openConversation(store.sessionsFor(kDemo).first());
    ConversationView* conversation = view.conversation();
    // Waits for the rows themselves, because the export and the loop below depend on the
    // transcript being loaded.
    QTRY_VERIFY_WITH_TIMEOUT(conversation->model()->rowCount() > 10, kWait);
    QVERIFY(conversation->findChild<QWidget*>(QStringLiteral("exportMarkdown"))->isVisible());

    const QString path = cobaltrow::test::tmpDir() + QStringLiteral("/s1.md");
    // The signal's first argument tells whether the file was written. The same spy serves both
    // exports, hence first() here and last() after the second.
    QSignalSpy done(conversation, &ConversationView::exported);
    conversation->exportMarkdown(path);
    QVERIFY(done.wait(kWait));
    QCOMPARE(done.first().first().toBool(), true);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The title is the first prompt. Messages in a row by one writer share a heading: the
    // thinking, the prose and the Bash call stand under one "Assistant". Tool results count as the
    // user's. Inside a sub-agent's group the writer headings are one level deeper, ### instead of
    // ##.
    const QString expected = QString::fromUtf8(R"md(# Fix the build

## User

Fix the build

Caveat: the messages below were generated

<command-name>/clear</command-name>

## Assistant

*Thinking:*

Look at the Makefile.

Running **make**:
```
make all
```

**Bash** make all …

```json
{
    "command": "make all\nmake test",
    "description": "Build"
}
```

## User

**Error**

```
make: *** No rule to make target 'all'.
```

## Assistant

**Task** Find the rule

```json
{
    "description": "Find the rule",
    "prompt": "Where is the all rule?"
}
```

## User

```
In build/rules.mk
line 4
```

## Assistant

Done.

## User

Thanks
Bye

## Sub-agent agent-a1b2.jsonl

### User

Where is the all rule?

### Assistant

**Grep** ^all: in build

```json
{
    "path": "build",
    "pattern": "^all:"
}
```

## Sub-agent agent-zz.jsonl

### User

stray
)md");
    QCOMPARE(text, expected);

    // Every message of the transcript is in it as the context menu copies it.
    ConversationList* list = conversation->list();
    // The rows include those of the sub-agents. The newline on both sides makes sure a message is
    // found as whole lines, not as part of a longer one.
    for (int r = 0; r < conversation->model()->rowCount(); ++r) {
        const ConversationRowPtr row = conversation->model()->row(r);
        for (int m = 0; m < int(row->messages.size()); ++m)
            QVERIFY2(text.contains(QLatin1Char('\n') + list->markdownOf(r, m) + QLatin1Char('\n')),
                     qPrintable(list->markdownOf(r, m)));
    }

    // A folder that is not there: the view says so.
    conversation->exportMarkdown(cobaltrow::test::tmpDir() + QStringLiteral("/none/s1.md"));
    QVERIFY(done.wait(kWait));
    QCOMPARE(done.last().first().toBool(), false);
    QVERIFY(conversation->exportStatus()->isVisible());
}

// Folds belong to one session's file; headings say who speaks; the header
// counts in the right plural and marks an unpriced cost.
void ConversationViewTest::foldsHeadingsAndHeader()
{
    const QString first = conversationFixture::write(fixture::folderOf(kDemo));
    // Another session with thinking on the same line, one prompt and a
    // model no price row names.
    const QString otherFolder = fixture::folderOf(QStringLiteral("/w/unpriced"));
    QByteArrayList other{
        R"({"type":"user","cwd":"/w/unpriced","timestamp":"2026-03-01T10:00:00Z","message":{"role":"user","content":"Only this"}})"};
    // One prompt and three meta lines fill positions 0 to 3, which puts the thinking at {0, 4},
    // the same place as in the first session.
    for (int i = 0; i < 3; ++i)
        other
            << R"({"type":"user","isMeta":true,"timestamp":"2026-03-01T10:00:01Z","message":{"role":"user","content":"meta"}})";
    other
        << R"({"type":"assistant","timestamp":"2026-03-02T11:00:03Z","message":{"id":"g1","model":"glm-4.6","content":[{"type":"thinking","thinking":"Hmm."}],"usage":{"input_tokens":1000000,"output_tokens":10}}})";
    cobaltrow::test::writeFile(otherFolder + QStringLiteral("/u1.jsonl"),
                               conversationFixture::joined(other));
    Store store;
    QVERIFY(waitFor(store.reload(), store));
    // Searches the sessions of all projects by file path. An unknown path gives a default Session
    // with an empty file, which the two checks below would catch.
    auto sessionOf = [&](const QString& file) {
        for (const QList<Session>& list : store.sessions())
            for (const Session& s : list)
                if (s.file == file)
                    return s;
        return Session{};
    };
    const Session a = sessionOf(first);
    const Session b = sessionOf(otherFolder + QStringLiteral("/u1.jsonl"));
    QCOMPARE(a.file, first);
    QVERIFY(!b.file.isEmpty());

    // A ConversationView on its own, without the SessionsView around it, so that both sessions are
    // opened one after the other in the same object.
    ConversationView view(&store);
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.open(a);
    QTRY_VERIFY_WITH_TIMEOUT(view.model()->isOpen(), kWait);
    ConversationList* list = view.list();
    const int thinking = view.model()->rowOf({0, 4});
    QVERIFY(!list->isExpanded(thinking, 0));
    // Unfolded in the first session; the later checks look for this state after each switch.
    list->setExpanded(thinking, 0, true);
    // Who speaks: the user, the agent (above its first piece and above prose
    // after a folded one), a tool's result, a sub-agent.
    QCOMPARE(list->headingOf(0, 0), QStringLiteral("You"));
    QCOMPARE(list->headingOf(thinking, 0), QStringLiteral("Claude Code"));
    QCOMPARE(list->headingOf(view.model()->rowOf({0, 5}), 0), QStringLiteral("Claude Code"));
    // The Bash call directly follows prose by the same speaker, so no heading is repeated.
    QCOMPARE(list->headingOf(view.model()->rowOf({0, 6}), 0), QString());
    QCOMPARE(list->headingOf(view.model()->rowOf({0, 7}), 0), QStringLiteral("Tool result"));
    QCOMPARE(list->headingOf(view.model()->rowOf({1, 0}), 0),
             QStringLiteral("Sub-agent: Find the rule"));
    QCOMPARE(list->headingOf(view.model()->rowOf({1, 1}), 0),
             QStringLiteral("Sub-agent: Find the rule"));
    QVERIFY(view.header()->text().contains(QStringLiteral("2 turns")));
    // The approximation sign is the mark of an estimated cost and must be absent where the model
    // has a price.
    QVERIFY(!view.header()->text().contains(QStringLiteral("\u2248")));

    view.open(b);
    QTRY_VERIFY_WITH_TIMEOUT(view.model()->isOpen(), kWait);
    // The same row number in both sessions is the point of the fixture: folds remembered by row
    // alone would show this one open.
    QCOMPARE(view.model()->rowOf({0, 4}), thinking);
    QVERIFY(!list->isExpanded(thinking, 0));
    // The separators on both sides rule out "1 turns". The three meta lines have the user type too
    // but are not counted as turns.
    QVERIFY(view.header()->text().contains(QStringLiteral(" \u00b7 1 turn \u00b7 ")));
    // One million input tokens come to $3.00, so the estimate uses $3 per million; the ten output
    // tokens are too few to show in cents.
    QVERIFY(view.header()->text().contains(QStringLiteral("\u00b7 \u2248 $3.00 estimated")));
    QVERIFY(view.header()->text().contains(QStringLiteral("glm-4.6: 1 message \u00b7")));
    QVERIFY(view.header()->toolTip().contains(QStringLiteral("unpriced")));

    // Back to the first: its own folds are still its own.
    view.open(a);
    QTRY_VERIFY_WITH_TIMEOUT(view.model()->isOpen(), kWait);
    QVERIFY(list->isExpanded(thinking, 0));

    // A long title gives way at its end, whole in the tooltip.
    view.resize(300, 700);
    // Either outcome passes, since it depends on the font whether the title fits in the narrow
    // window.
    QTRY_VERIFY(view.title()->text().endsWith(QChar(0x2026)) ||
                view.title()->text() == view.title()->fullText());
    QVERIFY(view.title()->toolTip().startsWith(view.title()->fullText()));

    // A search hit's words show until the next key.
    view.openAt(a, 12, {}, {QStringLiteral("rules")});
    QTRY_VERIFY_WITH_TIMEOUT(view.model()->isOpen(), kWait);
    // The words are waited for separately, as they may be set after the model reports that it is
    // open.
    QTRY_COMPARE(list->hitWords(), QStringList{QStringLiteral("rules")});
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(list->hitWords().isEmpty());

    // N and E jump to the next prompt and error; the find bar closes on Back.
    view.resize(900, 260);
    list->scrollToTop();
    list->setFocus();
    QSignalSpy jumped(&view, &ConversationView::jumped);
    const int error = view.model()->rowOf({0, 7});
    const int lastPrompt = view.model()->rowOf({0, 13});
    // The low window keeps the last prompt off screen. Otherwise its rectangle would be valid
    // before any jump and the N check would prove nothing.
    QTRY_VERIFY(!list->rowRect(lastPrompt).isValid());
    QTest::keyClick(list, Qt::Key_E);
    QVERIFY(jumped.wait(kWait));
    // The signal's argument is true when there was a target to jump to.
    QVERIFY(jumped.last().first().toBool());
    QVERIFY(list->topRow() > 0);
    QVERIFY(list->rowRect(error).isValid());
    // Continues from where E landed: after the error at {0, 7} the next prompt is the one at {0,
    // 13}.
    QTest::keyClick(list, Qt::Key_N);
    QVERIFY(list->rowRect(lastPrompt).isValid());
    QTest::keyClick(list, Qt::Key_N);
    // No prompt follows the last one, so the jump is reported as failed.
    QVERIFY(!jumped.last().first().toBool());
    QTest::keyClick(list, Qt::Key_P);
    QTest::keyClick(list, Qt::Key_P);
    // Going backwards ends at the first prompt, which is row 0.
    QCOMPARE(list->topRow(), 0);
    view.showFind();
    view.findField()->setText(QStringLiteral("make"));
    // Created after setText(), which works because the search reports later through the event loop
    // and not from inside setText().
    QSignalSpy found(&view, &ConversationView::findFinished);
    QVERIFY(found.wait(kWait));
    // Emitting the signal stands in for pressing Back. With no SessionsView connected, it is the
    // view itself that closes the bar and drops its matches.
    Q_EMIT view.backRequested();
    QVERIFY(view.findBar()->isHidden());
    QCOMPARE(view.matchCount(), 0);
}

void ConversationViewTest::openCodeSessionsShareTheirDatabase()
{
    using namespace cobaltrow::test::opencode;
    // Both sessions go into one database file, so the file path alone cannot tell them apart; the
    // session id has to.
    cobaltrow::test::OpenCodeDb db(cobaltrow::test::dataDir() +
                                   QStringLiteral("/opencode/opencode.db"));
    // The times decide the order: ses_b is the later one and is listed first, which leaves ses_a
    // at index 1. Messages are tied to a session by its id, and parts to a message by the
    // message's id.
    db.session("ses_a", {}, 1000, 2000);
    db.message("msg_a1", "ses_a", 1000, userMessage(1000));
    db.part("prt_a1", "msg_a1", text("First session"));
    db.session("ses_b", {}, 5000, 6000);
    db.message("msg_b1", "ses_b", 5000, userMessage(5000));
    db.part("prt_b1", "msg_b1", text("Second session"));
    Store store;
    QVERIFY(waitFor(store.reload(), store));
    std::optional<Project> project;
    for (const Project& p : store.projects())
        if (p.path == QStringLiteral("/w/oc"))
            project = p;
    QVERIFY(project);
    SessionsView view(&store, *project);
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The older one (listed second).
    const Session older = store.sessions().value(project->path).value(1);
    QCOMPARE(older.id, QStringLiteral("ses_a"));
    view.openConversation(older, 0);
    ConversationView* conversation = view.conversation();
    QTRY_VERIFY_WITH_TIMEOUT(conversation->model()->isOpen(), kWait);
    // Opening by file alone could just as well have shown "Second session".
    QCOMPARE(conversation->model()->row(0)->messages.front().text, QStringLiteral("First session"));

    // Another reload of the catalogue keeps it on its own session, not on
    // the first one of the same database.
    db.message("msg_a2", "ses_a", 1500, assistant(1500, tok(10, 2, 0, 0, 0, 12)));
    QVERIFY(waitFor(store.reload(), store));
    // The prompt and the reply just added make two rows.
    QTRY_COMPARE_WITH_TIMEOUT(conversation->model()->rowCount(), 2, kWait);
    QCOMPARE(conversation->session().id, QStringLiteral("ses_a"));
    // Two messages but one record, so the page holds the refreshed session and not the copy it was
    // opened with.
    QCOMPARE(conversation->session().records.size(), 1);
    QCOMPARE(conversation->model()->row(0)->messages.front().text, QStringLiteral("First session"));
}

// The moc output is included after this because the class with Q_OBJECT is defined in a .cpp file.
COBALTROW_WIDGET_TEST_MAIN(ConversationViewTest)
#include "ConversationViewTest.moc"
