/*
 * Checks the `live` command from the outside, by comparing its JSON with figures worked out here.
 * Two child processes act as agents: a shell started under the name claude that keeps a session
 * file open, and a sleeper named codex that has none. Both must be up before the tool runs, since
 * its output is read once, after it exits. Records are then matched to the children by pid.
 */
#include "AgentChildren.h"
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "sessions/TranscriptFixture.h"
#include "support/TestEnv.h"
#include "transcripts/ClaudeTranscript.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// Runs `cobaltrow-inspect live` with two agents running: one writing a
// session, one without any, and reads their records.
class InspectLiveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keys()
    {
        const QString tool = qEnvironmentVariable("COBALTROW_INSPECT");
        QVERIFY(QFileInfo(tool).isExecutable());
        // Folder and session are compared as exact strings below, so symlinks in the temporary
        // path are resolved first.
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString project = base + "/inspected";
        const QDateTime t = QDateTime::currentDateTime();
        const QString file = fixture::writeSession(
            project, "s-inspect",
            {fixture::user(t, project, "hello"),
             fixture::assistant(t, "m1", "claude-sonnet-4-5", 100, 200, 3000, 40000)});

        QDir().mkpath(base + "/shbin");
        QDir().mkpath(project);
        QVERIFY(QFile::link("/bin/sh", base + "/shbin/claude"));
        QProcess writer;
        writer.setProgram(base + "/shbin/claude");
        // With `sh -c`, the argument after the script becomes `$0`, so the shell opens the session
        // file for appending on descriptor 3 and keeps it open.
        writer.setArguments({"-c", "exec 3>>\"$0\"; /bin/sleep 1000", file});
        writer.setWorkingDirectory(project);
        writer.start();
        QVERIFY(writer.waitForStarted());
        // waitForStarted() says nothing about how far the script has got; the tool may run only
        // once descriptor 3 exists.
        QTRY_VERIFY(!QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/3").arg(writer.processId()))
                         .isEmpty());
        auto idle = agentchildren::start(agentchildren::sleeperNamed(base + "/bin", "codex"),
                                         base + "/idle");
        QVERIFY(idle);

        QProcess p;
        p.start(tool, {QStringLiteral("live")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QJsonArray list = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        QJsonObject mine, other;
        for (const QJsonValue& v : list) {
            // Other agents may be running on the machine, so records are picked by pid, not by
            // position or count.
            if (v["pid"].toInteger() == writer.processId())
                mine = v.toObject();
            if (v["pid"].toInteger() == idle->processId())
                other = v.toObject();
        }
        QVERIFY(!mine.isEmpty() && !other.isEmpty());
        for (const char* key :
             {"pid", "agent", "folder", "cpu", "uptime", "session", "tokens", "cost", "context"}) {
            // A key with a null value counts as present. This must come before the reads below,
            // because operator[] on a non-const QJsonObject inserts a null for a missing key.
            QVERIFY2(mine.contains(key), key);
            QVERIFY2(other.contains(key), key);
        }
        QCOMPARE(mine["agent"].toString(), QStringLiteral("claude"));
        QCOMPARE(mine["folder"].toString(), project);
        QCOMPARE(mine["session"].toString(), file);
        QCOMPARE(mine["tokens"].toInteger(), 43300);
        QCOMPARE(mine["cost"].toDouble(),
                 sessionTotals(*ClaudeTranscript::parse(file), PriceStore::defaults()).cost);
        // The window is 200000, and the 200 output tokens are left out: 43300 - 200 = 43100.
        QCOMPARE(mine["context"].toDouble(), 43100.0 / 200000.0);
        QVERIFY(other["session"].isNull());
        QVERIFY(other["context"].isNull());
        QCOMPARE(other["tokens"].toInteger(), 0);
        QCOMPARE(other["cost"].toDouble(), 0.0);

        writer.kill();
        writer.waitForFinished();
        agentchildren::stop(idle.get());
    }
};

COBALTROW_TEST_MAIN(InspectLiveTest)
#include "InspectLiveTest.moc"
