/*
 * Drives ReviewModel against real Git repositories and checks the file list, the selection, the
 * diff rows and what approving and rejecting do to index and disk. A case puts a repository into a
 * named state, opens a model on it, calls refresh and waits with settle, since loads and actions
 * finish later and their results may not be read before. The describe helpers turn files and diff
 * rows into short strings, so expected results are written as plain lists. Where the fate of a
 * file matters, the cases read it back from disk as well as asking the model.
 */
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QSignalSpy>

namespace {

// Waits until no status or diff load of `m` is running.
bool settle(ReviewModel& m)
{
    // An idle model has to be answered here, as the spy below would miss a signal that has already
    // been emitted and wait for the whole minute.
    if (!m.busy())
        return true;
    QSignalSpy spy(&m, &ReviewModel::settled);
    return spy.wait(60000);
}

// Keeps blanks in the two status columns, so the spacing carries meaning: "M  f.txt" is staged and
// " M f.txt" is not.
QStringList describe(const QList<GitFile>& files)
{
    QStringList out;
    for (const GitFile& f : files)
        out << f.x + f.y + u' ' + f.path;
    return out;
}

// Writes a cell as a letter, the line number and the text, such as "r1 one" or "a1 three", and an
// empty cell as "e". A missing number shows as -1, and a kind that is not empty, context or added
// falls through to "r".
QString cellText(const DiffCell& c)
{
    if (c.kind == DiffKind::Empty)
        return QStringLiteral("e");
    const char letter = c.kind == DiffKind::Context ? 'c' : c.kind == DiffKind::Added ? 'a' : 'r';
    return QString(QLatin1Char(letter)) + QString::number(c.num.value_or(-1)) + u' ' + c.text;
}

// A hunk row gives its header as it is; other rows give left and right cells with a bar between,
// so "r1 one|a1 three" is a replaced line and "e|a1 new" an added one.
QStringList describe(const QList<DiffRow>& rows)
{
    QStringList out;
    for (const DiffRow& r : rows)
        out << (r.isHunk() ? r.hunk : cellText(r.left) + u'|' + cellText(r.right));
    return out;
}

// The committed base of most cases: two tracked files.
void base(GitRepo& repo)
{
    repo.write("f.txt", "one\n");
    // A tracked name that begins with a dash lets a case check that Git is not handed it as an
    // option.
    repo.write("-d.txt", "one\n");
    repo.commitAll();
}

// Puts `repo` into the named state. The changed file is f.txt unless the
// case names another.
void prepare(GitRepo& repo, const QString& scenario)
{
    // Returns before base() commits anything, because this state needs a repository without a
    // HEAD.
    if (scenario == QLatin1String("no commit, added")) {
        repo.write("f.txt", "one\n");
        repo.git({"add", "f.txt"});
        return;
    }
    base(repo);
    if (scenario == QLatin1String("untracked")) {
        repo.write("dir/new.txt", "new\n");
    } else if (scenario == QLatin1String("added")) {
        repo.write("new.txt", "new\n");
        repo.git({"add", "new.txt"});
    } else if (scenario == QLatin1String("added, modified")) {
        repo.write("new.txt", "new\n");
        repo.git({"add", "new.txt"});
        repo.write("new.txt", "newer\n");
    } else if (scenario == QLatin1String("modified")) {
        repo.write("f.txt", "two\n");
    } else if (scenario == QLatin1String("modified, staged")) {
        repo.write("f.txt", "two\n");
        repo.git({"add", "f.txt"});
    } else if (scenario == QLatin1String("staged and unstaged")) {
        // Three different contents, "one" in HEAD, "two" in the index and "three" on disk, show
        // which pair a diff compares.
        repo.write("f.txt", "two\n");
        repo.git({"add", "f.txt"});
        repo.write("f.txt", "three\n");
    } else if (scenario == QLatin1String("deleted")) {
        QFile::remove(repo.file("f.txt"));
    } else if (scenario == QLatin1String("deleted, staged")) {
        repo.git({"rm", "-q", "f.txt"});
    } else if (scenario == QLatin1String("staged rename")) {
        // The content is unchanged, so Git pairs the old and the new name and reports "R  g.txt".
        repo.git({"mv", "f.txt", "g.txt"});
    } else if (scenario == QLatin1String("leading dash")) {
        repo.write("-d.txt", "two\n");
    } else {
        // A misspelt scenario stops the run instead of testing the bare base state.
        qFatal("unknown scenario %s", qPrintable(scenario));
    }
}

} // namespace

class ReviewModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notARepository()
    {
        QTemporaryDir plain(cobaltrow::test::tmpDir() + QStringLiteral("/plain-XXXXXX"));
        ReviewModel m(Project{plain.path(), std::nullopt, true});
        // Before the first load the model takes the folder for a repository; the refresh is what
        // finds out otherwise.
        QVERIFY(m.isRepo());
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(!m.isRepo());
        QVERIFY(!m.hasHead());
        QVERIFY(m.files().isEmpty());
        QVERIFY(!m.selected());
    }

    // Looking takes no lock and writes nothing: an agent's own Git at the
    // same moment never finds the index locked by the tab.
    void lookingLeavesTheIndexAlone()
    {
        GitRepo repo;
        base(repo);
        repo.write("f.txt", "two\n");
        // Same content, new time: a status would refresh the index and write it back.
        repo.write("-d.txt", "one\n");
        // The file has to be open for its time to be set. Two days back makes it differ from the
        // time in the index, so Git has to compare the content to see that nothing changed.
        QFile touched(repo.file("-d.txt"));
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                    QFileDevice::FileModificationTime));
        touched.close();
        const QFileInfo index(repo.file(".git/index"));
        const QDateTime before = index.lastModified();
        // Puts a gap between the index's time and the refresh, so that a rewritten index would
        // show a different time.
        QTest::qWait(20);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // The touched file is not listed, as just its time differs; f.txt shows that the status
        // did run.
        QCOMPARE(describe(m.files()), QStringList{" M f.txt"});
        QCOMPARE(QFileInfo(repo.file(".git/index")).lastModified(), before);
    }

    void selectionFollowsTheList()
    {
        GitRepo repo;
        base(repo);
        repo.write("a.txt", "a\n");
        repo.write("b.txt", "b\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QCOMPARE(describe(m.files()), (QStringList{"?? a.txt", "?? b.txt"}));
        // Nothing has been selected yet, so the model chose the first file of the list by itself
        // and loaded its diff.
        QCOMPARE(m.selected(), std::optional<QString>(QStringLiteral("a.txt")));
        QCOMPARE(describe(m.diffRows()), (QStringList{"@@ -0,0 +1 @@", "e|a1 a"}));

        // A file still listed keeps the selection though its status changed.
        m.setSelected(QStringLiteral("b.txt"));
        // Approving acts on the selected file. Once staged, b.txt moves ahead of a.txt in the
        // list, so keeping the selection by position instead of by path would pick the wrong file.
        m.approve();
        QVERIFY(settle(m));
        QCOMPARE(describe(m.files()), (QStringList{"A  b.txt", "?? a.txt"}));
        QCOMPARE(m.selected(), std::optional<QString>(QStringLiteral("b.txt")));
        QCOMPARE(describe(m.diffRows()), (QStringList{"@@ -0,0 +1 @@", "e|a1 b"}));

        // A vanished file gives way to the first one left, then to none.
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QCOMPARE(m.selected(), std::optional<QString>(QStringLiteral("a.txt")));
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QVERIFY(m.files().isEmpty());
        QVERIFY(!m.selected());
        // The diff has to go with the selection, or the rows of a rejected file would stay on
        // view.
        QVERIFY(m.diffRows().isEmpty());
        QVERIFY(!m.diffNote());
    }

    void latestSelectionWins()
    {
        GitRepo repo;
        base(repo);
        for (int i = 0; i < 8; ++i)
            repo.write(QStringLiteral("n%1.txt").arg(i), QByteArray::number(i) + '\n');
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // Selects eight files in a row without waiting, so loads for the earlier ones may still be
        // under way. File n7.txt holds "7", and that has to be the diff shown in the end, whatever
        // order the results come in.
        for (int i = 0; i < 8; ++i)
            m.setSelected(QStringLiteral("n%1.txt").arg(i));
        QVERIFY(settle(m));
        QCOMPARE(describe(m.diffRows()), (QStringList{"@@ -0,0 +1 @@", "e|a1 7"}));
    }

    void diffs_data()
    {
        using namespace Qt::StringLiterals;
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("rows");
        // In "-0,0 +1" the old side has no lines and the new side one, which is how a file without
        // an earlier version is shown.
        QTest::newRow("untracked, whole file from 1")
            << "untracked"
            << "dir/new.txt" << QStringList{"@@ -0,0 +1 @@", "e|a1 new"};
        // The row goes from "one" to "three"; the staged "two" does not appear, as the diff
        // compares HEAD with the disk.
        QTest::newRow("staged and unstaged against HEAD")
            << "staged and unstaged"
            << "f.txt" << QStringList{"@@ -1 +1 @@", "r1 one|a1 three"};
        QTest::newRow("no commit: what is staged")
            << "no commit, added"
            << "f.txt" << QStringList{"@@ -0,0 +1 @@", "e|a1 one"};
        // The reverse of a new file: the old line stands on the left and the right cell is empty.
        QTest::newRow("deleted") << "deleted"
                                 << "f.txt" << QStringList{"@@ -1 +0,0 @@", "r1 one|e"};
        QTest::newRow("leading dash") << "leading dash"
                                      << "-d.txt" << QStringList{"@@ -1 +1 @@", "r1 one|a1 two"};
    }
    void diffs()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, path);
        GitRepo repo;
        prepare(repo, scenario);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(path);
        QVERIFY(settle(m));
        QVERIFY(!m.diffNote());
        // QTEST fetches the expected "rows" itself, so they are missing from the QFETCH lines.
        QTEST(describe(m.diffRows()), "rows");
    }

    void namesNeedNoQuoting_data()
    {
        using namespace Qt::StringLiterals;
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << u"a b.txt"_s;
        // Handed over without protection, this name would be read as an option by git add.
        QTest::newRow("leading dashes") << u"--force"_s;
        // By default Git prints such names in quotes with octal escapes, so a list that showed
        // them that way would not match. The folder also puts the special characters in more than
        // the last part.
        QTest::newRow("non-ASCII") << u"grüße/naïve ü.txt"_s;
    }
    void namesNeedNoQuoting()
    {
        QFETCH(QString, name);
        GitRepo repo;
        base(repo);
        repo.write(name, "x\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // The same name then goes through listing, diff, approve and reject, as each step hands it
        // to Git or reads it back.
        QCOMPARE(describe(m.files()), QStringList{"?? " + name});
        QCOMPARE(describe(m.diffRows()), (QStringList{"@@ -0,0 +1 @@", "e|a1 x"}));
        m.approve();
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QCOMPARE(describe(m.files()), QStringList{"A  " + name});
        m.reject(m.files().first());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QVERIFY(m.files().isEmpty());
        // The file was added but not committed, so rejecting it removes it from the index and from
        // the disk.
        QVERIFY(!repo.exists(name));
    }

    // Git's numstat decides what is binary, never the words of a diff: a
    // text file that says "Binary files" shows its lines.
    void binary_data()
    {
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<bool>("binary");
        QTest::newRow("tracked") << true << true;
        QTest::newRow("untracked") << false << true;
        QTest::newRow("text about binary files, tracked") << true << false;
        QTest::newRow("text about binary files, untracked") << false << false;
    }
    void binary()
    {
        QFETCH(bool, tracked);
        QFETCH(bool, binary);
        GitRepo repo;
        base(repo);
        // The length is given because the bytes contain zeros; without it the array would end at
        // the first of them and the file would look like text.
        const QByteArray bytes =
            binary ? QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01", 18)
                   : QByteArray("Binary files a/x and b/x differ\nGIT binary patch\n");
        repo.write("img.bin", bytes);
        // The tracked rows commit the file and then append to it, which makes it a change against
        // HEAD; the untracked rows leave it as a new file.
        if (tracked) {
            repo.commitAll();
            repo.write("img.bin", bytes + (binary ? QByteArray(4, '\0') : QByteArray("more\n")));
        }
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QCOMPARE(m.selected(), std::optional<QString>(QStringLiteral("img.bin")));
        if (binary) {
            // A binary file gets a note in place of rows; the two are not shown together.
            QCOMPARE(m.diffNote(), std::optional<QString>(QStringLiteral("Binary file")));
            QVERIFY(m.diffRows().isEmpty());
        } else {
            QCOMPARE(m.diffNote(), std::nullopt);
            // Two lines are already there, so the one added to the tracked file is number 3. For
            // the untracked file the whole content counts as added and its second line is number
            // 2.
            QVERIFY(describe(m.diffRows())
                        .contains(tracked ? QStringLiteral("e|a3 more")
                                          : QStringLiteral("e|a2 GIT binary patch")));
        }
    }

    void approve_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("after");
        QTest::newRow("untracked") << "untracked"
                                   << "dir/new.txt"
                                   << "A  dir/new.txt";
        QTest::newRow("MM") << "staged and unstaged"
                            << "f.txt"
                            << "M  f.txt";
        QTest::newRow("AM") << "added, modified"
                            << "new.txt"
                            << "A  new.txt";
        QTest::newRow("deleted") << "deleted"
                                 << "f.txt"
                                 << "D  f.txt";
    }
    void approve()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, path);
        GitRepo repo;
        prepare(repo, scenario);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(path);
        // The button state is asked before and after: approving is possible while the file has
        // something unstaged and no longer once it is staged.
        QVERIFY(m.canApprove());
        m.approve();
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        // The whole list is joined into one string, so a further file in it would fail the
        // comparison too.
        QTEST(describe(m.files()).join(u'\n'), "after");
        QVERIFY(!m.canApprove());
        QVERIFY(m.canCommit());
    }

    void reject_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QByteArray>("content"); // null: the file is gone
        QTest::addColumn<bool>("fails");
        // Null, not just empty: the test takes isNull to mean that the file must not exist
        // afterwards.
        const QByteArray gone;
        QTest::newRow("untracked: deleted") << "untracked"
                                            << "dir/new.txt" << QStringList{} << gone << false;
        QTest::newRow("A: out of index and disk") << "added"
                                                  << "new.txt" << QStringList{} << gone << false;
        QTest::newRow("AM: out of index and disk") << "added, modified"
                                                   << "new.txt" << QStringList{} << gone << false;
        QTest::newRow(" M: restored") << "modified"
                                      << "f.txt" << QStringList{} << QByteArray("one\n") << false;
        QTest::newRow("M : restored") << "modified, staged"
                                      << "f.txt" << QStringList{} << QByteArray("one\n") << false;
        QTest::newRow("MM: restored") << "staged and unstaged"
                                      << "f.txt" << QStringList{} << QByteArray("one\n") << false;
        QTest::newRow(" D: back") << "deleted"
                                  << "f.txt" << QStringList{} << QByteArray("one\n") << false;
        QTest::newRow("D : back") << "deleted, staged"
                                  << "f.txt" << QStringList{} << QByteArray("one\n") << false;
        QTest::newRow("no commit: rm -f") << "no commit, added"
                                          << "f.txt" << QStringList{} << gone << false;
        QTest::newRow("leading dash: restored")
            << "leading dash"
            << "-d.txt" << QStringList{} << QByteArray("one\n") << false;
        // HEAD does not have g.txt, so there is nothing to check out for it. The list and the
        // content stay as they were, and the reject ends in an error.
        QTest::newRow("staged rename: Git refuses")
            << "staged rename"
            << "g.txt" << QStringList{"R  g.txt"} << QByteArray("one\n") << true;
    }
    void reject()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(bool, fails);
        GitRepo repo;
        prepare(repo, scenario);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(path);
        QVERIFY(m.canReject());
        // Rejecting takes two steps: the request merely remembers the selected file for the
        // question to the user, and reject then does the work.
        m.requestReject();
        QCOMPARE(m.confirmReject(), m.selectedFile());
        m.reject(*m.confirmReject());
        // The question is withdrawn as soon as reject is called, before the work has finished, so
        // this is checked ahead of settle.
        QVERIFY(!m.confirmReject());
        QVERIFY(settle(m));
        QTEST(describe(m.files()), "after");
        QCOMPARE(repo.read(path), content);
        // Needed beside the content check, as a missing and an empty file compare equal there.
        QCOMPARE(repo.exists(path), !content.isNull());
        if (fails) {
            // Git's own words, as it printed them, then where the copy kept
            // before Git refused went.
            QVERIFY(m.error());
            QVERIFY2(m.error()->contains(QLatin1String("did not match")), qPrintable(*m.error()));
            QVERIFY2(
                m.error()->endsWith(QStringLiteral("\nMoved %1 to the trash first.").arg(path)),
                qPrintable(*m.error()));
        } else {
            QCOMPARE(m.error(), std::nullopt);
        }
    }

    void cancelRejectRunsNothing()
    {
        GitRepo repo;
        prepare(repo, QStringLiteral("modified"));
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.requestReject();
        QVERIFY(m.confirmReject());
        // No Git command should have been started, so the file is read straight away, without
        // waiting for the model.
        m.cancelReject();
        QVERIFY(!m.confirmReject());
        QCOMPARE(repo.read("f.txt"), QByteArray("two\n"));
    }

    void errorStaysUntilTheNextAction()
    {
        GitRepo repo;
        prepare(repo, QStringLiteral("untracked"));
        // Leaves a file in the list for the reject at the end, after dir/new.txt has gone.
        repo.write("other.txt", "o\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(QStringLiteral("dir/new.txt"));
        // The file goes away behind the list's back: Git refuses to add it.
        QFile::remove(repo.file("dir/new.txt"));
        // The model still lists the deleted file, as it has not been refreshed since, and so
        // passes its name to Git.
        m.approve();
        QVERIFY(settle(m));
        QVERIFY(m.error());
        QVERIFY2(m.error()->contains(QLatin1String("dir/new.txt")), qPrintable(*m.error()));
        // A refresh is not an action of the user, so it updates the list but has to leave the
        // message in place.
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(m.error());
        // A reject that succeeds clears the error left by the failed approve.
        m.reject(m.files().first());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
    }

    void subfolderProjectActsOnTheRightFiles()
    {
        GitRepo repo;
        repo.write("sub/inner.txt", "1\n");
        repo.write("outer.txt", "1\n");
        // If "outer.txt" were looked up from the project folder instead of the top of the work
        // tree, Git would find this file and the real change would stay untouched.
        repo.write("sub/outer.txt", "decoy\n");
        repo.commitAll();
        repo.write("outer.txt", "2\n");
        repo.write("sub/inner.txt", "2\n");
        ReviewModel m(Project{repo.file("sub"), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // The list covers the whole work tree, including files outside the project folder, with
        // paths from its top.
        QCOMPARE(describe(m.files()), (QStringList{" M outer.txt", " M sub/inner.txt"}));
        QCOMPARE(describe(m.diffRows()), (QStringList{"@@ -1 +1 @@", "r1 1|a1 2"}));
        // The first file, outer.txt, is selected by itself, so this stages a file above the
        // project folder.
        m.approve();
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QCOMPARE(describe(m.files()), (QStringList{"M  outer.txt", " M sub/inner.txt"}));
        m.setSelected(QStringLiteral("sub/inner.txt"));
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QCOMPARE(repo.read("sub/inner.txt"), QByteArray("1\n"));
        // Neither action may have touched the file of the same name in the subfolder.
        QCOMPARE(repo.read("sub/outer.txt"), QByteArray("decoy\n"));
        QCOMPARE(describe(m.files()), QStringList{"M  outer.txt"});
    }
};

COBALTROW_TEST_MAIN(ReviewModelTest)
#include "ReviewModelTest.moc"
