/*
 * Makes commits in real Git repositories through ReviewModel and checks the outcome, the notice,
 * the message file and the state of the repository. commit() returns its outcome directly, while
 * startCommit() works in the background and reports through commitFinished; in both, an empty
 * optional means that the commit was made and a text says why it was not. A test first prepares
 * the repository, then refreshes the model and lets it settle, and commits after that. Shell
 * scripts installed as Git hooks make a commit fail, take long or leave processes behind, and they
 * report to the test through files in an auxiliary folder.
 */
#include "review/GitActions.h"
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

namespace {

bool settle(ReviewModel& m)
{
    // An idle model has no signal left to send, so waiting for one would use up the whole minute
    // and fail.
    if (!m.busy())
        return true;
    QSignalSpy spy(&m, &ReviewModel::settled);
    return spy.wait(60000);
}

// Message files left in the temporary folder.
QStringList leftovers()
{
    // tempPath() follows TMPDIR as it is at the time of the call. The filters also admit hidden
    // and special entries. Any other program leaving such names in the same folder would show up
    // here too.
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("cobaltrow-msg-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// A pre-commit hook that records the message file it can see (name and mode)
// and refuses while `refuse` exists.
void installHook(const GitRepo& repo, const QString& log, const QString& refuse)
{
    // Git runs the hook during the commit, when the message file must still exist. Without a match
    // the loop runs once with the pattern itself, and the logged line then does not end in a mode.
    // arg() replaces only a percent sign followed by a digit, so `%a` reaches stat untouched.
    repo.write(".git/hooks/pre-commit",
               QStringLiteral("#!/bin/sh\n"
                              "for f in \"$TMPDIR\"/cobaltrow-msg-*.txt; do\n"
                              "  echo \"$(basename \"$f\") $(stat -c %a \"$f\")\" >> '%1'\n"
                              "done\n"
                              "if [ -e '%2' ]; then echo 'hook says no' >&2; exit 1; fi\n")
                   .arg(log, refuse)
                   .toUtf8());
    // Git passes over a hook that is not executable, and the commit would go through without it.
    QFile::setPermissions(repo.file(".git/hooks/pre-commit"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A pre-commit hook that writes its process id to `pidFile` and then sleeps;
// `ignoreTerm` makes it (and its sleep) deaf to SIGTERM.
void installSlowHook(const GitRepo& repo, const QString& pidFile, int seconds, bool ignoreTerm)
{
    // %1 becomes the whole trap line or nothing. The trap comes before the id is written, so once
    // the file has content the hook is already deaf. The sleep inherits the ignored signal.
    repo.write(".git/hooks/pre-commit",
               QStringLiteral("#!/bin/sh\n%1echo $$ > '%2'\nsleep %3\n")
                   .arg(ignoreTerm ? QStringLiteral("trap '' TERM\n") : QString(), pidFile)
                   .arg(seconds)
                   .toUtf8());
    QFile::setPermissions(repo.file(".git/hooks/pre-commit"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool processGone(const QString& pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A file that is missing, or created but still empty, gives no id above 0. That counts as not
    // gone, so a hook that has not started is not taken for one that has ended.
    const int pid = f.readAll().trimmed().toInt();
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists
    // for kill(), so callers have to retry until it is collected.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What a commit must leave alone when it does not happen.
QString repositoryState(const GitRepo& repo)
{
    // HEAD shows whether a commit was made, the cached diff what is staged, and the status the
    // working files beside it. HEAD has to resolve, so the repository needs a first commit.
    return repo.git({"rev-parse", "HEAD"}) + repo.git({"diff", "--cached", "--binary"}) +
           repo.git({"status", "--porcelain=v1"});
}

} // namespace

class CommitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void message_data()
    {
        // The typed text is trimmed, and the trailer is added after a blank line unless the last
        // line already is the trailer.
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
        // With text after it the trailer is no longer the last line, so it is added once more.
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
        // A file counts as staged by the first of its two letters: a blank or a question mark
        // there does not count, so `MM` does and ` M` does not.
        QTest::newRow("none") << QStringList{"??", " M"} << "Commit 0 staged files";
        QTest::newRow("one") << QStringList{"??", "M ", " M"} << "Commit 1 staged file";
        QTest::newRow("three") << QStringList{"A ", "MM", "R "} << "Commit 3 staged files";
    }
    void title()
    {
        QFETCH(QStringList, statuses);
        QList<GitFile> files;
        // The two-letter status is cut in half: ` M` gives a blank for the index and `M` for the
        // working file.
        for (const QString& s : statuses)
            files.append(GitFile{QStringLiteral("f%1").arg(files.size()), s.left(1), s.mid(1)});
        QTEST(GitActions::commitTitle(files), "title");
    }

    void messageFileName()
    {
        const QString name = QFileInfo(GitActions::newMessageFilePath()).fileName();
        // The variable part has the shape of a UUID in capitals without braces, which keeps the
        // names of two attempts apart.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^cobaltrow-msg-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                              "[0-9A-F]{4}-[0-9A-F]{12}\\.txt$"))
                .match(name)
                .hasMatch(),
            qPrintable(name));
        // Only the path is made here, not the file, so the folder is compared as text and nothing
        // has to exist.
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
        // Creates an empty file, closed again at the end of the statement. The hook asks only
        // whether it exists.
        QFile(refuse).open(QIODevice::WriteOnly);

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        // The refresh may still be running when refresh() returns, and canCommit() is asked about
        // the state it brings.
        QVERIFY(settle(m));
        QVERIFY(m.canCommit());
        m.setShowCommit(true);

        const std::optional<QString> failure = m.commit(QStringLiteral("Change a"));
        // The text is what the hook wrote to standard error, unchanged and with its line break.
        QCOMPARE(failure, std::optional<QString>(QStringLiteral("hook says no\n")));
        QVERIFY(leftovers().isEmpty());
        // A refusal leaves the commit view open, as it was set above.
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
        // One line for each attempt. A third would mean that the file of the refused attempt was
        // still there during the second.
        QCOMPARE(seen.size(), 2);
        // Mode 600: the message can be read by its owner alone, already while Git is using it.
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
        // The model still lists b.txt from the refresh, but the file is gone, so approve() fails
        // and sets the error.
        m.setSelected(QStringLiteral("b.txt"));
        m.approve();
        QVERIFY(settle(m));
        QVERIFY(m.error());
        // Stages the change to a.txt, without which the commit below would have nothing to record.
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
        // Changed but not added, so the index equals HEAD and Git refuses to commit.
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

    // A hook that takes a while: the commit runs in the background, the event
    // loop goes on meanwhile, and the header then names the new commit.
    void slowHookCommitsInTheBackground()
    {
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.git({"add", "a.txt"});
        QTemporaryDir aux(cobaltrow::test::baseDir() + QStringLiteral("/aux-XXXXXX"));
        installSlowHook(repo, aux.filePath(QStringLiteral("pid")), 3, false);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        // The spy has to exist before the commit starts, or an early signal would be missed.
        QSignalSpy finished(&m, &ReviewModel::commitFinished);
        QElapsedTimer clock;
        clock.start();
        m.startCommit(QStringLiteral("Slow hooks"));
        QVERIFY(m.committing());
        QVERIFY(m.busy());
        // Called while the first commit runs. The message found in HEAD below proves that this one
        // had no effect.
        m.startCommit(QStringLiteral("A second one is ignored"));
        QVERIFY(finished.wait(60000));
        // The hook sleeps for 3 seconds, so a shorter time would mean that the result came without
        // waiting for it.
        QVERIFY(clock.elapsed() >= 3000);
        // 3 seconds hold about 60 ticks of 50 ms. Asking for 20 leaves room for a busy machine,
        // while a blocked event loop would give next to none.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
        QCOMPARE(finished.first().first().value<std::optional<QString>>(), std::nullopt);
        // The model has already left the committing state when the signal is handled, with no
        // further settling needed.
        QVERIFY(!m.committing());
        QCOMPARE(repo.headMessage(), QStringLiteral("Slow hooks\n\nAgent-assisted: true\n\n"));
        QCOMPARE(m.notice(), QStringLiteral("Committed ") +
                                 repo.git({"rev-parse", "--short", "HEAD"}).trimmed());
        // The file list is brought up to date after the commit, so it is read only once the model
        // is idle.
        QVERIFY(settle(m));
        QVERIFY(m.files().isEmpty());
        QVERIFY(leftovers().isEmpty());
    }

    // Cancel, or the commit's bound, ends Git and its hook and leaves the
    // repository as it was: no lock, the same index, no commit.
    void endedCommitLeavesTheRepositoryAsItWas_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ignoreTerm");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("bound") << "bound" << false;
        QTest::newRow("cancel, hook ignores SIGTERM") << "cancel" << true;
    }
    void endedCommitLeavesTheRepositoryAsItWas()
    {
        QFETCH(QString, how);
        QFETCH(bool, ignoreTerm);
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.write("b.txt", "new\n");
        repo.git({"add", "a.txt", "b.txt"});
        // a.txt now differs between HEAD, index and disk, and b.txt is newly staged: `MM` and `A `
        // in the status. Staging everything again or resetting the index would change the recorded
        // state.
        repo.write("a.txt", "3, not staged\n");
        QTemporaryDir aux(cobaltrow::test::baseDir() + QStringLiteral("/aux-XXXXXX"));
        const QString pid = aux.filePath(QStringLiteral("pid"));
        installSlowHook(repo, pid, 600, ignoreTerm);
        const QString before = repositoryState(repo);

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        // Applies to all commits of this program, so it is set after the preparation and put back
        // below. It must leave Git time to reach the hook, or the id awaited next would not
        // appear.
        if (how == QLatin1String("bound"))
            GitActions::setCommitTimeoutMs(1500);
        QSignalSpy finished(&m, &ReviewModel::commitFinished);
        m.startCommit(QStringLiteral("Never"));
        // Once the hook has written its id, Git is in the middle of the commit, so the end comes
        // at that point and not before Git has started.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pid).size() > 0, 30000);
        if (how == QLatin1String("cancel"))
            m.cancelCommit();
        QVERIFY(finished.wait(60000));
        // Put back before the outcome is checked, because a failed check returns at once.
        GitActions::setCommitTimeoutMs(30 * 60 * 1000);
        const auto failure = finished.first().first().value<std::optional<QString>>();
        QVERIFY(failure);
        if (how == QLatin1String("cancel"))
            QCOMPARE(*failure, QStringLiteral("Commit cancelled"));
        else
            QVERIFY2(failure->contains(QLatin1String("timed out")), qPrintable(*failure));
        QVERIFY(!m.committing());
        // The hook is Git's child, so this program cannot wait for it and allows it some time to
        // disappear.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
        // Git removes its lock when SIGTERM ends it, but cannot do so after SIGKILL. A lock left
        // here would make the next commit fail.
        QVERIFY(!QFileInfo::exists(repo.file(".git/index.lock")));
        QCOMPARE(repositoryState(repo), before);
        QVERIFY(leftovers().isEmpty());
        QVERIFY(!m.notice());
    }

    // A message file that cannot be written whole stops the commit before Git
    // runs, with the reason.
    void messageFileNotWritten_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no temporary folder") << "no temporary folder";
        QTest::newRow("short write") << "short write";
    }
    void messageFileNotWritten()
    {
        QFETCH(QString, how);
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.git({"add", "a.txt"});
        const QString before = repositoryState(repo);
        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));

        // The variable is changed around the one call and put back before the checks, so that
        // leftovers() and the Git commands below see the usual temporary folder.
        const QByteArray tmp = qgetenv("TMPDIR");
        std::optional<QString> failure;
        if (how == QLatin1String("no temporary folder")) {
            qputenv("TMPDIR", cobaltrow::test::baseDir().toUtf8() + "/no-such-folder");
            failure = m.commit(QStringLiteral("A message"));
            qputenv("TMPDIR", tmp);
        } else {
            // Files may grow to 8 bytes: the write stops short, then fails.
            std::signal(SIGXFSZ, SIG_IGN);
            // With the signal ignored, a write beyond the limit returns an error instead of ending
            // this program.
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // Only the soft limit is lowered. The hard one stays, so the old value can be set
            // again without special rights.
            small.rlim_cur = 8;
            setrlimit(RLIMIT_FSIZE, &small);
            failure = m.commit(QStringLiteral("A message longer than eight bytes"));
            // The limit holds for every file this program and its children write, so it is lifted
            // before the repository is looked at again.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, SIG_DFL);
        }
        QVERIFY(failure);
        QVERIFY2(failure->startsWith(QLatin1String("Could not write the commit message to ")),
                 qPrintable(*failure));
        QCOMPARE(repositoryState(repo), before);
        // The file cut off at 8 bytes has to be removed as well.
        QCOMPARE(leftovers(), QStringList());
    }

    // Git made the commit: the tab says so, whatever its hooks left running
    // and however late Cancel came. A pre-commit hook that leaves a job
    // holding Git's outputs cannot hold the commit; Cancel once HEAD has
    // moved (Git gone, or still in a hook after the commit) reports the commit.
    void madeCommitIsReported_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("cancel");
        // The hook itself ends at once, but its sleep has inherited Git's outputs and keeps them
        // open for ten minutes.
        const QString leftover = QStringLiteral("sleep 600 &\necho $! > '%1'\n");
        QTest::newRow("a job holds the outputs") << "pre-commit" << leftover << false;
        QTest::newRow("cancel once committed, a job holds the outputs")
            << "pre-commit" << leftover << true;
        // Git runs this hook after HEAD has moved and waits for it, so the cancel meets a living
        // Git whose commit is already made. exec lets the recorded id name the sleep.
        QTest::newRow("cancel while a hook after the commit runs")
            << "post-commit" << QStringLiteral("echo $$ > '%1'\nexec sleep 600\n") << true;
    }
    void madeCommitIsReported()
    {
        QFETCH(QString, hook);
        QFETCH(QString, script);
        QFETCH(bool, cancel);
        GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.commitAll();
        repo.write("a.txt", "2\n");
        repo.git({"add", "a.txt"});
        const QString before = repo.git({"rev-parse", "HEAD"});
        QTemporaryDir aux(cobaltrow::test::baseDir() + QStringLiteral("/aux-XXXXXX"));
        const QString pidFile = aux.filePath(QStringLiteral("pid"));
        repo.write(".git/hooks/" + hook, ("#!/bin/sh\n" + script.arg(pidFile)).toUtf8());
        QFile::setPermissions(repo.file(".git/hooks/" + hook), QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
        // What the hook left running goes when the test ends.
        const auto endLeftover = qScopeGuard([&] {
            // Read when the test ends, since the id is not known when the guard is set up. Without
            // a file or an id the result is 0, which must not reach kill(): it would hit this
            // program's own process group.
            QFile f(pidFile);
            const int pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
            if (pid > 0)
                ::kill(pid, SIGKILL);
        });

        ReviewModel m(Project{repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QSignalSpy finished(&m, &ReviewModel::commitFinished);
        m.startCommit(QStringLiteral("Made"));
        if (cancel) {
            // Cancelling before HEAD has moved would end the commit instead, so both conditions
            // must hold first. The hook after the commit writes its id only once HEAD is new,
            // hence the second wait.
            QTRY_VERIFY_WITH_TIMEOUT(repo.git({"rev-parse", "HEAD"}) != before, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30000);
            m.cancelCommit();
        }
        // Far below the commit's bound of 30 minutes.
        QVERIFY(finished.wait(60000));
        // Also empty in the rows that cancel: a commit already made counts as success, not as
        // cancelled.
        QCOMPARE(finished.first().first().value<std::optional<QString>>(), std::nullopt);
        QCOMPARE(repo.headMessage(), QStringLiteral("Made\n\nAgent-assisted: true\n\n"));
        QCOMPARE(m.notice(), QStringLiteral("Committed ") +
                                 repo.git({"rev-parse", "--short", "HEAD"}).trimmed());
        QVERIFY(settle(m));
        QVERIFY(!QFileInfo::exists(repo.file(".git/index.lock")));
        QVERIFY(m.files().isEmpty());
    }

    void subfolderProjectCommits()
    {
        GitRepo repo;
        repo.write("sub/x.txt", "1\n");
        repo.commitAll();
        repo.write("sub/x.txt", "2\n");
        repo.git({"add", "sub/x.txt"});
        // The project's folder lies below the top of the repository. Git names files from the top
        // and the project from its own folder, and the commit must work all the same.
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
