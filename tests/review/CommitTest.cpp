#include "review/GitActions.h"
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "support/TestEnv.h"

#include <QSignalSpy>

namespace {

bool settle(ReviewModel& m)
{
    if (!m.busy())
        return true;
    QSignalSpy spy(&m, &ReviewModel::settled);
    return spy.wait(60000);
}

// Message files left in the temporary folder.
QStringList leftovers()
{
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("cobaltrow-msg-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// A pre-commit hook that records the message file it can see (name and mode)
// and refuses while `refuse` exists.
void installHook(const GitRepo& repo, const QString& log, const QString& refuse)
{
    repo.write(".git/hooks/pre-commit",
               QStringLiteral("#!/bin/sh\n"
                              "for f in \"$TMPDIR\"/cobaltrow-msg-*.txt; do\n"
                              "  echo \"$(basename \"$f\") $(stat -c %a \"$f\")\" >> '%1'\n"
                              "done\n"
                              "if [ -e '%2' ]; then echo 'hook says no' >&2; exit 1; fi\n")
                   .arg(log, refuse)
                   .toUtf8());
    QFile::setPermissions(repo.file(".git/hooks/pre-commit"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class CommitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void message_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("committed");
        QTest::newRow("one line") << "Fix the parser"
                                  << "Fix the parser\n\nAgent-assisted: true";
        QTest::newRow("surrounding blanks trimmed") << "\n  Fix it  \n\n"
                                                    << "Fix it\n\nAgent-assisted: true";
        QTest::newRow("already ends with the trailer") << "Fix\n\nAgent-assisted: true\n\n"
                                                       << "Fix\n\nAgent-assisted: true";
        QTest::newRow("trailer on the last line without a blank line")
            << "Fix\nAgent-assisted: true"
            << "Fix\nAgent-assisted: true";
        QTest::newRow("trailer in the middle")
            << "Fix\n\nAgent-assisted: true\nmore"
            << "Fix\n\nAgent-assisted: true\nmore\n\nAgent-assisted: true";
    }
    void message()
    {
        QFETCH(QString, typed);
        QTEST(GitActions::commitMessage(typed), "committed");
    }

    void title_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << QStringList{"??", " M"} << "Commit 0 staged files";
        QTest::newRow("one") << QStringList{"??", "M ", " M"} << "Commit 1 staged file";
        QTest::newRow("three") << QStringList{"A ", "MM", "R "} << "Commit 3 staged files";
    }
    void title()
    {
        QFETCH(QStringList, statuses);
        QList<GitFile> files;
        for (const QString& s : statuses)
            files.append(GitFile{QStringLiteral("f%1").arg(files.size()), s.left(1), s.mid(1)});
        QTEST(GitActions::commitTitle(files), "title");
    }

    void messageFileName()
    {
        const QString name = QFileInfo(GitActions::newMessageFilePath()).fileName();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^cobaltrow-msg-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                              "[0-9A-F]{4}-[0-9A-F]{12}\\.txt$"))
                .match(name)
                .hasMatch(),
            qPrintable(name));
        QCOMPARE(QFileInfo(GitActions::newMessageFilePath()).absolutePath(),
                 QFileInfo(QDir::tempPath()).absoluteFilePath());
    }

    // A refused attempt, then a successful one: each uses its own private
    // file, Git's text reaches the caller, and no file is left behind.
    void refusedThenCommitted()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.git({"add", "a.txt"});
        QTemporaryDir aux(cobaltrow::test::baseDir() + QStringLiteral("/aux-XXXXXX"));
        const QString log = aux.filePath(QStringLiteral("hook.log"));
        const QString refuse = aux.filePath(QStringLiteral("refuse"));
        installHook(repo, log, refuse);
        QFile(refuse).open(QIODevice::WriteOnly);

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(m.canCommit());
        m.setShowCommit(true);

        const std::optional<QString> failure = m.commit(QStringLiteral("Change a"));
        QCOMPARE(failure, std::optional<QString>(QStringLiteral("hook says no\n")));
        QVERIFY(leftovers().isEmpty());
        QVERIFY(m.showCommit());

        QFile::remove(refuse);
        QCOMPARE(m.commit(QStringLiteral("Change a")), std::nullopt);
        QVERIFY(leftovers().isEmpty());
        QVERIFY(settle(m));
        QVERIFY(m.files().isEmpty());
        QCOMPARE(repo.headMessage(), QStringLiteral("Change a\n\nAgent-assisted: true\n\n"));

        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QStringList seen =
            QString::fromUtf8(logFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].endsWith(QLatin1String(" 600")));
        QVERIFY(seen[1].endsWith(QLatin1String(" 600")));
        QVERIFY(seen[0] != seen[1]);
    }

    void successClearsTheTabError()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.write("b.txt", "b\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // Leave an error: rejecting a file that has vanished from the disk.
        QFile::remove(repo.file("b.txt"));
        m.setSelected(QStringLiteral("b.txt"));
        m.approve();
        QVERIFY(settle(m));
        QVERIFY(m.error());
        m.setSelected(QStringLiteral("a.txt"));
        m.approve();
        QVERIFY(settle(m));
        QCOMPARE(m.commit(QStringLiteral("x")), std::nullopt);
        QCOMPARE(m.error(), std::nullopt);
    }

    void nothingStagedShowsGitsOutput()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        const std::optional<QString> failure = m.commit(QStringLiteral("Nothing"));
        QVERIFY(failure);
        // Git says this on standard output only.
        QVERIFY2(failure->contains(QLatin1String("no changes added to commit")),
                 qPrintable(*failure));
        QVERIFY(leftovers().isEmpty());
    }

    void subfolderProjectCommits()
    {
        GitRepo repo;
        repo.write("sub/x.txt", "1\n");
        repo.commitAll();
        repo.write("sub/x.txt", "2\n");
        repo.git({"add", "sub/x.txt"});
        ReviewModel m(Project{repo.file("sub"), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QCOMPARE(m.commit(QStringLiteral("In a subfolder")), std::nullopt);
        QVERIFY(settle(m));
        QVERIFY(m.files().isEmpty());
    }
};

COBALTROW_TEST_MAIN(CommitTest)
#include "CommitTest.moc"
