#include "review/ReviewView.h"
#include "review/CommitSheet.h"
#include "review/DiffParser.h"
#include "review/DiffView.h"
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "widgets/EmptyState.h"
#include "support/TestEnv.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace {

bool settle(ReviewModel* m)
{
    if (!m->busy())
        return true;
    QSignalSpy spy(m, &ReviewModel::settled);
    return spy.wait(60000);
}

// Shows a view of `path` and waits for its first refresh.
std::unique_ptr<ReviewView> shownView(const QString& path)
{
    auto v = std::make_unique<ReviewView>(Project{path, std::nullopt, true});
    v->resize(1200, 700);
    v->show();
    if (!settle(v->model()))
        return nullptr;
    return v;
}

QString buttons(const ReviewView& v)
{
    return QStringLiteral("%1%2%3")
        .arg(v.approveButton()->isEnabled() ? 'A' : '-')
        .arg(v.rejectButton()->isEnabled() ? 'R' : '-')
        .arg(v.commitButton()->isEnabled() ? 'C' : '-');
}

} // namespace

class ReviewViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notARepository()
    {
        QTemporaryDir plain(cobaltrow::test::tmpDir() + QStringLiteral("/plain-XXXXXX"));
        auto v = shownView(plain.path());
        QVERIFY(v);
        QCOMPARE(v->placeholder(), QStringLiteral("not a repository"));
        bool found = false;
        for (EmptyState* e : v->findChildren<EmptyState*>()) {
            if (e->isVisible()) {
                QCOMPARE(e->title(), QStringLiteral("Not a Git repository"));
                QCOMPARE(e->message(),
                         plain.path() + QStringLiteral(" is not inside a Git work tree, "
                                                       "so there is nothing to review."));
                found = true;
            }
        }
        QVERIFY(found);
        QVERIFY(!v->approveButton()->isVisible());
    }

    void cleanTree()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        auto v = shownView(repo.path());
        QVERIFY(v);
        QCOMPARE(v->headerText(), QStringLiteral("0 changed"));
        QCOMPARE(v->placeholder(), QStringLiteral("clean"));
        QCOMPARE(v->titleText(), QStringLiteral("Select a file"));
        QCOMPARE(buttons(*v), QStringLiteral("---"));
    }

    // Untracked only: no commit until approved; a fully staged file can be
    // rejected but not approved again.
    void enablingRules()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("dir/new.txt", "n\nm\n");
        auto v = shownView(repo.path());
        QVERIFY(v);
        QCOMPARE(v->headerText(), QStringLiteral("1 changed"));
        QCOMPARE(v->titleText(), QStringLiteral("dir/new.txt"));
        QCOMPARE(buttons(*v), QStringLiteral("AR-"));
        QCOMPARE(v->placeholder(), QString());
        QCOMPARE(v->diffView()->rowModel()->rowCount(), 3);

        QTest::mouseClick(v->approveButton(), Qt::LeftButton);
        QVERIFY(settle(v->model()));
        QCOMPARE(buttons(*v), QStringLiteral("-RC"));
        QCOMPARE(v->errorText(), QString());
    }

    void rejectAsksFirst()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        auto v = shownView(repo.path());
        QVERIFY(v);
        QTest::mouseClick(v->rejectButton(), Qt::LeftButton);
        QMessageBox* box = v->rejectConfirmation();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Reject changes to a.txt?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Staged and unstaged changes will be restored "
                                "from HEAD. The current version will be moved to the trash."));
        QPushButton* discard = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QLatin1String("Discard Changes"))
                discard = qobject_cast<QPushButton*>(b);
        }
        QVERIFY(discard);
        QCOMPARE(box->buttonRole(discard), QMessageBox::DestructiveRole);
        discard->click();
        QVERIFY(settle(v->model()));
        QCOMPARE(repo.read("a.txt"), QByteArray("1\n"));
        QCOMPARE(v->headerText(), QStringLiteral("0 changed"));
        QVERIFY(!v->model()->confirmReject());
    }

    void copyRowsAsDiffText()
    {
        DiffView view;
        view.setRows(DiffParser::parse(QStringLiteral("@@ -1,3 +1,3 @@\n a\n-b\n+B\n-c\n")));
        QCOMPARE(view.rowModel()->rowCount(), 4);
        view.selectAll();
        QCOMPARE(view.selectedText(), QStringLiteral("@@ -1,3 +1,3 @@\n a\n-b\n+B\n-c"));
        QCOMPARE(view.columnWidth(0), view.viewport()->width());
    }

    void commitSheet()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.write("b.txt", "b\n");
        repo.git({"add", "a.txt"});
        auto v = shownView(repo.path());
        QVERIFY(v);
        QTest::mouseClick(v->commitButton(), Qt::LeftButton);
        CommitSheet* sheet = v->commitSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Commit 1 staged file"));
        QCOMPARE(sheet->width(), 520);
        QVERIFY(!sheet->commitButton()->isEnabled());
        sheet->setMessage(QStringLiteral("  \n\t "));
        QVERIFY(!sheet->commitButton()->isEnabled());
        sheet->setMessage(QStringLiteral("Stage a"));
        QVERIFY(sheet->commitButton()->isEnabled());
        QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
        QVERIFY(settle(v->model()));
        QVERIFY(!v->model()->showCommit());
        QTRY_VERIFY(!v->commitSheet());
        QCOMPARE(repo.headMessage(), QStringLiteral("Stage a\n\nAgent-assisted: true\n\n"));
        QCOMPARE(v->headerText(), QStringLiteral("1 changed"));
        QCOMPARE(buttons(*v), QStringLiteral("AR-"));
    }
};

COBALTROW_WIDGET_TEST_MAIN(ReviewViewTest)
#include "ReviewViewTest.moc"
