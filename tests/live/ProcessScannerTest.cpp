/*
 * Checks how running agent programs are recognised, first on fixed text and bytes handed to the
 * parsers, then on real child processes. The text tests are tables of rows that pin the accepted
 * forms and, just as much, the refused ones. The process tests start children under agent names,
 * scan, and pick out their own by pid, since the machine may run other agents too. They compare
 * the readers with each other: /proc with fresh files, /proc through a ProcTable that keeps files
 * open between scans, and ps with lsof. The last group counts this process's own descriptors to
 * show that a table, and the model's scan loop, close what they opened.
 */
#include "live/ProcessScanner.h"
#include "live/LiveModel.h"
#include "live/ProcTable.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A record as one comparable line: "pid agent cpu uptime folder".
QString line(const AgentProcess& p)
{
    // Uptime and folder go in through one arg call, which fills both places at once, so a percent
    // sign and digit in the first could not swallow the second. The CPU figure is printed in its
    // shortest form: 5.0 becomes 5, 12.5 stays 12.5.
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(p.pid)
        .arg(p.agent)
        .arg(p.cpu)
        .arg(p.uptime, p.folder);
}

// Keeps the order of the records, so a comparison with expected lines also checks the sorting.
QStringList lines(const QList<AgentProcess>& records)
{
    QStringList out;
    for (const AgentProcess& r : records)
        out << line(r);
    return out;
}

// The pid is 64 bits wide because QProcess::processId returns that type. The result is a copy and
// so stays valid after the list is gone.
std::optional<AgentProcess> findPid(const QList<AgentProcess>& list, qint64 pid)
{
    for (const AgentProcess& r : list) {
        if (r.pid == pid)
            return r;
    }
    return std::nullopt;
}

// Starts a program in its own folder and returns null if it did not start. The caller owns the
// process; destroying a QProcess kills a child that still runs, so a test that stops early at a
// failed check leaves none behind.
std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& args,
                                     const QString& folder)
{
    // The folder has to exist before the start, since the child changes into it before it runs the
    // program.
    QDir().mkpath(folder);
    auto p = std::make_unique<QProcess>();
    p->setProgram(program);
    p->setArguments(args);
    p->setWorkingDirectory(folder);
    p->start();
    if (!p->waitForStarted())
        return nullptr;
    return p;
}

// The state letter of a process, or 0 when it cannot be read.
char stateOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The text must stay alive while parseStat reads it, because a string_view only points at the
    // bytes.
    const QByteArray text = file.readAll();
    const std::optional<ProcessScanner::ProcStat> stat =
        ProcessScanner::parseStat(std::string_view(text.constData(), size_t(text.size())));
    return stat ? stat->state : 0;
}

// Pins the reader that scan() uses for as long as the guard lives. The destructor sets Auto rather
// than the earlier choice, so guards do not nest; it also runs when a failed check leaves the test
// early.
struct SourceGuard {
    explicit SourceGuard(ProcessScanner::Source s) { ProcessScanner::setSource(s); }
    ~SourceGuard() { ProcessScanner::setSource(ProcessScanner::Source::Auto); }
};

// The records of `pids` in a scan, as "pid agent folder" lines in pid order:
// what every reader must agree on for processes that stay put.
QStringList recordsOf(const QList<AgentProcess>& records, const QList<qint64>& pids)
{
    QStringList out;
    // The result follows the order of `pids`, so callers sort them first. A pid without a record
    // adds no line: a process that is gone, or is no agent, shows as a shorter list.
    for (qint64 pid : pids) {
        if (const std::optional<AgentProcess> r = findPid(records, pid))
            out << QStringLiteral("%1 %2 %3").arg(r->pid).arg(r->agent, r->folder);
    }
    return out;
}

// This process's open files: descriptor to what it names.
QHash<int, QString> openFiles()
{
    QHash<int, QString> files;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The System filter adds what is no regular file, such as pipes and sockets, so that a leak of
    // those would show in a comparison too.
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        files.insert(name.toInt(), target);
    }
    return files;
}

// The open descriptors that name some process's command-line file.
QList<int> commandLineFiles()
{
    QList<int> fds;
    const QHash<int, QString> files = openFiles();
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Both ends are tested because the pid in the middle varies: /proc/123/cmdline counts,
        // /proc/123/stat does not.
        if (it.value().startsWith(QLatin1String("/proc/")) &&
            it.value().endsWith(QLatin1String("/cmdline")))
            fds << it.key();
    }
    return fds;
}

} // namespace

