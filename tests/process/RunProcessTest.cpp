/*
 * Runs real programs, many of them /bin/sh scripts, through runProcess and checks the ShellResult
 * that comes back: status, decoded output, error text, and what became of the processes. Simple
 * cases call it on the test's own thread. Where a timer or a second step must happen during the
 * run, the call goes through QtConcurrent and the event loop here goes on. Scripts hand their
 * process ids back on standard output or in a file, and alive() then looks them up in /proc. The
 * time limit set by ShortTimeout is shared by the whole program, so it has to be put back before
 * the next test.
 */
#include "process/RunProcess.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

const QString sh = QStringLiteral("/bin/sh");

// Runs `script` in the inherited folder under the shared time limit. Without `stdinText` the child
// reads /dev/null; with it, even an empty one, standard input is a pipe.
ShellResult shell(const QString& script, const std::optional<QString>& stdinText = std::nullopt)
{
    return runProcess(sh, {QStringLiteral("-c"), script}, std::nullopt, stdinText);
}

// True while the process exists and has not ended (a zombie counts as ended).
bool alive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that has been reaped has no entry in /proc any more, so a failed open means that
    // it has ended. A zombie still has one, which is why the state letter is looked at below.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads `pid (name) state ...`, and the name may itself hold blanks and parentheses,
    // so only the last ')' surely ends it. In `12 (a) b) S 1` that is index 8, and the state S
    // stands at index 10. An empty read gives -1 and counts as ended.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Restores the default limit when a test that shortened it ends.
struct ShortTimeout {
    // The destructor also runs when a failed check returns from the test early, so no later test
    // inherits the short limit. The value it restores must stay the one endedEarly() compares
    // with.
    explicit ShortTimeout(int ms) { setRunProcessTimeoutMs(ms); }
    ~ShortTimeout() { setRunProcessTimeoutMs(60'000); }
};

} // namespace

class RunProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startFailure_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("errPart");

