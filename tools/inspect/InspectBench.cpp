// cobaltrow-inspect bench [--repeat N] [--json] [--only PREFIX]
// Times the hot paths (with --only, those whose names start with PREFIX), each as one named figure
// with the median wall-clock and CPU seconds of N runs and the peak resident memory seen during
// them:
//   coldReload       a reload by a fresh Store (discovery and every transcript)
//   warmReload       a reload with nothing changed since the previous one
//   warmReloadGrown  a reload after one transcript grew by 1 MB
//   followAppend     a following Store, from 100 lines appended to a 500 MB
//                    transcript until it has published them
//   diffParse100k    parsing a 100,000-line unified diff
//   usageSeries300k  the usage series over 300,000 records
//   usageSeries12mByWeek, usageSeriesAllByMonth  the Usage tab's figures of
//                    the last 12 months by week and of all time by month,
//                    stacked by model, over 1.2 million records of two years
//   processScan      one scan for agent processes, as the Live tab's loop makes
//                    it (its command-line files held open from the scan before)
//   processScanUncached  the same scan with every file opened afresh
//   searchIndexCold  the first full index of the history's sessions (one run);
//                    with --json also searchIndexBytes, the index file's size
//                    after it, and searchIndexPercent, that size in percent of
//                    the indexed transcripts' (plain numbers)
//   searchUpdateGrown  a copy of the newest transcript grown by 1 MB, indexed
//                    again until a word of the new lines is found
//   searchQuery      the median of 20 fixed queries of one to three words
//   searchQueryCommon  the median of a query for one word in 10 % of all
//                    messages (the least common word in at least 10 %)
//   sessionOpen      the largest transcript opened in the conversation model,
//                    until the rows of its first screen are read
//   sessionOpenCodex, sessionOpenGemini  the same for the largest Codex
//                    rollout and Gemini chat
//   searchQueryFresh the same, each query on a reading connection of its own
//   startWithIndex   a reload by a fresh Store with the search model and the
//                    full index of searchIndexCold beside it, until the
//                    sessions are published (compare coldReload)
//   searchIndexWarm  then the index's background check of every session,
//                    with nothing to add, until it has finished
//   firstStoreBuild, coldReloadNoStore, startFromStore  the history store
//                    (see historyFigures)
//   limits1GiB       the plan limits (Claude's blocks, the official windows)
//                    computed after a reload of the current HOME's history
//   statuslineCall   one run of the status-line bridge with a 20 KB input and
//                    no saved command (the median of 51 runs, each a wall
//                    time of its own)
// The reloads read the current HOME's transcripts and never change them: the
// grown file is a copy in a temporary transcript root whose other entries
// link to the real ones.

#include "Inspect.h"

#include "catalogue/Store.h"
#include "limits/LimitsModel.h"
#include "limits/StatusLineSwitch.h"
#include "live/ProcTable.h"
#include "live/ProcessScanner.h"
#include "process/RunProcess.h"
#include "review/DiffParser.h"
#include "review/DiffSample.h"
#include "search/SearchIndex.h"
#include "search/SearchModel.h"
#include "search/SearchTargets.h"
#include "sessions/ConversationModel.h"
#include "transcripts/Listing.h"
#include "usage/UsageAggregation.h"
#include "usage/UsageReport.h"
#include "usage/UsageSample.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double seconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of this program and of the children it has waited for, so that a
// process scan counts the ps and lsof it runs.
double cpuSeconds()
{
    rusage self;
    rusage children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
}

// Peak resident memory since the last resetPeak(), in MiB. Linux resets the
// high-water mark through clear_refs; where that fails the figure is the
// process's lifetime peak.
void resetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double peakMiB()
{
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
        if (kib >= 0)
            return double(kib) / 1024.0;
    }
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

