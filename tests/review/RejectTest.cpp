// Rejecting a change keeps what it discards: the current working-tree content
// (or the index version when the work tree has none) goes to the trash, which
// in this sandbox is $XDG_DATA_HOME/Trash, or to the fallback folder when the
// trash cannot take it. When nothing can be kept, nothing is rejected.

#include "catalogue/Trash.h"
#include "review/RejectCopy.h"
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "support/TestEnv.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

namespace {

// Answers true at once for an idle model, because a spy counts just the signals emitted after it
// is made and would wait out the full minute for one that has passed. Otherwise it runs the event
// loop until settled arrives; false means 60 seconds went by without it.
bool settle(ReviewModel& m)
{
    if (!m.busy())
        return true;
    QSignalSpy spy(&m, &ReviewModel::settled);
    return spy.wait(60000);
}

// Works out the path and creates nothing, so a test may put a folder, a plain file or nothing at
// all there before rejecting.
QString trashDir()
{
    return cobaltrow::test::dataDir() + QStringLiteral("/Trash");
}

// The trash entries as original path → content (a link as "-> target").
QMap<QString, QByteArray> trashEntries()
{
    QMap<QString, QByteArray> out;
    const QDir info(trashDir() + QStringLiteral("/info"));
    // Pairs info/<name>.trashinfo with files/<name>. Going by the info records means that content
    // lying in files without a record does not show up here, while a record without content does,
    // as "<missing>".
    for (const QString& name : info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files)) {
        QFile f(info.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QString original;
        // The record names the original location on its Path= line, percent-encoded. The five
        // characters cut off are "Path=" itself; a record without such a line would be filed under
        // an empty key.
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("Path="))
                original = QUrl::fromPercentEncoding(line.mid(5));
        }
        // Ten characters is the length of ".trashinfo", so "f.txt.trashinfo" gives the entry
        // "f.txt" under files.
        const QString entry = trashDir() + QStringLiteral("/files/") + name.chopped(10);
        const QFileInfo fi(entry);
        // Links have to be caught before the open below, which would follow them and read the
        // target's content. symLinkTarget gives an absolute path, so a link to "f.txt" reads as
        // "-> <trash>/files/f.txt" wherever it pointed before the move.
        if (fi.isSymLink()) {
            out.insert(original, "-> " + QFile::encodeName(fi.symLinkTarget()));
            continue;
        }
        QFile content(entry);
        // The marker makes a record whose content is absent fail a comparison instead of passing
        // as an empty file.
        out.insert(original, content.open(QIODevice::ReadOnly) ? content.readAll() : "<missing>");
    }
    return out;
}

// The copies under the fallback folder as <reject folder>/<path> → content.
QMap<QString, QByteArray> fallbackCopies()
{
    QMap<QString, QByteArray> out;
    const QString root = RejectCopy::fallbackRoot();
    // Walks the subfolders too, as copies lie below a dated folder at their path in the work tree.
    // Hidden files are asked for by name, since the iterator leaves them out otherwise. A missing
    // root yields an empty map.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Keys are relative to the root, such as "<stamp>/dir/new.txt", and come out of the map
        // sorted. A copy that cannot be read counts as empty.
        out.insert(QDir(root).relativeFilePath(path),
                   f.open(QIODevice::ReadOnly) ? f.readAll() : "");
    }
    return out;
}

// Brings the data folder back to having neither trash nor fallback copies. It is run on both sides
// of a test, so it has to cope with whatever state a failed one left.
void clearKept()
{
    QProcess chattr;
    // The immutable flag has to go first: entries of a flagged folder cannot be deleted, and the
    // removals below would leave them behind. The result is ignored, as there is often no flag to
    // lift and chattr may not be installed.
    chattr.start(QStringLiteral("/usr/bin/chattr"),
                 {QStringLiteral("-R"), QStringLiteral("-f"), QStringLiteral("-i"),
                  cobaltrow::test::dataDir()});
    chattr.waitForFinished();
    // The path is removed both as a folder and as a file, because some tests put a plain file
    // where the folder belongs. Whichever of the two does not apply has no effect.
    QDir(trashDir()).removeRecursively();
    QFile::remove(trashDir());
    QDir(cobaltrow::test::dataDir() + QStringLiteral("/Cobaltrow")).removeRecursively();
    QFile::remove(cobaltrow::test::dataDir() + QStringLiteral("/Cobaltrow"));
}

