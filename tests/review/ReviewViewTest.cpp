/*
 * Drives the review view, its diff list and its commit sheet as a user would, and checks what they
 * show and what happens in the Git repository behind them. Most tests build a small repository,
 * open a view on it with shownView(), act through a button or the model, then call settle() before
 * looking at the result, because the model works asynchronously. A few tests need no repository:
 * they feed parsed diff text straight to a DiffView and inspect its rows, its text or its painted
 * pixels. The tests share no state, so each sets up what it needs.
 */
#include "review/ReviewView.h"
#include "review/CommitSheet.h"
#include "review/DiffParser.h"
#include "review/DiffView.h"
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "support/TestEnv.h"
#include "widgets/EmptyState.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>
#include <unistd.h>

namespace {

// Waits up to a minute for the model to finish, and returns false on timeout. The busy() check
// comes first because an idle model may emit no further signal, and the wait would then run out.
// Call it straight after the action: work that had not yet made the model busy would be missed.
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
    // QVERIFY cannot be used in a function that returns a value, so a timeout is passed on as null
    // and the callers verify the pointer.
    if (!settle(v->model()))
        return nullptr;
    return v;
}

// Packs the enabled state of the three buttons into one string in a fixed order, so a single
// comparison covers them and a failure prints the whole state. "-RC" means approve is disabled
// while reject and commit are enabled.
QString buttons(const ReviewView& v)
{
    return QStringLiteral("%1%2%3")
        .arg(v.approveButton()->isEnabled() ? 'A' : '-')
        .arg(v.rejectButton()->isEnabled() ? 'R' : '-')
        .arg(v.commitButton()->isEnabled() ? 'C' : '-');
}

// The visible placeholder's title, or empty.
QString visibleTitle(const ReviewView& v)
{
    // isVisible() is also false when a parent is hidden, so this finds nothing until the view
    // itself has been shown.
    for (EmptyState* e : v.findChildren<EmptyState*>()) {
        if (e->isVisible())
            return e->title();
    }
    return QString();
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is scaled
// to 0..1 and made linear before weighting, since sRGB values do not grow evenly with light.
double luminance(QColor c)
{
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// WCAG contrast ratio, the same whichever colour comes first. Equal colours give 1; black on white
// gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels of `box` in `image` that stand out from `background`.
int inkIn(const QImage& image, const QRect& box, QColor background, double minContrast = 2.0)
{
    int ink = 0;
    // QRect's bottom() and right() are the last pixels inside the box, hence <=. The box is in the
    // image's own pixels, so callers scale by the device pixel ratio first.
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (contrast(image.pixelColor(x, y), background) >= minContrast)
                ++ink;
        }
    }
    return ink;
}