// Qt Test runs each private slot as a test, and one whose name has a twin ending in _data once for
// every row that twin adds. The tests leave through QSKIP where /proc or a needed program is
// absent.
class ProcessScannerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each line of text is pid, CPU, elapsed time and then the command line up to the end of the
    // line.
    void parsePs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // folders are still empty

        // The expected line ends in a space because the folder, its last part, is still empty at
        // this stage.
        QTest::newRow("aligned columns")
            << "  4242  5.0    01:02 /usr/local/bin/claude --resume x\n"
            << QStringList{"4242 claude 5 01:02 "};
        QTest::newRow("every agent name")
            << "1 0.0 00:01 claude\n2 0.0 00:01 /opt/codex exec\n3 0.0 00:01 gemini\n4 0.0 00:01 "
               "/x/cursor-agent\n"
            << QStringList{"1 claude 0 00:01 ", "2 codex 0 00:01 ", "3 gemini 0 00:01 ",
                           "4 cursor-agent 0 00:01 "};
        QTest::newRow("OpenCode, Copilot CLI and Qwen Code")
            << "5 0.0 00:01 /x/bin/opencode run\n6 0.0 00:01 copilot --resume\n7 0.0 00:01 node "
               "/usr/lib/node_modules/.bin/qwen -p hi\n"
            << QStringList{"5 opencode 0 00:01 ", "6 copilot 0 00:01 ", "7 qwen 0 00:01 "};
        // After an interpreter the second word decides: /home/u/.npm/lib/bin/claude ends in
        // claude, so node itself is passed over.
        QTest::newRow("node runs a script named claude")
            << "7 1.5 02:05 node /home/u/.npm/lib/bin/claude --print\n"
            << QStringList{"7 claude 1.5 02:05 "};
        QTest::newRow("bun and deno are looked through")
            << "8 0.0 00:01 /usr/bin/bun /x/gemini\n9 0.0 00:01 deno codex\n"
            << QStringList{"8 gemini 0 00:01 ", "9 codex 0 00:01 "};
        QTest::newRow("interpreter alone is no agent") << "7 0.0 00:01 node\n" << QStringList{};
        // Only the word right after the interpreter is looked at. Here that is --inspect, which is
        // no agent name, and the search does not go on to claude.
        QTest::newRow("interpreter option before the script")
            << "7 0.0 00:01 node --inspect claude\n"
            << QStringList{};
        QTest::newRow("other interpreter") << "7 0.0 00:01 python3 /x/codex\n" << QStringList{};
        QTest::newRow("similar names")
            << "1 0.0 00:01 claude-cli\n2 0.0 00:01 Claude\n3 0.0 00:01 /x/CODEX\n"
            << QStringList{};
        // The text does not show where a path with spaces ends, so the first word is taken as it
        // is: /opt/my gives the name my and no record, /opt/claude gives claude.
        QTest::newRow("path with a space is cut at the first space")
            << "1 0.0 00:01 /opt/my tools/claude\n2 0.0 00:01 /opt/claude tools/x\n"
            << QStringList{"2 claude 0 00:01 "};
        QTest::newRow("trailing slash ignored") << "1 0.0 00:01 /x/claude/ run\n"
                                                << QStringList{"1 claude 0 00:01 "};
        QTest::newRow("spaces inside the command line") << "1 0.0 00:01    claude    -p  hi\n"
                                                        << QStringList{"1 claude 0 00:01 "};
        // A bad figure costs the record its CPU value, not its place in the list. The words nan
        // and inf need care of their own, since number parsers commonly accept them and a NaN
        // would upset the later sort by CPU.
        QTest::newRow("unparsable CPU is 0")
            << "1 abc 00:01 claude\n2 1,5 00:01 claude\n3 nan 00:01 claude\n4 inf 00:01 claude\n5 "
               "12.5 00:01 claude\n"
            << QStringList{"1 claude 0 00:01 ", "2 claude 0 00:01 ", "3 claude 0 00:01 ",
                           "4 claude 0 00:01 ", "5 claude 12.5 00:01 "};
        // Without all four columns a line yields nothing. The second one has the space after the
        // uptime but no command behind it.
        QTest::newRow("short lines") << "1 0.0 00:01\n2 0.0 00:01 \n3 0.0\n\n   \n4\n"
                                     << QStringList{};
        // In the first line the tab glues pid and CPU into one word; in the second it glues the
        // command to the uptime. Neither line then has the columns it needs.
        QTest::newRow("only spaces separate") << "1\t0.0 00:01 claude\n2 0.0 00:01\tclaude\n"
                                              << QStringList{};
        // 2147483647 is the largest pid taken and 99999999999 is dropped instead of being cut to
        // 32 bits. A leading plus is read as part of the number, so +12 becomes 12.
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
        // The 1000 stands for the scanner's own pid; only the last row has a process with it.
        // Records come back in the order of the text, not by CPU: in the row of unparsable figures
        // the one with 12.5 stays last.
        QCOMPARE(lines(ProcessScanner::parsePs(text, 1000)), expected);
    }

    // ps's lstart before the command line: the start key is its text, and
    // the start the date it names (local time).
    void parsePsWithStarts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<double>>("starts");
        QTest::addColumn<QStringList>("agents");
        // The expected seconds are worked out in local time, as ps prints lstart without a zone. A
        // fixed number would hold in one time zone only.
        const double jan4 = double(
            QDateTime(QDate(2027, 1, 4), QTime(4, 16, 18), Qt::LocalTime).toSecsSinceEpoch());
        // The two spaces before the 4 stay in the key, which is the text as printed. The 2027
        // among the arguments must not be taken for the year of the start.
        QTest::newRow("English names, a day of one digit")
            << "  42  0.0 01:02 Mon Jan  4 04:16:18 2027 /usr/bin/claude --resume 2027\n"
            << QStringList{"Mon Jan  4 04:16:18 2027"} << QList<double>{jan4}
            << QStringList{"claude"};
        // The key needs no understanding of the date, so it is there even when the names cannot be
        // read. The start itself is then 0, which stands for unknown.
        QTest::newRow("names in another language")
            << "43 1.0 00:05 lun. janv.  4 04:16:18 2027 node /x/codex\n"
            << QStringList{"lun. janv.  4 04:16:18 2027"} << QList<double>{0}
            << QStringList{"codex"};
        // The date ends at its first time and year. A search for the last ones would swallow
        // gemini and leave no command.
        QTest::newRow("a command line that looks like a date")
            << "44 0.0 00:01 Tue Jan 12 10:00:00 2027 gemini 10:00:00 2027\n"
            << QStringList{"Tue Jan 12 10:00:00 2027"}
            << QList<double>{double(
                   QDateTime(QDate(2027, 1, 12), QTime(10, 0), Qt::LocalTime).toSecsSinceEpoch())}
            << QStringList{"gemini"};
        // Neither line gives a record: the first ends after the date, and the second runs a
        // program that is no agent. A start alone does not earn a place in the list.
        QTest::newRow("no command, no agent")
            << "46 0.0 00:01 Mon Jan  4 04:16:18 2027\n"
               "47 0.0 00:01 Mon Jan  4 04:16:18 2027 /bin/sleep 5\n"
            << QStringList{} << QList<double>{} << QStringList{};
        // A line without the date columns still gives its agent, with an empty key and a start of
        // 0.
        QTest::newRow("no start") << "45 0.0 00:01 claude\n"
                                  << QStringList{QString()} << QList<double>{0}
                                  << QStringList{"claude"};
    }
    void parsePsWithStarts()
    {
        QFETCH(QString, text);
        // The own pid is 1 here, which no row uses, so nothing is left out on that account.
        const QList<AgentProcess> records = ProcessScanner::parsePsWithStarts(text, 1);
        QStringList keys, agents;
        QList<double> starts;
        for (const AgentProcess& r : records) {
            keys << r.startKey;
            starts << r.started;
            agents << r.agent;
        }
        // QTEST compares with the named column of the current row, so the expected values need no
        // QFETCH.
        QTEST(keys, "keys");
        QTEST(starts, "starts");
        QTEST(agents, "agents");
    }

    // In lsof's field output a p line names the process, an f line the descriptor and an n line
    // the path. The parser needs only p and n: several rows have no f line at all.
    void parseLsof_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // "pid=folder", sorted by pid

        QTest::newRow("one process") << "p12\nfcwd\nn/w/app\n" << QStringList{"12=/w/app"};
        QTest::newRow("several") << "p12\nfcwd\nn/w/a\np13\nfcwd\nn/w/b\n"
                                 << QStringList{"12=/w/a", "13=/w/b"};
        QTest::newRow("spaces kept") << "p12\nfcwd\nn/w/my app \n" << QStringList{"12=/w/my app "};
        // A path that comes before any process belongs to nobody and is dropped.
        QTest::newRow("n before any p") << "n/lost\np12\nn/w/a\n" << QStringList{"12=/w/a"};
        // A p line that cannot be read also ends the process before it. If 12 stayed current, /w/b
        // or /w/c would replace its folder /w/a.
        QTest::newRow("n after an unparsable p") << "p12\nn/w/a\npxyz\nn/w/b\np\nn/w/c\n"
                                                 << QStringList{"12=/w/a"};
        QTest::newRow("later n replaces") << "p12\nn/w/a\nn/w/b\n" << QStringList{"12=/w/b"};
        // The last line has no newline and still counts.
        QTest::newRow("other lines ignored")
            << "\n\np12\nfcwd\nxyz\n\nn/w/a" << QStringList{"12=/w/a"};
        QTest::newRow("nothing") << "" << QStringList{};
    }
    void parseLsof()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QHash<int, QString> table = ProcessScanner::parseLsof(text);
        // A QHash has no fixed order, so the pids are sorted before they are compared with the
        // expected list.
        QList<int> pids = table.keys();
        std::sort(pids.begin(), pids.end());
        QStringList got;
        for (int pid : pids)
            got << QStringLiteral("%1=%2").arg(pid).arg(table.value(pid));
        QCOMPARE(got, expected);
    }

    // Covers the step after parsing: withFolders joins folders to records by pid and sorts by CPU,
    // highest first. Here 12.5 leads, the three records at 3 follow in pid order, and the
    // unparsable figure, read as 0, comes last.
    void foldersAndStableCpuOrder()
    {
        const QList<AgentProcess> parsed =
            ProcessScanner::parsePs("1 3.0 00:01 claude\n2 abc 00:01 codex\n3 12.5 00:01 gemini\n4 "
                                    "3.0 00:01 codex\n5 3.0 00:01 claude\n",
                                    0);
        const QList<AgentProcess> records = ProcessScanner::withFolders(
            parsed, ProcessScanner::parseLsof("p1\nn/w/a b\np3\nn/w/c\n"));
        // Pids 2, 4 and 5 have no entry in the folder table. They stay in the list with a dash for
        // the folder.
        QCOMPARE(lines(records), (QStringList{"3 gemini 12.5 00:01 /w/c", "1 claude 3 00:01 /w/a b",
                                              "4 codex 3 00:01 \u2014", "5 claude 3 00:01 \u2014",
                                              "2 codex 0 00:01 \u2014"}));
    }

    // Figures that read the same in the table (3.0 %) sort by PID, whatever
    // order the scan gave and whatever hides below the shown decimal.
    void tiesKeepPidOrder()
    {
        // Rounded to one decimal, 3.04, 3.01 and 2.96 all read 3.0, so 7, 8 and 9 follow by pid
        // after 6 with its 3.2. Sorting the raw figures would give 6, 9, 7, 8, and cutting instead
        // of rounding would send 8 to the end.
        const QList<AgentProcess> parsed = ProcessScanner::parsePs(
            "9 3.04 00:01 claude\n7 3.01 00:01 codex\n8 2.96 00:01 gemini\n6 3.2 00:01 claude\n",
            0);
        QList<int> pids;
        for (const AgentProcess& p : ProcessScanner::withFolders(parsed, {}))
            pids << p.pid;
        QCOMPARE(pids, (QList<int>{6, 7, 8, 9}));
    }

    void parseStat_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("comm");
        QTest::addColumn<qint64>("cpuTicks");
        QTest::addColumn<qint64>("startTicks");
        // The fields after the name: the state, ten numbers that are skipped, two tick counts, six
        // more that are skipped, then the start time. CPU time is the sum of the two counts, 300 +
        // 45 = 345. Because the skipped values differ from 300, 45 and 987654, reading one field
        // too early or too late shows at once.
        const QByteArray tail =
            " S 1 2 3 4 5 6 7 8 9 10 300 45 13 14 15 16 17 18 987654 20 21 22\n";
        QTest::newRow("plain") << "42 (claude)" + tail << true << "claude" << qint64(345)
                               << qint64(987654);
        // The name may hold parentheses and spaces itself, so it ends at the last closing
        // parenthesis. Stopping at the first would give the name "my (odd" and shift every field
        // after it.
        QTest::newRow("spaces and parentheses in the name")
            << "42 (my (odd) ) name)" + tail << true << "my (odd) ) name" << qint64(345)
            << qint64(987654);
        QTest::newRow("empty name")
            << "42 ()" + tail << true << "" << qint64(345) << qint64(987654);
        // The CPU ticks are all there, but without the start time the whole text is refused; there
        // is no half-filled result.
        QTest::newRow("cut before the start time")
            << QByteArray("42 (claude) S 1 2 3 4 5 6 7 8 9 10 300 45 13 14 15 16 17 18") << false
            << "" << qint64(0) << qint64(0);
        QTest::newRow("cut inside the name")
            << QByteArray("42 (clau") << false << "" << qint64(0) << qint64(0);
        QTest::newRow("no closing parenthesis before the fields")
            << QByteArray("42 claude) S 1") << false << "" << qint64(0) << qint64(0);
        // Tick counts are never negative in a sound file, so a minus sign makes the text invalid
        // instead of lowering the sum to 42.
        QTest::newRow("negative ticks")
            << QByteArray("42 (x) S 1 2 3 4 5 6 7 8 9 10 -3 45 13 14 15 16 17 18 9 20\n") << false
            << "" << qint64(0) << qint64(0);
        // Twenty nines exceed the largest 64-bit number, 9223372036854775807. The parse has to
        // fail here, not wrap round to some other count.
        QTest::newRow("ticks beyond 64 bits")
            << QByteArray(
                   "42 (x) S 1 2 3 4 5 6 7 8 9 10 99999999999999999999 45 13 14 15 16 17 18 9 20\n")
            << false << "" << qint64(0) << qint64(0);
        QTest::newRow("state of two letters")
            << QByteArray("42 (x) SS 1 2 3 4 5 6 7 8 9 10 3 45 13 14 15 16 17 18 9 20\n") << false
            << "" << qint64(0) << qint64(0);
        QTest::newRow("nothing") << QByteArray() << false << "" << qint64(0) << qint64(0);
    }
    void parseStat()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::optional<ProcessScanner::ProcStat> stat =
            ProcessScanner::parseStat(std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(stat.has_value(), valid);
        // For invalid rows the remaining columns are only fillers, and there is no result to
        // compare them with.
        if (!valid)
            return;
        QTEST(stat->comm, "comm");
        QTEST(stat->cpuTicks, "cpuTicks");
        QTEST(stat->startTicks, "startTicks");
        // One fixed letter is enough, because each valid row is built from the same tail.
        QCOMPARE(stat->state, 'S');
    }

    // The kernel ends each word with a NUL. These become spaces, except for the one at the very
    // end, which is dropped.
    void commandLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        // The length is given by hand because the bytes contain NULs; without it QByteArray would
        // stop at the first one. Here it is 13 + 9 + 8 letters and three NULs, 33 in all. A
        // changed literal needs its number changed too.
        QTest::newRow("words") << QByteArray("/usr/bin/node\0/x/claude\0--resume\0", 33)
                               << "/usr/bin/node /x/claude --resume";
        QTest::newRow("a word with spaces")
            << QByteArray("claude\0-p\0two words\0", 20) << "claude -p two words";
        // The two NULs after the a are the end of that word and an empty word, hence two spaces in
        // the result.
        QTest::newRow("empty words kept as spaces") << QByteArray("a\0\0b\0", 5) << "a  b";
        // A process may overwrite its own command line, and then the text can lack the NULs
        // altogether. It is taken as it stands.
        QTest::newRow("rewritten without a final NUL") << QByteArray("codex exec") << "codex exec";
        QTest::newRow("nothing") << QByteArray() << "";
        QTest::newRow("only a NUL") << QByteArray("\0", 1) << "";
    }
    void commandLine()
    {
        QFETCH(QByteArray, bytes);
        QTEST(
            ProcessScanner::commandLine(std::string_view(bytes.constData(), size_t(bytes.size()))),
            "line");
    }

    // A scan reads a command line only as far as its first two words.
    void holdsFirstWords_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("holds");
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("only NULs") << QByteArray("\0\0\0", 3) << false;
        // One finished word is not enough: had it been an interpreter, the next word would decide.
        QTest::newRow("one word") << QByteArray("claude\0", 7) << false;
        QTest::newRow("second word cut") << QByteArray("node\0/x/cla", 11) << false;
        // All letters of the name are there but nothing ends it, so the next bytes could still
        // turn /x/claude into /x/claude-cli. The answer is yes only once a NUL or a space follows.
        QTest::newRow("second word not ended") << QByteArray("node\0/x/claude", 14) << false;
        QTest::newRow("two words") << QByteArray("node\0/x/claude\0", 15) << true;
        QTest::newRow("more words") << QByteArray("claude\0-p\0hi\0", 13) << true;
        // Leading spaces count for nothing, and the space after exec ends the second word just as
        // a NUL would.
        QTest::newRow("spaces between") << QByteArray("  codex   exec ") << true;
    }
    void holdsFirstWords()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, holds);
        const std::string_view bytes(head.constData(), size_t(head.size()));
        QCOMPARE(ProcessScanner::holdsFirstWords(bytes), holds);
        // This is why reading may stop early: once two words are held, more bytes must not change
        // the agent. With the row "two words", node followed by /x/claude stays claude even though
        // /y/gemini comes next.
        if (holds) {
            const QByteArray longer = head + QByteArray("/y/gemini\0more\0", 15);
            QCOMPARE(ProcessScanner::agentOfCmdline(
                         std::string_view(longer.constData(), size_t(longer.size()))),
                     ProcessScanner::agentOfCmdline(bytes));
        }
    }

    void elapsedAndCpu()
    {
        QCOMPARE(ProcessScanner::fmtElapsed(0), QStringLiteral("00:00"));
        QCOMPARE(ProcessScanner::fmtElapsed(125), QStringLiteral("02:05"));
        QCOMPARE(ProcessScanner::fmtElapsed(3599), QStringLiteral("59:59"));
        QCOMPARE(ProcessScanner::fmtElapsed(3600), QStringLiteral("01:00:00"));
        QCOMPARE(ProcessScanner::fmtElapsed(86399), QStringLiteral("23:59:59"));
        // The sum is 93784 seconds: one day, two hours, three minutes and four seconds. Hours
        // appear from 3600 seconds on and the day count from 86400.
        QCOMPARE(ProcessScanner::fmtElapsed(86400 + 2 * 3600 + 3 * 60 + 4),
                 QStringLiteral("1-02:03:04"));
        QCOMPARE(ProcessScanner::fmtElapsed(400 * 86400), QStringLiteral("400-00:00:00"));
        // Formatting and parsing must be exact inverses at each change of form. 90061 is
        // 1-01:01:01 and 34560000 is 400 whole days.
        for (qint64 s : {0, 59, 60, 3599, 3600, 86399, 86400, 90061, 34560000})
            QCOMPARE(ProcessScanner::parseElapsed(ProcessScanner::fmtElapsed(s)), s);
        // Each part needs exactly two digits, a day count needs hours, minutes and seconds behind
        // it, and signs are refused. The text itself is the message, so a failure names the form
        // that got through.
        for (const char* bad : {"", "5", "1:2", "01:02:03:04", "x1:00", "-01:00:00", "1-02:03",
                                "01:0a", "+1-00:00:00"})
            QVERIFY2(!ProcessScanner::parseElapsed(QString::fromLatin1(bad)), bad);

        // Tenths of a per cent, cut: 9 ticks in 376 is 2.39 %.
        QCOMPARE(ProcessScanner::cpuPercent(9, 376), 2.3);
        // The share may pass 100, since a process with several threads can use more than one
        // processor: 350 ticks of CPU in a life of 100 give 350.
        QCOMPARE(ProcessScanner::cpuPercent(100, 100), 100.0);
        QCOMPARE(ProcessScanner::cpuPercent(350, 100), 350.0);
        // A process that has lived for no whole tick gets 0 instead of a division by zero.
        QCOMPARE(ProcessScanner::cpuPercent(5, 0), 0.0);
        QCOMPARE(ProcessScanner::cpuPercent(0, 100), 0.0);
        // The largest tick count times 1000 no longer fits 64 bits, so the sum has to be done in
        // floating point, as the expected value is.
        QCOMPARE(ProcessScanner::cpuPercent(std::numeric_limits<qint64>::max(), 1),
                 std::floor(double(std::numeric_limits<qint64>::max()) * 1000.0) / 10.0);
    }

    // Real children seen through /proc and through ps + lsof: the same
    // records, uptime and CPU within what one scan after the other changes.
    void procAgreesWithPs()
    {
        if (!ProcessScanner::procAvailable())
            QSKIP("no /proc here");
        // The working directory read back for a process has its symbolic links resolved. The base
        // path is resolved too, or a temporary folder behind a link would never compare equal.
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString bin = base + "/agents-bin";
        QVERIFY(QDir().mkpath(bin));
        // The links give harmless programs an agent's name. A process counts by the name it was
        // started under, not by the file behind the link.
        QVERIFY(QFile::link("/bin/sleep", bin + "/claude"));
        QVERIFY(QFile::link("/bin/sh", bin + "/gemini"));
        // A link to a link: the name is the one the program was started by.
        QVERIFY(QFile::link(bin + "/claude", bin + "/codex"));
        const QString scripts = base + "/scripts";
        QVERIFY(QDir().mkpath(scripts));
        cobaltrow::test::writeText((scripts + "/cursor-agent").toStdString(),
                                   "setInterval(() => {}, 100000);\n");

        // The order of adding matters: further down the index of a child picks its expected agent
        // and folder. Node comes last so that leaving it out moves no other child.
        std::vector<std::unique_ptr<QProcess>> children;
        auto add = [&](const QString& program, const QStringList& args, const QString& folder) {
            auto p = startChild(program, args, folder);
            QVERIFY(p);
            children.push_back(std::move(p));
        };
        add(bin + "/claude", {"1000"}, base + "/a folder with spaces");
        add(bin + "/codex", {"1000", "1"}, base + "/(odd) name");
        // Busy, so that its CPU is far from 0.
        add(bin + "/gemini", {"-c", "while :; do :; done"}, base + "/busy");
        const bool haveNode = QFileInfo::exists("/usr/bin/node");
        if (haveNode)
            add("/usr/bin/node", {scripts + "/cursor-agent"}, base + "/node");
        // A child that has ended but is not reaped yet: neither path lists it.
        const pid_t ended = ::fork();
        // The child either becomes the linked program, which sleeps for 0 seconds and ends, or
        // leaves through _exit. That skips the exit handlers and destructors it shares with the
        // test process.
        if (ended == 0) {
            ::execl(QFile::encodeName(bin + "/claude").constData(), "claude", "0", nullptr);
            ::_exit(127);
        }
        QVERIFY(ended > 0);
        // Until it is reaped the ended child stays in the process table as a zombie, state Z.
        // Waiting for that state makes sure both scans meet it so.
        QTRY_COMPARE(stateOf(ended), 'Z');
        // Gives the children more than a second of life, so that uptimes have left 00:00 and the
        // busy child has gathered CPU time.
        QTest::qWait(1200);

        QList<AgentProcess> fromProc, fromPs;
        QElapsedTimer between;
        // Runs from before the first scan to after the second, and so is an upper bound for the
        // time between two looks at the same process.
        between.start();
        {
            // The block ends the pin before the next one is set; each guard goes back to Auto when
            // it closes.
            SourceGuard pin(ProcessScanner::Source::Proc);
            fromProc = ProcessScanner::scan();
        }
        {
            SourceGuard pin(ProcessScanner::Source::Ps);
            fromPs = ProcessScanner::scan();
        }
        const double apart = double(between.elapsed()) / 1000.0;
        // The ended child is reaped only after both checks. Reaped earlier it would have vanished
        // from /proc, and its absence from the lists would show nothing.
        QVERIFY(!findPid(fromProc, ended));
        QVERIFY(!findPid(fromPs, ended));
        ::waitpid(ended, nullptr, 0);

        const QStringList agents{"claude", "codex", "gemini", "cursor-agent"};
        const QStringList folders{base + "/a folder with spaces", base + "/(odd) name",
                                  base + "/busy", base + "/node"};
        for (size_t i = 0; i < children.size(); ++i) {
            const int pid = int(children[i]->processId());
            const std::optional<AgentProcess> a = findPid(fromProc, pid);
            const std::optional<AgentProcess> b = findPid(fromPs, pid);
            QVERIFY2(a && b, qPrintable(QStringLiteral("pid %1").arg(pid)));
            QCOMPARE(a->agent, agents[int(i)]);
            QCOMPARE(b->agent, a->agent);
            QCOMPARE(a->folder, folders[int(i)]);
            QCOMPARE(b->folder, a->folder);
            const std::optional<qint64> upA = ProcessScanner::parseElapsed(a->uptime);
            const std::optional<qint64> upB = ProcessScanner::parseElapsed(b->uptime);
            QVERIFY2(upA && upB, qPrintable(a->uptime + " / " + b->uptime));
            // The ps scan came second, so its uptime cannot be the smaller one. One second is
            // allowed for the cut to whole seconds, plus the time between the scans: at 0.3 s
            // apart the difference may be 0, 1 or 2.
            QVERIFY2(*upB - *upA >= 0 && *upB - *upA <= 1 + qint64(std::ceil(apart)),
                     qPrintable(a->uptime + " / " + b->uptime));
            // The share is of the whole life: in `apart` seconds it moves by
            // at most 100 % per busy thread times apart / age (two threads
            // allowed), plus the cut tenth.
            const double age = std::max<double>(1, double(*upA));
            // For scans 0.1 s apart and a child 2 s old this allows 0.2 + 200 * 0.1 / 2 = 10.2
            // points. The older the child, the closer the two figures must be.
            const double slack = 0.2 + 200.0 * apart / age;
            QVERIFY2(std::abs(a->cpu - b->cpu) <= slack,
                     qPrintable(QStringLiteral("%1 / %2").arg(a->cpu).arg(b->cpu)));
            // The date from ps has whole seconds, so the two starts are compared with some room
            // and not for equality. Zero would mean that the start was not read.
            QVERIFY(a->started > 0 && std::abs(a->started - b->started) <= 2.0 + apart);
            // The look at a single pid must name the same agent as the full scan.
            QCOMPARE(ProcessScanner::currentAgent(pid), a->agent);
        }
        // Busy, if slowed by a loaded machine: still well above nothing.
        QVERIFY(findPid(fromProc, int(children[2]->processId()))->cpu > 0.5);
        // Both orders by CPU; the busy child comes first among ours.
        for (const QList<AgentProcess>& list : {fromProc, fromPs})
            for (qsizetype i = 1; i < list.size(); ++i)
                QVERIFY(list[i - 1].cpu >= list[i].cpu);
        // The test process must not turn up in its own scan.
        for (const AgentProcess& r : fromProc)
            QVERIFY(r.pid != ::getpid());
        for (auto& p : children) {
            p->kill();
            p->waitForFinished();
        }
        // The skip comes last, after the other children have been checked and ended, so it only
        // reports the part that was left out.
        if (!haveNode)
            QSKIP("node is not installed: the interpreter case was not checked");
    }

    // Agent children that come and go all the time: a scan never lists one
    // half-read, whichever moment it ended at.
    void childrenEndingMidScan()
    {
        if (!ProcessScanner::procAvailable())
            QSKIP("no /proc here");
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString bin = base + "/churn-bin";
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link("/bin/sleep", bin + "/claude"));
        const QString folder = base + "/churn here";
        std::vector<std::unique_ptr<QProcess>> loops;
        for (int i = 0; i < 4; ++i) {
            // The shell sees the linked program as $0 and the number as $1, so the four loops
            // sleep for 0.01 to 0.04 seconds a turn. The different lengths keep their starts and
            // ends from falling together. The shell itself is no agent: its words are /bin/sh and
            // -c.
            auto p = startChild(
                "/bin/sh",
                {"-c", "while :; do \"$0\" 0.0$1; done", bin + "/claude", QString::number(i + 1)},
                folder);
            QVERIFY(p);
            loops.push_back(std::move(p));
        }
        // One second is taken off because the current time is cut to whole seconds; a child
        // started right now could otherwise seem older than the mark.
        const double since = double(QDateTime::currentSecsSinceEpoch()) - 1;
        SourceGuard pin(ProcessScanner::Source::Proc);
        int seen = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1500) {
            // Every process started meanwhile (ours, or another test's
            // running beside this one) is listed whole or not at all.
            for (const AgentProcess& r : ProcessScanner::scan()) {
                // Agents that ran before the test are left alone, as nothing is known about what
                // can be read of them.
                if (r.started < since)
                    continue;
                QVERIFY(ProcessScanner::agentNames().contains(r.agent));
                // A missing folder in a listed record is the sign of a process that ended between
                // two reads. Such a record has to be dropped whole.
                QVERIFY2(r.folder != ProcessScanner::noFolder(), qPrintable(r.agent));
                QVERIFY(ProcessScanner::parseElapsed(r.uptime));
                // Only children in this test's own folder are counted and held to the name claude.
                if (r.folder == folder) {
                    ++seen;
                    QCOMPARE(r.agent, QStringLiteral("claude"));
                }
            }
        }
        // Killing a shell stops its loop; a sleep it had just started ends by itself within 0.04
        // seconds.
        for (auto& p : loops) {
            p->kill();
            p->waitForFinished();
        }
        // Without this the test would pass even if no scan had ever caught one of the short-lived
        // children.
        QVERIFY(seen > 0);
    }

    // A scan through a table of open files, scan after scan, against a scan
    // that opens every file afresh and against ps: a child that starts
    // running an agent after the first scan (by exec, or by rewriting its
    // command line) is found by the next one, a child that ended is gone.
    void tableFollowsChanges()
    {
        if (!ProcessScanner::procAvailable())
            QSKIP("no /proc here");
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString bin = base + "/table-bin";
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link("/bin/sleep", bin + "/claude"));
        QVERIFY(QFile::link("/bin/sleep", bin + "/codex"));
        const QString folder = base + "/table folder";

        // Runs sh until a line arrives on its input, then execs claude.
        auto execs = startChild("/bin/sh", {"-c", "read line; exec \"$0\" 1000", bin + "/claude"},
                                folder + "/execs");
        QVERIFY(execs);
        // Runs perl until a line arrives, then names itself codex.
        const bool havePerl = QFileInfo::exists("/usr/bin/perl");
        std::unique_ptr<QProcess> retitles;
        if (havePerl) {
            // Perl rewrites its own command line when $0 is set. The ok is printed only after
            // that, and $| = 1 sends it at once, so its arrival tells the test that the new name
            // is in place.
            retitles = startChild("/usr/bin/perl",
                                  {"-e", "$| = 1; <STDIN>; $0 = 'codex --resume'; print \"ok\\n\"; "
                                         "sleep 1000"},
                                  folder + "/retitles");
            QVERIFY(retitles);
        }
        auto ends = startChild(bin + "/claude", {"1000"}, folder + "/ends");
        auto stays = startChild(bin + "/codex", {"1000"}, folder + "/stays");
        QVERIFY(ends && stays);
        // The list holds all children from the start, also the shell and perl, which are no agents
        // yet. Until they change, recordsOf simply finds no record for them.
        QList<qint64> pids{execs->processId(), ends->processId(), stays->processId()};
        if (retitles)
            pids << retitles->processId();
        std::sort(pids.begin(), pids.end());

        ProcTable table;
        // Every reader gives the same records for our children.
        auto agree = [&](const QStringList& expected) {
            // The table is shared by all calls of this lambda, so each later call meets the files
            // that earlier scans left open.
            const QStringList cached = recordsOf(ProcessScanner::scanProc(&table), pids);
            QCOMPARE(cached, expected);
            QCOMPARE(recordsOf(ProcessScanner::scanProc(), pids), expected);
            QCOMPARE(recordsOf(ProcessScanner::scanPs(), pids), expected);
        };
        auto record = [](const std::unique_ptr<QProcess>& p, const char* agent,
                         const QString& where) {
            return QStringLiteral("%1 %2 %3").arg(p->processId()).arg(agent, where);
        };
        // Rows are sorted by the pid as a number, as `pids` is. Sorted as text, 1000 would come
        // before 999.
        auto expected = [&](QList<std::pair<qint64, QString>> rows) {
            std::sort(rows.begin(), rows.end());
            QStringList out;
            for (const auto& r : rows)
                out << r.second;
            return out;
        };

        // At this point only the two children started under an agent name are listed.
        agree(expected({{ends->processId(), record(ends, "claude", folder + "/ends")},
                        {stays->processId(), record(stays, "codex", folder + "/stays")}}));
        // The bound counts the shell and perl as well, though neither was listed: a process that
        // is no agent now can become one later under the same pid.
        QVERIFY(table.openFiles() >= size_t(pids.size()));

        execs->write("go\n");
        // The write returns before the shell has read the line, so the test asks again until exec
        // has taken place. The pid stays the same across exec; only the command line behind it
        // changes.
        QTRY_COMPARE(ProcessScanner::currentAgent(int(execs->processId())),
                     QStringLiteral("claude"));
        if (retitles) {
            retitles->write("go\n");
            QVERIFY(retitles->waitForReadyRead());
        }
        ends->kill();
        // Waiting also reaps the child, so its pid is really gone before the next scan.
        QVERIFY(ends->waitForFinished());
        QList<std::pair<qint64, QString>> now{
            {execs->processId(), record(execs, "claude", folder + "/execs")},
            {stays->processId(), record(stays, "codex", folder + "/stays")}};
        if (retitles)
            now.append({retitles->processId(), record(retitles, "codex", folder + "/retitles")});
        // Twice: the second reads again through the files the first kept.
        agree(expected(now));
        agree(expected(now));

        for (auto* p : {execs.get(), retitles.get(), stays.get()})
            if (p) {
                // The pointer for the perl child is null where perl is missing, hence the check
                // before it.
                p->kill();
                p->waitForFinished();
            }
        // With all children ended no reader may list one, not even the table from files it opened
        // while they ran.
        agree({});
        if (!havePerl)
            QSKIP("perl is not installed: the rewritten command line was not checked");
    }

    // Command lines whose first words run past one read of the file: the
    // name at the end of a very long first word, and a script named by a
    // long second word after an interpreter.
    void longCommandLines()
    {
        if (!ProcessScanner::procAvailable() || !QFileInfo::exists("/usr/bin/perl"))
            QSKIP("needs /proc and perl");
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString scripts = base + "/long-scripts";
        QVERIFY(QDir().mkpath(scripts));
        cobaltrow::test::writeText((scripts + "/codex").toStdString(), "sleep 1000;\n");
        // exec with a first word of our choosing: perl -e 'exec {PROGRAM} WORDS'.
        auto startAs = [&](const QString& program, const QStringList& words) {
            // The block form of exec takes the file to run apart from the words it is given. That
            // is how /bin/sleep can run with a first word of thousands of bytes that names no
            // sensible path.
            return startChild("/usr/bin/perl",
                              QStringList{"-e", "exec {shift @ARGV} @ARGV or die", program} + words,
                              base + "/long");
        };
        // The first word is 5006 bytes long and its last path part, claude, lies wholly beyond
        // byte 4096.
        auto longName = startAs("/bin/sleep", {QString(5000, '/') + "claude", "1000"});
        // Slashes repeat freely in a path, within the length a path may have;
        // the interpreter's own name is longer too, so that the script's ends
        // past the first 4096 bytes.
        const QString script = QString(4080 - scripts.size(), '/') + scripts + "/codex";
        auto longScript = startAs("/usr/bin/perl", {QString(100, '/') + "node", script});
        QVERIFY(longName && longScript);
        const QList<qint64> pids{std::min(longName->processId(), longScript->processId()),
                                 std::max(longName->processId(), longScript->processId())};
        // Both children begin as perl -e and turn into their final form a moment later, so the
        // test waits for each before it scans.
        QTRY_COMPARE(ProcessScanner::currentAgent(int(longScript->processId())),
                     QStringLiteral("codex"));
        QTRY_COMPARE(ProcessScanner::currentAgent(int(longName->processId())),
                     QStringLiteral("claude"));

        ProcTable table;
        const QStringList fresh = recordsOf(ProcessScanner::scanProc(), pids);
        // Two records are required first; otherwise the readers could agree on having missed the
        // same child.
        QCOMPARE(fresh.size(), 2);
        QCOMPARE(recordsOf(ProcessScanner::scanPs(), pids), fresh);
        // The first round opens the files, the second reads long command lines again through the
        // ones kept.
        for (int scan = 0; scan < 2; ++scan)
            QCOMPARE(recordsOf(ProcessScanner::scanProc(&table), pids), fresh);
        for (auto* p : {longName.get(), longScript.get()}) {
            p->kill();
            p->waitForFinished();
        }
    }

    // The table never holds more files than it may, and a scan beyond that
    // many processes still reads them all.
    void tableCapacity_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("a few") << 5;
        // A negative value leaves the table at its built-in limit.
        QTest::newRow("the default") << -1;
    }
    void tableCapacity()
    {
        if (!ProcessScanner::procAvailable())
            QSKIP("no /proc here");
        QFETCH(int, capacity);
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString bin = base + "/cap-bin";
        QVERIFY(QDir().mkpath(bin));
        // The test runs once per row in the same folder, so the link may be there from the row
        // before, and creating it again would fail.
        if (!QFile::exists(bin + "/gemini"))
            QVERIFY(QFile::link("/bin/sleep", bin + "/gemini"));
        std::vector<std::unique_ptr<QProcess>> children;
        QList<qint64> pids;
        // Eight children are more than each of the small capacities, 0, 1 and 5, so those tables
        // must run full.
        for (int i = 0; i < 8; ++i) {
            children.push_back(startChild(bin + "/gemini", {"1000"}, base + "/cap"));
            QVERIFY(children.back());
            pids << children.back()->processId();
        }
        std::sort(pids.begin(), pids.end());

        ProcTable table;
        if (capacity >= 0)
            table.setCapacity(size_t(capacity));
        const size_t limit = table.capacity();
        // By default half the open files this process may have, at most.
        rlimit files{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
        QVERIFY(ProcTable::defaultCapacity() > 0);
        // An unlimited count has no half to compare with and passes by itself. With a limit of
        // 1024 the default may be 512 at most.
        QVERIFY(files.rlim_cur == RLIM_INFINITY ||
                ProcTable::defaultCapacity() <= size_t(files.rlim_cur / 2));
        // Command-line files that were open before are taken off below, so that only the table's
        // own are counted.
        const size_t before = size_t(commandLineFiles().size());
        // Later rounds show that a full table neither grows nor loses records: a process it has no
        // room for is still read.
        for (int scan = 0; scan < 3; ++scan) {
            const QStringList cached = recordsOf(ProcessScanner::scanProc(&table), pids);
            QCOMPARE(cached.size(), pids.size());
            QCOMPARE(cached, recordsOf(ProcessScanner::scanProc(), pids));
            QVERIFY(table.openFiles() <= limit);
            // The table's own count is checked against the descriptors the kernel lists. It also
            // shows that the scan without a table, just before, left none open.
            QCOMPARE(size_t(commandLineFiles().size()) - before, table.openFiles());
        }
        // More processes than files allowed: the table is full.
        if (capacity >= 0)
            QCOMPARE(table.openFiles(), size_t(capacity));
        // A smaller capacity closes the files beyond it at once.
        table.setCapacity(limit / 2);
        // A limit of 5 goes down to 2, and 1 goes down to 0. No scan lies between the change and
        // the check.
        QVERIFY(table.openFiles() <= limit / 2);
        QCOMPARE(size_t(commandLineFiles().size()) - before, table.openFiles());
        for (auto& p : children) {
            p->kill();
            p->waitForFinished();
        }
    }

    // Every file a table opened is closed with it (the loop's table with the
    // loop) and none is handed to a child program.
    void tableClosesItsFiles()
    {
        if (!ProcessScanner::procAvailable())
            QSKIP("no /proc here");
        const QHash<int, QString> before = openFiles();
        {
            ProcTable table;
            // The scan opens files for the processes on the machine, so no child is needed here.
            ProcessScanner::scan(&table);
            QVERIFY(table.openFiles() > 0);
            const QList<int> held = commandLineFiles();
            QCOMPARE(size_t(held.size()), table.openFiles());
            // Without the close-on-exec flag each program started later would inherit these
            // descriptors.
            for (int fd : held)
                QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            // A cleared table stays usable. The scan after it fills the table again, so that the
            // end of the block has files to close.
            table.clear();
            QCOMPARE(table.openFiles(), size_t(0));
            QVERIFY(commandLineFiles().isEmpty());
            ProcessScanner::scan(&table);
            QVERIFY(table.openFiles() > 0);
        }
        // This compares all descriptors, not just those of command lines, so a leaked file of
        // another kind would show too.
        QCOMPARE(openFiles(), before);
        // A scan without a table keeps nothing open.
        ProcessScanner::scan();
        QCOMPARE(openFiles(), before);
    }

    // The Live tab's loop scans through a table it keeps while it runs and
    // lets go of when it stops: its files are closed then, also when a scan
    // was still under way.
    void loopKeepsTableWhileActive()
    {
        if (!ProcessScanner::procAvailable())
            QSKIP("no /proc here");
        const QList<int> before = commandLineFiles();
        const QString base = QFileInfo(cobaltrow::test::tmpDir()).canonicalFilePath();
        const QString bin = base + "/loop-bin";
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link("/bin/sleep", bin + "/cursor-agent"));
        auto child = startChild(bin + "/cursor-agent", {"1000"}, base + "/loop");
        QVERIFY(child);
        // Until every scan task has returned, its files may still be open.
        auto settled = [] { QThreadPool::globalInstance()->waitForDone(); };
        {
            LiveModel model(base);
            // A short interval lets the second scan follow soon after the first.
            model.setIntervalMs(10);
            QSignalSpy finished(&model, &LiveModel::scanFinished);
            // The table exists only while the loop is active: none before the start, none right
            // after the stop.
            QCOMPARE(model.procTable(), nullptr);
            model.setActive(true);
            // Two finished scans, so that at least one has run through a table that an earlier one
            // had filled.
            QTRY_VERIFY(finished.size() >= 2);
            QVERIFY(findPid(model.procs(), child->processId()));
            QVERIFY(model.procTable() && model.procTable()->openFiles() > 0);
            model.setActive(false);
            QCOMPARE(model.procTable(), nullptr);
            // A task still running may hold the table's files a little longer than the model does,
            // so the count of descriptors waits for the thread pool.
            settled();
            QCOMPARE(commandLineFiles(), before);

            // Stopped with a scan under way: that scan's table ends with it.
            model.setActive(true);
            // Activating starts a scan at once, without waiting for the first interval. The check
            // makes sure the stop below really falls into a running scan.
            QVERIFY(model.isScanning());
            model.setActive(false);
            settled();
            QCOMPARE(commandLineFiles(), before);
            // QTRY_VERIFY keeps the event loop running while it waits, and the scan has to be over
            // for the model too before the next round starts a new one.
            QTRY_VERIFY(!model.isScanning());
            // Gone while scanning: the same.
            model.setActive(true);
            QVERIFY(model.isScanning());
        }
        settled();
        QCOMPARE(commandLineFiles(), before);
        child->kill();
        child->waitForFinished();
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

        // Keeps the expected folder next to the program it belongs to; the index of a child is the
        // same in `children` and in `processes`.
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

        // No reader is pinned here, so this is the scan with the automatic choice of source.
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

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included here, after the class.
COBALTROW_TEST_MAIN(ProcessScannerTest)
#include "ProcessScannerTest.moc"