// Makes `path` immutable: even root cannot create entries in it then.
bool immutable(const QString& path)
{
    // A missing program and a refusal by the file system both come back as a non-zero result, thus
    // false, which lets the caller skip instead of fail.
    return QProcess::execute(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), path}) == 0;
}

// Puts `repo` into a named state, from a base of committed files.
void prepare(GitRepo& repo, const QString& scenario)
{
    // HEAD ends up with f.txt as "one" and sub/g.txt as "base g". The scenarios below use other
    // texts, so a comparison tells which version was kept or restored.
    repo.write("f.txt", "one\n");
    repo.write("sub/g.txt", "base g\n");
    repo.commitAll();
    if (scenario == QLatin1String("untracked")) {
        repo.write("dir/new.txt", "brand new\n");
    } else if (scenario == QLatin1String("modified")) {
        repo.write("f.txt", "edited\n");
    } else if (scenario == QLatin1String("staged and unstaged")) {
        // Leaves three versions of f.txt: "one" in HEAD, "staged" in the index and "latest" on
        // disk.
        repo.write("f.txt", "staged\n");
        repo.git({"add", "f.txt"});
        repo.write("f.txt", "latest\n");
    } else if (scenario == QLatin1String("added, modified")) {
        repo.write("new.txt", "new\n");
        repo.git({"add", "new.txt"});
        repo.write("new.txt", "newer\n");
    } else if (scenario == QLatin1String("added")) {
        repo.write("new.txt", "added\n");
        repo.git({"add", "new.txt"});
    } else if (scenario == QLatin1String("added, then deleted")) {
        // After the folder is removed the index holds the one copy of this content. The path is
        // two folders deep so that the test can see whether folders made along the way are cleared
        // up.
        repo.write("deep/er/new.txt", "only in the index\n");
        repo.git({"add", "deep/er/new.txt"});
        QDir(repo.file("deep")).removeRecursively();
    } else if (scenario == QLatin1String("deleted")) {
        // Staging a change before deleting makes the index differ from HEAD; with equal contents
        // the test could not tell which of the two was kept.
        repo.write("f.txt", "staged before the delete\n");
        repo.git({"add", "f.txt"});
        QFile::remove(repo.file("f.txt"));
    } else if (scenario == QLatin1String("deleted, staged")) {
        repo.git({"rm", "-q", "f.txt"});
    } else if (scenario == QLatin1String("renamed")) {
        // The new name is in the index but not in HEAD, and the edit afterwards gives the status
        // RM.
        repo.git({"mv", "f.txt", "moved.txt"});
        repo.write("moved.txt", "moved and edited\n");
    } else if (scenario == QLatin1String("a pattern for a name")) {
        // Git would take "*.txt" as a pathspec matching f.txt as well. The edit to f.txt is there
        // to be lost if the name were ever treated as a pattern.
        repo.write("*.txt", "literally named\n");
        repo.write("f.txt", "must survive\n");
    } else if (scenario == QLatin1String("symbolic link")) {
        // The target is relative and names a tracked file, so following the link would reach f.txt
        // instead of the link itself.
        QVERIFY(QFile::link(QStringLiteral("f.txt"), repo.file("link")));
    } else if (scenario != QLatin1String("subfolder project")) {
        // "subfolder project" is let through here because its edit is made after the chain. A
        // misspelt scenario aborts the run instead of testing an unchanged repository.
        qFatal("unknown scenario %s", qPrintable(scenario));
    }
    if (scenario == QLatin1String("subfolder project"))
        repo.write("sub/g.txt", "edited g\n");
}

} // namespace

