#include "context/ContextView.h"
#include "context/ContextEditor.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include "widgets/EmptyState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCursor>

using cobaltrow::test::readFile;
using cobaltrow::test::writeFile;

namespace {

void moveToEnd(QPlainTextEdit* edit)
{
    QTextCursor c = edit->textCursor();
    c.movePosition(QTextCursor::End);
    edit->setTextCursor(c);
}

} // namespace

class ContextViewTest : public QObject {
    Q_OBJECT
private:
    QString P;
    int m_count = 0;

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
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
        P = cobaltrow::test::tmpDir() + QStringLiteral("/project-%1").arg(++m_count);
        QDir().mkpath(P);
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
        QVERIFY(!part<QWidget>(view, "editorPage")->isVisibleTo(&view));
        QVERIFY(!part<QPushButton>(view, "saveButton")->isEnabled());
    }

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
        QCOMPARE(part<QLabel>(view, "wordCount")->text(), QStringLiteral("1 words"));

        // An existing file: only unsaved edits can be saved.
        QVERIFY(!save->isEnabled());
        moveToEnd(edit);
        QTest::keyClicks(edit, "!");
        QVERIFY(save->isEnabled());
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!save->isEnabled());

        // A file that does not exist yet can always be saved, even empty.
        ContextEditor* state = view.editor();
        state->select(P + "/CLAUDE.md");
        QCOMPARE(edit->toPlainText(), QString());
        QVERIFY(save->isEnabled());
        QVERIFY(status->isHidden());
        QCOMPARE(part<QShortcut>(view, "saveShortcut")->key(), QKeySequence(QKeySequence::Save));
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QFileInfo(P + "/CLAUDE.md").isFile());
        QCOMPARE(readFile(P + "/CLAUDE.md"), QByteArray());
        QVERIFY(state->current()->exists);
        QVERIFY(!save->isEnabled());
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("Saved"));
    }

    void longFileWarning()
    {
        QString text;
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
        QVERIFY(!part<QPushButton>(view, "saveButton")->isEnabled());
        moveToEnd(edit);
        QTest::keyClicks(edit, "six");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "seven");
        part<QPushButton>(view, "saveButton")->click();
        QCOMPARE(readFile(P + "/CLAUDE.md"), original + "six\nseven");
        QCOMPARE(view.editor()->words(), 7);
    }

    void returningRescans()
    {
        writeFile(P + "/AGENTS.md", "agents");
        QTabWidget tabs;
        auto* view = new ContextView(Project{P, std::nullopt, false});
        tabs.addTab(new QWidget, "Other");
        tabs.addTab(view, "Context");
        tabs.resize(900, 600);
        tabs.show();
        tabs.setCurrentIndex(1);
        auto* edit = part<QPlainTextEdit>(*view, "editor");
        QCOMPARE(edit->toPlainText(), QStringLiteral("agents"));

        // Pick another file and type: leaving and coming back reselects the
        // first existing file and the edits are gone.
        writeFile(P + "/CLAUDE.md", "claude");
        view->editor()->select(P + "/GEMINI.md");
        QTest::keyClicks(edit, "draft");
        QCOMPARE(view->editor()->text(), QStringLiteral("draft"));
        tabs.setCurrentIndex(0);
        tabs.setCurrentIndex(1);
        QCOMPARE(view->editor()->selected(), std::optional<QString>(P + "/CLAUDE.md"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("claude"));
        auto* list = part<QListView>(*view, "fileList");
        QCOMPARE(list->currentIndex().data(Qt::ToolTipRole).toString(), P + "/CLAUDE.md");
        // Row 0 is the "Project" heading; the first file follows it.
        QCOMPARE(list->currentIndex().row(), 1);

        // Choosing a row in the list loads that file.
        list->selectionModel()->setCurrentIndex(list->model()->index(2, 0),
                                                QItemSelectionModel::ClearAndSelect);
        QCOMPARE(view->editor()->selected(), std::optional<QString>(P + "/AGENTS.md"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("agents"));
    }

    void headerKeepsFileName()
    {
        P += QStringLiteral("/a-rather-long-folder-name/that-goes-on/and-on-for-a-while/deeper");
        QDir().mkpath(P);
        writeFile(P + "/CLAUDE.md", "x");
        ContextView view(Project{P, std::nullopt, false});
        view.resize(700, 400);
        view.show();
        auto* label = part<QLabel>(view, "fileLabel");
        QVERIFY(label->text().startsWith(QChar(0x2026)));
        QVERIFY(label->text().endsWith(QStringLiteral("/CLAUDE.md")));
        QCOMPARE(label->toolTip(), P + "/CLAUDE.md");
    }
};

COBALTROW_WIDGET_TEST_MAIN(ContextViewTest)
#include "ContextViewTest.moc"