struct Figure {
    QString name;
    double wall = 0;
    double cpu = 0;
    double peak = 0;
    QString note;
    // Further figures that are not times, each its own key of the document.
    QJsonObject values = {};
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `prepare` untimed and `run` timed, `repeat` times.
Figure measure(const QString& name, int repeat, const std::function<void()>& prepare,
               const std::function<void()>& run)
{
    std::vector<double> walls, cpus;
    double peak = 0;
    for (int i = 0; i < repeat; ++i) {
        prepare();
        resetPeak();
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        run();
        walls.push_back(double(t.nsecsElapsed()) / 1e9);
        cpus.push_back(cpuSeconds() - c0);
        peak = std::max(peak, peakMiB());
    }
    return {name, median(walls), median(cpus), peak, {}};
}

QString describe(const Store::ReloadStats& s)
{
    return QStringLiteral("%1 files, %2 MiB, %3 read")
        .arg(s.files)
        .arg(double(s.bytes) / 1048576.0, 0, 'f', 1)
        .arg(s.filesRead);
}

// A transcript root beside the real one: every entry a link to the real
// entry, except the folder of `grown`, which is rebuilt from links with a
// copy of `grown` itself.
bool mirrorRoot(const QString& real, const QString& mirror, const QString& grownFolder,
                const QString& grownName)
{
    if (!QDir().mkpath(mirror))
        return false;
    for (const QString& name : Listing::entries(real)) {
        const QString from = real + u'/' + name;
        const QString to = mirror + u'/' + name;
        if (name != grownFolder) {
            if (!QFile::link(from, to))
                return false;
            continue;
        }
        if (!QDir().mkpath(to))
            return false;
        for (const QString& inner : Listing::entries(from)) {
            const bool ok = inner == grownName
                                ? QFile::copy(from + u'/' + inner, to + u'/' + inner)
                                : QFile::link(from + u'/' + inner, to + u'/' + inner);
            if (!ok)
                return false;
        }
    }
    return true;
}

// About 1 MB of transcript lines: tool output and the assistant message
// after it, as a running session appends them.
QByteArray megabyteOfLines(int round)
{
    QByteArray out;
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray output(64 * 1024 - 300, 'o');
    for (int i = 0; i < 16; ++i) {
        out += "{\"type\":\"user\",\"timestamp\":\"" + stamp +
               "\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\","
               "\"content\":\"" +
               output + "\"}]}}\n";
        out += "{\"type\":\"assistant\",\"timestamp\":\"" + stamp +
               "\",\"message\":{\"id\":\"msg_bench_" + QByteArray::number(round) + '_' +
               QByteArray::number(i) +
               "\",\"model\":\"claude-sonnet-4\",\"usage\":{\"input_tokens\":3,"
               "\"output_tokens\":200,\"cache_read_input_tokens\":1000}}}\n";
    }
    return out;
}

Figure grownReload(int repeat)
{
    QTemporaryDir temp;
    if (!temp.isValid())
        return {QStringLiteral("warmReloadGrown"), 0, 0, 0, QStringLiteral("no temporary folder")};
    const QString mirror = temp.path() + QStringLiteral("/projects");

    // The transcript that grows: the most recently changed one, as a running
    // session's would be.
    const QString real = claudeProjectsRoot();
    QString folder, name;
    qint64 newest = -1;
    for (const QString& f : Listing::entries(real)) {
        if (!Listing::isFolder(real + u'/' + f))
            continue;
        for (const QString& t : Listing::transcripts(real + u'/' + f)) {
            struct stat st;
            const QByteArray path = QFile::encodeName(real + u'/' + f + u'/' + t);
            if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime > newest) {
                newest = st.st_mtime;
                folder = f;
                name = t;
            }
        }
    }
    bool ok;
    if (folder.isEmpty()) {
        // No history: time a generated one-project root instead.
        folder = QStringLiteral("-bench-project");
        name = QStringLiteral("session.jsonl");
        ok = QDir().mkpath(mirror + u'/' + folder);
        QFile f(mirror + u'/' + folder + u'/' + name);
        ok = ok && f.open(QIODevice::WriteOnly) &&
             f.write("{\"type\":\"user\",\"cwd\":\"/bench/project\"}\n") > 0;
    } else {
        ok = mirrorRoot(real, mirror, folder, name);
    }
    if (!ok)
        return {QStringLiteral("warmReloadGrown"), 0, 0, 0, QStringLiteral("could not mirror")};

    const QString grown = mirror + u'/' + folder + u'/' + name;
    Store store;
    store.setProjectsRoot(mirror);
    waitForReload(store);
    int round = 0;
    Figure fig = measure(
        QStringLiteral("warmReloadGrown"), repeat,
        [&] {
            QFile f(grown);
            if (f.open(QIODevice::Append))
                f.write(megabyteOfLines(round++));
        },
        [&] { waitForReload(store); });
    fig.note = describe(store.lastReload()) + QStringLiteral(", grew ") + name;
    return fig;
}

QList<Figure> startFigures(const QString& db, int repeat);

