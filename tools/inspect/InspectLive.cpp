#include "Inspect.h"

#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Project.h"
#include "catalogue/Store.h"
#include "live/AgentSession.h"
#include "live/LiveModel.h"
#include "live/ProcTable.h"
#include "live/ProcessScanner.h"
#include "process/RunProcess.h"
#include "transcripts/CodexRollout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A JSON string literal for `text`.
QByteArray jsonString(const QString& text)
{
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// CPU percentages keep at least one decimal, as ps prints them ("0.0", "12.5").
QByteArray jsonCpu(double cpu)
{
    QByteArray text = QByteArray::number(cpu, 'g', 15);
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

int printScan()
{
    // Sessions are priced by the table the app uses.
    const Store store;
    const QList<AgentProcess> procs = ProcessScanner::scan();
    FollowedFiles followed;
    const PriceTable prices = store.prices();
    const QHash<int, AgentSession> sessions =
        followSessions(procs, SessionRoots::underHome(), followed, &prices);
    QByteArray out = "[";
    bool first = true;
    for (const AgentProcess& p : procs) {
        if (!first)
            out += ",";
        first = false;
        const AgentSession s = sessions.value(p.pid);
        qint64 tokens = 0;
        double cost = 0;
        if (s.tally) {
            tokens = s.tally->tokens();
            cost = s.tally->cost();
        }
        const QByteArray context =
            s.window > 0 ? QByteArray::number(double(s.prompt) / double(s.window), 'g', 15)
                         : QByteArray("null");
        out += "{\"pid\":" + QByteArray::number(p.pid) + ",\"agent\":" + jsonString(p.agent) +
               ",\"folder\":" + jsonString(p.folder) + ",\"cpu\":" + jsonCpu(p.cpu) +
               ",\"uptime\":" + jsonString(p.uptime) +
               ",\"session\":" + (s.file.isEmpty() ? QByteArray("null") : jsonString(s.file)) +
               ",\"tokens\":" + QByteArray::number(tokens) +
               ",\"cost\":" + QByteArray::number(cost, 'g', 15) + ",\"context\":" + context + "}";
    }
    out += "]\n";
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return 0;
}

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Background processes for the benchmark: `agents` of them run under the name
// claude (a link to sleep), the rest as plain sleeps; all are ended at the end.
struct Crowd {
    QTemporaryDir dir;
    std::vector<pid_t> pids;

    bool start(int count, int agents)
    {
        if (!dir.isValid())
            return false;
        const QString claude = dir.path() + "/claude";
        if (!QFile::link("/bin/sleep", claude))
            return false;
        const QByteArray claudePath = QFile::encodeName(claude);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const char* program = i < agents ? claudePath.constData() : "/bin/sleep";
            char seconds[] = "3600";
            char* argv[] = {const_cast<char*>(program), seconds, nullptr};
            pid_t pid = 0;
            ok = posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0;
            if (ok)
                pids.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        return ok;
    }

    ~Crowd()
    {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            ::waitpid(pid, nullptr, 0);
    }
};

// Milliseconds of CPU that a refresh of a transcript of `mb` MiB costs when
// one line was appended since the last: reading on (`follow`), and reading on
// with the figures brought up to date as the Live tab does (`refresh`).
struct AppendCost {
    double follow = -1;
    double refresh = -1;
    double wholeSums = -1; // the session's figures summed over all its records, for comparison
};
AppendCost followAppendMs(int mb, int repeat)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/session.jsonl";
    QFile f(file);
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly))
        return {};
    auto line = [](int i) {
        return QByteArrayLiteral(
                   "{\"type\":\"assistant\",\"timestamp\":\"2026-12-18T10:00:00.000Z\","
                   "\"message\":{\"id\":\"msg_") +
               QByteArray::number(i) +
               QByteArrayLiteral("\",\"model\":\"claude-sonnet-4-5\",\"usage\":{\"input_tokens\":3,"
                                 "\"output_tokens\":200,\"cache_read_input_tokens\":40000}},"
                                 "\"text\":\"") +
               QByteArray(600, 'x') + QByteArrayLiteral("\"}\n");
    };
    int i = 0;
    while (f.size() < qint64(mb) << 20)
        f.write(line(i++));
    f.flush();
    AppendCost cost;
    FollowedFile followed = followTranscript(file, nullptr);
    double total = 0;
    for (int r = 0; r < repeat; ++r) {
        f.write(line(i++));
        f.flush();
        const double before = cpuSeconds(RUSAGE_SELF);
        followed = followTranscript(file, std::move(followed));
        total += cpuSeconds(RUSAGE_SELF) - before;
    }
    cost.follow = total * 1000 / repeat;

    // The same through followSession(), as a refresh of the tab runs it: the
    // file read on, its tally brought up to date, and a row's figures.
    const PriceTable& prices = PriceStore::defaults();
    FollowedFiles files;
    {
        FollowedFiles next;
        followSession("claude", file, files, next, prices, 1);
        files = std::move(next);
    }
    total = 0;
    double sink = 0;
    for (int r = 0; r < repeat; ++r) {
        f.write(line(i++));
        f.flush();
        const double before = cpuSeconds(RUSAGE_SELF);
        FollowedFiles next;
        AgentSession s = followSession("claude", file, files, next, prices, 1);
        files = std::move(next);
        if (s.session)
            s.session->records = {}; // as the model keeps it
        if (s.tally)
            sink += double(s.tally->tokens()) + s.tally->cost();
        total += cpuSeconds(RUSAGE_SELF) - before;
    }
    cost.refresh = sink > 0 ? total * 1000 / repeat : -1;

    if (const std::optional<Session> whole = ClaudeTranscript::parse(file)) {
        const double before = cpuSeconds(RUSAGE_SELF);
        for (int r = 0; r < repeat; ++r)
            sink += double(sessionTokens(*whole)) + sessionTotals(*whole, prices).cost;
        cost.wholeSums = (cpuSeconds(RUSAGE_SELF) - before) * 1000 / repeat;
    }
    return cost;
}

