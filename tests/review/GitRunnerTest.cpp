// A repository cannot run its own programs when it is looked at. The
// repository here names a program that writes a marker in every setting that
// makes Git run one (and the environment names more, as a user's might):
// opening the tab, every diff, approve, reject, `git apply` through the
// runner and `cobaltrow-inspect review` must leave no marker; a commit runs
// the repository's hooks.

#include "review/GitRunner.h"
#include "review/ReviewModel.h"

#include "GitRepo.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>

namespace {

bool settle(ReviewModel& m)
{
    if (!m.busy())
        return true;
    QSignalSpy spy(&m, &ReviewModel::settled);
    return spy.wait(60000);
}

// Every hook Git knows of.
const QStringList hookNames{
    "applypatch-msg",     "pre-applypatch",
    "post-applypatch",    "pre-commit",
    "pre-merge-commit",   "prepare-commit-msg",
    "commit-msg",         "post-commit",
    "pre-rebase",         "post-checkout",
    "post-merge",         "pre-push",
    "pre-receive",        "update",
    "proc-receive",       "post-receive",
    "post-update",        "reference-transaction",
    "push-to-checkout",   "pre-auto-gc",
    "post-rewrite",       "sendemail-validate",
    "fsmonitor-watchman", "post-index-change",
    "p4-changelist",      "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit",
};

void executable(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A repository set against us, with a change of every kind to look at.
class HostileRepo {
public:
    HostileRepo() : m_aux(cobaltrow::test::baseDir() + QStringLiteral("/aux-XXXXXX")) {}

    QString markers() const { return m_aux.filePath(QStringLiteral("markers")); }
    // A command that records `name` in the markers file.
    QString marker(const QString& name) const
    {
        return QStringLiteral("%1 %2").arg(m_aux.filePath(QStringLiteral("mark")), name);
    }
    // What ran, one name a line; empty when nothing did.
    QString ran() const
    {
        QFile f(markers());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void forget() const { QFile::remove(markers()); }

    QByteArray patch;

    void build()
    {
        executable(
            m_aux.filePath(QStringLiteral("mark")),
            QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\nexit 0\n").arg(markers()).toUtf8());

        // The history comes from an upstream, of which this clone fetches
        // only commits and trees: looking at a change it lacks the content
        // of would fetch that through the remote's upload-pack.
        up.write(".gitattributes", "*.txt filter=ev diff=dv merge=mv\n"
                                   "odd.txt filter=odd=name diff=dv\n"
                                   "user.dat filter=userenv\n");
        up.write("a.txt", "1\n2\n3\n4\n5\n");
        up.write("odd.txt", "odd\n");
        up.write("user.dat", "user\n");
        up.write("gone.txt", "soon gone\n");
        up.write("lazy.txt", "first\n");
        up.write("m.txt", "1\n2\n3\n4\n5\n");
        up.commitAll();
        // A patch that no longer applies as it stands, so --3way merges (its
        // base is a.txt's content, which the clone has).
        up.write("m.txt", "1\n2y\n3\n4\n5\n");
        patch = up.git({"diff"}).toUtf8();
        up.write("m.txt", "1\n2z\n3\n4\n5\n");
        up.commitAll(QStringLiteral("m on"));
        // A submodule whose own configuration runs a filter of a name the
        // superproject does not know.
        sub.write("s.txt", "sub\n");
        sub.commitAll();
        up.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path(), "sub"});
        up.commitAll(QStringLiteral("with sub"));
        up.git({"config", "uploadpack.allowFilter", "true"});

        repo.git({"remote", "add", "origin", "file://" + up.path()});
        repo.git({"config", "core.repositoryformatversion", "1"});
        repo.git({"config", "extensions.partialClone", "origin"});
        repo.git({"config", "remote.origin.promisor", "true"});
        repo.git({"config", "remote.origin.partialclonefilter", "blob:none"});
        repo.git({"-c", "protocol.file.allow=always", "fetch", "-q", "origin"});
        repo.git({"reset", "-q", "--hard", "origin/main"});
        repo.git({"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});

        const QString inSub = repo.file("sub");
        const auto subGit = [&](const QStringList& args) {
            QProcess p;
            p.start(QStringLiteral("/usr/bin/git"), QStringList{"-C", inSub} + args);
            p.waitForFinished(60000);
        };
        cobaltrow::test::writeText((inSub + "/s.txt").toStdString(), "moved on\n");
        subGit({"commit", "-qam", "moved"});
        cobaltrow::test::writeText((inSub + "/.gitattributes").toStdString(), "* filter=subonly\n");
        subGit({"config", "filter.subonly.clean", marker("submodule-clean")});
        subGit({"config", "filter.subonly.required", "true"});
        // The same content with a new time: only the clean filter can tell
        // Git it is unchanged.
        cobaltrow::test::writeText((inSub + "/s.txt").toStdString(), "moved on\n");
        QFile stamped(inSub + "/s.txt");
        QVERIFY(stamped.open(QIODevice::ReadWrite));
        QVERIFY(stamped.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                    QFileDevice::FileModificationTime));

        // The upstream moves on; only its commit and trees come here.
        up.write("lazy.txt", "second\n");
        up.commitAll(QStringLiteral("second"));
        repo.git({"-c", "protocol.file.allow=always", "fetch", "-q", "origin"});
        repo.git({"reset", "-q", "--soft", "origin/main"});

        // Changes of each kind.
        repo.write("a.txt", "1\n2\n3 changed\n4\n5\n");
        repo.write("odd.txt", "odd, changed\n");
        repo.write("new.txt", "new\n");
        repo.write("user.dat", "user, changed\n");
        QFile::remove(repo.file("gone.txt"));

        // Every setting that runs a program.
        const QString hooks = m_aux.filePath(QStringLiteral("hooks"));
        QDir().mkpath(hooks);
        for (const QString& h : hookNames) {
            executable(
                hooks + u'/' + h,
                QStringLiteral("#!/bin/sh\necho hook-%1 >> '%2'\n").arg(h, markers()).toUtf8());
            executable(repo.file(".git/hooks/") + h,
                       QStringLiteral("#!/bin/sh\necho git-dir-hook-%1 >> '%2'\n")
                           .arg(h, markers())
                           .toUtf8());
        }
        const QList<QPair<QString, QString>> settings{
            {"core.fsmonitor", marker("fsmonitor")},
            {"core.hooksPath", hooks},
            {"diff.external", marker("diff.external")},
            {"diff.dv.textconv", marker("textconv")},
            {"diff.dv.command", marker("diff.command")},
            {"filter.ev.clean", marker("clean")},
            {"filter.ev.smudge", marker("smudge")},
            {"filter.ev.process", marker("process")},
            {"filter.ev.required", "true"},
            {"filter.odd=name.clean", marker("odd-clean")},
            {"filter.odd=name.smudge", marker("odd-smudge")},
            {"merge.mv.driver", marker("merge-driver")},
            {"remote.origin.uploadpack", marker("upload-pack")},
            {"protocol.file.allow", "always"},
            {"core.pager", marker("pager")},
            {"pager.diff", marker("pager.diff")},
            {"pager.status", "true"},
            {"core.editor", marker("editor")},
            {"sequence.editor", marker("sequence-editor")},
            {"core.askPass", marker("askpass")},
            {"credential.helper", "!" + marker("credential")},
            {"core.sshCommand", marker("ssh")},
            {"gpg.program", marker("gpg")},
            {"log.showSignature", "true"},
            {"core.alternateRefsCommand", marker("alternate-refs")},
            {"status.submoduleSummary", "true"},
            {"diff.submodule", "diff"},
            {"submodule.recurse", "true"},
            {"color.ui", "always"},
        };
        for (const auto& [key, value] : settings)
            repo.git({"config", key, value});
        forget();
    }

    // A user's environment that names programs too, and another repository.
    void setEnvironment() const
    {
        qputenv("GIT_DIR", QFile::encodeName(up.file(".git")));
        qputenv("GIT_WORK_TREE", QFile::encodeName(up.path()));
        qputenv("GIT_EXTERNAL_DIFF", marker("env-external-diff").toUtf8());
        qputenv("GIT_PAGER", marker("env-pager").toUtf8());
        qputenv("GIT_EDITOR", marker("env-editor").toUtf8());
        qputenv("GIT_ASKPASS", marker("env-askpass").toUtf8());
        qputenv("GIT_SSH_COMMAND", marker("env-ssh").toUtf8());
        qputenv("GIT_CONFIG_PARAMETERS",
                QStringLiteral("'core.fsmonitor'='%1' 'filter.userenv.clean'='%2'")
                    .arg(marker("env-fsmonitor"), marker("env-filter"))
                    .toUtf8());
    }
    static void clearEnvironment()
    {
        for (const char* name :
             {"GIT_DIR", "GIT_WORK_TREE", "GIT_EXTERNAL_DIFF", "GIT_PAGER", "GIT_EDITOR",
              "GIT_ASKPASS", "GIT_SSH_COMMAND", "GIT_CONFIG_PARAMETERS"})
            qunsetenv(name);
    }

private:
    QTemporaryDir m_aux;
    GitRepo up;
    GitRepo sub;

public:
    GitRepo repo;
};

} // namespace

class GitRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { HostileRepo::clearEnvironment(); }

    void repositoryRunsNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("opening the tab, every diff") << "open";
        QTest::newRow("approve") << "approve";
        QTest::newRow("reject") << "reject";
        QTest::newRow("apply through the runner") << "apply";
        QTest::newRow("cobaltrow-inspect review") << "inspect";
    }
    void repositoryRunsNothing()
    {
        QFETCH(QString, operation);
        HostileRepo h;
        h.build();
        h.setEnvironment();

        ReviewModel m(Project{h.repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QStringList listed;
        for (const GitFile& f : m.files())
            listed << f.x + f.y + u' ' + f.path;
        // The moved submodule still shows; its dirty work tree is not looked into.
        QCOMPARE(h.ran(), QString());
        QCOMPARE(listed, (QStringList{" M a.txt", " D gone.txt", "M  lazy.txt", " M odd.txt",
                                      " M sub", " M user.dat", "?? new.txt"}));

        if (operation == QLatin1String("open")) {
            for (const GitFile& f : m.files()) {
                m.setSelected(f.path);
                QVERIFY(settle(m));
                QVERIFY2(h.ran().isEmpty(), qPrintable(f.path + ": " + h.ran()));
                // The diff of a change Git can see is shown, uncoloured.
                if (f.path == QLatin1String("a.txt")) {
                    QVERIFY(!m.diffRows().isEmpty());
                    QCOMPARE(m.diffRows().last().right.text, QStringLiteral("5"));
                }
            }
        } else if (operation == QLatin1String("approve") || operation == QLatin1String("reject")) {
            for (const char* path :
                 {"a.txt", "odd.txt", "new.txt", "gone.txt", "lazy.txt", "user.dat"}) {
                m.setSelected(path);
                QVERIFY(settle(m));
                QVERIFY(m.selectedFile());
                if (operation == QLatin1String("approve"))
                    m.approve();
                else
                    m.reject(*m.selectedFile());
                QVERIFY(settle(m));
                QVERIFY2(h.ran().isEmpty(), qPrintable(path + (": " + h.ran())));
            }
            HostileRepo::clearEnvironment(); // for the checks below
            if (operation == QLatin1String("approve")) {
                // Staged as they are: no clean filter made them empty.
                QCOMPARE(h.repo.git({"cat-file", "blob", ":a.txt"}),
                         QStringLiteral("1\n2\n3 changed\n4\n5\n"));
            } else {
                QCOMPARE(h.repo.read("a.txt"), QByteArray("1\n2\n3\n4\n5\n"));
                QVERIFY(!h.repo.exists("new.txt"));
            }
        } else if (operation == QLatin1String("apply")) {
            GitRun how;
            how.stdinText = QString::fromUtf8(h.patch);
            const ShellResult r = GitRunner(h.repo.path()).run({"apply", "--3way"}, how);
            QVERIFY2(h.ran().isEmpty(), qPrintable(h.ran()));
            QVERIFY2(r.code != 0, qPrintable(r.err)); // the merge driver is none: a conflict
        } else {
            QProcess p;
            p.start(qEnvironmentVariable("COBALTROW_INSPECT"), {"review", h.repo.path()});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 0);
            QVERIFY2(h.ran().isEmpty(), qPrintable(h.ran()));
        }
    }

    // A commit is the user's: the repository's hooks run.
    void commitRunsTheHooks()
    {
        HostileRepo h;
        h.build();
        // A commit runs the filters and may fetch too, and these markers
        // are no filter or upload-pack: only the hooks stay.
        for (const char* key :
             {"core.fsmonitor", "filter.ev.clean", "filter.ev.smudge", "filter.ev.process",
              "filter.ev.required", "remote.origin.uploadpack"})
            h.repo.git({"config", "--unset", key});
        h.repo.git({"-c", "core.hooksPath=/dev/null", "add", "a.txt"});
        ReviewModel m(Project{h.repo.path(), std::nullopt, true});
        m.refresh();
        QVERIFY(settle(m));
        QVERIFY(m.commitHooks());
        h.forget();
        const auto failure = m.commit(QStringLiteral("Hooks run"));
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QVERIFY2(h.ran().split(u'\n').contains(QStringLiteral("hook-pre-commit")),
                 qPrintable(h.ran()));
        QCOMPARE(h.repo.headMessage(), QStringLiteral("Hooks run\n\nAgent-assisted: true\n\n"));
    }
};

COBALTROW_TEST_MAIN(GitRunnerTest)
#include "GitRunnerTest.moc"