QList<Figure> searchFigures(int repeat)
{
    QList<Figure> out;
    QTemporaryDir temp;
    if (!temp.isValid())
        return out;
    Store store;
    waitForReload(store);
    QList<SearchIndex::Target> targets = searchTargets(store.sessions());
    qint64 bytes = 0;
    for (const auto& t : targets)
        bytes += QFileInfo(t.file).size();
    const QString db = temp.path() + QStringLiteral("/search.sqlite");
    auto removeDb = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(db + QLatin1String(suffix));
    };
    SearchIndex index;
    SearchIndex::Stats stats;
    Figure cold = measure(
        QStringLiteral("searchIndexCold"), 1,
        [&] {
            index.close();
            removeDb();
        },
        [&] {
            index.open(db);
            stats = index.update(targets);
        });
    index.close();
    const qint64 dbBytes = QFileInfo(db).size() + QFileInfo(db + QStringLiteral("-wal")).size();
    index.open(db);
    cold.note = QStringLiteral("%1 files, %2 MiB, %3 messages; index %4 MiB (%5 %)")
                    .arg(stats.files)
                    .arg(double(bytes) / 1048576.0, 0, 'f', 1)
                    .arg(stats.messages)
                    .arg(double(dbBytes) / 1048576.0, 0, 'f', 1)
                    .arg(bytes ? 100.0 * double(dbBytes) / double(bytes) : 0, 0, 'f', 1);
    cold.values = {{QStringLiteral("searchIndexBytes"), double(dbBytes)},
                   {QStringLiteral("searchIndexPercent"),
                    bytes ? 100.0 * double(dbBytes) / double(bytes) : 0.0}};
    out << cold;

    // The newest Claude Code transcript (the lines appended are of its
    // form), copied so that the history stays as it is.
    auto isClaude = [](const SearchIndex::Target& t) {
        return t.agent.isEmpty() || t.agent == QLatin1String("claude");
    };
    if (std::any_of(targets.begin(), targets.end(), isClaude)) {
        auto newest =
            std::max_element(targets.begin(), targets.end(), [&](const auto& a, const auto& b) {
                if (isClaude(a) != isClaude(b))
                    return !isClaude(a);
                return QFileInfo(a.file).lastModified() < QFileInfo(b.file).lastModified();
            });
        const QString copy = temp.path() + QStringLiteral("/grown.jsonl");
        QFile::copy(newest->file, copy);
        SearchIndex::Target grown = *newest;
        grown.file = copy;
        grown.session = QStringLiteral("grown");
        targets.append(grown);
        index.update(targets);
        int round = 0;
        bool found = false;
        Figure f = measure(
            QStringLiteral("searchUpdateGrown"), repeat,
            [&] {
                QFile file(copy);
                if (file.open(QIODevice::Append))
                    file.write(megabyteOfLines(round).replace(
                        "\"content\":\"o",
                        "\"content\":\"benchword" + QByteArray::number(round) + " o"));
                ++round;
            },
            [&] {
                index.update(targets);
                found = !index.search(QStringLiteral("benchword%1").arg(round - 1)).isEmpty();
            });
        f.note = found ? QStringLiteral("found") : QStringLiteral("not found");
        out << f;
    }

    static const char* const queries[] = {"parse",        "config",
                                          "token",        "commit",
                                          "branch",       "struct fix",
                                          "cache value",  "rename module",
                                          "handle error", "diff file test",
                                          "user session", "build list",
                                          "map path",     "refactor function",
                                          "remove token", "check value",
                                          "ensure file",  "add struct",
                                          "return cost",  "should update branch"};
    std::vector<double> walls, cpus;
    double peak = 0;
    qsizetype hits = 0;
    for (int r = 0; r < repeat; ++r) {
        for (const char* q : queries) {
            resetPeak();
            const double c0 = cpuSeconds();
            QElapsedTimer t;
            t.start();
            hits += index.search(QString::fromLatin1(q)).size();
            walls.push_back(double(t.nsecsElapsed()) / 1e9);
            cpus.push_back(cpuSeconds() - c0);
            peak = std::max(peak, peakMiB());
        }
    }
    out << Figure{QStringLiteral("searchQuery"), median(walls), median(cpus), peak,
                  QStringLiteral("20 queries, %1 sessions listed").arg(hits / std::max(1, repeat))};
    // A word in a tenth of all messages: every one of its messages ranked.
    if (const auto common = index.commonWord(0.1)) {
        walls.clear();
        cpus.clear();
        peak = 0;
        for (int r = 0; r < std::max(repeat, 5); ++r) {
            resetPeak();
            const double c0 = cpuSeconds();
            QElapsedTimer t;
            t.start();
            index.search(common->first);
            walls.push_back(double(t.nsecsElapsed()) / 1e9);
            cpus.push_back(cpuSeconds() - c0);
            peak = std::max(peak, peakMiB());
        }
        out << Figure{
            QStringLiteral("searchQueryCommon"), median(walls), median(cpus), peak,
            QStringLiteral("\"%1\", in %2 of %3 messages (%4 %)")
                .arg(common->first)
                .arg(common->second)
                .arg(stats.messages)
                .arg(stats.messages ? 100.0 * double(common->second) / double(stats.messages) : 0.0,
                     0, 'f', 1)};
    }
    // The same queries as the search field runs them: each on a reading
    // connection of its own.
    walls.clear();
    cpus.clear();
    for (int r = 0; r < repeat; ++r) {
        for (const char* q : queries) {
            const double c0 = cpuSeconds();
            QElapsedTimer t;
            t.start();
            SearchIndex reader;
            if (reader.openForReading(db))
                reader.search(QString::fromLatin1(q));
            walls.push_back(double(t.nsecsElapsed()) / 1e9);
            cpus.push_back(cpuSeconds() - c0);
        }
    }
    out << Figure{QStringLiteral("searchQueryFresh"), median(walls), median(cpus), peak,
                  QStringLiteral("the 20 queries, each on a new reading connection")};
    index.close();
    out << startFigures(db, repeat);
    return out;
}

