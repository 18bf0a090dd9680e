#include "live/ProcessScanner.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace {

// A record as one comparable line: "pid agent cpu uptime folder".
QString line(const AgentProcess& p)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(p.pid)
        .arg(p.agent)
        .arg(p.cpu)
        .arg(p.uptime, p.folder);
}

QStringList lines(const QList<AgentProcess>& records)
{
    QStringList out;
    for (const AgentProcess& r : records)
        out << line(r);
    return out;
}

} // namespace

class ProcessScannerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsePs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // folders are still empty

        QTest::newRow("aligned columns")
            << "  4242  5.0    01:02 /usr/local/bin/claude --resume x\n"
            << QStringList{"4242 claude 5 01:02 "};
        QTest::newRow("every agent name")
            << "1 0.0 00:01 claude\n2 0.0 00:01 /opt/codex exec\n3 0.0 00:01 gemini\n4 0.0 00:01 "
               "/x/cursor-agent\n"
            << QStringList{"1 claude 0 00:01 ", "2 codex 0 00:01 ", "3 gemini 0 00:01 ",
                           "4 cursor-agent 0 00:01 "};
        QTest::newRow("node runs a script named claude")
            << "7 1.5 02:05 node /home/u/.npm/lib/bin/claude --print\n"
            << QStringList{"7 claude 1.5 02:05 "};
        QTest::newRow("bun and deno are looked through")
            << "8 0.0 00:01 /usr/bin/bun /x/gemini\n9 0.0 00:01 deno codex\n"
            << QStringList{"8 gemini 0 00:01 ", "9 codex 0 00:01 "};
        QTest::newRow("interpreter alone is no agent") << "7 0.0 00:01 node\n" << QStringList{};
        QTest::newRow("interpreter option before the script")
            << "7 0.0 00:01 node --inspect claude\n"
            << QStringList{};
        QTest::newRow("other interpreter") << "7 0.0 00:01 python3 /x/codex\n" << QStringList{};
        QTest::newRow("similar names")
            << "1 0.0 00:01 claude-cli\n2 0.0 00:01 Claude\n3 0.0 00:01 /x/CODEX\n"
            << QStringList{};
        QTest::newRow("path with a space is cut at the first space")
            << "1 0.0 00:01 /opt/my tools/claude\n2 0.0 00:01 /opt/claude tools/x\n"
            << QStringList{"2 claude 0 00:01 "};
        QTest::newRow("trailing slash ignored") << "1 0.0 00:01 /x/claude/ run\n"
                                                << QStringList{"1 claude 0 00:01 "};
        QTest::newRow("spaces inside the command line") << "1 0.0 00:01    claude    -p  hi\n"
                                                        << QStringList{"1 claude 0 00:01 "};
        QTest::newRow("unparsable CPU is 0")
            << "1 abc 00:01 claude\n2 1,5 00:01 claude\n3 nan 00:01 claude\n4 inf 00:01 claude\n5 "
               "12.5 00:01 claude\n"
            << QStringList{"1 claude 0 00:01 ", "2 claude 0 00:01 ", "3 claude 0 00:01 ",
                           "4 claude 0 00:01 ", "5 claude 12.5 00:01 "};
        QTest::newRow("short lines") << "1 0.0 00:01\n2 0.0 00:01 \n3 0.0\n\n   \n4\n"
                                     << QStringList{};
        QTest::newRow("only spaces separate") << "1\t0.0 00:01 claude\n2 0.0 00:01\tclaude\n"
                                              << QStringList{};
        QTest::newRow("pid must be a 32-bit number")
            << "x1 0.0 00:01 claude\n99999999999 0.0 00:01 claude\n+12 0.0 00:01 "
               "claude\n2147483647 0.0 "
               "00:01 claude\n"
            << QStringList{"12 claude 0 00:01 ", "2147483647 claude 0 00:01 "};
        QTest::newRow("zero and negative pids are no process")
            << "0 0.0 00:01 claude\n-1 0.0 00:01 claude\n-42 0.0 00:01 claude\n"
            << QStringList{};
        QTest::newRow("uptime unchanged")
            << "1 0.0 3-04:05:06 claude\n2 0.0 02:05 codex\n"
            << QStringList{"1 claude 0 3-04:05:06 ", "2 codex 0 02:05 "};
        QTest::newRow("own pid skipped") << "1000 0.0 00:01 claude\n1001 0.0 00:01 claude\n"
                                         << QStringList{"1001 claude 0 00:01 "};
    }
    void parsePs()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(lines(ProcessScanner::parsePs(text, 1000)), expected);
    }

    void parseLsof_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // "pid=folder", sorted by pid

        QTest::newRow("one process") << "p12\nfcwd\nn/w/app\n" << QStringList{"12=/w/app"};
        QTest::newRow("several") << "p12\nfcwd\nn/w/a\np13\nfcwd\nn/w/b\n"
                                 << QStringList{"12=/w/a", "13=/w/b"};
        QTest::newRow("spaces kept") << "p12\nfcwd\nn/w/my app \n" << QStringList{"12=/w/my app "};
        QTest::newRow("n before any p") << "n/lost\np12\nn/w/a\n" << QStringList{"12=/w/a"};
        QTest::newRow("n after an unparsable p") << "p12\nn/w/a\npxyz\nn/w/b\np\nn/w/c\n"
                                                 << QStringList{"12=/w/a"};
        QTest::newRow("later n replaces") << "p12\nn/w/a\nn/w/b\n" << QStringList{"12=/w/b"};
        QTest::newRow("other lines ignored")
            << "\n\np12\nfcwd\nxyz\n\nn/w/a" << QStringList{"12=/w/a"};
        QTest::newRow("nothing") << "" << QStringList{};
    }
    void parseLsof()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QHash<int, QString> table = ProcessScanner::parseLsof(text);
        QList<int> pids = table.keys();
        std::sort(pids.begin(), pids.end());
        QStringList got;
        for (int pid : pids)
            got << QStringLiteral("%1=%2").arg(pid).arg(table.value(pid));
        QCOMPARE(got, expected);
    }

    void foldersAndStableCpuOrder()
    {
        const QList<AgentProcess> parsed =
            ProcessScanner::parsePs("1 3.0 00:01 claude\n2 abc 00:01 codex\n3 12.5 00:01 gemini\n4 "
                                    "3.0 00:01 codex\n5 3.0 00:01 claude\n",
                                    0);
        const QList<AgentProcess> records = ProcessScanner::withFolders(
            parsed, ProcessScanner::parseLsof("p1\nn/w/a b\np3\nn/w/c\n"));
        QCOMPARE(lines(records), (QStringList{"3 gemini 12.5 00:01 /w/c", "1 claude 3 00:01 /w/a b",
                                              "4 codex 3 00:01 \u2014", "5 claude 3 00:01 \u2014",
                                              "2 codex 0 00:01 \u2014"}));
    }

    // Real children: a program started under the name claude, and a script
    // named claude run by node, each in a folder whose name has spaces.
    void scanFindsRealAgents()
    {
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString bin = base + "/bin";
        const QString scripts = base + "/scripts";
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QDir().mkpath(scripts));
        QVERIFY(QFile::link("/bin/sleep", bin + "/claude"));
        cobaltrow::test::writeText((scripts + "/claude").toStdString(),
                                   "setInterval(() => {}, 100000);\n");

        struct Child {
            QString program;
            QStringList args;
            QString folder;
        };
        QList<Child> children{{bin + "/claude", {"1000"}, base + "/first agent folder"}};
        const bool haveNode = QFileInfo::exists("/usr/bin/node");
        if (haveNode)
            children.append(
                {"/usr/bin/node", {scripts + "/claude"}, base + "/second one, with spaces"});

        std::vector<std::unique_ptr<QProcess>> processes;
        for (const Child& c : children) {
            QVERIFY(QDir().mkpath(c.folder));
            auto p = std::make_unique<QProcess>();
            p->setProgram(c.program);
            p->setArguments(c.args);
            p->setWorkingDirectory(c.folder);
            p->start();
            QVERIFY(p->waitForStarted());
            processes.push_back(std::move(p));
        }

        const QList<AgentProcess> found = ProcessScanner::scan();
        for (size_t i = 0; i < processes.size(); ++i) {
            const int pid = static_cast<int>(processes[i]->processId());
            auto it = std::find_if(found.begin(), found.end(),
                                   [pid](const AgentProcess& r) { return r.pid == pid; });
            QVERIFY2(it != found.end(), qPrintable(QStringLiteral("pid %1 not found").arg(pid)));
            QCOMPARE(it->agent, QStringLiteral("claude"));
            QCOMPARE(it->folder, children[int(i)].folder);
            QVERIFY(!it->uptime.isEmpty());
            QCOMPARE(ProcessScanner::currentAgent(pid), QStringLiteral("claude"));
        }
        for (const AgentProcess& r : found)
            QVERIFY(r.pid != ::getpid());

        // Without lsof the folders come from /proc and must be the same.
        const QHash<int, QString> fromProc = ProcessScanner::procFolders(found);
        for (const auto& p : processes) {
            const int pid = static_cast<int>(p->processId());
            auto it = std::find_if(found.begin(), found.end(),
                                   [pid](const AgentProcess& r) { return r.pid == pid; });
            QCOMPARE(fromProc.value(pid), it->folder);
        }
        for (auto& p : processes) {
            p->kill();
            p->waitForFinished();
        }
        if (!haveNode)
            QSKIP("node is not installed: only the linked program was checked");
    }
};

COBALTROW_TEST_MAIN(ProcessScannerTest)
#include "ProcessScannerTest.moc"