// The same for a codex rollout of `mb` MiB grown by one event: read on
// (`follow`), read on with its figures (`refresh`), and read whole as each
// refresh did before rollouts were read on (`whole`).
struct CodexAppendCost {
    double follow = -1;
    double refresh = -1;
    double whole = -1;
};
CodexAppendCost followAppendCodexMs(int mb, int repeat)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/rollout-2026-12-18T10-00-00-bench.jsonl";
    QFile f(file);
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly))
        return {};
    // One second per line, in the one layout Codex writes.
    const QDateTime start(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC);
    int second = 0;
    auto stamp = [&] {
        return start.addSecs(++second).toString(u"yyyy-MM-ddTHH:mm:ss.zzzZ").toLatin1();
    };
    auto ts = [&] { return "\"timestamp\":\"" + stamp() + "\""; };
    qint64 total = 0;
    auto event = [&] {
        total += 5000;
        const QByteArray n = QByteArray::number(total);
        return "{" + ts() +
               ",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
               "\"total_token_usage\":{\"input_tokens\":" +
               n + ",\"cached_input_tokens\":" + QByteArray::number(total / 2) +
               ",\"output_tokens\":" + QByteArray::number(total / 20) +
               ",\"reasoning_output_tokens\":0,\"total_tokens\":" + n +
               "},\"model_context_window\":258400},\"rate_limits\":null}}\n";
    };
    f.write("{" + ts() +
            ",\"type\":\"session_meta\",\"payload\":{\"id\":\"bench\",\"timestamp\":"
            "\"2026-12-18T10:00:00.000Z\",\"cwd\":\"/w/bench\",\"source\":\"cli\"}}\n"
            "{" +
            ts() + ",\"type\":\"turn_context\",\"payload\":{\"model\":\"gpt-5.1-codex\"}}\n");
    // What rollouts are made of: items and events that give only their time,
    // and a token count after each few.
    const QByteArray text(900, 'x');
    while (f.size() < qint64(mb) << 20) {
        f.write("{" + ts() +
                ",\"type\":\"response_item\",\"payload\":{\"type\":\"function_call_output\","
                "\"output\":\"" +
                text + "\"}}\n");
        f.write("{" + ts() +
                ",\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_reasoning\",\"text\":"
                "\"" +
                text.left(300) + "\"}}\n");
        f.write(event());
    }
    f.flush();
    CodexAppendCost cost;

    FollowedFile followed = followRollout(file, FollowedFile());
    double spent = 0;
    for (int r = 0; r < repeat; ++r) {
        f.write(event());
        f.flush();
        const double before = cpuSeconds(RUSAGE_SELF);
        followed = followRollout(file, std::move(followed));
        spent += cpuSeconds(RUSAGE_SELF) - before;
    }
    cost.follow = followed.session ? spent * 1000 / repeat : -1;

    const PriceTable& prices = PriceStore::defaults();
    FollowedFiles files;
    {
        FollowedFiles next;
        followSession("codex", file, files, next, prices, 1);
        files = std::move(next);
    }
    spent = 0;
    double sink = 0;
    for (int r = 0; r < repeat; ++r) {
        f.write(event());
        f.flush();
        const double before = cpuSeconds(RUSAGE_SELF);
        FollowedFiles next;
        AgentSession s = followSession("codex", file, files, next, prices, 1);
        files = std::move(next);
        if (s.session)
            s.session->records = {}; // as the model keeps it
        if (s.tally)
            sink += double(s.tally->tokens()) + s.tally->cost();
        spent += cpuSeconds(RUSAGE_SELF) - before;
    }
    cost.refresh = sink > 0 ? spent * 1000 / repeat : -1;

    const int wholeRepeat = std::max(1, repeat / 5);
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int r = 0; r < wholeRepeat; ++r)
        sink += CodexRollout::parse(file) ? 1 : 0;
    cost.whole = (cpuSeconds(RUSAGE_SELF) - before) * 1000 / wholeRepeat;
    return cost;
}