// An app starting with a full index on disk: the catalogue's first reload
// with the search model beside it (which must cost what a reload alone
// costs), and the index's check of the published sessions after it.
QList<Figure> startFigures(const QString& db, int repeat)
{
    std::vector<double> startWalls, startCpus, warmWalls, warmCpus;
    double startPeak = 0, warmPeak = 0;
    for (int r = 0; r < repeat; ++r) {
        resetPeak();
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        Store store;
        SearchModel search(&store, db);
        QEventLoop loop;
        bool published = false, checked = false;
        QObject::connect(&store, &Store::sessionsChanged, &loop, [&] {
            if (published)
                return;
            published = true;
            startWalls.push_back(double(t.nsecsElapsed()) / 1e9);
            startCpus.push_back(cpuSeconds() - c0);
            startPeak = std::max(startPeak, peakMiB());
            resetPeak();
            t.restart();
        });
        const double c1 = cpuSeconds();
        QObject::connect(&search, &SearchModel::updated, &loop, [&] {
            if (!published || checked)
                return;
            checked = true;
            warmWalls.push_back(double(t.nsecsElapsed()) / 1e9);
            warmCpus.push_back(cpuSeconds() - c1 - startCpus.back());
            warmPeak = std::max(warmPeak, peakMiB());
            loop.quit();
        });
        (void)store.reload();
        loop.exec();
    }
    return {Figure{QStringLiteral("startWithIndex"), median(startWalls), median(startCpus),
                   startPeak,
                   QStringLiteral("first publish, index %1 MiB beside it")
                       .arg(double(QFileInfo(db).size()) / 1048576.0, 0, 'f', 1)},
            Figure{QStringLiteral("searchIndexWarm"), median(warmWalls), median(warmCpus), warmPeak,
                   QStringLiteral("nothing new to index")}};
}

// The rows a first screen shows, read as the conversation view reads them.
int readScreen(ConversationModel& model, int from, int step)
{
    constexpr int screenMessages = 40;
    int messages = 0;
    int rows = 0;
    for (int r = from; r >= 0 && r < model.rowCount() && messages < screenMessages; r += step) {
        messages += int(model.row(r)->messages.size());
        ++rows;
    }
    return rows;
}

Figure sessionOpen(int repeat)
{
    // The largest transcript of the history.
    const QString root = claudeProjectsRoot();
    QString largest;
    qint64 size = -1;
    for (const QString& f : Listing::entries(root)) {
        if (!Listing::isFolder(root + u'/' + f))
            continue;
        for (const QString& t : Listing::transcripts(root + u'/' + f)) {
            const QString path = root + u'/' + f + u'/' + t;
            struct stat st;
            if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size > size) {
                size = st.st_size;
                largest = path;
            }
        }
    }
    if (largest.isEmpty())
        return {QStringLiteral("sessionOpen"), 0, 0, 0, QStringLiteral("no transcript")};
    std::unique_ptr<ConversationModel> model;
    int rows = 0;
    Figure fig = measure(
        QStringLiteral("sessionOpen"), repeat,
        [&] { model = std::make_unique<ConversationModel>(); },
        [&] {
            QEventLoop loop;
            QObject::connect(model.get(), &ConversationModel::opened, &loop, &QEventLoop::quit);
            model->open(largest);
            loop.exec();
            rows = readScreen(*model, 0, 1);
        });
    // Then the last screen, as a jump to the end reads it.
    QElapsedTimer t;
    t.start();
    const int endRows = readScreen(*model, model->rowCount() - 1, -1);
    const double endMs = double(t.nsecsElapsed()) / 1e6;
    fig.note =
        QStringLiteral("%1 MiB, %2 lines, first screen %3 rows; last screen %4 rows in %5 ms")
            .arg(double(size) / 1048576.0, 0, 'f', 1)
            .arg(model->rowCount())
            .arg(rows)
            .arg(endRows)
            .arg(endMs, 0, 'f', 1);
    return fig;
}

// The largest session file of another agent ("codex", "gemini"), opened the
// same way.
Figure agentSessionOpen(const QString& agent, const QString& name, int repeat)
{
    Store store;
    waitForReload(store);
    QString largest;
    qint64 size = -1;
    for (const QList<Session>& list : store.sessions())
        for (const Session& s : list)
            if (s.agent == agent && QFileInfo(s.file).size() > size) {
                size = QFileInfo(s.file).size();
                largest = s.file;
            }
    if (largest.isEmpty())
        return {name, 0, 0, 0, QStringLiteral("no session")};
    std::unique_ptr<ConversationModel> model;
    int rows = 0;
    Figure fig = measure(
        name, repeat, [&] { model = std::make_unique<ConversationModel>(); },
        [&] {
            QEventLoop loop;
            QObject::connect(model.get(), &ConversationModel::opened, &loop, &QEventLoop::quit);
            model->open(largest, agent);
            loop.exec();
            rows = readScreen(*model, 0, 1);
        });
    QElapsedTimer t;
    t.start();
    const int endRows = readScreen(*model, model->rowCount() - 1, -1);
    const double endMs = double(t.nsecsElapsed()) / 1e6;
    fig.note = QStringLiteral("%1 MiB (%2), %3 rows, first screen %4 rows; last screen %5 rows "
                              "in %6 ms")
                   .arg(double(size) / 1048576.0, 0, 'f', 1)
                   .arg(QFileInfo(largest).fileName())
                   .arg(model->rowCount())
                   .arg(rows)
                   .arg(endRows)
                   .arg(endMs, 0, 'f', 1);
    return fig;
}

