/*
 * Drives the Context tab through its widgets with simulated keys and clicks, then checks what the
 * widgets show and what the editor state reports against the bytes on disk. init() gives each test
 * its own project folder and an emptied home folder; the test writes its files, builds a
 * ContextView on them and looks up the widgets by object name through part(). Questions to the
 * user open without a nested event loop, so a test triggers one, finds the box by name, clicks an
 * answer and lets the event loop run until the box is gone. Unsaved edits sit in the shared
 * ContextDrafts, outside any single view, so a test can destroy a view and expect its edits in the
 * next one.
 */
#include "context/ContextView.h"
#include "context/ContextCompare.h"
#include "context/ContextDrafts.h"
#include "context/ContextEditor.h"
#include "context/ContextFileList.h"
#include "review/DiffView.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include "widgets/EmptyState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCursor>

using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

// textCursor() returns a copy, so moving it does nothing on screen until setTextCursor() hands it
// back. Typed keys go in at the cursor, which is why tests that append to loaded text call this
// first.
void moveToEnd(QPlainTextEdit* edit)
{
    QTextCursor c = edit->textCursor();
    c.movePosition(QTextCursor::End);
    edit->setTextCursor(c);
}

} // namespace

// Qt Test runs the private slots as tests, except init(), cleanup() and the slots ending in _data.
// A _data slot fills a table for the test of the same name, which then runs once per row, with
// init() and cleanup() around each row.
class ContextViewTest : public QObject {
    Q_OBJECT
private:
    // Project folder of the running test. init() assigns it anew each time, so a test may change
    // it, as headerKeepsFileName() does.
    QString P;
    // Raised before each test and each data row and never reset, so no two runs share a folder.
    // linkInHeaderAndOutsideTargetAsks() also uses it to keep its file outside the project unique.
    int m_count = 0;

    // Searches the whole widget tree below the view, hidden widgets included. A missing name ends
    // the run through qFatal, so callers use the result without a null check; QVERIFY would not
    // compile here, as it returns without a value. For boxes that may rightly be absent, the tests
    // call findChild() themselves.
    template <typename T> static T* part(QWidget& view, const char* name)
    {
        T* w = view.findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no %s", name);
        return w;
    }

private Q_SLOTS:
    void init()
    {
        // Deletes whatever QDir::homePath() names, so the process must run with a throwaway home
        // folder. Without this, the files some tests put under .gemini and .cursor would be there
        // for the tests that follow.
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
        P = cobaltrow::test::tmpDir() + QStringLiteral("/project-%1").arg(++m_count);
        QDir().mkpath(P);
        // Drafts outlive the view that made them. Edits left by one test would still count as
        // unsaved in the next, and closingAsks() checks whether the shared store is empty.
        delete ContextDrafts::shared();
    }