// Milliseconds of CPU that finding the session of a codex process's rollout
// takes at a refresh among `count` rollouts of a Codex home, once the first
// refresh looked at each of them.
double codexLookupMs(int count, int repeat)
{
    QTemporaryDir home;
    if (!home.isValid())
        return -1;
    QString wanted;
    for (int i = 0; i < count; ++i) {
        const QString day = QStringLiteral("%1").arg(1 + i / 20, 2, 10, QLatin1Char('0'));
        const QString folder =
            home.path() + "/sessions/2026/" + QString::number(1 + i / 600) + "/" + day;
        QDir().mkpath(folder);
        const QString id = QStringLiteral("id-%1").arg(i);
        const QString path = folder + "/rollout-2026-01-01T10-00-00-" + id + ".jsonl";
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        const QByteArray parent =
            i % 10 == 0
                ? QByteArray()
                : ",\"source\":{\"subagent\":{\"thread_spawn\":{\"parent_thread_id\":\"id-" +
                      QByteArray::number(i - i % 10) + "\"}}}";
        f.write("{\"timestamp\":\"2026-01-01T10:00:00.000Z\",\"type\":\"session_meta\","
                "\"payload\":{\"id\":\"" +
                id.toUtf8() + "\",\"cwd\":\"/w\"" + parent + ",\"base_instructions\":\"" +
                QByteArray(8000, 'b') + "\"}}\n");
        if (i == count / 2)
            wanted = path;
    }
    SessionIndex index;
    if (codexSessionFiles(wanted, home.path(), index).size() != 10)
        return -1;
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int r = 0; r < repeat; ++r)
        codexSessionFiles(wanted, home.path(), index);
    return (cpuSeconds(RUSAGE_SELF) - before) * 1000 / repeat;
}

