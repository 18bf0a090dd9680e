// The process scanner and the Live tab's model when ps or lsof is missing,
// cannot be started, hangs or prints garbage. Outside programs are replaced
// in a private mount namespace only (Isolated.h).

#include "Isolated.h"
#include "support/TestEnv.h"

#include "live/LiveModel.h"
#include "live/ProcessScanner.h"
#include "process/RunProcess.h"

#include <QProcess>
#include <QSignalSpy>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One scan of a Live model, as its tab would run it.
QList<AgentProcess> liveScan()
{
    LiveModel m(cobaltrow::test::tmpDir());
    QSignalSpy spy(&m, &LiveModel::scanFinished);
    m.setActive(true);
    if (!spy.wait(60000))
        qFatal("no scan finished");
    m.setActive(false);
    if (!m.scanned())
        qFatal("the model does not count the scan");
    return m.procs();
}

// The scripts a fake ps or lsof can be: each prints one kind of output.
QByteArray scriptFor(const QString& kind)
{
    if (kind == u"random bytes"_s)
        return "head -c 200000 /dev/urandom\n";
    if (kind == u"one huge line"_s)
        return "head -c 3000000 /dev/zero | tr '\\0' 'x'\n";
    if (kind == u"fields without numbers"_s)
        return "printf 'PID %%CPU ELAPSED COMMAND\\n  x y z claude\\n -5 1.0 00:01 claude\\n"
               "0 1 1 codex\\n99999999999 1 1 gemini\\n  12 1,5,9 00:01\\n'\n";
    if (kind == u"NUL and bad UTF-8"_s)
        return "printf ' 4321 \\000 1:00 claude\\n 4322 1.0 1:00 \\377\\376claude\\n'\n";
    if (kind == u"hangs"_s)
        return "exec sleep 600\n";
    if (kind == u"fails"_s)
        return "echo 'ps: broken' >&2; exit 1\n";
    qFatal("unknown kind");
}

// ps output naming two agents, for the lsof cases.
QByteArray twoAgents()
{
    return "printf '  777  5.0    01:00 /usr/bin/node /opt/x/claude --resume\\n"
           "  778  1.5 1-02:03:04 codex exec\\n'\n";
}

QString script(const QString& name, const QByteArray& body)
{
    const QString path = cobaltrow::test::tmpDir() + u'/' + name;
    isolated::writeScript(path, body);
    return path;
}

// A file that exists but cannot be run.
QString notRunnable()
{
    const QString path = cobaltrow::test::tmpDir() + u"/not-runnable"_s;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write");
    f.write("not a program\n");
    return path;
}

} // namespace

class FaultLiveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void garbageGivesNoAgents_data()
    {
        // The parsers alone, on what a broken ps or lsof might print.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("NULs") << QByteArray(4096, '\0');
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\x80 1 2 claude\n\xc3", 15);
        QTest::newRow("header only") << QByteArray("  PID %CPU     ELAPSED COMMAND\n");
        QTest::newRow("huge line") << QByteArray(4 << 20, 'p');
        QTest::newRow("only separators") << QByteArray(100000, '\n');
        QTest::newRow("pid overflow") << QByteArray("2147483648 1 1 claude\np2147483648\nn/x\n");
        QTest::newRow("negative pid") << QByteArray("-1 1 1 claude\np-1\nn/x\n");
    }
    void garbageGivesNoAgents()
    {
        QFETCH(QByteArray, bytes);
        const QString text = QString::fromUtf8(bytes);
        QVERIFY(ProcessScanner::parsePs(text, 1).isEmpty());
        // Whatever lsof printed, the folders only matter for ps's pids.
        const QList<AgentProcess> none =
            ProcessScanner::withFolders({}, ProcessScanner::parseLsof(text));
        QVERIFY(none.isEmpty());
    }

    void psAndLsofMissing()
    {
        ISOLATED_RUN(
            (isolated::Mounts{{{isolated::binFolder({u"ps"_s, u"lsof"_s}, {}), u"/usr/bin"_s}}}));
        QVERIFY(!QFile::exists(u"/bin/ps"_s));
        QVERIFY(!ProcessScanner::lsofProgram());
        // Read through /proc, the scan needs neither program.
        const QString agent = cobaltrow::test::tmpDir() + u"/claude"_s;
        QVERIFY(QFile::link(u"/bin/sleep"_s, agent));
        QProcess child;
        child.start(agent, {u"1000"_s});
        QVERIFY(child.waitForStarted());
        const auto found = [&](const QList<AgentProcess>& list) {
            return std::any_of(list.begin(), list.end(), [&](const AgentProcess& r) {
                return r.pid == child.processId() && r.agent == u"claude"_s;
            });
        };
        QVERIFY(found(ProcessScanner::scan()));
        QVERIFY(found(liveScan()));
        child.kill();
        child.waitForFinished();
        ProcessScanner::setSource(ProcessScanner::Source::Ps);
        QVERIFY(ProcessScanner::scan().isEmpty());
        QVERIFY(liveScan().isEmpty());
        QCOMPARE(ProcessScanner::currentAgent(1), QString());
        ProcessScanner::setSource(ProcessScanner::Source::Auto);
    }

    void psBroken_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"random bytes", "one huge line", "fields without numbers",
                                 "NUL and bad UTF-8", "hangs", "fails", "cannot be run"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void psBroken()
    {
        QFETCH(QString, kind);
        const QString fake =
            kind == u"cannot be run"_s ? notRunnable() : script(u"fake-ps"_s, scriptFor(kind));
        ISOLATED_RUN((isolated::Mounts{{{fake, u"/usr/bin/ps"_s}}}));
        setRunProcessTimeoutMs(1000);
        ProcessScanner::setSource(ProcessScanner::Source::Ps);
        // Whatever ps did, the scan ends with a list of plausible records.
        for (const QList<AgentProcess>& list : {ProcessScanner::scan(), liveScan()}) {
            for (const AgentProcess& r : list) {
                QVERIFY(r.pid > 0);
                QVERIFY(ProcessScanner::agentNames().contains(r.agent));
            }
            if (kind != u"NUL and bad UTF-8"_s)
                QVERIFY(list.isEmpty());
        }
    }

    void lsofBroken_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind :
             {"random bytes", "one huge line", "hangs", "fails", "cannot be run", "missing"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void lsofBroken()
    {
        QFETCH(QString, kind);
        const QString ps = script(u"fake-ps"_s, twoAgents());
        isolated::Mounts mounts{{{ps, u"/usr/bin/ps"_s}}};
        if (kind == u"cannot be run"_s)
            mounts.binds.append({notRunnable(), u"/usr/bin/lsof"_s});
        else if (kind != u"missing"_s)
            mounts.binds.append({script(u"fake-lsof"_s, scriptFor(kind)), u"/usr/bin/lsof"_s});
        ISOLATED_RUN((kind == u"missing"_s
                          ? isolated::Mounts{{{isolated::binFolder({u"lsof"_s}, {{u"ps"_s, ps}}),
                                               u"/usr/bin"_s}}}
                          : mounts));
        if (kind == u"missing"_s)
            QVERIFY(!ProcessScanner::lsofProgram());
        setRunProcessTimeoutMs(1000);
        ProcessScanner::setSource(ProcessScanner::Source::Ps);
        for (const QList<AgentProcess>& list : {ProcessScanner::scan(), liveScan()}) {
            QCOMPARE(list.size(), 2);
            QCOMPARE(list[0].pid, 777);
            QCOMPARE(list[0].agent, u"claude"_s);
            QCOMPARE(list[1].agent, u"codex"_s);
            QCOMPARE(list[1].uptime, u"1-02:03:04"_s);
            // lsof told nothing usable: no folder is known. (Without lsof
            // the folders come from /proc, where 777 may be some process.)
            if (kind != u"missing"_s) {
                QCOMPARE(list[0].folder, ProcessScanner::noFolder());
                QCOMPARE(list[1].folder, ProcessScanner::noFolder());
            }
        }
    }
};

COBALTROW_TEST_MAIN(FaultLiveTest)
#include "FaultLiveTest.moc"