    void cleanup()
    {
        // A failed check returns from the test at once and can leave a box open. Boxes owned by a
        // test's local window are already destroyed with it by now; this removes the ones that
        // still exist. topLevelWidgets() returns a list of its own, so deleting a box does not
        // disturb the loop.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w))
                delete w;
        }
    }

    void emptyUntilShown()
    {
        ContextView view(Project{P, std::nullopt, false});
        auto* empty = part<EmptyState>(view, "EmptyState");
        QCOMPARE(empty->iconName(), QStringLiteral("doc.text"));
        QCOMPARE(empty->title(), QStringLiteral("No file selected"));
        QCOMPARE(empty->message(),
                 QStringLiteral(
                     "Choose a CLAUDE.md, AGENTS.md, GEMINI.md or Cursor rules file to edit."));
        // isVisible() is false for every child of a view that was never shown, so it would prove
        // nothing here. isVisibleTo() asks whether the page would appear if the view did.
        QVERIFY(!part<QWidget>(view, "editorPage")->isVisibleTo(&view));
        QVERIFY(!part<QPushButton>(view, "saveButton")->isEnabled());
    }

    // Save is enabled when the text differs from the file, or when the file does not exist yet.
    // Both halves are checked, and then that saving a new file moves it from the second case to
    // the first.
    void saveButtonRule()
    {
        writeFile(P + "/AGENTS.md", "hello");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(900, 600);
        view.show();
        auto* edit = part<QPlainTextEdit>(view, "editor");
        auto* save = part<QPushButton>(view, "saveButton");
        auto* status = part<QLabel>(view, "saveStatus");
        QCOMPARE(edit->toPlainText(), QStringLiteral("hello"));
        QCOMPARE(part<QLabel>(view, "wordCount")->text(), QStringLiteral("1 word"));

        // An existing file: only unsaved edits can be saved.
        QVERIFY(!save->isEnabled());
        moveToEnd(edit);
        QTest::keyClicks(edit, "!");
        QVERIFY(save->isEnabled());
        // Back from "hello!" to "hello": Save goes off again, so it must depend on comparing the
        // text, not on whether a key was ever pressed.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!save->isEnabled());

        // A file that does not exist yet can always be saved, even empty.
        ContextEditor* state = view.editor();
        state->select(P + "/CLAUDE.md");
        QCOMPARE(edit->toPlainText(), QString());
        QVERIFY(save->isEnabled());
        QVERIFY(status->isHidden());
        QCOMPARE(part<QShortcut>(view, "saveShortcut")->key(), QKeySequence(QKeySequence::Save));
        // Shortcuts fire only in the active window, so the key press below would be lost if the
        // test did not wait for activation.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QFileInfo(P + "/CLAUDE.md").isFile());
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray());
        // The state has to learn that the file now exists. Otherwise Save would stay enabled,
        // since a missing file can be saved even without edits.
        QVERIFY(state->current()->exists);
        QVERIFY(!save->isEnabled());
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Saved"));
    }

    void longFileWarning()
    {
        QString text;
        // Each pass adds one word and a space, so the file holds exactly 2000 words, the highest
        // count without a warning. The trailing space matters: the "x" typed later starts word
        // 2001 instead of lengthening the last one.
        for (int i = 0; i < 2000; ++i)
            text += QStringLiteral("w ");
        writeFile(P + "/CLAUDE.md", text.toUtf8());
        ContextView view(Project{P, std::nullopt, false});
        view.resize(900, 600);
        view.show();
        auto* edit = part<QPlainTextEdit>(view, "editor");
        auto* count = part<QLabel>(view, "wordCount");
        auto* band = part<QWidget>(view, "longWarning");
        QCOMPARE(count->text(), QStringLiteral("2000 words"));
        QVERIFY(band->isHidden());
        // Taken before the warning colours the label, to check at the end that the same colour
        // comes back.
        const QColor normal = count->palette().color(QPalette::WindowText);

        moveToEnd(edit);
        QTest::keyClicks(edit, "x");
        QCOMPARE(count->text(), QStringLiteral("2001 words"));
        QVERIFY(!band->isHidden());
        QCOMPARE(count->palette().color(QPalette::WindowText), QColor(255, 149, 0));
        QCOMPARE(part<QLabel>(view, "longWarningText")->text(),
                 QStringLiteral("Over 2,000 words — long context files use up tokens in every "
                                "session. Consider trimming."));

        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(band->isHidden());
        QCOMPARE(count->palette().color(QPalette::WindowText), normal);
    }

    // QPlainTextEdit::toPlainText() turns a no-break space into a plain space and a line separator
    // into a line feed, so saving its result would alter parts of the file the user never touched.
    // Hence the comparison is on bytes. The literal is split because a hex escape takes in every
    // hex digit that follows: "\xA0" directly before "four" would swallow the "f".
    void editsKeepLineBreaksAndSpaces()
    {
        // CR LF endings, a lone CR, a no-break space and a line separator all
        // survive an edit; a new line typed by the user ends in LF.
        const QByteArray original("one\r\ntwo\rthree\xC2\xA0"
                                  "four\xE2\x80\xA8"
                                  "five\r\n");
        writeFile(P + "/CLAUDE.md", original);
        ContextView view(Project{P, std::nullopt, false});
        view.show();
        auto* edit = part<QPlainTextEdit>(view, "editor");
        // Loading alone must not count as an edit, even though the text widget keeps line breaks
        // in its own form.
        QVERIFY(!part<QPushButton>(view, "saveButton")->isEnabled());
        moveToEnd(edit);
        QTest::keyClicks(edit, "six");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "seven");
        part<QPushButton>(view, "saveButton")->click();
        // The original ends in CR LF, so the cursor stood on an empty last line and "six" begins
        // there. Return adds a bare LF, and nothing is added after "seven".
        QCOMPARE(readFile(P + "/CLAUDE.md"), original + "six\nseven");
        // One to seven: the lone CR, the no-break space and the line separator each part two
        // words.
        QCOMPARE(view.editor()->words(), 7);
    }

    void returningRescans()
    {
        writeFile(P + "/AGENTS.md", "agents");
        QTabWidget tabs;
        // Created with new and no parent because addTab() makes the tab widget its owner.
        auto* view = new ContextView(Project{P, std::nullopt, false});
        tabs.addTab(new QWidget, "Other");
        tabs.addTab(view, "Context");
        tabs.resize(900, 600);
        tabs.show();
        tabs.setCurrentIndex(1);
        auto* edit = part<QPlainTextEdit>(*view, "editor");
        auto* status = part<QLabel>(*view, "saveStatus");
        auto* list = part<QListView>(*view, "fileList");
        QCOMPARE(edit->toPlainText(), QStringLiteral("agents"));

        // Another file without edits: coming back reselects the first
        // existing file, read again from disk.
        writeFile(P + "/CLAUDE.md", "claude");
        // GEMINI.md does not exist and gets no edits, so nothing ties the tab to it. On return the
        // scan finds CLAUDE.md, written in the meantime, ahead of AGENTS.md.
        view->editor()->select(P + "/GEMINI.md");
        tabs.setCurrentIndex(0);
        tabs.setCurrentIndex(1);
        QCOMPARE(view->editor()->selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("claude"));
        QCOMPARE(list->currentIndex().data(Qt::ToolTipRole).toString(), P + "/CLAUDE.md");
        // Row 0 is the "Project" heading; the first file follows it.
        QCOMPARE(list->currentIndex().row(), 1);
        QVERIFY(status->isHidden());

        // With edits, leaving and coming back keeps the file and the edits,
        // and the header and the row say so.
        list->selectionModel()->setCurrentIndex(list->model()->index(3, 0),
                                                QItemSelectionModel::ClearAndSelect);
        // Row 3 is GEMINI.md: the heading is row 0, then come CLAUDE.md, AGENTS.md and GEMINI.md.
        // Files that do not exist have rows too, so these positions hold whatever is on disk.
        QCOMPARE(view->editor()->selected(), std::optional<QString>(P + "/GEMINI.md"));
        QTest::keyClicks(edit, "draft");
        QCOMPARE(status->text(), QStringLiteral("Unsaved changes"));
        QVERIFY(!status->isHidden());
        tabs.setCurrentIndex(0);
        tabs.setCurrentIndex(1);
        QCOMPARE(view->editor()->selected(), std::optional<QString>(P + "/GEMINI.md"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("draft"));
        QCOMPARE(status->text(), QStringLiteral("Unsaved changes"));
        QVERIFY(list->currentIndex().data(ContextFileList::UnsavedRole).toBool());
        // The mark belongs to the edited file alone; row 1, CLAUDE.md, stays without it.
        QVERIFY(!list->model()->index(1, 0).data(ContextFileList::UnsavedRole).toBool());

        // Choosing a row in the list loads that file; choosing the edited one
        // again brings the edits back.
        list->selectionModel()->setCurrentIndex(list->model()->index(2, 0),
                                                QItemSelectionModel::ClearAndSelect);
        QCOMPARE(edit->toPlainText(), QStringLiteral("agents"));
        QVERIFY(status->isHidden());
        list->selectionModel()->setCurrentIndex(list->model()->index(3, 0),
                                                QItemSelectionModel::ClearAndSelect);
        // GEMINI.md is still not on disk at this point, so "draft" can only come from the kept
        // edits.
        QCOMPARE(edit->toPlainText(), QStringLiteral("draft"));

        // Saved, then the first keystroke replaces "Saved".
        part<QPushButton>(*view, "saveButton")->click();
        QCOMPARE(status->text(), QStringLiteral("Saved"));
        QVERIFY(!list->currentIndex().data(ContextFileList::UnsavedRole).toBool());
        moveToEnd(edit);
        QTest::keyClicks(edit, "!");
        QCOMPARE(status->text(), QStringLiteral("Unsaved changes"));
    }

    // Each view sits in its own scope so that it is destroyed before the next is built. The text
    // can then reach the last view only through the shared drafts.
    void projectChangeKeepsEdits()
    {
        // The tab is rebuilt for another project and again for this one: the
        // edits come back with the file they belong to.
        writeFile(P + "/CLAUDE.md", "claude");
        writeFile(P + "/AGENTS.md", "agents");
        {
            ContextView view(Project{P, std::nullopt, false});
            view.show();
            view.editor()->select(P + "/AGENTS.md");
            auto* edit = part<QPlainTextEdit>(view, "editor");
            moveToEnd(edit);
            QTest::keyClicks(edit, " and more");
        }
        {
            // This folder is never created; the view only has to stand for a different project
            // between the two views of P.
            ContextView other(Project{P + "-elsewhere", std::nullopt, false});
            other.show();
        }
        ContextView view(Project{P, std::nullopt, false});
        view.show();
        // Without edits the first existing file, CLAUDE.md, would be selected. A file with unsaved
        // edits takes precedence.
        QCOMPARE(view.editor()->selected(), std::optional<QString>(P + "/AGENTS.md"));
        QCOMPARE(part<QPlainTextEdit>(view, "editor")->toPlainText(),
                 QStringLiteral("agents and more"));
        QCOMPARE(part<QLabel>(view, "saveStatus")->text(), QStringLiteral("Unsaved changes"));
        // Edits survive in the drafts only; neither closing the view nor opening another writes
        // them to the file.
        QCOMPARE(readFile(P + "/AGENTS.md"), QByteArray("agents"));
    }

    // atSave says when the other version is noticed: on clicking Save, or on coming back to the
    // tab. answer is the object name of the button to click, shown the editor text afterwards.
    // Only "save, keep" puts "mine" on disk, because keeping the edits there lets the interrupted
    // save go on; on return, keeping them just leaves them unsaved.
    void changedOnDiskAsks_data()
    {
        QTest::addColumn<bool>("atSave");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("return, keep") << false << "keepEdits"
                                      << "mine" << QByteArray("theirs");
        QTest::newRow("return, reload") << false << "reloadFromDisk"
                                        << "theirs" << QByteArray("theirs");
        QTest::newRow("save, keep") << true << "keepEdits"
                                    << "mine" << QByteArray("mine");
        QTest::newRow("save, reload") << true << "reloadFromDisk"
                                      << "theirs" << QByteArray("theirs");
    }
    void changedOnDiskAsks()
    {
        QFETCH(bool, atSave);
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QFETCH(QByteArray, onDisk);
        writeFile(P + "/CLAUDE.md", "base");
        QTabWidget tabs;
        auto* view = new ContextView(Project{P, std::nullopt, false});
        tabs.addTab(new QWidget, "Other");
        tabs.addTab(view, "Context");
        tabs.show();
        tabs.setCurrentIndex(1);
        auto* edit = part<QPlainTextEdit>(*view, "editor");
        auto* save = part<QPushButton>(*view, "saveButton");
        // With everything selected, the first key replaces "base", so the editor holds "mine"
        // alone.
        edit->selectAll();
        QTest::keyClicks(edit, "mine");
        if (atSave) {
            writeFile(P + "/CLAUDE.md", "theirs");
            save->click();
        } else {
            // The order matters: the file changes while the tab is hidden, so that the scan on
            // return is what finds it.
            tabs.setCurrentIndex(0);
            writeFile(P + "/CLAUDE.md", "theirs");
            tabs.setCurrentIndex(1);
        }

        // A window-modal question, opened without a nested event loop.
        auto* box = tabs.findChild<QMessageBox*>("conflictBox");
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(box->text().contains("CLAUDE.md"));
        // While the question is open neither side has been touched: the edits are still shown and
        // the other version is still on disk.
        QCOMPARE(edit->toPlainText(), QStringLiteral("mine"));
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("theirs"));
        box->findChild<QPushButton*>(answer)->click();
        // The box need not be gone as soon as click() returns, so this runs the event loop until
        // it is.
        QTRY_VERIFY(!tabs.findChild<QMessageBox*>("conflictBox"));
        QCOMPARE(edit->toPlainText(), shown);
        QCOMPARE(view->editor()->conflict(), std::nullopt);
        QCOMPARE(readFile(P + "/CLAUDE.md"), onDisk);
        // Only "return, keep" leaves something to save. After a reload the text equals the file,
        // and after "save, keep" it has just been written.
        QCOMPARE(save->isEnabled(), !atSave && answer == "keepEdits");
    }

    // A file shown read-only has its band, an editor that takes no typing and
    // no Save; the next file that can be edited has neither band nor lock.
    void readOnlyBand()
    {
        // Byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the space
        // after it cannot continue one. The text therefore shows the replacement character U+FFFD.
        writeFile(P + "/CLAUDE.md", "caf\xE9 in Latin-1\n");
        writeFile(P + "/AGENTS.md", "plain\n");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(1000, 600);
        view.show();
        auto* band = part<QWidget>(view, "readOnlyBand");
        auto* edit = part<QPlainTextEdit>(view, "editor");
        auto* save = part<QPushButton>(view, "saveButton");
        QVERIFY(band->isVisible());
        QCOMPARE(part<QLabel>(view, "readOnlyNote")->text(),
                 QStringLiteral("Not UTF-8 text: shown read-only"));
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->toPlainText(), QStringLiteral("caf\uFFFD in Latin-1\n"));
        moveToEnd(edit);
        QTest::keyClicks(edit, "typed");
        QCOMPARE(edit->toPlainText(), QStringLiteral("caf\uFFFD in Latin-1\n"));
        QVERIFY(!save->isEnabled());
        // The shortcut must not get round the disabled button. Writing the shown text back would
        // put the three bytes of U+FFFD in place of E9 and lose the original character.
        QTest::keyClick(&view, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("caf\xE9 in Latin-1\n"));

        view.editor()->select(P + "/AGENTS.md");
        QVERIFY(!band->isVisible());
        QVERIFY(!edit->isReadOnly());
    }

    // "Compare…" shows the version on disk beside the edits, as a diff, and
    // answers the question from there.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("onDisk");
        // The question came from Save, so keeping the edits completes that save. The other two
        // rows leave the version on disk as it is.
        QTest::newRow("keep") << "compareKeepEdits" << QByteArray("base\nmine\n");
        QTest::newRow("reload") << "compareReload" << QByteArray("base\ntheirs\n");
        QTest::newRow("close, then asked again") << "compareClose" << QByteArray("base\ntheirs\n");
    }
    void compareVersions()
    {
        QFETCH(QString, answer);
        QFETCH(QByteArray, onDisk);
        writeFile(P + "/CLAUDE.md", "base\n");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(1000, 600);
        view.show();
        auto* edit = part<QPlainTextEdit>(view, "editor");
        moveToEnd(edit);
        QTest::keyClicks(edit, "mine");
        QTest::keyClick(edit, Qt::Key_Return);
        // Both versions now start from "base" and differ in the second line, "theirs" on disk and
        // "mine" in the editor.
        writeFile(P + "/CLAUDE.md", "base\ntheirs\n");
        part<QPushButton>(view, "saveButton")->click();
        auto* box = view.findChild<QMessageBox*>("conflictBox");
        QVERIFY(box);
        box->findChild<QPushButton*>("compareVersions")->click();
        QPointer<ContextCompare> compare;
        // The lookup is repeated on each try until the dialog exists; the inner parentheses mark
        // the assignment as intended. The QPointer turns null when the dialog is deleted, which is
        // what the wait after the answer relies on.
        QTRY_VERIFY((compare = view.findChild<ContextCompare*>("compareDialog")));
        QCOMPARE(compare->windowModality(), Qt::WindowModal);
        // Rows may only be read once the comparison is ready, which need not be so when the dialog
        // first appears.
        QTRY_VERIFY(compare->isReady());
        // Disk on the left, the edits on the right, in the review's rows.
        const QList<DiffRow> rows = compare->diffView()->rowModel()->rows();
        // One row for the hunk heading, one for the common line "base", and one that pairs the
        // removed "theirs" with the added "mine".
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows.at(0).isHunk());
        QCOMPARE(rows.at(1).left.text, QStringLiteral("base"));
        QCOMPARE(rows.at(2).left.text, QStringLiteral("theirs"));
        QCOMPARE(rows.at(2).left.kind, DiffKind::Removed);
        QCOMPARE(rows.at(2).right.text, QStringLiteral("mine"));
        QCOMPARE(rows.at(2).right.kind, DiffKind::Added);
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray("base\ntheirs\n"));

        compare->findChild<QPushButton*>(answer)->click();
        QTRY_VERIFY(!compare);
        if (answer == "compareClose") {
            // Closing the comparison decides nothing, so the conflict stays set and the first
            // question comes back.
            QTRY_VERIFY(view.findChild<QMessageBox*>("conflictBox"));
            QCOMPARE(view.editor()->conflict(), std::optional<QString>(P + "/CLAUDE.md"));
        } else {
            QCOMPARE(view.editor()->conflict(), std::nullopt);
            QVERIFY(!view.findChild<QMessageBox*>("conflictBox"));
        }
        QCOMPARE(readFile(P + "/CLAUDE.md"), onDisk);
    }

    void linkInHeaderAndOutsideTargetAsks()
    {
        // Lies beside the project folder, not in it, so saving through the link would change a
        // file outside the project.
        const QString outside = QFileInfo(P).path() + "/secrets-" + QString::number(m_count);
        writeFile(outside, "old");
        QVERIFY(QFile::link(outside, P + "/CLAUDE.md"));
        writeFile(P + "/real.md", "real");
        QVERIFY(QFile::link("real.md", P + "/AGENTS.md"));
        ContextView view(Project{P, std::nullopt, false});
        view.resize(1200, 600);
        view.show();
        auto* label = part<QLabel>(view, "fileLabel");
        QCOMPARE(label->text(), P + "/CLAUDE.md \u2192 " + outside);

        view.editor()->select(P + "/AGENTS.md");
        // The label shows the link's target as the link stores it, here relative, while the
        // tooltip gives the full path.
        QCOMPARE(label->text(), P + "/AGENTS.md \u2192 real.md");
        QCOMPARE(label->toolTip(), P + "/AGENTS.md \u2192 " + P + "/real.md");

        view.editor()->select(P + "/CLAUDE.md");
        auto* edit = part<QPlainTextEdit>(view, "editor");
        moveToEnd(edit);
        QTest::keyClicks(edit, " edited");
        auto* save = part<QPushButton>(view, "saveButton");
        // Cancel writes nothing; Save writes through the link.
        save->click();
        // The link's target is outside the project, so this first save stops at a question before
        // any byte is written.
        auto* box = view.findChild<QMessageBox*>("linkBox");
        QVERIFY(box);
        QVERIFY(box->informativeText().contains(outside));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        box->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!view.findChild<QMessageBox*>("linkBox"));
        QCOMPARE(readFile(outside), QByteArray("old"));
        QCOMPARE(part<QLabel>(view, "saveStatus")->text(), QStringLiteral("Unsaved changes"));
        save->click();
        box = view.findChild<QMessageBox*>("linkBox");
        QVERIFY(box);
        box->findChild<QPushButton*>("saveThroughLink")->click();
        QTRY_VERIFY(!view.findChild<QMessageBox*>("linkBox"));
        QCOMPARE(readFile(outside), QByteArray("old edited"));
        QCOMPARE(part<QLabel>(view, "saveStatus")->text(), QStringLiteral("Saved"));
        // The link must still be a link. A save that put a new file in its place would leave the
        // outside file at "old".
        QVERIFY(QFileInfo(P + "/CLAUDE.md").isSymLink());
        // Asked once.
        QTest::keyClicks(edit, "!");
        save->click();
        QVERIFY(!view.findChild<QMessageBox*>("linkBox"));
        QCOMPARE(readFile(outside), QByteArray("old edited!"));
    }

    void clearedSelectionShowsNoFile()
    {
        writeFile(P + "/CLAUDE.md", "claude");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(900, 600);
        view.show();
        auto* list = part<QListView>(view, "fileList");
        QVERIFY(part<QWidget>(view, "editorPage")->isVisible());
        // Taken while the selected file is still the current row; the Ctrl+click further down
        // needs its position.
        const QRect row = list->visualRect(list->currentIndex());
        // A click on a section heading changes nothing.
        const QRect header = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, header.center());
        QCOMPARE(view.editor()->selected(), std::optional<QString>(P + "/CLAUDE.md"));
        // Ctrl+click on the selected row clears the selection.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
        QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
        QCOMPARE(view.editor()->selected(), std::nullopt);
        QVERIFY(part<EmptyState>(view, "EmptyState")->isVisible());
        QVERIFY(!part<QWidget>(view, "editorPage")->isVisible());

        // So does a click beside the rows.
        view.editor()->select(P + "/CLAUDE.md");
        QVERIFY(part<QWidget>(view, "editorPage")->isVisible());
        // Five pixels above the lower edge of the list. The window has to be tall enough for this
        // point to lie below the last row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(20, list->viewport()->height() - 5));
        QCOMPARE(view.editor()->selected(), std::nullopt);
        QVERIFY(part<EmptyState>(view, "EmptyState")->isVisible());
    }

    void lookOfBandAndSections()
    {
        // The warning band's icon is orange like its text; the "Home"
        // section has its own picture, not the generic file icon.
        QString text;
        // 2001 words, one over the limit, so the warning band is already up when the view opens.
        for (int i = 0; i < 2001; ++i)
            text += QStringLiteral("w ");
        writeFile(P + "/CLAUDE.md", text.toUtf8());
        ContextView view(Project{P, std::nullopt, false});
        view.resize(900, 600);
        view.show();
        const QImage icon = part<QLabel>(view, "longWarningIcon")->pixmap().toImage();
        int orange = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Accepts nearly opaque pixels close to the text's orange (255, 149, 0): red from
                // 236, green from 120 to 178, blue below 40. The margins allow for smoothed edges.
                if (c.alpha() > 200 && qAbs(c.red() - 255) < 20 && qAbs(c.green() - 149) < 30 &&
                    c.blue() < 40)
                    ++orange;
            }
        // Asks for more than 20 such pixels so that a few stray ones cannot pass, and prints the
        // number found on failure.
        QVERIFY2(orange > 20, qPrintable(QString::number(orange)));

        auto* files = part<QListView>(view, "fileList")->model();
        QStringList sections;
        for (int row = 0; row < files->rowCount(); ++row) {
            const QModelIndex index = files->index(row, 0);
            if (index.data(ContextFileList::IsHeaderRole).toBool())
                sections << index.data().toString() + ":" +
                                index.data(Qt::DecorationRole).value<QIcon>().name();
        }
        // Each entry is the heading's text and its icon name. The exact comparison also fixes the
        // order and rules out further sections.
        QCOMPARE(sections, QStringList({"Project:folder", "Home:house"}));
    }

    void missingFolderOffersNothingInIt()
    {
        // Never created, unlike P itself. This is also the only test that passes true as the third
        // field of Project.
        const QString gone = P + "/gone";
        ContextView view(Project{gone, std::nullopt, true});
        view.show();
        auto* files = part<QListView>(view, "fileList")->model();
        QStringList rows;
        for (int row = 0; row < files->rowCount(); ++row) {
            const QModelIndex index = files->index(row, 0);
            // " (-)" marks rows that cannot be selected, so one list checks both the texts and
            // which rows are on offer.
            rows << index.data().toString() +
                        (index.flags() & Qt::ItemIsSelectable ? QString() : QStringLiteral(" (-)"));
        }
        QCOMPARE(rows, QStringList({"Project (-)", "Folder not found (-)", "Home (-)", "CLAUDE.md",
                                    "AGENTS.md", "GEMINI.md"}));
        QCOMPARE(files->index(1, 0).data(ContextFileList::LabelRole).toString(), gone);
        // init() emptied the home folder, so no listed file exists. The choice then falls on the
        // first row that can be selected, the Home section's CLAUDE.md.
        QCOMPARE(view.editor()->selected(),
                 std::optional<QString>(QDir::homePath() + "/.claude/CLAUDE.md"));
        // Neither listing nor selecting files may create the missing folder.
        QVERIFY(!QFileInfo::exists(gone));
    }

    // closes says whether the callback runs. Save and Discard both let the window close, but only
    // Save changes the file.
    void closingAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("save") << int(QMessageBox::Save) << true << QByteArray("claude edited");
        QTest::newRow("discard") << int(QMessageBox::Discard) << true << QByteArray("claude");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << QByteArray("claude");
    }
    void closingAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QByteArray, onDisk);
        writeFile(P + "/CLAUDE.md", "claude");
        QWidget window;
        auto* view = new ContextView(Project{P, std::nullopt, false}, &window);
        window.show();
        int closed = 0;
        auto close = [&closed] { ++closed; };
        // With no unsaved edits the answer is true: the caller may close at once, and the callback
        // is not called.
        QVERIFY(ContextView::askBeforeClosing(&window, close));
        QCOMPARE(closed, 0);

        auto* edit = part<QPlainTextEdit>(*view, "editor");
        moveToEnd(edit);
        QTest::keyClicks(edit, " edited");
        // False means that closing has to wait for the answer. The callback then runs once after
        // Save or Discard, and not at all after Cancel.
        QVERIFY(!ContextView::askBeforeClosing(&window, close));
        auto* box = window.findChild<QMessageBox*>("closeBox");
        QVERIFY(box);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(box->text().contains("CLAUDE.md"));
        QVERIFY(box->informativeText().contains(P + "/CLAUDE.md\n"));
        box->button(QMessageBox::StandardButton(answer))->click();
        QTRY_VERIFY(!window.findChild<QMessageBox*>("closeBox"));
        QCOMPARE(closed, closes ? 1 : 0);
        QCOMPARE(readFile(P + "/CLAUDE.md"), onDisk);
        // Discard must empty the drafts as well, or the dropped edits would come back in the next
        // view of this project.
        QCOMPARE(ContextDrafts::shared()->isEmpty(), closes);
        if (answer == QMessageBox::Save)
            QCOMPARE(part<QLabel>(*view, "saveStatus")->text(), QStringLiteral("Saved"));
    }

    void closingStaysOpenWhenSaveFails()
    {
        // A plain file takes the name of the folder that GEMINI.md needs, so the folder cannot be
        // made and the save must fail. Unlike denied permissions, this also works when the tests
        // run as root.
        writeFile(QDir::homePath() + "/.gemini", "a file where the folder should be");
        QWidget window;
        auto* view = new ContextView(Project{P, std::nullopt, false}, &window);
        window.show();
        view->editor()->select(QDir::homePath() + "/.gemini/GEMINI.md");
        QTest::keyClicks(part<QPlainTextEdit>(*view, "editor"), "kept");
        int closed = 0;
        QVERIFY(!ContextView::askBeforeClosing(&window, [&closed] { ++closed; }));
        window.findChild<QMessageBox*>("closeBox")->button(QMessageBox::Save)->click();
        // The failure is reported in a second box with its own name, which may appear only after
        // the first is answered.
        QTRY_VERIFY(window.findChild<QMessageBox*>("closeSaveFailed"));
        auto* error = window.findChild<QMessageBox*>("closeSaveFailed");
        QVERIFY(error->informativeText().contains("~/.gemini/GEMINI.md"));
        QCOMPARE(closed, 0);
        // A failed save must keep the edits in the drafts as well as in the editor, and the
        // callback must not have run.
        QVERIFY(ContextDrafts::shared()->contains(QDir::homePath() + "/.gemini/GEMINI.md"));
        QCOMPARE(view->editor()->text(), QStringLiteral("kept"));
    }

    void rowsShowUnderscores()
    {
        // Two rules files whose names differ only in a trailing underscore:
        // their rows must differ on screen in two bands of scan lines, the
        // underscore of the name and that of the path below it, so neither
        // line clips the glyphs' descent.
        const QString rules = QDir::homePath() + "/.cursor/rules/";
        writeFile(rules + "notes", "x");
        writeFile(rules + "notes_", "x");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(900, 600);
        view.show();
        auto* list = part<QListView>(view, "fileList");
        auto* files = list->model();
        QModelIndex plain, underscored;
        for (int row = 0; row < files->rowCount(); ++row) {
            const QModelIndex index = files->index(row, 0);
            if (index.data().toString() == "notes")
                plain = index;
            if (index.data().toString() == "notes_")
                underscored = index;
        }
        QVERIFY(plain.isValid() && underscored.isValid());
        // The highlight of a selected or current row would make nearly every scan line differ and
        // join the two bands into one run.
        list->clearSelection();
        list->setCurrentIndex(QModelIndex());
        const QImage shot = list->viewport()->grab().toImage();
        const QRect a = list->visualRect(plain);
        const QRect b = list->visualRect(underscored);
        // The pixel comparison below uses the same offsets in both rows, which works only if they
        // are equally large.
        QCOMPARE(a.size(), b.size());
        // The scan lines where the two rows differ, grouped into runs.
        QList<int> lines;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (shot.pixel(a.x() + x, a.y() + y) != shot.pixel(b.x() + x, b.y() + y)) {
                    lines << y;
                    // One differing pixel is enough to list a scan line, and each line must be
                    // listed only once for the run count below.
                    break;
                }
            }
        }
        int runs = 0;
        for (int i = 0; i < lines.size(); ++i)
            runs += (i == 0 || lines[i] != lines[i - 1] + 1) ? 1 : 0;
        QVERIFY2(runs == 2, qPrintable(QStringLiteral("underscores drawn: %1").arg(runs)));
    }

    void headerKeepsFileName()
    {
        P += QStringLiteral("/a-rather-long-folder-name/that-goes-on/and-on-for-a-while/deeper");
        // init() made only the short folder, so the deeper ones have to be created before a file
        // can be written there.
        QDir().mkpath(P);
        writeFile(P + "/CLAUDE.md", "x");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(700, 400);
        view.show();
        auto* label = part<QLabel>(view, "fileLabel");
        // U+2026 is the ellipsis. The path is cut at its start because the file name at its end
        // must stay readable; the tooltip still has all of it. The 700-pixel window is what makes
        // the path too long to fit.
        QVERIFY(label->text().startsWith(QChar(0x2026)));
        QVERIFY(label->text().endsWith(QStringLiteral("/CLAUDE.md")));
        QCOMPARE(label->toolTip(), P + "/CLAUDE.md");
    }
};

// The class is defined in a .cpp file, so the moc output for its Q_OBJECT is included below, where
// the full class is known.
COBALTROW_WIDGET_TEST_MAIN(ContextViewTest)
#include "ContextViewTest.moc"