// Milliseconds of CPU that finding the session of a claude process takes when
// it holds no transcript open and its working folder's transcript folder
// holds `files` transcripts: the newest is looked for among them all.
double sessionLookupMs(int pid, int files, int repeat)
{
    QTemporaryDir root;
    const QString folder = QDir::homePath();
    const QString transcripts = root.path() + "/" + encodeClaudeDir(folder);
    if (!root.isValid() || !QDir().mkpath(transcripts))
        return -1;
    for (int i = 0; i < files; ++i) {
        QFile f(transcripts + QStringLiteral("/%1.jsonl").arg(i, 8, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        f.write("{}\n");
    }
    AgentProcess process{pid, QStringLiteral("claude"), folder, 0, QStringLiteral("00:10")};
    process.started = double(QDateTime::currentSecsSinceEpoch() - 10);
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int r = 0; r < repeat; ++r)
        claudeSessionFile(process, root.path());
    return (cpuSeconds(RUSAGE_SELF) - before) * 1000 / repeat;
}

int bench(int processes, int agents, int repeat, double loopSeconds)
{
    Crowd crowd;
    if (!crowd.start(processes, agents)) {
        std::fputs("could not start the background processes\n", stderr);
        return 1;
    }

    // A scan as the tab's loop makes it: the files held open by the one before.
    ProcTable table;
    ProcessScanner::scan(&table);
    QElapsedTimer wall;
    const double self0 = cpuSeconds(RUSAGE_SELF), children0 = cpuSeconds(RUSAGE_CHILDREN);
    wall.start();
    qsizetype found = 0;
    for (int i = 0; i < repeat; ++i)
        found = ProcessScanner::scan(&table).size();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6 / repeat;
    const double selfMs = (cpuSeconds(RUSAGE_SELF) - self0) * 1000 / repeat;
    const double childrenMs = (cpuSeconds(RUSAGE_CHILDREN) - children0) * 1000 / repeat;
    const size_t filesHeld = table.openFiles();
    table.clear();

    // The same scan opening every file afresh, as a scan without a table does.
    const double uncached0 = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    for (int i = 0; i < repeat; ++i)
        ProcessScanner::scan();
    const double uncachedMs =
        (cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - uncached0) * 1000 / repeat;
    const qsizetype onMachine =
        QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[1-9]*")}, QDir::Dirs).size();

    // The two programs on their own, to show where the time goes.
    auto childCpuMs = [repeat](const QString& program, const QStringList& args) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        for (int i = 0; i < repeat; ++i)
            runProcess(program, args);
        return (cpuSeconds(RUSAGE_CHILDREN) - before) * 1000 / repeat;
    };
    const double psMs = childCpuMs("/bin/ps", {"-axo", "pid=,pcpu=,etime=,command="});
    // The whole ps + lsof path, for comparison with the /proc reader.
    const double psPath0 = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    for (int i = 0; i < repeat; ++i)
        ProcessScanner::scanPs();
    const double psPathMs =
        (cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - psPath0) * 1000 / repeat;
    QStringList agentPids;
    for (const AgentProcess& p : ProcessScanner::scan())
        agentPids << QString::number(p.pid);
    const std::optional<QString> lsof = ProcessScanner::lsofProgram();
    const double lsofMs =
        lsof && !agentPids.isEmpty()
            ? childCpuMs(*lsof, {"-a", "-d", "cwd", "-Fpn", "-p", agentPids.join(',')})
            : 0.0;

    const AppendCost follow = followAppendMs(50, 5);
    const CodexAppendCost codex = followAppendCodexMs(150, 10);
    const double codexLookup = codexLookupMs(1000, repeat);
    const double lookupMs =
        sessionLookupMs(crowd.pids.empty() ? 0 : int(crowd.pids.front()), 300, repeat);

    // The tab's loop: scans two seconds apart for `loopSeconds`.
    LiveModel model(QDir::homePath());
    const double loopSelf0 = cpuSeconds(RUSAGE_SELF), loopChildren0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer loopWall;
    loopWall.start();
    model.setActive(true);
    QTimer::singleShot(int(loopSeconds * 1000), qApp, [&model] {
        model.setActive(false);
        if (!model.isScanning())
            QCoreApplication::quit();
    });
    QObject::connect(&model, &LiveModel::scanFinished, qApp, [&model] {
        if (!model.isActive())
            QCoreApplication::quit();
    });
    QCoreApplication::exec();
    const double loopWallS = double(loopWall.nsecsElapsed()) / 1e9;
    const double loopCpuS =
        (cpuSeconds(RUSAGE_SELF) - loopSelf0) + (cpuSeconds(RUSAGE_CHILDREN) - loopChildren0);

    std::printf("{\"processes\":%d,\"agentsFound\":%lld,\"scanRepeat\":%d,"
                "\"scanWallMs\":%.2f,\"scanCpuSelfMs\":%.2f,\"scanCpuChildrenMs\":%.2f,"
                "\"scanCpuTotalMs\":%.2f,\"psCpuMs\":%.2f,\"lsofCpuMs\":%.2f,"
                "\"loopSeconds\":%.1f,\"loopScans\":%d,\"loopCpuPercentOfOneCore\":%.3f,"
                "\"source\":\"%s\",\"psPathCpuMs\":%.2f,\"followAppend50MiBCpuMs\":%.3f,"
                "\"refreshAppend50MiBCpuMs\":%.3f,\"wholeSums50MiBCpuMs\":%.3f,"
                "\"processesOnMachine\":%lld,\"scanUncachedCpuMs\":%.2f,"
                "\"procFilesHeld\":%zu,\"procFilesCapacity\":%zu,\"loopCpuMsPerScan\":%.3f,"
                "\"sessionLookup300CpuMs\":%.3f,\"followAppendCodex150MiBCpuMs\":%.3f,"
                "\"refreshAppendCodex150MiBCpuMs\":%.3f,\"wholeReadCodex150MiBCpuMs\":%.3f,"
                "\"codexLookup1000CpuMs\":%.3f}\n",
                processes, static_cast<long long>(found), repeat, wallMs, selfMs, childrenMs,
                selfMs + childrenMs, psMs, lsofMs, loopWallS, model.scanCount(),
                100.0 * loopCpuS / loopWallS, ProcessScanner::procAvailable() ? "proc" : "ps",
                psPathMs, follow.follow, follow.refresh, follow.wholeSums,
                static_cast<long long>(onMachine), uncachedMs, filesHeld,
                ProcTable::defaultCapacity(),
                model.scanCount() > 0 ? loopCpuS * 1000 / model.scanCount() : 0.0, lookupMs,
                codex.follow, codex.refresh, codex.whole, codexLookup);
    return 0;
}

} // namespace