// Writes a pre-commit hook that holds a commit up for `seconds` and then lets it through, since
// the script ends with sleep's own status, 0. A second call replaces the first hook.
void installSlowHook(const GitRepo& repo, int seconds)
{
    repo.write(".git/hooks/pre-commit",
               QStringLiteral("#!/bin/sh\nsleep %1\n").arg(seconds).toUtf8());
    // Git skips a hook that is not executable, so without ExeOwner the commit would not wait at
    // all.
    QFile::setPermissions(repo.file(".git/hooks/pre-commit"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared. A failed QVERIFY or
// QCOMPARE returns from its slot at once, so cleanup has to sit in destructors or scope guards.
class ReviewViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notARepository()
    {
        // Git also searches the parent folders, so this test needs tmpDir() itself to lie outside
        // a work tree.
        QTemporaryDir plain(cobaltrow::test::tmpDir() + QStringLiteral("/plain-XXXXXX"));
        auto v = shownView(plain.path());
        QVERIFY(v);
        QCOMPARE(v->placeholder(), QStringLiteral("not a repository"));
        // Without this flag the test would pass when no placeholder is visible, because the
        // comparisons in the loop would never run.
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

    // A repository Git will not open (owned by someone else and not in
    // safe.directory) shows Git's reason, not "Not a Git repository".
    void refusedRepositoryShowsGitsReason()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        // An owner that differs from the current user whoever runs the test: for root, 0 + 4242.
        // Changing the owner normally takes root's rights, so an ordinary user gets a skip rather
        // than a failure.
        const uid_t other = ::geteuid() + 4242;
        if (::chown(QFile::encodeName(repo.path()).constData(), other, ::getegid()) != 0 ||
            ::chown(QFile::encodeName(repo.file(".git")).constData(), other, ::getegid()) != 0)
            QSKIP("cannot give the repository to another user here");
        // Runs on every way out from here on, failed checks included. It is declared after `repo`,
        // so the ownership is back before the repository object is destroyed.
        const auto giveBack = qScopeGuard([&] {
            ::chown(QFile::encodeName(repo.path()).constData(), ::geteuid(), ::getegid());
            ::chown(QFile::encodeName(repo.file(".git")).constData(), ::geteuid(), ::getegid());
        });
        auto v = shownView(repo.path());
        QVERIFY(v);
        QCOMPARE(v->placeholder(), QStringLiteral("refused"));
        QVERIFY(!v->model()->isRepo());
        QCOMPARE(visibleTitle(*v), QStringLiteral("Git refuses this repository"));
        QString message;
        for (EmptyState* e : v->findChildren<EmptyState*>()) {
            if (e->isVisible())
                message = e->message();
        }
        QVERIFY2(message.contains(QLatin1String("dubious ownership")) &&
                     message.contains(QLatin1String("safe.directory")),
                 qPrintable(message));
        // The view must pass Git's explanation on unchanged, since it holds the safe.directory
        // advice the user needs.
        QCOMPARE(message, v->model()->refusal());
    }

    // With nothing changed there is nothing to select, so the title asks for a file and all three
    // buttons are off.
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
        // The one change becomes the selected file without a click, which the title check below
        // relies on.
        repo.write("dir/new.txt", "n\nm\n");
        auto v = shownView(repo.path());
        QVERIFY(v);
        QCOMPARE(v->headerText(), QStringLiteral("1 changed"));
        QCOMPARE(v->titleText(), QStringLiteral("dir/new.txt"));
        QCOMPARE(buttons(*v), QStringLiteral("AR-"));
        QCOMPARE(v->placeholder(), QString());
        // One row for the hunk header and one for each of the two added lines.
        QCOMPARE(v->diffView()->rowModel()->rowCount(), 3);

        QTest::mouseClick(v->approveButton(), Qt::LeftButton);
        QVERIFY(settle(v->model()));
        // Approving staged the whole file: nothing is left to approve, the index now has something
        // to commit, and the change can still be rejected.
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
        // The click returns while the question is still open, so the box does not block and the
        // test can answer it itself.
        QMessageBox* box = v->rejectConfirmation();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Reject changes to a.txt?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Staged and unstaged changes will be restored "
                                "from HEAD. The current version will be moved to the trash."));
        // The button is found by its label; if the label changes, this stays null and the check
        // after the loop fails before the click.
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
        // The model's request for a confirmation must be cleared as well, not just the box closed.
        QVERIFY(!v->model()->confirmReject());
    }

    // A removed line and the added line that replaces it share a row. The text therefore gives 4
    // rows: the header, "a", "b" beside "B", and "c" alone. Copying must split the shared row into
    // "-b" and "+B" again, and it leaves out the final newline.
    void copyRowsAsDiffText()
    {
        DiffView view;
        view.setRows(DiffParser::parse(QStringLiteral("@@ -1,3 +1,3 @@\n a\n-b\n+B\n-c\n")));
        QCOMPARE(view.rowModel()->rowCount(), 4);
        view.selectAll();
        QCOMPARE(view.selectedText(), QStringLiteral("@@ -1,3 +1,3 @@\n a\n-b\n+B\n-c"));
        QCOMPARE(view.columnWidth(0), view.viewport()->width());
    }

    // Underscores sit below the baseline, where a row too low for the font
    // clips them: "if __name__" must show its underscores.
    void underscoresAreDrawn()
    {
        DiffView view;
        view.resize(900, 200);
        view.setRows(
            DiffParser::parse(QStringLiteral("@@ -1 +1 @@\n if __name__ == \"__main__\":\n")));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage image = view.viewport()->grab().toImage();
        const QRect row = view.visualRect(view.rowModel()->index(1, 0));
        // Measured with the delegate's own font, as another font would put the baseline and the
        // underscores elsewhere.
        const QFontMetrics fm(view.delegate()->font());
        const QRect text = DiffDelegate::textBox(DiffDelegate::leftHalf(row));
        const qreal dpr = image.devicePixelRatio();
        // Only the underscores are drawn between "if " and "name", below the baseline.
        const int left = text.left() + fm.horizontalAdvance(QStringLiteral("if "));
        // Runs from the baseline to the row's last pixel, and across the width of two underscores.
        // Widget coordinates are scaled to image pixels, and the - 1 is there because QRect's
        // second corner lies inside the rectangle.
        const QRect below(QPoint(int(left * dpr), int((text.top() + fm.ascent()) * dpr)),
                          QPoint(int((left + fm.horizontalAdvance(QStringLiteral("__"))) * dpr) - 1,
                                 int((row.bottom() + 1) * dpr) - 1));
        // Taken from the row's top edge, above the text, so it gives the row's colour and not a
        // glyph's.
        const QColor background = image.pixelColor(below.left(), int(row.top() * dpr));
        QVERIFY2(inkIn(image, below, background) > 0, "no underscore pixels in the row");
        // The row holds the font's whole height; a hunk row has 3 more above and below.
        QVERIFY(row.height() >= fm.height() + 2);
        // The 3 above and below count from the font's height: a line row of fm.height() + 2 goes
        // with a hunk row of fm.height() + 6, which is 4 more.
        QCOMPARE(view.visualRect(view.rowModel()->index(0, 0)).height(), row.height() + 4);
    }

    // The two sides share the view's width in equal halves, whatever the
    // length of the lines; a long line is elided, its whole text in the
    // tooltip and in copies.
    void halvesFollowTheWidth()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        // 403 characters, too long for half of even the widest window tried below. The END makes a
        // cut-off text easy to tell from the whole one.
        const QString longLine = QString(400, u'x') + QStringLiteral("END");
        repo.write("long.txt", longLine.toUtf8() + "\n");
        auto v = shownView(repo.path());
        QVERIFY(v);
        v->model()->setSelected(QStringLiteral("long.txt"));
        QVERIFY(settle(v->model()));
        DiffView* d = v->diffView();
        QCOMPARE(d->rowModel()->rowCount(), 2);
        // Shrinks and then grows the window, so a column that follows the width in one direction
        // only would fail.
        for (int width : {1200, 800, 1500}) {
            v->resize(width, 700);
            // Lets pending layout and resize events reach the list before its geometry is read.
            QApplication::processEvents();
            QCOMPARE(d->columnWidth(0), d->viewport()->width());
            QVERIFY(d->horizontalScrollBar()->maximum() == 0);
            const QRect row = d->visualRect(d->rowModel()->index(1, 0));
            const QRect left = DiffDelegate::leftHalf(row), right = DiffDelegate::rightHalf(row);
            // An odd width cannot be split evenly, so a difference of one pixel is allowed.
            QVERIFY(std::abs(left.width() - right.width()) <= 1);
            QVERIFY(right.right() < d->viewport()->width());
            // textAt() gives the full line although the painted text is shortened.
            QCOMPARE(d->textAt(right.center()), std::optional<QString>(longLine));
            QCOMPARE(d->textAt(left.center()), std::nullopt); // the filler of a new file
            const QString shown =
                d->delegate()->shownText(longLine, DiffDelegate::textBox(right).width());
            // U+2026 is the ellipsis that marks the shortened text.
            QVERIFY(shown.endsWith(QChar(0x2026)));
        }
        d->selectAll();
        QCOMPARE(d->selectedText(), QStringLiteral("@@ -0,0 +1 @@\n+") + longLine);
    }

    // Double-clicking a cell opens a read-only field with that line's text,
    // all of it selected; Escape closes it.
    void doubleClickGivesTheLinesText()
    {
        DiffView view;
        view.resize(900, 200);
        // The tab in the new line checks that the field gives the text as it is in the file, not
        // expanded to spaces.
        view.setRows(DiffParser::parse(QStringLiteral("@@ -1 +1 @@\n-old line\n+new\tline\n")));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect row = view.visualRect(view.rowModel()->index(1, 0));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                           DiffDelegate::rightHalf(row).center());
        QLineEdit* field = view.lineCopy();
        QVERIFY(field);
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->text(), QStringLiteral("new\tline"));
        QCOMPARE(field->selectedText(), QStringLiteral("new\tline"));
        // A fully transparent highlight would leave the text selected but show no sign of it.
        QVERIFY(field->palette().color(QPalette::Highlight).alpha() > 0); // selection visible
        QTest::keyClick(field, Qt::Key_Escape);
        // Retried while events run, because the field need not be gone as soon as the key press
        // returns.
        QTRY_VERIFY(!view.lineCopy());
        QVERIFY(view.openLineCopy(DiffDelegate::leftHalf(row).center()));
        QCOMPARE(view.lineCopy()->text(), QStringLiteral("old line"));
        // Opened while the field for "old line" is still up: the new request must take its place.
        // A hunk header has no sides, so its centre gives the header line.
        QVERIFY(view.openLineCopy(view.visualRect(view.rowModel()->index(0, 0)).center()));
        QCOMPARE(view.lineCopy()->text(), QStringLiteral("@@ -1 +1 @@"));
    }

    // A selected row keeps its line numbers readable.
    void selectedLineNumberIsReadable()
    {
        DiffView view;
        view.resize(900, 200);
        view.setRows(DiffParser::parse(QStringLiteral("@@ -7 +7 @@\n context\n")));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectRow(1);
        const QImage image = view.viewport()->grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        const QRect row = view.visualRect(view.rowModel()->index(1, 0));
        // The left 36 units of the row, where the number is drawn, less one at the top and bottom
        // so that neighbouring rows stay out of the sample.
        const QRect number(int(row.left() * dpr), int((row.top() + 1) * dpr), int(36 * dpr),
                           int((row.height() - 2) * dpr));
        const QColor background = image.pixelColor(number.left() + 1, number.top());
        // 1 is the lowest ratio there is. The strongest pixel counts because the smoothed edges of
        // the digits blend into the background and would drag an average down.
        double best = 1;
        for (int y = number.top(); y <= number.bottom(); ++y)
            for (int x = number.left(); x <= number.right(); ++x)
                best = std::max(best, contrast(image.pixelColor(x, y), background));
        // 4.5 is the WCAG AA minimum for normal-sized text.
        QVERIFY2(best >= 4.5, qPrintable(QString::number(best)));
    }

    void binaryFileShowsItsNote()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end. Zero bytes are also what makes Git treat the file as binary.
        repo.write("blob.bin", QByteArray("\x00\x01\x02binary\x00", 10));
        auto v = shownView(repo.path());
        QVERIFY(v);
        QCOMPARE(v->titleText(), QStringLiteral("blob.bin"));
        QCOMPARE(v->placeholder(), QStringLiteral("note"));
        QCOMPARE(visibleTitle(*v), QStringLiteral("Binary file"));
    }

    // Disabled buttons look disabled and say why.
    void disabledButtonsSayWhy()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        auto v = shownView(repo.path());
        QVERIFY(v);
        QCOMPARE(buttons(*v), QStringLiteral("---"));
        QCOMPARE(v->approveButton()->toolTip(), QStringLiteral("Select a file first"));
        QCOMPARE(v->rejectButton()->toolTip(), QStringLiteral("Select a file first"));
        QCOMPARE(v->commitButton()->toolTip(), QStringLiteral("Nothing staged to commit"));
        // Compares the label colours for the two states; the commit button's fill is checked
        // separately below.
        for (QPushButton* b : {v->rejectButton(), v->commitButton()}) {
            const QPalette p = b->palette();
            QVERIFY(p.color(QPalette::Disabled, QPalette::ButtonText) !=
                    p.color(QPalette::Active, QPalette::ButtonText));
        }
        const QPalette cp = v->commitButton()->palette();
        QVERIFY(cp.color(QPalette::Disabled, QPalette::Button) !=
                cp.color(QPalette::Active, QPalette::Button));
        // The disabled look reaches the screen: the same button enabled draws differently.
        const QImage disabled = v->commitButton()->grab().toImage();
        // Set on the widget directly, past the view's own rules, just to draw the other state. It
        // comes last because the button no longer matches the model.
        v->commitButton()->setEnabled(true);
        QVERIFY(v->commitButton()->grab().toImage() != disabled);
    }

    void missingFolderSaysSo()
    {
        // Only a path at this point: the folder must not exist until the mkpath() below.
        const QString gone = cobaltrow::test::tmpDir() + QStringLiteral("/moved-away");
        auto v = shownView(gone);
        QVERIFY(v);
        QCOMPARE(v->placeholder(), QStringLiteral("folder not found"));
        QCOMPARE(visibleTitle(*v), QStringLiteral("Folder not found"));
        // It comes back once the folder does.
        QVERIFY(QDir().mkpath(gone));
        QProcess::execute(
            QStringLiteral("/usr/bin/git"),
            {QStringLiteral("-C"), gone, QStringLiteral("init"), QStringLiteral("-q")});
        // Asked for explicitly, so the test does not depend on the view noticing the folder by
        // itself.
        v->model()->refresh();
        QVERIFY(settle(v->model()));
        // A new repository without a single commit must count as clean too, not as an error.
        QCOMPARE(v->placeholder(), QStringLiteral("clean"));
    }

    // After a reject the tab says where the old version went, for a while.
    void rejectSaysWhereTheCopyWent()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        auto v = shownView(repo.path());
        QVERIFY(v);
        // Set before the reject, so that the notice it causes already uses the short time.
        v->model()->setNoticeDuration(500);
        // Goes straight to the model and so skips the confirmation box. The dereference relies on
        // a.txt, the one change, being selected.
        v->model()->reject(*v->model()->selectedFile());
        QVERIFY(settle(v->model()));
        QCOMPARE(v->noticeText(), QStringLiteral("Moved a.txt to the trash"));
        QCOMPARE(v->errorText(), QString());
        // The retry's default limit of 5 seconds leaves ample room for the 500 ms notice to clear.
        QTRY_COMPARE(v->noticeText(), QString());
    }

    // The sheet while hooks run: it says so, its Commit is disabled, and its
    // Cancel ends the commit and keeps the message; a commit that goes
    // through names itself in the tab's header.
    void sheetWhileHooksRun()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.git({"add", "a.txt"});
        // Far longer than the 30 seconds waited below, so the sheet can stop running in time only
        // if the cancel really ends the hook.
        installSlowHook(repo, 600);
        auto v = shownView(repo.path());
        QVERIFY(v);
        QTest::mouseClick(v->commitButton(), Qt::LeftButton);
        CommitSheet* sheet = v->commitSheet();
        QVERIFY(sheet);
        sheet->setMessage(QStringLiteral("Through the hooks"));
        QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
        // Still running when the click returns: the commit does not block the interface, which is
        // what makes Cancel usable.
        QVERIFY(sheet->running());
        QVERIFY(!sheet->commitButton()->isEnabled());
        QVERIFY(sheet->cancelButton()->isEnabled());
        QVERIFY(sheet->findChild<QPlainTextEdit*>()->isReadOnly());
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->running(), 30000);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->errorText(), QStringLiteral("Commit cancelled"));
        // The kept message is what the second attempt below commits with; it is not typed again.
        QCOMPARE(sheet->message(), QStringLiteral("Through the hooks"));

        // Swaps in a hook that ends after a second, so the same sheet can now go through.
        installSlowHook(repo, 1);
        QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
        QVERIFY(sheet->running());
        // On success the view lets go of the sheet, so `sheet` must not be used after this line.
        QTRY_VERIFY_WITH_TIMEOUT(!v->commitSheet(), 30000);
        QVERIFY(settle(v->model()));
        // HEAD is read after the commit, and trimmed because Git ends its output with a newline.
        QCOMPARE(v->noticeText(), QStringLiteral("Committed ") +
                                      repo.git({"rev-parse", "--short", "HEAD"}).trimmed());
    }

    // The sheet says when the repository's own hooks will run with the
    // commit: an executable hook a commit calls, in the hooks folder or
    // where core.hooksPath points.
    void commitSheetNamesTheHooks_data()
    {
        QTest::addColumn<QString>("hooksPath"); // empty: not set
        QTest::addColumn<QString>("hook");      // written into that folder; empty: none
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("warns");
        // A new repository's sample hooks carry a .sample suffix, so Git does not run them and no
        // warning is due.
        QTest::newRow("only Git's samples") << ""
                                            << "" << true << false;
        QTest::newRow("pre-commit") << ""
                                    << "pre-commit" << true << true;
        QTest::newRow("not executable") << ""
                                        << "pre-commit" << false << false;
        // post-checkout runs after a checkout, so even an executable one has no part in a commit.
        QTest::newRow("not one a commit runs") << ""
                                               << "post-checkout" << true << false;
        QTest::newRow("core.hooksPath, relative") << "tools/hooks"
                                                  << "commit-msg" << true << true;
        // Here the folder named by the setting is never created, while .git/hooks holds an
        // executable pre-commit that must not count.
        QTest::newRow("core.hooksPath elsewhere, hooks folder ignored") << "tools/hooks"
                                                                        << "" << true << false;
    }
    // Runs once for each row of the table above, with a fresh repository each time.
    void commitSheetNamesTheHooks()
    {
        QFETCH(QString, hooksPath);
        QFETCH(QString, hook);
        QFETCH(bool, executable);
        QFETCH(bool, warns);
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.git({"add", "a.txt"});
        const QString folder = hooksPath.isEmpty() ? QStringLiteral(".git/hooks") : hooksPath;
        // The hook left in .git/hooks would cause a warning if the sheet looked there despite the
        // setting, and the last row would catch it.
        if (!hooksPath.isEmpty()) {
            repo.git({"config", "core.hooksPath", hooksPath});
            installSlowHook(repo, 0); // in .git/hooks, which the setting sets aside
        }
        if (!hook.isEmpty()) {
            repo.write(folder + u'/' + hook, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(
                repo.file(folder + u'/' + hook),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                    (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
        }
        auto v = shownView(repo.path());
        QVERIFY(v);
        QTest::mouseClick(v->commitButton(), Qt::LeftButton);
        CommitSheet* sheet = v->commitSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->warnsOfHooks(), warns);
        // Looked up by object name, since the label exists in both cases and is merely hidden when
        // there is nothing to warn of.
        QLabel* line = sheet->findChild<QLabel*>(QStringLiteral("commitHooks"));
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("This repository's commit hooks will run."));
        QCOMPARE(line->isVisible(), warns);
        // Closes the sheet without committing; this test checks what it says beforehand.
        sheet->reject();
    }

    void commitSheet()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        // Left untracked, so it must count neither in the sheet's title nor in the commit.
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
        // A message of nothing but spaces, tabs and newlines counts as empty.
        sheet->setMessage(QStringLiteral("  \n\t "));
        QVERIFY(!sheet->commitButton()->isEnabled());
        sheet->setMessage(QStringLiteral("Stage a"));
        QVERIFY(sheet->commitButton()->isEnabled());
        QTest::mouseClick(sheet->commitButton(), Qt::LeftButton);
        QVERIFY(settle(v->model()));
        QVERIFY(!v->model()->showCommit());
        // The model drops its wish for the sheet first; the sheet itself may take a few more
        // events to go.
        QTRY_VERIFY(!v->commitSheet());
        // The typed message gains a trailer, set off by a blank line so that Git reads it as a
        // trailer and not as part of the subject.
        QCOMPARE(repo.headMessage(), QStringLiteral("Stage a\n\nAgent-assisted: true\n\n"));
        QCOMPARE(v->headerText(), QStringLiteral("1 changed"));
        // b.txt is now the selected file: untracked, so it can be approved or rejected, and with
        // a.txt committed nothing is staged.
        QCOMPARE(buttons(*v), QStringLiteral("AR-"));
    }
};

// Supplies the program's main(). The .moc include after it is needed because a Q_OBJECT class
// defined in a .cpp file has its generated code compiled in with it.
COBALTROW_WIDGET_TEST_MAIN(ReviewViewTest)
#include "ReviewViewTest.moc"