// Each case builds a repository, loads it with refresh, calls reject and then compares what is
// left: Git's list, the work tree, the trash, the fallback folder and the message for the user.
// Loading and rejecting finish later, so settle has to come after them and before their results
// are read.
class RejectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row, not just around each test function, so
    // rows do not see one another's trash.
    void init() { clearKept(); }
    void cleanup() { clearKept(); }

    // The sandbox's data folder holds the trash the code picks: nothing here
    // can reach a real trash.
    void trashIsTheSandboxes()
    {
        GitRepo repo;
        // The other cases look for entries in trashDir(), so their results mean something only
        // while the code under test picks that same folder for a file of the repository.
        QCOMPARE(Trash::trashFor(repo.file("f.txt")), trashDir());
        // The added slash keeps a sibling folder whose name merely begins like the data folder
        // from passing.
        QVERIFY(RejectCopy::fallbackRoot().startsWith(cobaltrow::test::dataDir() + u'/'));
    }

    void eachKindOfChange_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("project"); // subfolder of the work tree, or empty
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("after");   // the file afterwards; null: gone
        QTest::addColumn<QByteArray>("trashed"); // what the trash holds for it; null: nothing
        QTest::addColumn<QStringList>("listed"); // the changed files afterwards
        QTest::addColumn<QByteArray>("staged");  // the staged version kept beside it; null: none
        // Default-constructed and therefore null, which the test checks with isNull to mean no
        // file or no entry. QByteArray("") would be empty but not null and would stand for an
        // existing empty file.
        const QByteArray gone;
        QTest::newRow("untracked")
            << "untracked"
            << ""
            << "dir/new.txt" << gone << QByteArray("brand new\n") << QStringList{} << gone;
        QTest::newRow("modified") << "modified"
                                  << ""
                                  << "f.txt" << QByteArray("one\n") << QByteArray("edited\n")
                                  << QStringList{} << gone;
        // Two entries are expected, because "latest" and "staged" are both lost when f.txt goes
        // back to "one".
        QTest::newRow("staged and unstaged")
            << "staged and unstaged"
            << ""
            << "f.txt" << QByteArray("one\n") << QByteArray("latest\n") << QStringList{}
            << QByteArray("staged\n");
        QTest::newRow("added, then changed")
            << "added, modified"
            << ""
            << "new.txt" << gone << QByteArray("newer\n") << QStringList{} << QByteArray("new\n");
        QTest::newRow("added") << "added"
                               << ""
                               << "new.txt" << gone << QByteArray("added\n") << QStringList{}
                               << gone;
        // With nothing on disk the index version takes the file's own name in the trash, so no
        // second "(staged)" entry goes beside it.
        QTest::newRow("added, then deleted: the index version")
            << "added, then deleted"
            << ""
            << "deep/er/new.txt" << gone << QByteArray("only in the index\n") << QStringList{}
            << gone;
        QTest::newRow("deleted: the index version")
            << "deleted"
            << ""
            << "f.txt" << QByteArray("one\n") << QByteArray("staged before the delete\n")
            << QStringList{} << gone;
        // Neither the work tree nor the index has content left to lose, so HEAD's version comes
        // back without a trash entry and without a notice.
        QTest::newRow("deleted, staged: nothing to keep")
            << "deleted, staged"
            << ""
            << "f.txt" << QByteArray("one\n") << gone << QStringList{} << gone;
        // Git refuses to check out a path the last commit does not have; the
        // copy is kept all the same and the file stays as it was.
        QTest::newRow("renamed") << "renamed"
                                 << ""
                                 << "moved.txt" << QByteArray("moved and edited\n")
                                 << QByteArray("moved and edited\n") << QStringList{"RM moved.txt"}
                                 << QByteArray("one\n");
        // The path stays relative to the top of the work tree although the project is opened at
        // sub.
        QTest::newRow("subfolder project") << "subfolder project"
                                           << "sub"
                                           << "sub/g.txt" << QByteArray("base g\n")
                                           << QByteArray("edited g\n") << QStringList{} << gone;
        // f.txt must still be listed as modified afterwards, which shows that the name was taken
        // literally.
        QTest::newRow("a pattern for a name") << "a pattern for a name"
                                              << ""
                                              << "*.txt" << gone << QByteArray("literally named\n")
                                              << QStringList{" M f.txt"} << gone;
        // The trashed value is a placeholder that is merely not null; the test function puts the
        // real one in its place.
        QTest::newRow("symbolic link")
            << "symbolic link"
            << ""
            << "link" << gone << QByteArray("-> ") + QFile::encodeName(QString()) << QStringList{}
            << gone;
    }
    void eachKindOfChange()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, project);
        QFETCH(QString, path);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, trashed);
        QFETCH(QByteArray, staged);
        GitRepo repo;
        prepare(repo, scenario);
        // The data row cannot hold this value well, as it depends on where the sandbox is.
        // trashEntries reports the target as an absolute path seen from the trash, hence
        // files/f.txt there and not the f.txt of the repository.
        if (scenario == QLatin1String("symbolic link"))
            // The link itself, with its relative target, is what is kept.
            trashed = "-> " + QFile::encodeName(trashDir() + QStringLiteral("/files/f.txt"));
        ReviewModel m(
            Project{project.isEmpty() ? repo.path() : repo.file(project), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(path);
        QVERIFY2(m.selectedFile(), qPrintable(path));
        // Reject is called straight after selecting, without settling in between, so it also has
        // to work right behind a change of selection.
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));

        QStringList listed;
        // Builds Git's short form from the two status letters and the path, such as "RM moved.txt"
        // for a renamed file edited after staging.
        for (const GitFile& f : m.files())
            listed << f.x + f.y + u' ' + f.path;
        // QTEST fetches the "listed" column itself, which is why it is not among the QFETCH lines
        // above.
        QTEST(listed, "listed");
        // Comparing contents cannot tell a missing file from an empty one, as null and empty byte
        // arrays are equal to Qt. The next check settles whether the file is there.
        QCOMPARE(repo.read(path), after.isNull() ? QByteArray() : after);
        // exists() follows links and is false for a dangling one, so a link left behind is asked
        // for separately.
        QCOMPARE(QFileInfo(repo.file(path)).exists() || QFileInfo(repo.file(path)).isSymLink(),
                 !after.isNull());
        // Nothing but our entry in the trash, and nothing left in the tree.
        QMap<QString, QByteArray> expected;
        // Entries are keyed by absolute path, the staged one with " (staged)" after the file name.
        // Comparing the whole map also catches entries that should not be there.
        if (!trashed.isNull())
            expected.insert(QFileInfo(repo.file(path)).absoluteFilePath(), trashed);
        if (!staged.isNull())
            expected.insert(QFileInfo(repo.file(path)).absoluteFilePath() + " (staged)", staged);
        QCOMPARE(trashEntries(), expected);
        QVERIFY(fallbackCopies().isEmpty());
        // Names with a leading dot are left out of a listing unless Hidden is given, and without
        // it this check could not fail.
        QVERIFY(QDir(repo.path())
                    .entryList({QStringLiteral(".cobaltrow-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
        // The copy was made before Git refused, so the trash comparison above holds for this row
        // too, but the outcome is reported as an error and not as a notice.
        if (scenario == QLatin1String("renamed")) {
            QVERIFY(m.error());
            QVERIFY(!m.notice());
        } else {
            QCOMPARE(m.error(), std::nullopt);
            // For the row "staged and unstaged" the notice reads "Moved f.txt and its staged
            // version to the trash"; where nothing was kept there is no notice at all.
            const QString also =
                staged.isNull() ? QString() : QStringLiteral(" and its staged version");
            QCOMPARE(m.notice(), trashed.isNull()
                                     ? std::optional<QString>()
                                     : QStringLiteral("Moved %1%2 to the trash").arg(path, also));
        }
        if (scenario == QLatin1String("added, then deleted"))
            QVERIFY(!QFileInfo::exists(repo.file("deep"))); // the folders it needed are gone again
    }

    // A trash that cannot take the file: the copy goes to the fallback folder
    // at its path in the work tree, and the tab says where.
    void unusableTrashFallsBack_data()
    {
        // "file" puts a plain file where the trash folder belongs; "info" and "files" name the
        // subfolder that is made immutable.
        QTest::addColumn<QString>("trash");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("Trash is a file") << "file"
                                         << "modified"
                                         << "f.txt" << QByteArray("edited\n");
        QTest::newRow("read-only info") << "info"
                                        << "modified"
                                        << "f.txt" << QByteArray("edited\n");
        QTest::newRow("read-only files") << "files"
                                         << "untracked"
                                         << "dir/new.txt" << QByteArray("brand new\n");
        // Combines both special paths: the content has to come out of the index and then go to the
        // fallback folder, as there is no file on disk to move.
        QTest::newRow("index version") << "file"
                                       << "added, then deleted"
                                       << "deep/er/new.txt" << QByteArray("only in the index\n");
    }
    void unusableTrashFallsBack()
    {
        QFETCH(QString, trash);
        QFETCH(QString, scenario);
        QFETCH(QString, path);
        QFETCH(QByteArray, kept);
        GitRepo repo;
        prepare(repo, scenario);
        if (trash == QLatin1String("file")) {
            cobaltrow::test::writeText(trashDir().toStdString(), "not a folder\n");
        } else {
            // Both subfolders are made beforehand, so the trash looks complete and the attempt
            // fails at the one that is immutable. They have to exist before the flag is set.
            QVERIFY(QDir().mkpath(trashDir() + QStringLiteral("/files")));
            QVERIFY(QDir().mkpath(trashDir() + QStringLiteral("/info")));
            // Needs a file system and rights that allow the flag. Where they are lacking just this
            // row is skipped; the rows that use a plain file still run.
            if (!immutable(trashDir() + u'/' + trash))
                QSKIP("chattr +i is not available here");
        }
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(path);
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QVERIFY(m.files().isEmpty());

        const QMap<QString, QByteArray> copies = fallbackCopies();
        QCOMPARE(copies.size(), 1);
        // Holds the stamp folder followed by the path, which the pattern checks from start to end.
        // The path is escaped so that the dot in "f.txt" matches a dot and nothing else.
        const QString copy = copies.firstKey();
        // <local date and time>/<path in the work tree>
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d/") +
                                    QRegularExpression::escape(path) + u'$')
                     .match(copy)
                     .hasMatch(),
                 qPrintable(copy));
        QCOMPARE(copies.first(), kept);
        // Cuts the path and the slash before it: for "<stamp>/dir/new.txt" that is 11 + 1
        // characters, which leaves the stamp folder the notice should name.
        const QString folder = RejectCopy::fallbackRoot() + u'/' + copy.chopped(path.size() + 1);
        QCOMPARE(m.notice(), QStringLiteral("Moved %1 to %2").arg(path, folder));
        // A record written before the content failed to move would show up here as "<missing>", so
        // a half-made entry has to be taken back.
        if (trash != QLatin1String("file"))
            QVERIFY(trashEntries().isEmpty());
    }

    // With the trash unusable, the staged version goes to the same folder.
    void stagedVersionFallsBackBesideIt()
    {
        GitRepo repo;
        prepare(repo, QStringLiteral("staged and unstaged"));
        cobaltrow::test::writeText(trashDir().toStdString(), "not a folder\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // Nothing is selected by hand: after the first load the model selects the first file of
        // the list, here the one changed file.
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QCOMPARE(repo.read("f.txt"), QByteArray("one\n"));
        const QMap<QString, QByteArray> copies = fallbackCopies();
        QCOMPARE(copies.size(), 2);
        // Takes the text before the first slash. Looking both copies up under this one stamp
        // proves that they share a folder; a copy elsewhere would give an empty value.
        const QString stamp = copies.firstKey().section(u'/', 0, 0);
        QCOMPARE(copies.value(stamp + QStringLiteral("/f.txt")), QByteArray("latest\n"));
        QCOMPARE(copies.value(stamp + QStringLiteral("/f.txt (staged)")), QByteArray("staged\n"));
        QCOMPARE(m.notice(), QStringLiteral("Moved f.txt and its staged version to %1")
                                 .arg(RejectCopy::fallbackRoot() + u'/' + stamp));
    }

    // When no copy can be made anywhere, nothing is rejected and the error
    // line says why.
    void failedCopyRejectsNothing()
    {
        GitRepo repo;
        prepare(repo, QStringLiteral("modified"));
        cobaltrow::test::writeText(trashDir().toStdString(), "not a folder\n");
        // Both places are blocked by a plain file. The fallback root lies inside this folder,
        // which is made first so that the file can take the root's name.
        QVERIFY(QDir().mkpath(cobaltrow::test::dataDir() + QStringLiteral("/Cobaltrow")));
        cobaltrow::test::writeText(RejectCopy::fallbackRoot().toStdString(), "not a folder\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QVERIFY(m.error());
        QVERIFY2(m.error()->startsWith(QLatin1String("Could not keep a copy of f.txt")),
                 qPrintable(*m.error()));
        QVERIFY(!m.notice());
        // The edit is still on disk and still listed, so the failure to keep a copy stopped the
        // reject before Git changed anything.
        QCOMPARE(repo.read("f.txt"), QByteArray("edited\n"));
        QCOMPARE(m.files().size(), 1);
    }

    // A file left in conflict keeps its working-tree content and each
    // version the index holds, named by their side, then takes HEAD's
    // version, or goes where HEAD has none.
    void conflictKeepsEveryVersion_data()
    {
        // The status is what Git should report for the given stages, for example "12" without a
        // third stage reads as UD: changed by us, deleted by them.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("stages"); // which of base (1), ours (2), theirs (3)
        QTest::addColumn<bool>("inHead");
        QTest::addColumn<bool>("inWorkTree");
        QTest::addColumn<bool>("trashUsable");
        QTest::addColumn<QString>("notice");
        QTest::newRow("UU") << "UU"
                            << "123" << true << true << true
                            << "Moved f.txt and its base, ours and theirs versions to the trash";
        QTest::newRow("AA") << "AA"
                            << "23" << true << true << true
                            << "Moved f.txt and its ours and theirs versions to the trash";
        QTest::newRow("AU") << "AU"
                            << "2" << true << true << true
                            << "Moved f.txt and its ours version to the trash";
        QTest::newRow("UD") << "UD"
                            << "12" << true << true << true
                            << "Moved f.txt and its base and ours versions to the trash";
        // Our side deleted the file, so HEAD has no version to go back to and the file is gone
        // after the reject, although the work tree had one.
        QTest::newRow("DU") << "DU"
                            << "13" << false << true << true
                            << "Moved f.txt and its base and theirs versions to the trash";
        QTest::newRow("UA") << "UA"
                            << "3" << false << true << true
                            << "Moved f.txt and its theirs version to the trash";
        // Nothing is on disk in this row, so the notice speaks of the base version alone instead
        // of the file and its versions.
        QTest::newRow("DD") << "DD"
                            << "1" << false << false << true
                            << "Moved the base version of f.txt to the trash";
        // Here %1 stays in the text until the test fills in the stamp folder, which is not known
        // before the reject.
        QTest::newRow("UU, no trash") << "UU"
                                      << "123" << true << true << false
                                      << "Moved f.txt and its base, ours and theirs versions to %1";
    }
    void conflictKeepsEveryVersion()
    {
        QFETCH(QString, status);
        QFETCH(QString, stages);
        QFETCH(bool, inHead);
        QFETCH(bool, inWorkTree);
        QFETCH(bool, trashUsable);
        QFETCH(QString, notice);
        GitRepo repo;
        // Gives the commit some content in the rows where HEAD must not have f.txt.
        repo.write("other.txt", "other\n");
        if (inHead)
            repo.write("f.txt", "ours\n");
        repo.commitAll();
        // The index entries a merge leaves: one per side that has the file.
        const QStringList contents{"base\n", "ours\n", "theirs\n"};
        // Mode 0 tells update-index to drop the path, which removes the ordinary entry left by the
        // commit before the conflict stages are added.
        QString entries = QStringLiteral("0 %1\tf.txt\n").arg(QString(40, u'0'));
        for (const QChar stage : stages) {
            const int i = stage.digitValue();
            QProcess hash;
            // An index line refers to content by object id, so each side is first stored as a blob
            // and Git prints the id for it. Stage 1 takes contents[0], stage 2 contents[1] and
            // stage 3 contents[2].
            hash.start(QStringLiteral("/usr/bin/git"),
                       {"-C", repo.path(), "hash-object", "-w", "--stdin"});
            hash.write(contents[i - 1].toUtf8());
            // Git reads standard input to its end, so without closing the channel it would keep
            // waiting and the process would not finish.
            hash.closeWriteChannel();
            QVERIFY(hash.waitForFinished());
            // For stage 2 this gives "100644 <id> 2", a tab and f.txt.
            entries += QStringLiteral("100644 %1 %2\tf.txt\n")
                           .arg(QString::fromUtf8(hash.readAllStandardOutput().trimmed()))
                           .arg(i);
        }
        QProcess index;
        index.start(QStringLiteral("/usr/bin/git"),
                    {"-C", repo.path(), "update-index", "--index-info"});
        index.write(entries.toUtf8());
        index.closeWriteChannel();
        QVERIFY(index.waitForFinished());
        QCOMPARE(index.exitCode(), 0);
        if (inWorkTree)
            repo.write("f.txt", "<<<<<<< ours\nours\n=======\ntheirs\n>>>>>>> theirs\n");
        else
            QFile::remove(repo.file("f.txt"));
        if (!trashUsable)
            cobaltrow::test::writeText(trashDir().toStdString(), "not a folder\n");

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.setSelected(QStringLiteral("f.txt"));
        QVERIFY(m.selectedFile());
        // Makes sure that the index built by hand is the conflict the row is about, before the
        // reject is judged.
        QCOMPARE(m.selectedFile()->x + m.selectedFile()->y, status);
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QVERIFY(m.files().isEmpty());
        QCOMPARE(repo.exists("f.txt"), inHead);
        if (inHead)
            QCOMPARE(repo.read("f.txt"), QByteArray("ours\n"));

        // Expected names are relative to the work tree, such as "f.txt" and "f.txt (theirs)", so
        // one map serves both the trash and the fallback folder.
        QMap<QString, QByteArray> expected;
        if (inWorkTree)
            expected.insert("f.txt", "<<<<<<< ours\nours\n=======\ntheirs\n>>>>>>> theirs\n");
        const QStringList sides{"base", "ours", "theirs"};
        for (const QChar stage : stages)
            expected.insert(QStringLiteral("f.txt (%1)").arg(sides[stage.digitValue() - 1]),
                            contents[stage.digitValue() - 1].toUtf8());
        // Both places are brought to those relative names: trash entries by taking the repository
        // path off, fallback copies by dropping the stamp before the first slash.
        QMap<QString, QByteArray> kept;
        if (trashUsable) {
            const QMap<QString, QByteArray> entries = trashEntries();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                kept.insert(QDir(repo.path()).relativeFilePath(it.key()), it.value());
            QCOMPARE(m.notice(), notice);
        } else {
            const QMap<QString, QByteArray> copies = fallbackCopies();
            QVERIFY(!copies.isEmpty());
            const QString stamp = copies.firstKey().section(u'/', 0, 0);
            for (auto it = copies.begin(); it != copies.end(); ++it)
                kept.insert(it.key().section(u'/', 1), it.value());
            QCOMPARE(m.notice(), notice.arg(RejectCopy::fallbackRoot() + u'/' + stamp));
        }
        QCOMPARE(kept, expected);
        // Git's temporary files are gone.
        QVERIFY(QDir(repo.path())
                    .entryList({QStringLiteral(".merge_file_*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
    }

    // What Git cannot be given from here is not rejected, and the tab says why.
    void nameGitCannotTake_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("name not UTF-8") << "name"
                                        << "its name is not valid UTF-8";
        QTest::newRow("submodule") << "submodule"
                                   << "it is a submodule";
        QTest::newRow("nested repository") << "nested"
                                           << "it is a repository of its own";
    }
    void nameGitCannotTake()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        GitRepo repo;
        repo.write("f.txt", "one\n");
        repo.commitAll();
        // Built for each row, but used just as the source of the submodule and as the nested
        // repository.
        GitRepo inner;
        inner.write("i.txt", "inner\n");
        inner.commitAll();
        if (kind == QLatin1String("name")) {
            // A lone byte E9 followed by a dot is not valid UTF-8. The path is put together from
            // bytes because a QString could not carry that byte through unchanged.
            cobaltrow::test::writeText(
                QFile::encodeName(repo.path()).toStdString() + "/caf\xe9.txt", "latin-1 name\n");
        } else if (kind == QLatin1String("submodule")) {
            // Git refuses to clone a submodule from a local path by default; the setting allows it
            // for this one command.
            repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path(),
                      "sub"});
            repo.commitAll(QStringLiteral("with sub"));
            // The superproject has recorded the earlier commit, so a further one inside sub makes
            // the submodule show as changed.
            QProcess p;
            p.start(QStringLiteral("/usr/bin/git"),
                    {"-C", repo.file("sub"), "commit", "-q", "--allow-empty", "-m", "moved"});
            QVERIFY(p.waitForFinished());
        } else {
            // The folder brings its own .git along, so Git lists it as one untracked entry with a
            // slash at the end and does not look inside.
            QVERIFY(QDir().rename(inner.path(), repo.file("nested")));
        }
        // The snapshot includes the submodule's HEAD because the status says that it moved but not
        // to which commit. The other rows have no sub folder.
        const QString before = repo.git({"status", "--porcelain=v1", "-uall"}) +
                               repo.git({"-C", "sub", "rev-parse", "HEAD"}, false);

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QCOMPARE(m.files().size(), 1);
        const GitFile file = m.files().last();
        m.reject(file);
        QVERIFY(settle(m));
        QVERIFY(m.error());
        // endsWith counts as 1 or 0 here, so "nested/" loses its slash for the message while "sub"
        // stays as it is.
        QVERIFY2(
            m.error()->startsWith(QStringLiteral("Cannot reject %1: %2")
                                      .arg(file.path.chopped(file.path.endsWith(u'/')), reason)),
            qPrintable(*m.error()));
        QCOMPARE(repo.git({"status", "--porcelain=v1", "-uall"}) +
                     repo.git({"-C", "sub", "rev-parse", "HEAD"}, false),
                 before);
        QVERIFY(trashEntries().isEmpty());
        QVERIFY(fallbackCopies().isEmpty());
        QVERIFY(!m.notice());
    }

    // The trash entry restores to the file's name, whatever it holds, when
    // its info is read as the trash layout says (percent-decoded).
    void trashRestoresTheName_data()
    {
        QTest::addColumn<QString>("name");
        // If the percent sign were written to the record unescaped, %41 would decode to "A" and
        // the file would be restored as "50Aoff.txt".
        QTest::newRow("percent") << "50%41off.txt";
        QTest::newRow("space") << "a b.txt";
        // In a URL these characters begin a fragment and a query, so code that treats the path as
        // a URL could cut the name short.
        QTest::newRow("hash and question mark") << "#1?.txt";
        QTest::newRow("non-ASCII") << "naïve ünïcode €.txt";
    }
    void trashRestoresTheName()
    {
        QFETCH(QString, name);
        GitRepo repo;
        repo.write(name, "committed\n");
        repo.commitAll();
        repo.write(name, "rejected\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        m.reject(*m.selectedFile());
        QVERIFY(settle(m));
        QCOMPARE(m.error(), std::nullopt);
        QCOMPARE(repo.read(name), QByteArray("committed\n"));
        const QMap<QString, QByteArray> expected{
            {QFileInfo(repo.file(name)).absoluteFilePath(), "rejected\n"}};
        QCOMPARE(trashEntries(), expected);
    }

    // Two rejects of the same path within one second keep both versions.
    void rejectingTwiceKeepsBoth()
    {
        GitRepo repo;
        prepare(repo, QStringLiteral("modified"));
        cobaltrow::test::writeText(trashDir().toStdString(), "not a folder\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        // Each reject puts "one" back, so writing again makes f.txt a change once more. With the
        // trash blocked both copies go to folders named to the second, where the two rounds can
        // meet.
        for (const QByteArray& text : {QByteArray("first\n"), QByteArray("second\n")}) {
            repo.write("f.txt", text);
            m.refresh();
            QVERIFY(settle(m));
            m.reject(*m.selectedFile());
            QVERIFY(settle(m));
            QCOMPARE(m.error(), std::nullopt);
        }
        // Names are left out of the comparison, because they depend on whether the clock ticked in
        // between. An overwritten first copy would leave one text instead of two.
        QStringList kept;
        for (const QByteArray& c : fallbackCopies())
            kept << QString::fromUtf8(c);
        kept.sort();
        QCOMPARE(kept, (QStringList{"first\n", "second\n"}));
    }
};

COBALTROW_TEST_MAIN(RejectTest)
#include "RejectTest.moc"