// live                      one scan, as a JSON array of {pid, agent, folder, cpu, uptime,
//                           session (its file or null), tokens, cost, context (a fraction
//                           of the window, or null)}
// live --bench [--processes N] [--agents N] [--repeat N] [--seconds S]
//                           CPU of one scan with N processes running (of them N agents,
//                           3 unless given), and of the tab's loop; "source" names the
//                           reader measured, "psPathCpuMs" the ps + lsof path beside it,
//                           "followAppend50MiBCpuMs" a refresh of a 50 MiB session grown by a line,
//                           "refreshAppend50MiBCpuMs" the same with its figures (tokens, cost,
//                           context) brought up to date, "wholeSums50MiBCpuMs" those figures
//                           summed over the whole session instead;
//                           "scanCpuTotalMs" is a scan as the tab's loop makes it (the
//                           command-line files held open, "procFilesHeld" of them),
//                           "scanUncachedCpuMs" one that opens every file afresh,
//                           "processesOnMachine" all processes counted in /proc, ours included,
//                           "loopCpuMsPerScan" the loop's CPU over its scans,
//                           "sessionLookup300CpuMs" finding the session of one claude
//                           process that holds none open, among 300 transcripts,
//                           "followAppendCodex150MiBCpuMs" a refresh of a 150 MiB codex
//                           rollout grown by one event, "refreshAppendCodex150MiBCpuMs" the
//                           same with its figures, "wholeReadCodex150MiBCpuMs" the rollout
//                           read whole instead, "codexLookup1000CpuMs" finding the session
//                           of a rollout among 1000 (its root and sub-agents) at a refresh
int inspectLive(const QStringList& args)
{
    if (args.isEmpty())
        return printScan();
    int processes = 500, agents = 3, repeat = 20;
    double seconds = 20;
    bool benchMode = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--bench")
            benchMode = true;
        else if (a == "--processes" && hasValue)
            processes = args[++i].toInt();
        else if (a == "--agents" && hasValue)
            agents = args[++i].toInt();
        else if (a == "--repeat" && hasValue)
            repeat = qMax(1, args[++i].toInt());
        else if (a == "--seconds" && hasValue)
            seconds = args[++i].toDouble();
        else {
            std::fputs(
                "usage: cobaltrow-inspect live [--bench [--processes N] [--agents N] [--repeat N] "
                "[--seconds S]]\n",
                stderr);
            return 2;
        }
    }
    if (!benchMode) {
        std::fputs("usage: cobaltrow-inspect live [--bench ...]\n", stderr);
        return 2;
    }
    return bench(processes, agents, repeat, seconds);
}
