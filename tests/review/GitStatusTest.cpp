/*
 * Checks how Git's NUL-separated status output is read, first on hand-written text and then on
 * real repositories. The parse() and badge() tables fix the rules for splitting fields and judging
 * the two status letters. The later cases run GitStatus::load() on folders prepared with GitRepo
 * and check whether a repository and a first commit are found, and which files are listed.
 * describe() rebuilds Git's own "XY path" form, so both kinds of test compare the same strings.
 */
#include "review/GitStatus.h"

#include "GitRepo.h"
#include "support/TestEnv.h"

namespace {

// Nothing is padded or trimmed: a blank status letter stays visible, so " M z" and "M  z" remain
// different results.
QStringList describe(const QList<GitFile>& files)
{
    QStringList out;
    for (const GitFile& f : files)
        out << f.x + f.y + u' ' + f.path;
    return out;
}

} // namespace

class GitStatusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("files");
        using namespace Qt::StringLiterals;
        QTest::newRow("empty") << QString() << QStringList{};
        // The _s literals keep their full length, so embedded NULs survive. A conversion from a
        // plain C string would stop at the first one and leave this input empty.
        QTest::newRow("only the final NUL") << u"\0"_s << QStringList{};
        QTest::newRow("modified and untracked")
            << u" M a b.txt\0?? dir/new.txt\0"_s << QStringList{" M a b.txt", "?? dir/new.txt"};
        // With NUL separators, a rename is followed by a second field holding the old path. Read
        // as an entry of its own, "old.txt" would appear as a file with the status "ol".
        QTest::newRow("rename skips its source")
            << u"R  new.txt\0old.txt\0 M z\0"_s << QStringList{"R  new.txt", " M z"};
        QTest::newRow("copy skips its source")
            << u"C  copy.txt\0orig.txt\0"_s << QStringList{"C  copy.txt"};
        // The source "o" is too short to be an entry but must still be used up as the source. If
        // short fields were dropped first, the skip would swallow "A  x" instead.
        QTest::newRow("source skipped even when short")
            << u"RM n\0o\0A  x\0"_s << QStringList{"RM n", "A  x"};
        // Only the first column announces a source field. Skipping here would lose " M b".
        QTest::newRow("a rename in the work-tree column skips nothing")
            << u" R a\0 M b\0"_s << QStringList{" R a", " M b"};
        QTest::newRow("short fields ignored") << u"M\0?? \0AM f\0"_s << QStringList{"AM f"};
        // The space and the combining mark form one visible character, but the path must still
        // start at the fourth code unit with the mark intact.
        QTest::newRow("path starting with a combining mark")
            << u"?? \u0301x\0"_s << QStringList{u"?? \u0301x"_s};
    }
    void parse()
    {
        QFETCH(QString, out);
        QFETCH(QStringList, files);
        QCOMPARE(describe(GitStatus::parse(out)), files);
    }

    void badge_data()
    {
        QTest::addColumn<QString>("xy");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<bool>("untracked");
        QTest::addColumn<bool>("staged");
        QTest::addColumn<bool>("fullyStaged");
        // Untracked files get the single letter "U". The other badges are the two letters without
        // blanks, so "M " and " M" both show "M" and only the flags tell them apart.
        QTest::newRow("??") << "??"
                            << "U" << true << false << false;
        QTest::newRow(" M") << " M"
                            << "M" << false << false << false;
        QTest::newRow("M ") << "M "
                            << "M" << false << true << true;
        // Staged needs a letter in the first column, and fully staged also needs a blank second
        // one. "MM" is therefore staged but not fully.
        QTest::newRow("MM") << "MM"
                            << "MM" << false << true << false;
        QTest::newRow("AM") << "AM"
                            << "AM" << false << true << false;
        QTest::newRow("A ") << "A "
                            << "A" << false << true << true;
        QTest::newRow("R ") << "R "
                            << "R" << false << true << true;
        QTest::newRow(" D") << " D"
                            << "D" << false << false << false;
        // A merge conflict counts as staged by the same column rule, though never as fully staged.
        QTest::newRow("UU") << "UU"
                            << "UU" << false << true << false;
    }
    void badge()
    {
        QFETCH(QString, xy);
        const GitFile f{QStringLiteral("f"), xy.left(1), xy.mid(1, 1)};
        QTEST(f.badge(), "badge");
        QTEST(f.isUntracked(), "untracked");
        QTEST(f.hasStagedChange(), "staged");
        QTEST(f.isFullyStaged(), "fullyStaged");
    }

    void notARepository()
    {
        // Git also searches parent folders, so this case relies on the temporary folder not lying
        // inside a work tree.
        QTemporaryDir plain(cobaltrow::test::tmpDir() + QStringLiteral("/plain-XXXXXX"));
        const StatusResult r = GitStatus::load(plain.path());
        QVERIFY(!r.isRepo);
        QVERIFY(!r.hasHead);
        QVERIFY(r.files.isEmpty());
    }

    void insideGitFolderIsNoWorkTree()
    {
        GitRepo repo;
        // The folder belongs to a repository but has no work tree of its own, and load() has to
        // report that as no repository.
        QVERIFY(!GitStatus::load(repo.file(QStringLiteral(".git"))).isRepo);
    }

    void namesAndKindsAsGitPrintsThem()
    {
        using namespace Qt::StringLiterals;
        GitRepo repo;
        repo.write("a b.txt", "one\n");
        repo.write("-dash.txt", "one\n");
        repo.write("mm.txt", "one\n");
        repo.write("old.txt", "moved content\nline two\nline three\n");
        repo.commitAll();

        repo.write("a b.txt", "two\n");
        repo.write("-dash.txt", "two\n");
        repo.write("mm.txt", "two\n");
        repo.git({"add", "--", "mm.txt"});
        // HEAD has one, the index two and the disk three, which gives a change in both columns.
        repo.write("mm.txt", "three\n");
        // The content moves unchanged and git mv stages both sides, so Git reports one rename
        // instead of a deletion and an addition.
        repo.git({"mv", "old.txt", "new.txt"});
        repo.write("am.txt", "a\n");
        repo.git({"add", "am.txt"});
        repo.write("am.txt", "b\n");
        repo.write("dir/sub/new.txt", "n\n");
        repo.write(u"naïve ü.txt"_s, "n\n");

        const StatusResult r = GitStatus::load(repo.path());
        QVERIFY(r.isRepo);
        QVERIFY(r.hasHead);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QFileInfo(r.top).canonicalFilePath(), QFileInfo(repo.path()).canonicalFilePath());
        // Git's order, kept as it is.
        QCOMPARE(describe(r.files),
                 (QStringList{" M -dash.txt", " M a b.txt", "AM am.txt", "MM mm.txt", "R  new.txt",
                              "?? dir/sub/new.txt", u"?? naïve ü.txt"_s}));
    }

    void noCommitYet()
    {
        GitRepo repo;
        repo.write("first.txt", "x\n");
        repo.git({"add", "first.txt"});
        const StatusResult r = GitStatus::load(repo.path());
        QVERIFY(r.isRepo);
        // The repository exists, but HEAD does not point to a commit yet. The staged file must
        // still be listed as added.
        QVERIFY(!r.hasHead);
        QCOMPARE(describe(r.files), QStringList{"A  first.txt"});
        QCOMPARE(r.files.first().badge(), QStringLiteral("A"));
    }

    void subfolderListsPathsFromTheTop()
    {
        GitRepo repo;
        repo.write("sub/inner.txt", "1\n");
        repo.write("outer.txt", "1\n");
        repo.commitAll();
        repo.write("sub/inner.txt", "2\n");
        repo.write("outer.txt", "2\n");
        // Loading from "sub" still covers the whole repository: outer.txt is listed although it
        // lies above the folder, and paths start at the top.
        const StatusResult r = GitStatus::load(repo.file(QStringLiteral("sub")));
        QVERIFY(r.isRepo);
        QCOMPARE(QFileInfo(r.top).canonicalFilePath(), QFileInfo(repo.path()).canonicalFilePath());
        QCOMPARE(describe(r.files), (QStringList{" M outer.txt", " M sub/inner.txt"}));
    }
};

COBALTROW_TEST_MAIN(GitStatusTest)
#include "GitStatusTest.moc"
