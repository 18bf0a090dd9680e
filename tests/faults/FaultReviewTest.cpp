// The Review tab's model against a Git that is missing, hangs or fails, very
// large work trees and diffs, awkward file names, and rejects that must touch
// exactly one file.

#include "Isolated.h"
#include "TreeHash.h"
#include "review/GitRepo.h"
#include "support/TestEnv.h"

#include "process/RunProcess.h"
#include "review/ReviewModel.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// Runs a ReviewModel on real repositories in temporary folders, some of them with /usr/bin/git
// replaced by a script or removed inside a private mount namespace. The model works in the
// background, so after a refresh the tests call settle, which waits until the model is idle,
// before they read its files, diff or repository state. Errors from approve and reject are read
// straight after the call, and commit returns its own. The environment variable FAKE_GIT switches
// the script between runs without a new mount. Tree hashes taken before and after an action show
// what it changed on disk.
bool settle(ReviewModel& m)
{
    // An idle model may have sent its signal before the spy exists, and waiting would then use up
    // the full 120 seconds and report a failure.
    if (!m.busy())
        return true;
    QSignalSpy spy(&m, &ReviewModel::settled);
    return spy.wait(120000);
}

// A stand-in for /usr/bin/git whose behaviour the test picks through the
// environment the child inherits: FAKE_GIT=hang sleeps, FAKE_GIT=fail prints
// a long error and fails, anything else runs the real Git.
QString fakeGit()
{
    const QString path = cobaltrow::test::tmpDir() + u"/fake-git"_s;
    // The real Git is started from its git-core folder because /usr/bin/git is this script inside
    // the namespace and would call itself. With exec the sleep takes over the shell's process, so
    // killing the started process ends the sleep as well.
    isolated::writeScript(path, "case \"$FAKE_GIT\" in\n"
                                "hang) exec sleep 600 ;;\n"
                                "fail) i=0; while [ $i -lt 2000 ]; do\n"
                                "  echo \"fatal: line $i of a long error from git\" >&2\n"
                                "  i=$((i+1)); done; exit 128 ;;\n"
                                "esac\n"
                                "exec /usr/lib/git-core/git \"$@\"\n");
    return path;
}

// Has to match the "fail" branch of the script line for line, from 0 to 1999 and with the last
// newline. The tests compare the whole text, so an error that was cut or trimmed would not pass.
QString longGitError()
{
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += u"fatal: line %1 of a long error from git\n"_s.arg(i);
    return text;
}

// Keeps the order of the model's list, so comparing the result with a list of names checks count
// and order too.
QStringList paths(const QList<GitFile>& files)
{
    QStringList out;
    for (const GitFile& f : files)
        out << f.path;
    return out;
}

} // namespace

class FaultReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test row, also after a failed one, so a fake mode or a short
    // timeout does not leak into the next.
    void cleanup()
    {
        qunsetenv("FAKE_GIT");
        setRunProcessTimeoutMs(60000);
    }

    void gitMissing()
    {
        // /usr/bin without git: Git cannot be started at all.
        ISOLATED_RUN((isolated::Mounts{{{isolated::binFolder({u"git"_s}, {}), u"/usr/bin"_s}}}));
        QVERIFY(!QFile::exists(u"/usr/bin/git"_s));
        const ShellResult r = runProcess(u"/usr/bin/git"_s, {u"status"_s});
        QCOMPARE(r.code, -1);
        QVERIFY(!r.err.isEmpty());

        QTemporaryDir folder(cobaltrow::test::tmpDir() + u"/repo-XXXXXX"_s);
        // The repository is made with the git-core binary, which is still there. The folder is
        // therefore a real repository, and the model can only fail to see it because the program
        // it starts is missing.
        QCOMPARE(runProcess(u"/usr/lib/git-core/git"_s, {u"-C"_s, folder.path(), u"init"_s}).code,
                 0);
        QFile f(folder.filePath(u"a.txt"_s));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("a\n") == 2);
        f.close();
        const TreeHash before = treeHash(folder.path());

        ReviewModel m(Project{folder.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // The tab shows its not-a-repository state and nothing was touched.
        QVERIFY(!m.isRepo());
        QVERIFY(!m.hasHead());
        QVERIFY(m.files().isEmpty());
        QVERIFY(!m.canCommit());
        m.approve(); // nothing selected: nothing happens
        QVERIFY(!m.error());
        // A returned text is the error; a successful commit returns no value.
        const std::optional<QString> commitError = m.commit(u"msg"_s);
        QVERIFY(commitError && !commitError->isEmpty());
        QCOMPARE(treeHash(folder.path()), before);
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(!m.isRepo());
    }

    void gitHanging()
    {
        ISOLATED_RUN((isolated::Mounts{{{fakeGit(), u"/usr/bin/git"_s}}}));
        GitRepo repo;
        // FAKE_GIT is not set yet, so any call to the replaced program during this setup goes
        // through to the real Git.
        repo.write(u"a.txt"_s, "a\n");
        repo.commitAll();
        repo.write(u"a.txt"_s, "b\n");

        // Lowered only after the repository is ready. The refreshes with the real Git further down
        // have to finish within this bound as well.
        setRunProcessTimeoutMs(1500);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        qputenv("FAKE_GIT", "hang");
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(!m.isRepo()); // the probe was killed at the bound

        qunsetenv("FAKE_GIT");
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(m.isRepo());
        QCOMPARE(paths(m.files()), QStringList{u"a.txt"_s});

        // An action against a hanging Git returns at the bound with the
        // runner's note and changes nothing.
        qputenv("FAKE_GIT", "hang");
        // No file was selected by hand: the refresh has already selected the first one. The error
        // is there as soon as the call returns, before the model settles.
        m.approve();
        QVERIFY(m.error());
        QVERIFY2(m.error()->contains(u"timed out"_s), qPrintable(*m.error()));
        QVERIFY(settle(m));

        qunsetenv("FAKE_GIT");
        m.refresh();
        QVERIFY(settle(m));
        // In Git's two status columns x stands for the index and y for the work tree, so the edit
        // starts as an M in y. If the list were empty, value(0) would give a default record and
        // the comparison would fail without a crash.
        QCOMPARE(m.files().value(0).y, u"M"_s);
        m.approve();
        QVERIFY(!m.error());
        QVERIFY(settle(m));
        // Approving stages the file: the M moves to the first column and the second becomes a
        // blank.
        QCOMPARE(m.files().value(0).x + m.files().value(0).y, u"M "_s);
    }

    void gitFailingWithALongError()
    {
        ISOLATED_RUN((isolated::Mounts{{{fakeGit(), u"/usr/bin/git"_s}}}));
        GitRepo repo;
        repo.write(u"a.txt"_s, "a\n");
        repo.commitAll();
        repo.write(u"a.txt"_s, "b\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QCOMPARE(paths(m.files()), QStringList{u"a.txt"_s});
        const TreeHash before = treeHash(repo.path());

        qputenv("FAKE_GIT", "fail");
        m.approve();
        QCOMPARE(m.error(), std::optional<QString>(longGitError()));
        QVERIFY(settle(m));
        m.reject(m.files().value(0));
        QCOMPARE(m.error(), std::optional<QString>(longGitError()));
        QVERIFY(settle(m));
        QCOMPARE(m.commit(u"msg"_s), std::optional<QString>(longGitError()));
        QVERIFY(!m.isRepo()); // the refreshes failed too
        QCOMPARE(treeHash(repo.path()), before);

        qunsetenv("FAKE_GIT");
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(u"a.txt"_s);
        m.approve();
        QVERIFY(!m.error());
        QVERIFY(settle(m));
        QCOMPARE(m.commit(u"msg"_s), std::nullopt);
        QVERIFY(settle(m));
        // The edit to a.txt was the only change, so committing it leaves nothing to list.
        QVERIFY(m.files().isEmpty());
    }

    void fiftyThousandChangedFiles()
    {
        GitRepo repo;
        repo.write(u"keep.txt"_s, "k\n");
        repo.commitAll();
        constexpr int count = 50000;
        // Fifty folders with 1000 files each. The numbers are padded with zeros, for example
        // d07/f0012.txt, so that sorting by name gives the numeric order: d00/f0000.txt comes
        // first and d49/f0999.txt last.
        for (int d = 0; d < 50; ++d) {
            const QString folder = repo.file(u"d%1"_s.arg(d, 2, 10, QLatin1Char('0')));
            QDir().mkpath(folder);
            for (int i = 0; i < count / 50; ++i) {
                QFile f(folder + u"/f%1.txt"_s.arg(i, 4, 10, QLatin1Char('0')));
                if (!f.open(QIODevice::WriteOnly) || f.write("x\n") != 2)
                    QFAIL("cannot write a file");
            }
        }
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // Git's default status would fold each new folder into one entry, 50 in all. The full
        // count needs every untracked file listed by itself.
        QCOMPARE(m.files().size(), count);
        QCOMPARE(m.selected(), std::optional<QString>(u"d00/f0000.txt"_s));
        // One row for the hunk header and one for the single added line, which is why the text is
        // looked up at index 1 below.
        QCOMPARE(m.diffRows().size(), 2);
        m.setSelected(u"d49/f0999.txt"_s);
        QVERIFY(settle(m));
        QCOMPARE(m.diffRows().value(1).right.text, u"x"_s);
    }

    void fiftyMegabyteDiff()
    {
        GitRepo repo;
        repo.write(u"big.txt"_s, "old\n");
        repo.commitAll();
        // 99 letters and a newline make 100 bytes, and 500000 such lines come to about 50 MB.
        const QByteArray line = QByteArray(99, 'y') + '\n';
        constexpr int lines = 500000; // 50 MB
        {
            // The block closes the file, which flushes the buffered bytes before Git reads it.
            QFile f(repo.file(u"big.txt"_s));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // One line fewer than the total, because "last" is the final one. Its distinct text
            // shows that the end of the diff arrived.
            for (int i = 0; i < lines - 1; ++i)
                f.write(line);
            f.write("last\n");
        }
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QCOMPARE(m.selected(), std::optional<QString>(u"big.txt"_s));
        // Shown whole: the hunk header, then one row per new line, the
        // removed line paired with the first one.
        QVERIFY(!m.diffNote());
        QCOMPARE(m.diffRows().size(), 1 + lines);
        QCOMPARE(m.diffRows().at(1).left.text, u"old"_s);
        QCOMPARE(m.diffRows().last().right.text, u"last"_s);
        QCOMPARE(m.diffRows().last().right.num, std::optional<int>(lines));
    }

    // In its ordinary output Git puts names with such characters in quotes and escapes them. The
    // test compares with the raw name, so a quoted form that reached the list would fail.
    void awkwardPaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tracked");
        QTest::newRow("newline, untracked") << u"new\nline.txt"_s << false;
        QTest::newRow("newline, tracked") << u"new\nline.txt"_s << true;
        QTest::newRow("tab, untracked") << u"tab\there.txt"_s << false;
        QTest::newRow("tab, tracked") << u"tab\there.txt"_s << true;
        QTest::newRow("carriage return and quote") << u"cr\r\"q\".txt"_s << true;
        QTest::newRow("backslash") << u"back\\slash.txt"_s << false;
    }
    void awkwardPaths()
    {
        QFETCH(QString, name);
        QFETCH(bool, tracked);
        GitRepo repo;
        repo.write(u"other.txt"_s, "other\n");
        if (tracked)
            repo.write(name, "old\n");
        // Committing other.txt in any case gives the untracked rows a first commit too.
        repo.commitAll();
        repo.write(name, "new\n");

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // Listed under its exact name and shown.
        QCOMPARE(paths(m.files()), QStringList{name});
        QCOMPARE(m.selected(), std::optional<QString>(name));
        QVERIFY(!m.diffNote());
        QCOMPARE(m.diffRows().last().right.text, u"new"_s);

        m.approve();
        QVERIFY2(!m.error(), qPrintable(m.error().value_or(QString())));
        QVERIFY(settle(m));
        // Once staged, a file the commit already knows is modified, and one it does not know is
        // added.
        QCOMPARE(m.files().value(0).x, tracked ? u"M"_s : u"A"_s);
        m.reject(m.files().value(0));
        QVERIFY2(!m.error(), qPrintable(m.error().value_or(QString())));
        QVERIFY(settle(m));
        QVERIFY(m.files().isEmpty());
        // Rejecting a staged change brings a tracked file back, while a new file is deleted, so
        // existence has to equal the tracked flag.
        QCOMPARE(repo.exists(name), tracked);
        QCOMPARE(repo.read(u"other.txt"_s), QByteArray("other\n"));
    }

    void rejectTouchesOnlyThatFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        // Legal names that can be misread: as an option like -rf or --cached, as the end of
        // options, as standard input, or as a revision range like a..b.
        const QStringList names{u"-rf"_s,    u"--"_s,       u"-"_s,    u"--cached"_s,
                                u"..."_s,    u"..txt"_s,    u"a..b"_s, u"sub/..hidden"_s,
                                u"sub/-x"_s, u"-sub/../y"_s};
        for (const QString& n : names) {
            // Drops only the last of the ten names. The other nine times four kinds give 36 rows.
            if (n.contains(u"/../"_s))
                continue; // Git never lists such a path
            for (const char* kind : {"untracked", "added", "modified", "deleted"})
                QTest::addRow("%s %s", kind, qPrintable(n)) << n << QString::fromLatin1(kind);
        }
    }
    void rejectTouchesOnlyThatFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        // Decoys that a path taken for an option or a pattern would hit: an
        // untracked folder (clean -d/-x), tracked neighbours, a file outside.
        QTemporaryDir parent(cobaltrow::test::tmpDir() + u"/tree-XXXXXX"_s);
        const QString top = parent.filePath(u"repo"_s);
        QDir().mkpath(top);
        QVERIFY(QProcess::execute(u"/usr/bin/git"_s, {u"-C"_s, top, u"init"_s, u"-q"_s}) == 0);
        // A failed QVERIFY in here leaves only the lambda: the test is marked as failed but its
        // body runs on. The same goes for the git helper below.
        auto write = [&](const QString& rel, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(top + u'/' + rel).path());
            QFile f(top + u'/' + rel);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        auto git = [&](const QStringList& args) {
            QCOMPARE(QProcess::execute(u"/usr/bin/git"_s, QStringList{u"-C"_s, top} + args), 0);
        };
        write(u"rf"_s, "tracked\n");
        write(u"sub/keep.txt"_s, "tracked\n");
        write(u"b"_s, "tracked\n");
        write(u".gitignore"_s, "ignored/\n");
        // Only these two kinds are part of the base commit. For the others the name must be
        // unknown to it, so that rejecting means deleting.
        if (kind == u"modified"_s || kind == u"deleted"_s)
            write(name, "committed\n");
        git({u"add"_s, u"-A"_s});
        git({u"commit"_s, u"-q"_s, u"-m"_s, u"base"_s});
        // Written after the commit, so that add -A does not pick these files up and they stay
        // untracked or ignored.
        write(u"junk/untracked.txt"_s, "junk\n");
        write(u"ignored/file.txt"_s, "ignored\n");
        write(u"loose.txt"_s, "loose\n");
        // A second change in a tracked file. A reject that reset the whole tree would undo it, and
        // the last check needs it still listed.
        write(u"rf"_s, "changed too\n");
        QFile outside(parent.filePath(u"outside.txt"_s));
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("outside\n") == 8);
        outside.close();
        if (kind == u"deleted"_s) {
            QVERIFY(QFile::remove(top + u'/' + name));
        } else {
            write(name, "agent\n");
            // The "--" ends the options, so that a name like -rf is taken as a path.
            if (kind == u"added"_s)
                git({u"add"_s, u"--"_s, name});
        }

        ReviewModel m(Project{top, std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(name);
        QVERIFY(m.selectedFile());
        // Taken after the refresh, so the comparison covers only what the reject does. It starts
        // at the parent folder to include outside.txt.
        const TreeHash before = treeHash(parent.path());
        m.reject(*m.selectedFile());
        QVERIFY2(!m.error(), qPrintable(m.error().value_or(QString())));
        QVERIFY(settle(m));

        const TreeHash after = treeHash(parent.path());
        // The list must hold exactly this one entry, so a changed, added or lost decoy fails the
        // test as well.
        QCOMPARE(changedEntries(before, after), QStringList{u"repo/"_s + name});
        // Files from the base commit return to their committed bytes, also when they had been
        // deleted; untracked and added files disappear.
        if (kind == u"modified"_s || kind == u"deleted"_s) {
            QFile f(top + u'/' + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("committed\n"));
        } else {
            QVERIFY(!after.contains(u"repo/"_s + name));
        }
        QVERIFY(!paths(m.files()).contains(name));
        QVERIFY(paths(m.files()).contains(u"rf"_s));
    }
};

COBALTROW_TEST_MAIN(FaultReviewTest)
#include "FaultReviewTest.moc"
