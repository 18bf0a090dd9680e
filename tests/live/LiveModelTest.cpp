/*
 * Exercises the live list of running agents from its texts and filter through its scan loop to the
 * stopping of a process. Pure formatting and filtering are checked on made-up records, the rest on
 * real child processes that a scan has to find. The loop tests put a spy on scanFinished, switch
 * the model active and wait for the signal, since results arrive through the event loop. The stop
 * tests take a record, pass it to requestStop() and then to confirmStop(), and read the outcome
 * from message() and from the child itself. The locale, the project switch and the scanner's
 * source outlive a single model, so a test that changes one affects those after it.
 */
#include "live/LiveModel.h"
#include "AgentChildren.h"
#include "PidNamespace.h"
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "live/AgentSession.h"
#include "live/ProcessScanner.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"

#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>

#include <climits>
#include <cstring>

namespace {

// Folders are compared as text with what a scan reports, so symbolic links in the temporary path
// are resolved first. canonicalFilePath() gives an empty string for a path that does not exist, so
// the directory must be there already.
QString base()
{
    return QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
}
QString binDir()
{
    return base() + "/bin";
}
// Returns a copy of the first record with this pid, so the result stays usable after a later scan
// has replaced the model's list. An empty optional means the pid was not listed, and the tests use
// it directly as a condition.
std::optional<AgentProcess> findPid(const QList<AgentProcess>& list, qint64 pid)
{
    for (const AgentProcess& r : list) {
        if (r.pid == pid)
            return r;
    }
    return std::nullopt;
}

// Uses shbin and not binDir(), where the sleepers of the same name are made. The caller owns the
// process and must keep the pointer for as long as scans should find it.
std::unique_ptr<QProcess> claudeHolding(const QString& file, const QString& folder)
{
    return agentchildren::holding(base() + "/shbin", "claude", file, folder);
}

} // namespace

class LiveModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shown_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inProject");
        QTest::newRow("the project folder") << "/w/app" << true;
        QTest::newRow("a subfolder") << "/w/app/src/x" << true;
        // "/w/application" begins with the text "/w/app", so a plain prefix comparison would let
        // it in. The match has to end at a path separator or at the end of the folder.
        QTest::newRow("a sibling with the same start") << "/w/application" << false;
        QTest::newRow("the parent") << "/w" << false;
        // The dash stands in the folder field when there is no path, and such a record belongs to
        // no project.
        QTest::newRow("no folder") << "\u2014" << false;
    }
    void shown()
    {
        QFETCH(QString, folder);
        QFETCH(bool, inProject);
        const QList<AgentProcess> procs{{1, "claude", folder, 0, "00:01"},
                                        {2, "codex", "/elsewhere", 0, "00:01"}};
        // With the switch off the list comes back whole and in the same order, whatever the
        // folder.
        QCOMPARE(LiveModel::filtered(procs, false, "/w/app"), procs);
        const QList<AgentProcess> only = LiveModel::filtered(procs, true, "/w/app");
        // The codex record in /elsewhere must drop out in each row, so the size is never 2:
        // "/w/app/src/x" leaves one record, "/w" leaves none.
        QCOMPARE(only.size(), inProject ? 1 : 0);
        if (inProject)
            QCOMPARE(only.first(), procs.first());
    }

    void texts()
    {
        LiveModel model("/w/app");
        QCOMPARE(model.headerText(), QStringLiteral("0 running \u00B7 refreshes every 2s"));
        QCOMPARE(model.confirmationTitle(), QStringLiteral("Stop process?"));
        // The space in the folder shows that the path goes into the text unquoted. Pid 42 may
        // belong to a real process, so this request is cancelled below and never confirmed.
        model.requestStop({42, "codex", "/w/my app", 1, "00:01"});
        QCOMPARE(model.confirmationTitle(), QStringLiteral("Stop codex?"));
        QCOMPARE(model.confirmationText(),
                 QStringLiteral("codex in /w/my app will be asked to terminate."));
        QCOMPARE(model.confirmationAction(), QStringLiteral("Send SIGTERM to PID 42"));
        model.cancelStop();
        QVERIFY(!model.pending());
        QVERIFY(!model.message());
    }

    void fmtCpu_data()
    {
        QTest::addColumn<double>("cpu");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0%";
        // One decimal, rounded: 123.456 becomes 123.5. Values above 100 are not capped.
        QTest::newRow("rounded") << 123.456 << "123.5%";
        QTest::newRow("whole") << 3.0 << "3.0%";
    }
    void fmtCpu()
    {
        QFETCH(double, cpu);
        QFETCH(QString, text);
        QCOMPARE(LiveModel::fmtCpu(cpu), text);
        // German writes a decimal comma, so a formatter that followed the default locale would
        // give "123,5%" here. The default is process-wide and is therefore put back to C
        // afterwards.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(LiveModel::fmtCpu(cpu), text);
        QLocale::setDefault(QLocale::c());
    }

    void fmtUptime_data()
    {
        QTest::addColumn<QString>("uptime");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << "00:07"
                                 << "7s";
        QTest::newRow("minutes") << "11:50"
                                 << "11m 50s";
        // From an hour upwards the seconds are dropped, not rounded: 01:25:10 gives 1h 25m.
        QTest::newRow("hours") << "01:25:10"
                               << "1h 25m";
        // Days are folded into hours: 1 day and 2 hours are 24 + 2 = 26h, and the 4 seconds are
        // dropped.
        QTest::newRow("days") << "1-02:03:04"
                              << "26h 3m";
        // Text that is not a time passes through unchanged.
        QTest::newRow("unknown") << "\u2014"
                                 << "\u2014";
    }
    void fmtUptime()
    {
        QFETCH(QString, uptime);
        QTEST(LiveModel::fmtUptime(uptime), "text");
    }

    // The switch is as the user left it in the last project's tab.
    void switchKeepsItsState()
    {
        {
            // The block destroys this model before the next one is made, so the state can only
            // reach the second through something that outlives both. The check that follows relies
            // on the switch being off when the test starts.
            LiveModel first("/w/a");
            QVERIFY(!first.onlyProject());
            first.setOnlyProject(true);
        }
        LiveModel second("/w/b");
        QVERIFY(second.onlyProject());
        second.setOnlyProject(false);
        // Checks that turning the switch off is kept as well, and leaves it off for the tests that
        // follow.
        QVERIFY(!LiveModel("/w/c").onlyProject());
    }

    void emptyStateCountsAgentsElsewhere()
    {
        auto child = agentchildren::start(agentchildren::sleeperNamed(binDir(), "claude"),
                                          base() + "/elsewhere");
        QVERIFY(child);
        LiveModel model(base() + "/quiet project");
        // Before the first scan the model cannot know that nothing runs, so the title must not say
        // so yet.
        QCOMPARE(model.emptyTitle(), QStringLiteral("Scanning\u2026"));
        // The spy has to exist before setActive(), and its wait() runs the event loop that
        // delivers the scan's result.
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        model.setActive(true);
        QVERIFY(finished.wait(20000));
        model.setActive(false);
        QVERIFY(findPid(model.procs(), child->processId()));
        // The child is in the list at this point, so the title follows the switch and not whether
        // rows are present. With the switch off there is no "elsewhere" to mention.
        QCOMPARE(model.emptyTitle(), QStringLiteral("No agents running"));
        model.setOnlyProject(true);
        QVERIFY(model.shown().isEmpty());
        // The expected number comes from the model and is not a fixed 1, because a scan can also
        // find agents that were running on the machine before the test.
        QCOMPARE(model.emptyTitle(),
                 QStringLiteral("No agents running in this project (%1 elsewhere)")
                     .arg(model.procs().size()));
        model.setOnlyProject(false);
        agentchildren::stop(child.get());
    }

    // A failed stop's message stays while its row does, and goes with it.
    void stopMessageLastsAsLongAsItsRow()
    {
        auto child = agentchildren::start(agentchildren::sleeperNamed(binDir(), "claude"),
                                          base() + "/message", true);
        QVERIFY(child);
        const int pid = int(child->processId());
        LiveModel model("/w/app");
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        // The scan saw another agent at this pid: the stop is refused.
        model.requestStop({pid, "codex", base() + "/message", 0, "00:01"});
        model.confirmStop();
        QVERIFY(model.message());
        model.setActive(true);
        QVERIFY(finished.wait(20000));
        QVERIFY(findPid(model.procs(), pid));
        QVERIFY(model.message());

        agentchildren::stop(child.get());
        // The model was left active, so its loop starts the next scan by itself after the
        // interval. That scan no longer finds the child, which removes the row and the message
        // together.
        QVERIFY(finished.wait(20000));
        model.setActive(false);
        QVERIFY(!findPid(model.procs(), pid));
        QVERIFY(!model.message());
    }

    void loopScansThenWaits()
    {
        LiveModel model("/w/app");
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        QVERIFY(!model.scanned());
        model.setActive(true);
        // The first scan starts within setActive() itself, without waiting for an interval.
        QVERIFY(model.isScanning());
        QVERIFY(finished.wait(20000));
        QVERIFY(model.scanned());
        QVERIFY(model.isWaiting());
        QCOMPARE(model.scanCount(), 1);

        // Leaving the screen stops the wait: nothing more is started.
        model.setActive(false);
        QVERIFY(!model.isWaiting());
        QVERIFY(!model.isScanning());
        QCOMPARE(model.scanCount(), 1);
    }

    void loopRepeats()
    {
        LiveModel model("/w/app");
        // Shortens the pause from the default two seconds so that several rounds fit into the
        // test.
        model.setIntervalMs(10);
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        model.setActive(true);
        // At least three, not exactly three, since more scans may finish between two looks at the
        // count.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 3, 30000);
        model.setActive(false);
        // Deactivating does not abort a scan that is under way. scanCount() goes up when a scan
        // starts and the spy counts when it finishes, so the two agree only once the last scan has
        // reported.
        if (model.isScanning())
            QVERIFY(finished.wait(20000));
        QVERIFY(!model.isWaiting());
        QVERIFY(!model.isScanning());
        QCOMPARE(model.scanCount(), finished.count());
    }

    void scanUnderWayWhenDeactivatedIsStored()
    {
        LiveModel model("/w/app");
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        model.setActive(true);
        // The event loop does not run between the two calls, so the result cannot have been
        // delivered yet and the scan is still under way.
        model.setActive(false);
        QVERIFY(model.isScanning());
        QVERIFY(finished.wait(20000));
        QVERIFY(model.scanned());
        // The late result is stored, but no new wait begins, because the model is inactive by
        // then.
        QVERIFY(!model.isWaiting());
        QVERIFY(!model.isScanning());
        QCOMPARE(model.scanCount(), 1);
    }

    // A row's figures follow the session as it is written: after each
    // refresh they are those of a full read of the file.
    void figuresFollowAGrowingSession()
    {
        const QString folder = base() + "/growing session";
        const QDateTime t = QDateTime::currentDateTime();
        const QString file = fixture::writeSession(
            folder, "grows",
            {fixture::user(t, folder, "go"),
             fixture::assistant(t, "m1", "claude-sonnet-4-5", 1200, 340, 5600, 78000)});
        auto child = claudeHolding(file, folder);
        QVERIFY(child);

        LiveModel model(folder);
        // Only the first root leads to sessions. The others point to unused names under the test
        // directory, so sessions of the user running the tests cannot influence the figures.
        model.setRoots({fixture::projectsRoot(), base() + "/no codex", base() + "/no gemini"});
        model.setIntervalMs(20);
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        // Compares the model's row with a fresh parse of the whole file. Both sides use the same
        // token and price functions, so this checks that the model has read the right content, not
        // that the prices are right. It returns false while the child is not listed or the file
        // does not parse, which lets the polling macro try again. constLast() needs at least one
        // record, which the reply written at the start provides.
        auto figuresMatch = [&] {
            const std::optional<AgentProcess> p = findPid(model.procs(), child->processId());
            const std::optional<Session> full = ClaudeTranscript::parse(file);
            if (!p || !full)
                return false;
            const LiveRow row = model.rowOf(*p);
            return row.session.file == file && row.tokens == sessionTokens(*full) &&
                   row.cost == sessionTotals(*full, PriceStore::defaults()).cost &&
                   row.context == double(promptTokens(full->records.constLast())) /
                                      double(contextWindow(*full));
        };
        model.setActive(true);
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(figuresMatch(), 20000);
        // The first two lines share the id m2 and differ in two numbers (10 and 20, then 11 and
        // 222), so a reply can be written again after its first form was read. The third has a new
        // id, another model and a much larger first number, which changes what the context share
        // is computed from.
        const QList<QByteArray> lines{
            fixture::assistant(t.addSecs(1), "m2", "claude-opus-4-1", 10, 20, 30, 40),
            fixture::assistant(t.addSecs(2), "m2", "claude-opus-4-1", 11, 222, 30, 40),
            fixture::assistant(t.addSecs(3), "m3", "claude-sonnet-4-5", 250000, 5, 0, 0)};
        for (const QByteArray& line : lines) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            // The newline completes the record, and close() flushes it so that the next scan can
            // see it.
            QVERIFY(f.write(line + "\n") > 0);
            f.close();
            // The scan running during the write may have read the file before it. With 4 finished
            // scans seen, the 5th may be that one, but the 6th started after the write, because
            // scans do not overlap.
            const int seen = finished.count();
            QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= seen + 2, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(figuresMatch(), 20000);
        }
        model.setActive(false);
        agentchildren::stop(child.get());
    }

    void reactivatedWhileScanningDoesNotOverlap()
    {
        LiveModel model("/w/app");
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        model.setActive(true);
        model.setActive(false);
        model.setActive(true);
        // scanCount() counts starts, so a value of 1 shows that the second activation joined the
        // running scan and did not begin another.
        QCOMPARE(model.scanCount(), 1);
        QVERIFY(finished.wait(20000));
        // The last activation still counts: the loop goes on to its wait as if it had never been
        // switched off.
        QVERIFY(model.isWaiting());
        QCOMPARE(model.scanCount(), 1);
    }

    void stopThroughTheModelEndsTheAgent()
    {
        const QString folder = base() + "/project folder";
        auto child = agentchildren::start(agentchildren::sleeperNamed(binDir(), "claude"), folder);
        QVERIFY(child);

        LiveModel model(folder);
        model.setOnlyProject(true);
        QSignalSpy finished(&model, &LiveModel::scanFinished);
        model.setActive(true);
        QVERIFY(finished.wait(20000));
        model.setActive(false);
        // Looks in shown(), not procs(), so the record must also have passed the project filter.
        // It comes from a real scan and so carries the start that a stop needs.
        const std::optional<AgentProcess> record = findPid(model.shown(), child->processId());
        QVERIFY(record);
        QCOMPARE(record->folder, folder);

        model.requestStop(*record);
        QCOMPARE(model.pending(), record);
        model.confirmStop();
        QVERIFY(!model.pending());
        QVERIFY(!model.message());
        QVERIFY(child->waitForFinished(20000));
        // Qt reports CrashExit for a process ended by a signal, which tells this apart from a
        // sleeper that simply ran out.
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);

        // Gone with the next scan.
        model.setActive(true);
        QVERIFY(finished.wait(20000));
        QVERIFY(!findPid(model.procs(), record->pid));
    }

    void stopChecksThePidStillRunsTheAgent_data()
    {
        QTest::addColumn<QString>("program"); // a link name, or a full path
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("source"); // the reader the scan used
        // Each case runs once per reader, which makes eight rows. The source travels as an int and
        // is cast back in the test.
        for (const auto& [name, source] : {std::pair{"/proc", ProcessScanner::Source::Proc},
                                           std::pair{"ps", ProcessScanner::Source::Ps}}) {
            const int s = int(source);
            QTest::addRow("%s: the same agent", name) << "claude" << false << true << s;
            QTest::addRow("%s: pid now runs another program", name)
                << "/bin/sleep" << false << false << s;
            QTest::addRow("%s: pid now runs another agent", name) << "codex" << false << false << s;
            QTest::addRow("%s: process ended", name) << "claude" << true << false << s;
        }
    }
    void stopChecksThePidStillRunsTheAgent()
    {
        QFETCH(QString, program);
        QFETCH(bool, ended);
        QFETCH(bool, sent);
        QFETCH(int, source);
        ProcessScanner::setSource(ProcessScanner::Source(source));
        // The source is shared by the whole process. A failed check returns from the function at
        // once, so a guard restores it on that path too.
        const auto restore =
            qScopeGuard([] { ProcessScanner::setSource(ProcessScanner::Source::Auto); });
        const QString path =
            program.startsWith('/') ? program : agentchildren::sleeperNamed(binDir(), program);
        auto child = agentchildren::start(path, base() + "/stale", true);
        QVERIFY(child);
        const int pid = static_cast<int>(child->processId());
        // What the scan saw before the pid changed hands: the start it read,
        // and an agent's name.
        const std::optional<AgentProcess> seen = ProcessScanner::currentProcess(pid);
        QVERIFY(seen && !seen->startKey.isEmpty());
        // Pid and start are the real ones and the name is claude in each row. For /bin/sleep and
        // codex the name is therefore the only thing that does not fit, and it must be enough to
        // refuse the stop.
        AgentProcess record{pid, "claude", base() + "/stale", 0, "00:01"};
        record.startKey = seen->startKey;
        // Has to come after the start was read, since an ended process has none to give.
        if (ended)
            agentchildren::stop(child.get());

        LiveModel model("/w/app");
        // An earlier failure, so that its clearing shows.
        model.requestStop({INT_MAX, "claude", "/x", 0, "00:01"});
        // INT_MAX is above the highest pid Linux hands out, so this finds no process and signals
        // nothing.
        model.confirmStop();
        QCOMPARE(model.message(), QStringLiteral("The process has already ended."));

        model.requestStop(record);
        model.confirmStop();
        QVERIFY(!model.pending());
        // A successful stop clears the earlier message. A refused one gives the same text as
        // before, so in those rows the check for a pending signal below is what shows that nothing
        // was sent.
        if (sent)
            QVERIFY(!model.message());
        else
            QCOMPARE(model.message(), QStringLiteral("The process has already ended."));
        // An ended process has no signal state left to look at.
        if (!ended)
            QCOMPARE(agentchildren::pendingTerm(pid), sent);
        agentchildren::stop(child.get());
    }

    // A record without the start its scan read is not signalled either:
    // nothing tells that the pid is still the same process.
    void stopNeedsTheStart()
    {
        auto child = agentchildren::start(agentchildren::sleeperNamed(binDir(), "claude"),
                                          base() + "/no start", true);
        QVERIFY(child);
        const int pid = static_cast<int>(child->processId());
        LiveModel model("/w/app");
        // Pid and name match the running child and only startKey is left empty, so the refusal can
        // come from nothing else.
        model.requestStop({pid, "claude", base() + "/no start", 0, "00:01"});
        model.confirmStop();
        QCOMPARE(model.message(), QStringLiteral("The process has already ended."));
        QVERIFY(!agentchildren::pendingTerm(pid));
        agentchildren::stop(child.get());
    }

    // The pid of an agent that ended, given to another agent of the same
    // name before Stop: nothing is sent to the other one.
    void stopAfterThePidWasReused_data()
    {
        QTest::addColumn<int>("source");
        QTest::newRow("/proc") << int(ProcessScanner::Source::Proc);
        QTest::newRow("ps") << int(ProcessScanner::Source::Ps);
    }
    void stopAfterThePidWasReused()
    {
        // Comes before any child is started: the test picks a pid below, which works only where
        // other programs do not take numbers in between.
        PID_NAMESPACE_RUN();
        QFETCH(int, source);
        ProcessScanner::setSource(ProcessScanner::Source(source));
        const auto restore =
            qScopeGuard([] { ProcessScanner::setSource(ProcessScanner::Source::Auto); });
        const QString claude = agentchildren::sleeperNamed(binDir(), "claude");
        const QString folder = base() + "/reused";
        auto first = agentchildren::start(claude, folder, true);
        QVERIFY(first);
        const qint64 pid = first->processId();
        const std::optional<AgentProcess> seen = findPid(ProcessScanner::scan(), pid);
        QVERIFY(seen && !seen->startKey.isEmpty());
        agentchildren::stop(first.get());

        // Later (ps tells starts apart by the second only), the same pid.
        QThread::msleep(source == int(ProcessScanner::Source::Ps) ? 1100 : 50);
        // Must stand directly before the start, because any process created in between would take
        // the number.
        QVERIFY(pidns::nextPidIs(pid));
        auto second = agentchildren::start(claude, folder, true);
        QVERIFY(second);
        QCOMPARE(second->processId(), pid);
        // The name check alone would accept this process, so only the differing start can stop the
        // signal.
        QCOMPARE(ProcessScanner::currentAgent(int(pid)), QStringLiteral("claude"));

        LiveModel model(folder);
        model.requestStop(*seen);
        model.confirmStop();
        QCOMPARE(model.message(), QStringLiteral("The process has already ended."));
        QVERIFY(!agentchildren::pendingTerm(pid));

        // Its own row stops it.
        const std::optional<AgentProcess> now = findPid(ProcessScanner::scan(), pid);
        // Same pid, name and folder as the first agent, but another start, which is why this
        // record is accepted where the old one was refused.
        QVERIFY(now && now->startKey != seen->startKey);
        model.requestStop(*now);
        model.confirmStop();
        QVERIFY(!model.message());
        QVERIFY(agentchildren::pendingTerm(pid));
        agentchildren::stop(second.get());
    }

    void cancelSendsNothing()
    {
        auto child = agentchildren::start(agentchildren::sleeperNamed(binDir(), "claude"),
                                          base() + "/cancel", true);
        QVERIFY(child);
        const int pid = static_cast<int>(child->processId());
        LiveModel model("/w/app");
        model.requestStop({INT_MAX, "claude", "/x", 0, "00:01"});
        model.confirmStop();
        const std::optional<QString> before = model.message();
        QVERIFY(before);

        // Created after the failed stop, so it counts just two changes: the request and its
        // cancellation.
        QSignalSpy pending(&model, &LiveModel::pendingChanged);
        model.requestStop({pid, "claude", base() + "/cancel", 0, "00:01"});
        model.cancelStop();
        QCOMPARE(pending.count(), 2);
        QVERIFY(!model.pending());
        // Neither asking nor cancelling touches the earlier failure's message; only a confirmed
        // stop replaces or clears it here.
        QCOMPARE(model.message(), before);
        QVERIFY(!agentchildren::pendingTerm(pid));
        agentchildren::stop(child.get());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included at the end, where
// the class is already known.
COBALTROW_TEST_MAIN(LiveModelTest)
#include "LiveModelTest.moc"