// `pairs` tool results and the assistant messages after them, as a running
// session appends them; ids from `first` on.
QByteArray sessionLines(qint64 first, int pairs, int outputBytes)
{
    QByteArray out;
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray output(outputBytes, 'o');
    for (int i = 0; i < pairs; ++i) {
        const QByteArray id = "msg_follow_" + QByteArray::number(first + i);
        out += "{\"type\":\"user\",\"timestamp\":\"" + stamp +
               "\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\","
               "\"content\":\"" +
               output + "\"}]}}\n";
        out += "{\"type\":\"assistant\",\"timestamp\":\"" + stamp + "\",\"message\":{\"id\":\"" +
               id +
               "\",\"model\":\"claude-sonnet-4\",\"usage\":{\"input_tokens\":3,"
               "\"output_tokens\":200,\"cache_read_input_tokens\":1000}}}\n";
    }
    return out;
}

// Runs the event loop for `ms` milliseconds, or until `done` holds when it
// is given (checked whenever the Store publishes).
void spin(Store& store, int ms, const std::function<bool()>& done = {})
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (done) {
        if (done())
            return;
        QObject::connect(&store, &Store::sessionsChanged, &loop, [&] {
            if (done())
                loop.quit();
        });
    }
    loop.exec();
}

Figure followAppend(int repeat)
{
    const QString name = QStringLiteral("followAppend");
    QTemporaryDir temp;
    if (!temp.isValid())
        return {name, 0, 0, 0, QStringLiteral("no temporary folder")};
    const QString folder = temp.path() + QStringLiteral("/projects/-bench-follow");
    const QString file = folder + QStringLiteral("/session.jsonl");
    const QString project = QStringLiteral("/bench/follow");
    qint64 records = 0;
    {
        QDir().mkpath(folder);
        QFile f(file);
        bool ok = f.open(QIODevice::WriteOnly) &&
                  f.write("{\"type\":\"user\",\"cwd\":\"/bench/follow\"}\n") > 0;
        constexpr qint64 target = qint64(500) << 20;
        while (ok && f.size() < target) {
            const QByteArray block = sessionLines(records, 1024, 3000);
            ok = f.write(block) == block.size();
            records += 1024;
        }
        if (!ok)
            return {name, 0, 0, 0, QStringLiteral("could not write the transcript")};
    }
    auto shown = [&](const Store& store) -> qint64 {
        const QList<Session> sessions = store.sessionsFor(project);
        return sessions.isEmpty() ? -1 : sessions.first().records.size();
    };

    Store store;
    store.setProjectsRoot(temp.path() + QStringLiteral("/projects"));
    store.setFollowing(true);
    waitForReload(store);
    if (store.watchedFolders().isEmpty())
        return {name, 0, 0, 0, QStringLiteral("no folder could be watched")};
    Figure fig = measure(
        name, repeat,
        [&] {
            // Past the spacing between reloads, with nothing left to read.
            spin(store, 1200);
            while (store.loading())
                spin(store, 100);
        },
        [&] {
            QFile f(file);
            const QByteArray lines = sessionLines(records, 50, 1000);
            if (f.open(QIODevice::Append) && f.write(lines) == lines.size())
                records += 50;
            f.close();
            while (shown(store) != records)
                spin(store, 60000, [&] { return shown(store) == records; });
        });
    fig.note = QStringLiteral("%1 records, %2 MiB, %3 KiB read")
                   .arg(records)
                   .arg(double(QFileInfo(file).size()) / 1048576.0, 0, 'f', 1)
                   .arg(double(store.lastReload().bytesRead) / 1024.0, 0, 'f', 1);
    return fig;
}