        const QString base = cobaltrow::test::tmpDir();
        cobaltrow::test::writeText((base + "/plain.txt").toStdString(), "not a program\n");
        QTest::newRow("missing program")
            << "/no/such/program" << QString() << "No such file or directory";
        // The system refuses to execute a file without an execute bit and a folder with the same
        // error, hence the same text in both rows.
        QTest::newRow("not executable") << base + "/plain.txt" << QString() << "Permission denied";
        QTest::newRow("a folder") << base << QString() << "Permission denied";
        // Here the program exists, so the error can only come from entering the folder.
        QTest::newRow("missing cwd") << "/bin/true" << base + "/missing"
                                     << "No such file or directory";
        QTest::newRow("cwd is a file") << "/bin/true" << base + "/plain.txt"
                                       << "Not a directory";
    }
    void startFailure()
    {
        QFETCH(QString, program);
        QFETCH(QString, cwd);
        QFETCH(QString, errPart);
        // An empty `cwd` column stands for no folder given at all.
        const ShellResult r =
            runProcess(program, {}, cwd.isEmpty() ? std::nullopt : std::optional(cwd));
        // An exit status lies between 0 and 255, so -1 cannot be mistaken for one of the child's
        // own.
        QCOMPARE(r.code, -1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(errPart), qPrintable(r.err));
        // The message has to name what failed: the folder if one was given, otherwise the program.
        QVERIFY2(r.err.contains(cwd.isEmpty() ? program : cwd), qPrintable(r.err));
    }

    void outputAndStatus_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        QTest::newRow("two letters and a line break") << "printf 'ab\\n'" << 0 << "ab\n"
                                                      << "";
        QTest::newRow("exit 1 with standard error only")
            << "echo 'bad thing' >&2; exit 1" << 1 << ""
            << "bad thing\n";
        QTest::newRow("no input: cat ends at once") << "exec /bin/cat" << 0 << ""
                                                    << "";
        // Octal 377 occurs nowhere in UTF-8, and 303 opens a two-byte sequence that the end of the
        // output cuts off. Each turns into one U+FFFD instead of being dropped.
        QTest::newRow("invalid UTF-8")
            << "printf 'a\\377b\\303'" << 0 << QStringLiteral("a\uFFFDb\uFFFD") << "";
        // Octal 303 274 is C3 BC, the two-byte form of U+00FC.
        QTest::newRow("valid UTF-8")
            << "printf 'gr\\303\\274n'" << 0 << QStringLiteral("gr\u00FCn") << "";
        // Death by a signal is reported as the bare signal number, 15 here, not as the 128 + 15 a
        // shell would show.
        QTest::newRow("killed by a signal") << "kill -TERM $$" << int(SIGTERM) << ""
                                            << "";
        // With no argument after the script, sh -c sets $0 to its own argument zero, which makes
        // that visible.
        QTest::newRow("program path as argument zero") << "printf '%s|' \"$0\"" << 0 << "/bin/sh|"
                                                       << "";
    }
    void outputAndStatus()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const ShellResult r = shell(script);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
    }

    void argumentsPassedAsTheyStand()
    {
        const QStringList args{QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("*"),
                               QStringLiteral("--x"), QString()};
        // printf repeats its format for each argument, so the brackets show where each one begins
        // and ends. A shell in between would split `a b` and expand $HOME and the star; the empty
        // last argument must survive as `[]`.
        const ShellResult r =
            runProcess(QStringLiteral("/usr/bin/printf"), QStringList{"[%s]"} + args);
        QCOMPARE(r.out, QStringLiteral("[a b][$HOME][*][--x][]"));
    }

    void bothPipesFull()
    {
        // Standard error first: a runner that read standard output to its end
        // before looking at standard error would stall here.
        const ShellResult r = shell(QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' e >&2;"
                                                   "head -c 1048576 /dev/zero | tr '\\0' o"));
        // 1 MiB is sixteen times what a Linux pipe holds by default, so each stream has to be
        // drained while the child is still writing.
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString(1 << 20, QLatin1Char('e')));
        QCOMPARE(r.out, QString(1 << 20, QLatin1Char('o')));
    }

    void inputRoundTrip_data()
    {
        QTest::addColumn<QString>("input");
        // A null QString still fills the optional, so this row goes through the pipe and not
        // through /dev/null.
        QTest::newRow("empty") << QString();
        QTest::newRow("short, no line break") << QStringLiteral("x");
        QString big;
        big.reserve(4 << 20);
        // size() counts UTF-16 units, while the two letters take two and three bytes in UTF-8, so
        // the piped data is larger than 4 MiB. The growing number shifts the lines, so reads may
        // end inside a letter; decoding block by block would damage it.
        for (int i = 0; big.size() < (4 << 20); ++i)
            big += QStringLiteral("line %1 \u00E9\u4E2D\n").arg(i);
        QTest::newRow("4 MiB") << big;
    }
    void inputRoundTrip()
    {
        QFETCH(QString, input);
        // cat writes while it still reads. A runner that sent all of the input before reading any
        // output would stall with both pipes full.
        const ShellResult r = runProcess(QStringLiteral("/bin/cat"), {}, std::nullopt, input);
        QCOMPARE(r.code, 0);
        // The sizes come first because a mismatch there prints two numbers, while the next check
        // only tells that the texts differ.
        QCOMPARE(r.out.size(), input.size());
        QVERIFY(r.out == input);
    }

    void inputNotReadIsNoFailure()
    {
        // The child ends without reading: the write fails with EPIPE, which
        // must neither kill this program nor change the result.
        const ShellResult r =
            shell(QStringLiteral("echo done; exit 3"), QString(8 << 20, QLatin1Char('z')));
        // 8 MiB do not fit into a default pipe, so part of the input is still unwritten when the
        // shell exits.
        QCOMPARE(r.code, 3);
        QCOMPARE(r.out, QStringLiteral("done\n"));
    }

    void workingFolder()
    {
        const QString folder = cobaltrow::test::tmpDir() + "/with space \u00E9";
        QVERIFY(QDir().mkpath(folder));
        // GNU pwd run as a program prints the path with links resolved, so the comparison needs a
        // tmpDir() without links in it.
        const ShellResult r = runProcess(QStringLiteral("/bin/pwd"), {}, folder);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, folder + "\n");
    }

    void onlyStandardDescriptorsInherited_data()
    {
        QTest::addColumn<bool>("withInput");
        QTest::newRow("null input") << false;
        QTest::newRow("piped input") << true;
    }
    void onlyStandardDescriptorsInherited()
    {
        QFETCH(bool, withInput);
        // A descriptor of this program without close-on-exec.
        const int opened = ::open("/dev/null", O_RDONLY);
        // dup2 leaves close-on-exec off on the copy, so 57 would pass through an exec unless the
        // runner closes it. The number is far from 0 to 2, which the child needs.
        QVERIFY(::dup2(opened, 57) == 57);
        ::close(opened);
        const ShellResult r =
            runProcess(QStringLiteral("/bin/ls"), {"-l", "/proc/self/fd/"}, std::nullopt,
                       withInput ? std::optional(QStringLiteral("in")) : std::nullopt);
        ::close(57);
        QCOMPARE(r.code, 0);
        QStringList fds;
        QString stdinTarget;
        for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // A line ending in `12:00 0 -> /dev/null` gives descriptor `0`, the last word before
            // the arrow, and the target after the four characters of the arrow and its blanks. The
            // `total` line has no arrow and is skipped.
            const qsizetype arrow = line.indexOf(" -> ");
            if (arrow < 0)
                continue;
            const QString fd = line.left(arrow).section(QLatin1Char(' '), -1);
            const QString target = line.mid(arrow + 4);
            if (fd == "0")
                stdinTarget = target;
            // ls's own descriptor on the folder it lists
            if (!target.startsWith("/proc/"))
                fds << fd;
        }
        fds.sort();
        // A 57 in this list would mean that the descriptor opened above had leaked into the child.
        QCOMPARE(fds, (QStringList{"0", "1", "2"}));
        if (withInput)
            QVERIFY2(stdinTarget.startsWith("pipe:"), qPrintable(stdinTarget));
        else
            QCOMPARE(stdinTarget, QStringLiteral("/dev/null"));
    }

    void neverEndingChildIsKilled_data()
    {
        QTest::addColumn<QString>("script");
        // exec keeps the process id, so the number printed by the shell is that of the sleep.
        QTest::newRow("keeps running") << "echo $$; exec sleep 1000";
        // Both pipes reach their end at once while the process lives on, so end of output must not
        // be taken for the end of the child.
        QTest::newRow("closed its outputs, keeps running") << "echo $$; exec sleep 1000 >&- 2>&-";
        // The last echo makes the shell stay as the parent of the sleep. If only the sleep were
        // killed, the shell would go on and print `never`.
        QTest::newRow("child of its own keeps running") << "echo $$; sleep 1000; echo never";
    }
    void neverEndingChildIsKilled()
    {
        QFETCH(QString, script);
        ShortTimeout limit(300);
        const ShellResult r = shell(script);
        QCOMPARE(r.code, -1);
        QVERIFY2(r.err.contains("timed out"), qPrintable(r.err));
        const pid_t pid = r.out.trimmed().toInt();
        QVERIFY(pid > 0);
        // Checked without a retry: the child must have ended by the time the call returns.
        QVERIFY(!alive(pid));
        QVERIFY(!r.out.contains("never"));
    }

    // A run of its own bound, or one cancelled from another thread, ends the
    // child's whole process group; with a grace the group is asked first and
    // may clean up, and what ignores the request is killed after the grace.
    void endedEarly_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("grace");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("lastWords"); // what the child printed on its way out
        // $! is the id of the sleep, a child of the shell and not of this program, so its end
        // shows whether the whole group was reached.
        const QString plain = QStringLiteral("sleep 1000 & echo $!; wait");
        // SIGTERM interrupts the wait and runs the trap, while the sleep, which has no trap, dies
        // from the signal itself.
        const QString tidy =
            QStringLiteral("trap 'echo tidied; exit 3' TERM; sleep 1000 & echo $!; wait");
        // An ignored signal stays ignored in programs started afterwards, so the sleep is deaf as
        // well and it takes SIGKILL to end the two.
        const QString deaf = QStringLiteral("trap '' TERM; sleep 1000 & echo $!; wait; wait");
        QTest::newRow("own bound") << plain << "bound" << 0 << "timed out after 300 ms"
                                   << "";
        QTest::newRow("cancelled") << plain << "cancel" << 0 << "was cancelled"
                                   << "";
        QTest::newRow("cancelled, cleans up") << tidy << "cancel" << 5000 << "was cancelled"
                                              << "tidied";
        QTest::newRow("bound, cleans up") << tidy << "bound" << 5000 << "timed out"
                                          << "tidied";
        QTest::newRow("cancelled, ignores the request")
            << deaf << "cancel" << 300 << "was cancelled"
            << "";
    }
    void endedEarly()
    {
        QFETCH(QString, script);
        QFETCH(QString, how);
        QFETCH(int, grace);
        QFETCH(QString, note);
        QFETCH(QString, lastWords);
        // Set by the timer on this thread and read by the run on another, hence atomic.
        std::atomic<bool> cancel{false};
        RunOptions options;
        options.terminateGraceMs = grace;
        if (how == QLatin1String("bound")) {
            options.timeoutMs = 300;
        } else {
            options.cancel = &cancel;
            QTimer::singleShot(300, [&] { cancel = true; });
        }
        // Run in the background, so that the timer can fire here.
        QFuture<ShellResult> f = QtConcurrent::run([&] {
            return runProcess(sh, {QStringLiteral("-c"), script}, {}, {}, options);
        });
        // The retry loop keeps handling events. Waiting on the future directly would block this
        // thread, and the timer that cancels would not fire.
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 30000);
        const ShellResult r = f.result();
        // This holds for the tidy script too: its own `exit 3` does not replace the -1 of a run
        // that was ended.
        QCOMPARE(r.code, -1);
        QVERIFY2(r.err.contains(note), qPrintable(r.err));
        // The first line is the id of the sleep, the rest what the shell said on its way out:
        // `4711\ntidied\n` gives 4711 to look up and `tidied` to compare.
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        QTRY_VERIFY(!alive(lines.first().toInt())); // the sleep went with its group
        QCOMPARE(lines.mid(1).join(u' '), lastWords);
        QCOMPARE(runProcessTimeoutMs(), 60'000); // the shared limit is untouched
    }

    void leftoverHoldingThePipesDoesNotHang()
    {
        // The shell ends at once, but the sleep it leaves behind keeps both
        // pipes open: the call returns all the same, with the shell's own
        // status and output.
        ShortTimeout limit(300);
        const ShellResult r = shell(QStringLiteral("sleep 1000 & echo $!; exit 4"));
        const pid_t leftover = r.out.trimmed().toInt();
        QVERIFY(leftover > 0);
        // The sleep is ended before the comparisons, since a failed one returns at once and would
        // leave it running. Whether the runner has already ended it is left open here.
        if (alive(leftover))
            ::kill(leftover, SIGKILL);
        QCOMPARE(r.code, 4);
        QCOMPARE(r.out, QStringLiteral("%1\n").arg(leftover));
    }

    // The call ends with the child, not with its pipes: a leftover holding
    // them (a hook's `sleep &`) cannot keep it waiting for its long bound,
    // and a cancel that comes once the child has ended changes nothing.
    void endsWithTheChild_data()
    {
        QTest::addColumn<bool>("cancelAfterTheEnd");
        QTest::newRow("plain") << false;
        QTest::newRow("cancelled after the end") << true;
    }
    void endsWithTheChild()
    {
        QFETCH(bool, cancelAfterTheEnd);
        QTemporaryDir aux(cobaltrow::test::tmpDir() + QStringLiteral("/aux-XXXXXX"));
        const QString pids = aux.filePath(QStringLiteral("pids"));
        std::atomic<bool> cancel{false};
        RunOptions options;
        // So long that a return within the 20 seconds allowed below cannot come from the bound.
        options.timeoutMs = 30 * 60 * 1000;
        options.cancel = &cancel;
        // The ids go to a file, not to standard output, because they are needed while the call is
        // still running.
        const QString script = QStringLiteral("sleep 1000 & echo $$ $! > '%1'; echo last words; "
                                              "echo on error >&2; exit 4")
                                   .arg(pids);
        QFuture<ShellResult> f = QtConcurrent::run([&] {
            return runProcess(sh, {QStringLiteral("-c"), script}, {}, {}, options);
        });
        // Stays 0 until the id is known; kill() with 0 would hit this program's own process group.
        pid_t leftover = 0;
        // However the test ends, the call is let go before its inputs go out of scope.
        const auto letGo = qScopeGuard([&] {
            if (leftover > 0)
                ::kill(leftover, SIGKILL);
            cancel = true;
            f.waitForFinished();
        });
        // The shell creates the file before echo fills it, so the size is tested and not mere
        // existence.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pids).size() > 0, 30000);
        QFile file(pids);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> ids = file.readAll().simplified().split(' ');
        QCOMPARE(ids.size(), 2);
        const pid_t shellPid = ids[0].toInt();
        leftover = ids[1].toInt();
        if (cancelAfterTheEnd) {
            // alive() counts a zombie as ended, so the cancel may come before or after the runner
            // has collected the status. Both must give the same result.
            QTRY_VERIFY_WITH_TIMEOUT(!alive(shellPid), 30000);
            cancel = true;
        }
        // Well within the bound; a call waiting for the pipes would still be
        // waiting, so the leftover is ended afterwards to let it go.
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000);
        // The sleep still holds the pipes, which proves that the call did not return because they
        // closed, and that the runner left the sleep alone.
        QVERIFY(alive(leftover));
        const ShellResult r = f.result();
        QCOMPARE(r.code, 4);
        QCOMPARE(r.out, QStringLiteral("last words\n"));
        QCOMPARE(r.err, QStringLiteral("on error\n"));
    }

    void environmentReplaced()
    {
        RunOptions options;
        // The list replaces the inherited environment and is not merged into it, so env prints
        // this one line and nothing else.
        options.environment = QList<QByteArray>{"ONLY=this one"};
        const ShellResult r =
            runProcess(QStringLiteral("/usr/bin/env"), {}, std::nullopt, std::nullopt, options);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("ONLY=this one\n"));
    }

    void outputBytesKept()
    {
        RunOptions options;
        options.keepOutBytes = true;
        const ShellResult r =
            runProcess(sh, {QStringLiteral("-c"), QStringLiteral("printf 'a\\351b'")}, std::nullopt,
                       std::nullopt, options);
        // The literal is split because `b` is a hex digit and would be read as part of the \x
        // escape. The raw byte E9 stays in outBytes, while the decoded text below has U+FFFD in
        // its place.
        QCOMPARE(r.outBytes, QByteArray("a\xe9"
                                        "b"));
        QCOMPARE(r.out, QStringLiteral("a\uFFFDb"));
    }

    void concurrentCalls()
    {
        QList<int> inputs;
        for (int i = 0; i < 16; ++i)
            inputs << i;
        // Each call gets its own letter and length, such as 100003 times `d` for 3, so mixed or
        // swapped outputs show. A cat that inherited the writing end of another's input pipe would
        // also keep that one from seeing its end. blockingMapped returns the results in the order
        // of the inputs.
        const QList<QString> outs = QtConcurrent::blockingMapped(inputs, [](int i) {
            const QString text = QString(100'000 + i, QLatin1Char('a' + i));
            return runProcess(QStringLiteral("/bin/cat"), {}, std::nullopt, text).out;
        });
        for (int i = 0; i < 16; ++i)
            QVERIFY(outs[i] == QString(100'000 + i, QLatin1Char('a' + i)));
    }
};

COBALTROW_TEST_MAIN(RunProcessTest)
#include "RunProcessTest.moc"