// The history store's figures, with a store in a temporary folder (the
// user's own is never touched):
//   firstStoreBuild  a fresh Store with an empty store, until the store holds
//                    the whole history, each run beside coldReloadNoStore (the
//                    same Store without one) in one run, alternating;
//   startFromStore   a fresh process (this program) until its Store has
//                    published the catalogue from that store, timed by the
//                    child from the start of main(); with historyBytes and
//                    historyPercent (the store against the transcripts) and
//                    startRecordsPerMs.
QList<Figure> historyFigures(int repeat, const QString& self)
{
    QList<Figure> out;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/history.sqlite");
    auto removeStore = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    };
    std::vector<double> buildWalls, buildCpus, coldWalls, coldCpus;
    double buildPeak = 0;
    double coldPeak = 0;
    Store::ReloadStats stats;
    for (int i = 0; i < repeat; ++i) {
        for (int side = 0; side < 2; ++side) {
            removeStore();
            auto store = std::make_unique<Store>();
            if (side == 0)
                store->useHistory(path);
            resetPeak();
            const double c0 = cpuSeconds();
            QElapsedTimer t;
            t.start();
            waitForReload(*store);
            store->waitForHistory();
            (side == 0 ? buildWalls : coldWalls).push_back(double(t.nsecsElapsed()) / 1e9);
            (side == 0 ? buildCpus : coldCpus).push_back(cpuSeconds() - c0);
            (side == 0 ? buildPeak : coldPeak) =
                std::max(side == 0 ? buildPeak : coldPeak, peakMiB());
            stats = store->lastReload();
        }
    }
    Figure build{
        QStringLiteral("firstStoreBuild"), median(buildWalls), median(buildCpus), buildPeak, {}};
    const Figure cold{QStringLiteral("coldReloadNoStore"), median(coldWalls), median(coldCpus),
                      coldPeak, describe(stats)};
    build.note = QStringLiteral("%1x the wall, %2x the CPU of coldReloadNoStore")
                     .arg(build.wall / std::max(cold.wall, 1e-9), 0, 'f', 3)
                     .arg(build.cpu / std::max(cold.cpu, 1e-9), 0, 'f', 3);
    build.values.insert(QStringLiteral("firstStoreBuildWallRatio"),
                        build.wall / std::max(cold.wall, 1e-9));
    build.values.insert(QStringLiteral("firstStoreBuildCpuRatio"),
                        build.cpu / std::max(cold.cpu, 1e-9));
    out << build << cold;

    // The store the last build left: a start from it in fresh processes.
    {
        auto store = std::make_unique<Store>();
        store->useHistory(path);
        waitForReload(*store);
        store->waitForHistory();
    }
    qint64 storeBytes = 0;
    for (const char* suffix : {"", "-wal"})
        storeBytes += QFileInfo(path + QLatin1String(suffix)).size();
    std::vector<double> walls, cpus;
    double peak = 0;
    qint64 records = 0;
    for (int i = 0; i < repeat; ++i) {
        const ShellResult r = runProcess(self, {QStringLiteral("bench-start"), path});
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        if (r.code != 0 || o.isEmpty())
            continue;
        walls.push_back(o.value(QStringLiteral("wall")).toDouble());
        cpus.push_back(o.value(QStringLiteral("cpu")).toDouble());
        peak = std::max(peak, o.value(QStringLiteral("peakMiB")).toDouble());
        records = o.value(QStringLiteral("records")).toInteger();
    }
    Figure start{QStringLiteral("startFromStore"), median(walls), median(cpus), peak, {}};
    const double perMs = start.wall > 0 ? double(records) / (start.wall * 1000.0) : 0;
    start.note =
        QStringLiteral("%1 records, %2 per ms, store %3 MiB (%4 % of the transcripts)")
            .arg(records)
            .arg(perMs, 0, 'f', 0)
            .arg(double(storeBytes) / 1048576.0, 0, 'f', 1)
            .arg(100.0 * double(storeBytes) / double(std::max<qint64>(stats.bytes, 1)), 0, 'f', 2);
    start.values.insert(QStringLiteral("historyBytes"), storeBytes);
    start.values.insert(QStringLiteral("historyPercent"),
                        100.0 * double(storeBytes) / double(std::max<qint64>(stats.bytes, 1)));
    start.values.insert(QStringLiteral("startRecordsPerMs"), perMs);
    out << start;
    return out;
}

Figure limitsFigure(int repeat)
{
    Store store;
    waitForReload(store);
    LimitsModel model(&store);
    Figure f = measure(
        QStringLiteral("limits1GiB"), repeat, [] {}, [&] { model.refresh(); });
    f.note = QStringLiteral("%1 blocks, %2 files")
                 .arg(model.claude().blocks.size())
                 .arg(store.lastReload().files);
    return f;
}

// A status-line input of about 20 KB: the state Claude Code hands over, its
// workspace grown by a long list of folders.
QByteArray statuslineInput()
{
    QByteArray in =
        R"({"hook_event_name":"Status","session_id":"0f3c8f0e-2b1a-4d6e-9c3a-5e7f1a2b3c4d",)"
        R"("transcript_path":"/home/user/.claude/projects/-home-user-web/0f3c8f0e.jsonl",)"
        R"("cwd":"/home/user/web","model":{"id":"claude-opus-4-1","display_name":"Opus"},)"
        R"("version":"2.0.0","output_style":{"name":"default"},)"
        R"("cost":{"total_cost_usd":1.25,"total_duration_ms":45000,"total_api_duration_ms":2300,)"
        R"("total_lines_added":156,"total_lines_removed":23},)"
        R"("rate_limits":{"five_hour":{"used_percentage":14.0,"resets_at":1785689400},)"
        R"("seven_day":{"used_percentage":3,"resets_at":1786273200}},)"
        R"("workspace":{"current_dir":"/home/user/web","project_dir":"/home/user/web","added_dirs":[)";
    for (int i = 0; in.size() < 20 * 1024 - 64; ++i)
        in += (i ? ",\"" : "\"") + QByteArray("/home/user/src/folder-number-") +
              QByteArray::number(i) + '"';
    return in + "]}}";
}

// Runs the bridge once with `input`; false when it could not be run.
bool runBridge(const QByteArray& bridge, const QByteArray& input, std::vector<char*>& env)
{
    int in[2], out[2];
    if (::pipe(in) != 0)
        return false;
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(bridge.constData()), nullptr};
    pid_t pid;
    const int err = posix_spawn(&pid, bridge.constData(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    bool ok = err == 0;
    // The input fits the pipe's buffer; the few bytes printed fit the other.
    for (qsizetype done = 0; ok && done < input.size();) {
        const ssize_t n = ::write(in[1], input.constData() + done, size_t(input.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(in[1]);
    char buffer[4096];
    while (ok && ::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    if (ok)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Figure statuslineFigure()
{
    const QString bridge = StatusLineSwitch::bridgePath();
    QTemporaryDir folders;
    if (bridge.isEmpty() || !folders.isValid())
        return {QStringLiteral("statuslineCall"), 0, 0, 0, QStringLiteral("no bridge found")};
    // Folders of its own: no saved command, the state written into the
    // temporary folder.
    std::vector<QByteArray> owned;
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("XDG_STATE_HOME=") &&
            !QByteArray(*e).startsWith("XDG_DATA_HOME="))
            owned.emplace_back(*e);
    owned.push_back("XDG_STATE_HOME=" +
                    QFile::encodeName(folders.path() + QStringLiteral("/state")));
    owned.push_back("XDG_DATA_HOME=" + QFile::encodeName(folders.path() + QStringLiteral("/data")));
    std::vector<char*> env;
    for (QByteArray& e : owned)
        env.push_back(e.data());
    env.push_back(nullptr);
    const QByteArray path = QFile::encodeName(bridge);
    const QByteArray input = statuslineInput();
    bool ok = runBridge(path, input, env); // the first run loads the libraries
    std::vector<double> walls, cpus;
    resetPeak();
    for (int i = 0; i < 51 && ok; ++i) {
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        ok = runBridge(path, input, env);
        walls.push_back(double(t.nsecsElapsed()) / 1e9);
        cpus.push_back(cpuSeconds() - c0);
    }
    Figure f{QStringLiteral("statuslineCall"), median(walls), median(cpus), peakMiB(), {}};
    f.note =
        ok ? QStringLiteral("%1 bytes in").arg(input.size()) : QStringLiteral("the bridge failed");
    return f;
}

} // namespace

// The child of startFromStore: a Store on the given store, until its first
// publication; prints {"wall","cpu","peakMiB","records"} and leaves at once.
int inspectBenchStart(const QStringList& args, const QElapsedTimer& sinceMain)
{
    if (args.size() != 1)
        return 2;
    Store store;
    store.useHistory(args.first());
    QEventLoop loop;
    QObject::connect(&store, &Store::sessionsChanged, &loop, &QEventLoop::quit);
    store.reload();
    loop.exec();
    const double wall = double(sinceMain.nsecsElapsed()) / 1e9;
    qint64 records = 0;
    for (const QList<Session>& list : store.sessions())
        for (const Session& s : list)
            records += s.records.size();
    const QByteArray out = QJsonDocument(QJsonObject{{QStringLiteral("wall"), wall},
                                                     {QStringLiteral("cpu"), cpuSeconds()},
                                                     {QStringLiteral("peakMiB"), peakMiB()},
                                                     {QStringLiteral("records"), records}})
                               .toJson(QJsonDocument::Compact) +
                           '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    ::_exit(0); // what was loaded is not freed: the figure is the start
}

int inspectBench(const QStringList& args)
{
    int repeat = 3;
    bool json = false;
    QString only;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--repeat") && i + 1 < args.size()) {
            repeat = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--json")) {
            json = true;
        } else if (args[i] == QLatin1String("--only") && i + 1 < args.size()) {
            only = args[++i];
        } else {
            std::fputs("usage: cobaltrow-inspect bench [--repeat N] [--json] [--only PREFIX]\n",
                       stderr);
            return 2;
        }
    }
    // Whether a group of figures, named by its figures' names, is run.
    auto wanted = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (QLatin1String(n).startsWith(only))
                return true;
        return false;
    };

    QList<Figure> figures;
    if (wanted({"coldReload", "warmReload"})) {
        Store::ReloadStats stats;
        std::unique_ptr<Store> store;
        Figure cold = measure(
            QStringLiteral("coldReload"), repeat,
            [&] {
                store.reset();
                store = std::make_unique<Store>();
            },
            [&] {
                waitForReload(*store);
                stats = store->lastReload();
            });
        cold.note = describe(stats);
        figures << cold;

        Figure warm = measure(
            QStringLiteral("warmReload"), repeat, [] {}, [&] { waitForReload(*store); });
        warm.note = describe(store->lastReload());
        figures << warm;
    }
    if (wanted({"warmReloadGrown"}))
        figures << grownReload(repeat);
    if (wanted({"followAppend"}))
        figures << followAppend(repeat);

    if (wanted({"diffParse100k"})) {
        const QString diff = makeDiffSample(100000);
        qsizetype rows = 0;
        Figure f = measure(
            QStringLiteral("diffParse100k"), repeat, [] {},
            [&] { rows = DiffParser::parse(diff).size(); });
        f.note = QStringLiteral("%1 rows").arg(rows);
        figures << f;
    }
    if (wanted({"usageSeries300k"})) {
        const UsageSample sample = makeUsageSample(300000);
        qsizetype days = 0;
        Figure f = measure(
            QStringLiteral("usageSeries300k"), repeat, [] {},
            [&] {
                days = UsageAggregation::series(sample.projects, sample.sessions, sample.prices,
                                                std::nullopt, sample.now)
                           .days.size();
            });
        f.note = QStringLiteral("%1 days").arg(days);
        figures << f;
    }
    if (wanted({"usageSeries12mByWeek", "usageSeriesAllByMonth"})) {
        // 1.2 million records over two years, stacked by model, the table by
        // bucket and the per-project totals, as the Usage tab computes them.
        const UsageSample sample = makeUsageSample(1200000, 40, UsageAggregation::now(), 1, 730);
        const QDate today = UsageAggregation::localDate(sample.now);
        const QStringList models = leadingModels(sample.sessions);
        const std::tuple<const char*, UsagePeriod::Range, UsagePeriod::Bucket> queries[] = {
            {"usageSeries12mByWeek", UsagePeriod::rangeOf(UsagePeriod::Kind::Last12Months, today),
             UsagePeriod::Bucket::Week},
            {"usageSeriesAllByMonth",
             UsagePeriod::rangeOf(UsagePeriod::Kind::AllTime, today, earliestDay(sample.sessions)),
             UsagePeriod::Bucket::Month},
        };
        for (const auto& [name, range, bucket] : queries) {
            if (!QLatin1String(name).startsWith(only))
                continue;
            UsageQuery query;
            query.range = range;
            query.bucket = bucket;
            query.stack = UsageStack::Model;
            query.models = models;
            query.later = true;
            qsizetype buckets = 0;
            Figure f = measure(
                QLatin1String(name), repeat, [] {},
                [&] {
                    buckets = usageReport(sample.projects, sample.sessions, sample.prices, query)
                                  .buckets.size();
                });
            f.note = QStringLiteral("%1 buckets, 1200000 records").arg(buckets);
            figures << f;
        }
    }
    if (wanted({"processScan", "processScanUncached"})) {
        qsizetype found = 0;
        ProcTable table;
        ProcessScanner::scan(&table);
        Figure f = measure(
            QStringLiteral("processScan"), repeat, [] {},
            [&] { found = ProcessScanner::scan(&table).size(); });
        f.note = QStringLiteral("%1 agents, read %2")
                     .arg(found)
                     .arg(ProcessScanner::procAvailable()
                              ? QStringLiteral("from /proc, %1 files held").arg(table.openFiles())
                              : QStringLiteral("with ps and lsof"));
        figures << f;
        Figure uncached = measure(
            QStringLiteral("processScanUncached"), repeat, [] {},
            [&] { found = ProcessScanner::scan().size(); });
        uncached.note = QStringLiteral("%1 agents").arg(found);
        figures << uncached;
    }

    if (wanted({"sessionOpen"}))
        figures << sessionOpen(repeat);
    if (wanted({"sessionOpenCodex"}))
        figures << agentSessionOpen(QStringLiteral("codex"), QStringLiteral("sessionOpenCodex"),
                                    repeat);
    if (wanted({"sessionOpenGemini"}))
        figures << agentSessionOpen(QStringLiteral("gemini"), QStringLiteral("sessionOpenGemini"),
                                    repeat);
    if (wanted({"firstStoreBuild", "coldReloadNoStore", "startFromStore"}))
        figures << historyFigures(repeat, QCoreApplication::applicationFilePath());
    if (wanted({"searchIndexCold", "searchUpdateGrown", "searchQuery", "searchQueryCommon",
                "searchQueryFresh", "startWithIndex", "searchIndexWarm", "searchIndexBytes",
                "searchIndexPercent"}))
        figures << searchFigures(repeat);

    if (wanted({"limits1GiB"}))
        figures << limitsFigure(repeat);
    if (wanted({"statuslineCall"}))
        figures << statuslineFigure();

    if (json) {
        QJsonObject doc;
        for (const Figure& f : figures) {
            doc.insert(f.name, QJsonObject{{QStringLiteral("wall"), f.wall},
                                           {QStringLiteral("cpu"), f.cpu},
                                           {QStringLiteral("peakMiB"), f.peak}});
            for (auto it = f.values.begin(); it != f.values.end(); ++it)
                doc.insert(it.key(), it.value());
        }
        const QByteArray out = QJsonDocument(doc).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return 0;
    }
    for (const Figure& f : figures)
        std::printf("%-16s wall %8.4f s  cpu %8.4f s  peak %7.1f MiB  %s\n", qPrintable(f.name),
                    f.wall, f.cpu, f.peak, qPrintable(f.note));
    return 0;
}
