// The Codex and Gemini histories beside Claude's: discovery, the joining of
// files into sessions, project folders and incremental reloads.

#include "catalogue/CatalogueLoader.h"
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;

namespace {

// Builds small Claude, Codex and Gemini histories in the sandbox home, loads them and checks the
// projects and sessions that come out. Some helpers make the bytes of a history file, others put
// them at the path where the loader looks. Tests of the catalogue call load(), and those about
// reloads hand the cache of one Catalogue to the next call; mixedHome() goes through a Store as
// well. The tests share one home folder, so it is emptied before each of them. The price tests
// need no files and ask the default price table directly.
QString home()
{
    return homeDir();
}

// Clears the three agents' folders and the one that codexSessions() names in CODEX_HOME. The
// variable has to go too: left set, it would send the loader past the .codex folder that
// writeRollout() fills.
void reset()
{
    for (const char* d : {"/.claude", "/.codex", "/.gemini", "/codex-elsewhere"})
        QDir(home() + QLatin1String(d)).removeRecursively();
    qunsetenv("CODEX_HOME");
}

// Two records: a prompt that carries the working folder, and an answer that carries the model and
// the usage. Both arguments are put into the JSON as they are, so they must not hold quotes or
// backslashes. An empty cwd is allowed and is used by relativeFoldersNameNothing().
QByteArray claudeTranscript(const QByteArray& cwd, const QByteArray& ts)
{
    return joinLines(
        {"{\"type\":\"user\",\"cwd\":\"" + cwd + "\",\"timestamp\":\"" + ts +
             "\",\"message\":{\"role\":\"user\",\"content\":\"claude prompt\"}}",
         "{\"type\":\"assistant\",\"timestamp\":\"" + ts +
             "\",\"message\":{\"id\":\"m1\",\"model\":\"claude-sonnet-4-5\",\"usage\":{"
             "\"input_tokens\":10,\"output_tokens\":2}}}"});
}

// A rollout of session `id` in `cwd` with one prompt and one record of
// `input` tokens; `extra` goes into its session_meta payload.
QByteArray rollout(const QByteArray& id, const QByteArray& cwd, const QByteArray& ts,
                   qint64 input = 100, const QByteArray& extra = {})
{
    using namespace codex;
    // The turn context names the model ahead of the token record, which is given none. Callers
    // append further lines straight to the result, so it has to end with a newline.
    return joinLines({meta(ts, id, cwd, ts, extra), turnContext(ts, "gpt-5.4"),
                      userMessage(ts, "codex prompt " + id), tokens(ts, input, 0, 10)});
}

// `under` is a folder below .codex, such as sessions/2026/01/01 or archived_sessions. The date in
// the file name is the same for each session; the order the tests expect comes from the timestamps
// inside.
QString writeRollout(const QString& under, const QByteArray& id, const QByteArray& bytes)
{
    const QString path = home() + u"/.codex/"_s + under + u"/rollout-2026-01-01T10-00-00-"_s +
                         QString::fromLatin1(id) + u".jsonl"_s;
    writeFile(path, bytes);
    return path;
}

// The message ids are derived from the session id, so two files made with the same id hold the
// same messages. geminiFolders() relies on this to check that copies are counted once.
QByteArray chat(const QByteArray& id, const QByteArray& ts, qint64 input = 50)
{
    using namespace gemini;
    return joinLines({header(id, ts, ts), user("u-" + id, ts, j("[{'text':'gemini prompt'}]")),
                      answer("a-" + id, ts, "gemini-2.5-pro", input, 5, 0, 0, 0), set(ts)});
}

QString geminiTmp()
{
    return home() + u"/.gemini/tmp"_s;
}

// `name` may contain a folder: "m/sub.jsonl" lands in chats/m/, which is how a sub-agent's chat is
// placed beside its session m.
QString writeChat(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = geminiTmp() + u'/' + folder + u"/chats/"_s + name;
    writeFile(path, bytes);
    return path;
}

// Ends the path with a newline, which the loader has to strip. A trailing slash has to go as well:
// mixedHome() writes "/w/all/" and expects the project /w/all.
void projectRoot(const QString& folder, const QByteArray& path)
{
    writeFile(geminiTmp() + u'/' + folder + u"/.project_root"_s, path + '\n');
}

// With the default, empty cache the files are read afresh; with the cache of an earlier Catalogue
// the load is incremental. agentRoots() is asked at each call, so a CODEX_HOME set beforehand
// takes effect.
Catalogue load(const CatalogueCache& cache = {})
{
    return loadCatalogue({}, agentRoots(), cache);
}

// The pointer leads into c.projects and is good as long as the catalogue lives unchanged. Null
// means that no project has this path, which several tests ask for.
const Project* projectAt(const Catalogue& c, const QString& path)
{
    for (const Project& p : c.projects)
        if (p.path == path)
            return &p;
    return nullptr;
}

// Writes each session as "agent:id" in list order, so one comparison checks which sessions there
// are, whose they are and how they are sorted.
QStringList agentsIn(const QList<Session>& sessions)
{
    QStringList out;
    for (const Session& s : sessions)
        out << s.agent + u':' + s.id;
    return out;
}

// Adds up fresh input over the session's records, those joined from sub-agents included. Tokens
// read from a cache are not part of the sum.
qint64 inputOf(const Session& s)
{
    qint64 n = 0;
    for (const UsageRecord& r : s.records)
        n += r.input;
    return n;
}

} // namespace

class AgentCatalogueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this ahead of each test and each data row, so files left by a test that failed
    // midway do not reach the next one.
    void init() { reset(); }

    // One folder worked on with all three agents is one project holding the
    // sessions of all three, newest first; folders named only by Codex or
    // Gemini are projects without a transcript folder.
    void mixedHome()
    {
        writeFile(home() + u"/.claude/projects/-w-all/c1.jsonl"_s,
                  claudeTranscript("/w/all", "2026-01-01T09:00:00Z"));
        writeRollout(u"sessions/2026/01/01"_s, "x1",
                     rollout("x1", "/w/all", "2026-01-01T10:00:00Z"));
        writeRollout(u"sessions/2026/01/02"_s, "x2",
                     rollout("x2", "/w/codex-only", "2026-01-02T10:00:00Z"));
        projectRoot(u"all"_s, "/w/all/");
        writeChat(u"all"_s, u"session-g1.jsonl"_s, chat("g1", "2026-01-01T11:00:00Z"));
        // The content would make a valid chat, but the ending is wrong, so neither a session
        // "ignored" nor a sixth file may turn up.
        writeChat(u"all"_s, u"notes.txt"_s, chat("ignored", "2026-01-01T11:00:00Z"));
        // A hash folder that no listed path matches stays where it is.
        const QString orphan = GeminiChat::pathHash(u"/w/gone"_s);
        // A chat can also be one JSON object in a .json file. Without a single message it still
        // makes a session.
        writeChat(orphan, u"session-g2.json"_s,
                  "{\"sessionId\":\"g2\",\"startTime\":\"2026-01-03T10:00:00Z\",\"messages\":[]}");

        Store store;
        // The future is kept in the capture, so reload() starts once and not at each poll. The
        // wait keeps the event loop running meanwhile.
        QVERIFY(QTest::qWaitFor([f = store.reload()] { return f.isFinished(); }, 300000));
        QStringList paths;
        for (const Project& p : store.projects())
            paths << p.path;
        const QString orphanPath = geminiTmp() + u'/' + orphan;
        // Sorted by name: "all", "codex-only", "fa22ff…".
        QCOMPARE(paths, (QStringList{u"/w/all"_s, u"/w/codex-only"_s, orphanPath}));
        QCOMPARE(store.projects().at(0).claudeDir, home() + u"/.claude/projects/-w-all"_s);
        QVERIFY(!store.projects().at(1).claudeDir);
        QVERIFY(!store.projects().at(2).claudeDir);

        const QList<Session> all = store.sessionsFor(u"/w/all"_s);
        // Sorted by time across the agents: 11:00, 10:00 and 09:00.
        QCOMPARE(agentsIn(all), (QStringList{u"gemini:g1"_s, u"codex:x1"_s, u"claude:c1"_s}));
        QCOMPARE(all.at(0).file, geminiTmp() + u"/all/chats/session-g1.jsonl"_s);
        QCOMPARE(all.at(0).firstPrompt, u"gemini prompt"_s);
        QCOMPARE(all.at(1).firstPrompt, u"codex prompt x1"_s);
        QCOMPARE(all.at(2).file, home() + u"/.claude/projects/-w-all/c1.jsonl"_s);
        QCOMPARE(agentsIn(store.sessionsFor(u"/w/codex-only"_s)), QStringList{u"codex:x2"_s});
        QCOMPARE(agentsIn(store.sessionsFor(orphanPath)), QStringList{u"gemini:g2"_s});
        // One Claude transcript, two rollouts and two chats; notes.txt is not counted.
        QCOMPARE(store.lastReload().files, 5);

        // The folders whose changes matter, for the Store to follow.
        const Catalogue c = load();
        for (const QString& folder :
             {u"/.codex/sessions"_s, u"/.codex/sessions/2026/01/01"_s, u"/.gemini/tmp"_s,
              u"/.gemini/tmp/all"_s, u"/.gemini/tmp/all/chats"_s})
            QVERIFY2(c.watchFolders.contains(home() + folder), qPrintable(folder));
        // A folder that does not exist yet is covered by watching its parent, so the creation of
        // archived_sessions is noticed.
        QVERIFY(c.watchFolders.contains(home() + u"/.codex"_s)); // no archived_sessions yet
        QVERIFY(!c.watchFolders.contains(home()));
        // The set drops duplicates, so equal sizes mean that no folder is listed twice.
        QCOMPARE(c.watchFolders.size(),
                 QSet<QString>(c.watchFolders.begin(), c.watchFolders.end()).size());
    }

    // Of two rollouts of one session, the one under sessions/ is kept, then
    // the larger one. A thread-spawned sub-agent adds its records to its
    // parent; review sub-agents and orphans stay sessions of their own.
    void codexSessions()
    {
        const QString elsewhere = home() + u"/codex-elsewhere"_s;
        // Has to come before agentRoots() and load(), which take the Codex folder from the
        // variable.
        qputenv("CODEX_HOME", elsewhere.toUtf8());
        QCOMPARE(agentRoots().codex, elsewhere);
        auto put = [&](const QString& under, const QByteArray& name, const QByteArray& bytes) {
            writeFile(elsewhere + u'/' + under + u"/rollout-"_s + QString::fromLatin1(name) +
                          u".jsonl"_s,
                      bytes);
        };
        put(u"sessions/2026/01/01"_s, "a", rollout("a", "/w/p", "2026-01-01T10:00:00Z", 100));
        // The 500 blank lines make the archived copy the larger file. If size were judged first,
        // session a would come out with 900 input tokens and not 100.
        put(u"archived_sessions"_s, "a-bigger",
            rollout("a", "/w/p", "2026-01-01T10:00:00Z", 900) + QByteArray(500, '\n'));
        // Both copies are under sessions/, so size decides. 200 and 300 have equally many digits,
        // which leaves the three extra newlines to make the second one larger.
        put(u"sessions/2026/01/02"_s, "b-small", rollout("b", "/w/p", "2026-01-02T10:00:00Z", 200));
        put(u"sessions/2026/01/02"_s, "b-large",
            rollout("b", "/w/p", "2026-01-02T10:00:00Z", 300) + "\n\n\n");
        put(u"archived_sessions"_s, "c", rollout("c", "/w/p", "2026-01-03T10:00:00Z", 1));
        const QByteArray spawned = j(
            "'forked_from_id':'a','source':{'subagent':{'thread_spawn':{'parent_thread_id':'a'}}}");
        // Works in another folder than its parent. Once its records are joined to session a,
        // /w/elsewhere must not appear as a project.
        put(u"sessions/2026/01/01"_s, "kid",
            rollout("kid", "/w/elsewhere", "2026-01-01T10:30:00Z", 7, spawned));
        // Its parent is itself a joined sub-agent, so the chain has to be followed from kid up to
        // a.
        put(u"sessions/2026/01/01"_s, "grandkid",
            rollout("grandkid", "/w/p", "2026-01-01T10:40:00Z", 5,
                    j("'source':{'subagent':{'thread_spawn':{'parent_thread_id':'kid'}}}")));
        put(u"sessions/2026/01/01"_s, "review",
            rollout("review", "/w/p", "2026-01-01T10:50:00Z", 3,
                    j("'source':{'subagent':'review'}")));
        put(u"sessions/2026/01/01"_s, "orphan",
            rollout("orphan", "/w/p", "2026-01-01T10:55:00Z", 2,
                    j("'source':{'subagent':{'thread_spawn':{'parent_thread_id':'gone'}}}")));
        // put() gives it a rollout's name, so the file is read and counted although it yields no
        // session.
        put(u"sessions"_s, "not-a-rollout", "garbage\n");

        const Catalogue c = load();
        QVERIFY(!projectAt(c, u"/w/elsewhere"_s));
        // Newest first: c on 3 January, b on the 2nd, then orphan at 10:55, review at 10:50 and a,
        // which began at 10:00. The indexes used below depend on this order.
        const QList<Session> sessions = c.sessions.value(u"/w/p"_s);
        QCOMPARE(agentsIn(sessions), (QStringList{u"codex:c"_s, u"codex:b"_s, u"codex:orphan"_s,
                                                  u"codex:review"_s, u"codex:a"_s}));
        QCOMPARE(inputOf(sessions.at(1)), 300);
        const Session& a = sessions.at(4);
        QVERIFY(a.file.contains(u"/sessions/2026/01/01/rollout-a.jsonl"_s));
        // The session's own 100 plus 7 from kid and 5 from grandkid make 112. The 900 of the
        // archived copy stays out.
        QCOMPARE(inputOf(a), 100 + 7 + 5);
        // The sub-agents' prompts do not count as turns of the parent, though their records do
        // join its three.
        QCOMPARE(a.turns, 1);
        QCOMPARE(a.records.size(), 3);
        QVERIFY(a.records.at(0).date < a.records.at(1).date);
        // The joined sub-agents' rollouts are the session's other files.
        QStringList others;
        for (const QString& f : a.otherFiles)
            others << QFileInfo(f).fileName();
        others.sort();
        // The archived copy of a is missing here on purpose: a duplicate that lost is not part of
        // the session, unlike the Gemini copies in geminiFolders().
        QCOMPARE(others, (QStringList{u"rollout-grandkid.jsonl"_s, u"rollout-kid.jsonl"_s}));
        // Counts files and not sessions: two copies each of a and b, then c, kid, grandkid,
        // review, orphan and the garbage file.
        QCOMPARE(c.files, 10);
    }

    // Gemini folders resolve through .project_root, else through the hash
    // of a listed path, else stay the chat folder. A session found in several
    // files is one, placed by its first file whose folder resolves.
    void geminiFolders()
    {
        writeFile(home() + u"/.claude/projects/-w-claude/c.jsonl"_s,
                  claudeTranscript("/w/claude", "2026-01-01T09:00:00Z"));
        writeRollout(u"sessions/2026/01/01"_s, "x",
                     rollout("x", "/w/codex", "2026-01-01T10:00:00Z"));
        projectRoot(u"named"_s, "/w/named");
        writeChat(u"named"_s, u"session-n.jsonl"_s, chat("n", "2026-01-02T10:00:00Z"));
        // The folder name is a hash that cannot be turned back into a path. It resolves because
        // the Claude history above lists /w/claude, whose hash is the same.
        writeChat(GeminiChat::pathHash(u"/w/claude"_s), u"session-hc.jsonl"_s,
                  chat("hc", "2026-01-03T10:00:00Z"));
        writeChat(GeminiChat::pathHash(u"/w/codex"_s), u"session-hx.jsonl"_s,
                  chat("hx", "2026-01-04T10:00:00Z"));
        // Here the path is known just from another Gemini folder's .project_root, and the hash is
        // in capitals, so the comparison must not heed case.
        writeChat(GeminiChat::pathHash(u"/w/named"_s).toUpper(), u"session-hn.jsonl"_s,
                  chat("hn", "2026-01-05T10:00:00Z"));

        // Session "m": first in an unmatched hash folder (path order puts
        // "0000..." first), copied into a named folder, continued in a
        // second file there, with a sub-agent beside it.
        const QString unmatched = QString(64, u'0');
        const QByteArray m = chat("m", "2026-01-06T10:00:00Z", 40);
        writeChat(unmatched, u"session-m.jsonl"_s, m);
        projectRoot(u"renamed"_s, "/w/renamed");
        const QString copy = writeChat(u"renamed"_s, u"session-m.jsonl"_s, m);
        // The continuation repeats the messages of m and adds one answer with 60 input tokens, so
        // the repeated part has to be recognised by its ids.
        writeChat(
            u"renamed"_s, u"session-m2.jsonl"_s,
            m + gemini::answer("a-more", "2026-01-06T12:00:00Z", "gemini-2.5-pro", 60, 1, 0, 0, 0) +
                '\n');
        writeChat(u"renamed"_s, u"m/sub.jsonl"_s, chat("sub", "2026-01-06T11:00:00Z", 8));
        writeChat(u"renamed"_s, u"m/sub-copy.jsonl"_s, chat("sub", "2026-01-06T11:00:00Z", 8));
        // No session is called "stray", so this chat has no parent to join and becomes a session
        // of its own.
        writeChat(u"renamed"_s, u"stray/other.jsonl"_s, chat("s", "2026-01-07T10:00:00Z"));

        const Catalogue c = load();
        QCOMPARE(agentsIn(c.sessions.value(u"/w/named"_s)),
                 (QStringList{u"gemini:hn"_s, u"gemini:n"_s}));
        QCOMPARE(agentsIn(c.sessions.value(u"/w/claude"_s)),
                 (QStringList{u"gemini:hc"_s, u"claude:c"_s}));
        QCOMPARE(agentsIn(c.sessions.value(u"/w/codex"_s)),
                 (QStringList{u"gemini:hx"_s, u"codex:x"_s}));
        // The one session found there was placed in /w/renamed, so the hash folder has nothing
        // left to be a project for.
        QVERIFY(!projectAt(c, geminiTmp() + u'/' + unmatched));
        const QList<Session> renamed = c.sessions.value(u"/w/renamed"_s);
        QCOMPARE(agentsIn(renamed), (QStringList{u"gemini:s"_s, u"gemini:m"_s}));
        const Session& session = renamed.at(1);
        QCOMPARE(session.file, copy);
        // Its other files: the first copy, the continuation and the sub-agent's.
        QStringList others;
        // Cuts off the path of the tmp folder and the slash after it.
        for (const QString& f : session.otherFiles)
            others << f.mid(geminiTmp().size() + 1);
        others.sort();
        QCOMPARE(others,
                 (QStringList{unmatched + u"/chats/session-m.jsonl"_s,
                              u"renamed/chats/m/sub-copy.jsonl"_s, u"renamed/chats/m/sub.jsonl"_s,
                              u"renamed/chats/session-m2.jsonl"_s}));
        // The same prompt stands in three files and counts once; the sub-agent's prompt does not
        // count.
        QCOMPARE(session.turns, 1);
        // Comes to 108. Adding up the five files without regard to repeated messages would give 40
        // three times, 60, and 8 twice, which is 196.
        QCOMPARE(inputOf(session), 40 + 60 + 8);
        QVERIFY(!projectAt(c, u"/w/codex"_s)->claudeDir);
    }

    // A working folder that is empty or relative names no project: a Codex
    // session without one stays under Codex's folder, a Gemini folder whose
    // .project_root is relative is its own project.
    void relativeFoldersNameNothing()
    {
        writeRollout(u"sessions/2026/01/01"_s, "up", rollout("up", "../..", "2026-01-01T10:00:00Z"));
        writeRollout(u"sessions/2026/01/01"_s, "rel",
                     rollout("rel", "src", "2026-01-02T10:00:00Z"));
        projectRoot(u"climbing"_s, "../..");
        writeChat(u"climbing"_s, u"session-c.jsonl"_s, chat("c", "2026-01-03T10:00:00Z"));
        // The transcript's cwd is empty, so the project path has to come from the name of the
        // transcript folder: -w-site becomes /w/site.
        writeFile(home() + u"/.claude/projects/-w-site/s.jsonl"_s,
                  claudeTranscript("", "2026-01-04T10:00:00Z"));

        const Catalogue c = load();
        QStringList paths;
        for (const Project& p : c.projects) {
            // Checks the rule for the projects found, whichever agent named them, before the exact
            // paths are compared.
            QVERIFY2(isProjectPath(p.path), qPrintable(p.path));
            paths << p.path;
        }
        paths.sort();
        // The order after sorting assumes that the sandbox home sorts before /w/site; below the
        // home, ".codex" comes before ".gemini".
        QCOMPARE(paths, (QStringList{home() + u"/.codex"_s, geminiTmp() + u"/climbing"_s,
                                     u"/w/site"_s}));
        QCOMPARE(agentsIn(c.sessions.value(home() + u"/.codex"_s)),
                 (QStringList{u"codex:rel"_s, u"codex:up"_s}));
        QCOMPARE(agentsIn(c.sessions.value(geminiTmp() + u"/climbing"_s)),
                 QStringList{u"gemini:c"_s});
        QCOMPARE(c.sessions.value(u"/w/site"_s).size(), 1);
    }

    // The models that Codex CLI and Gemini CLI use have rows of their own,
    // before "default"; a model that no row names stays unpriced.
    void prices_data()
    {
        QTest::addColumn<QString>("model");
        // The key of the price row expected to match. An empty one means that no row names the
        // model and the match is a fallback.
        QTest::addColumn<QString>("key");
        QTest::newRow("gpt-5.4") << u"gpt-5.4"_s << u"gpt-5.4"_s;
        // Begins with the name of another row, gpt-5.4, and must still get its own. The same holds
        // for gemini-2.5-flash-lite beside gemini-2.5-flash.
        QTest::newRow("gpt-5.4-mini") << u"gpt-5.4-mini"_s << u"gpt-5.4-mini"_s;
        QTest::newRow("gpt-5.3-codex") << u"gpt-5.3-codex"_s << u"gpt-5.3-codex"_s;
        QTest::newRow("gpt-5.2-codex") << u"gpt-5.2-codex"_s << u"gpt-5.2-codex"_s;
        QTest::newRow("gemini-2.5-pro") << u"gemini-2.5-pro"_s << u"gemini-2.5-pro"_s;
        QTest::newRow("gemini-2.5-flash") << u"gemini-2.5-flash"_s << u"gemini-2.5-flash"_s;
        QTest::newRow("gemini-2.5-flash-lite")
            << u"gemini-2.5-flash-lite"_s << u"gemini-2.5-flash-lite"_s;
        // The row's key is shorter than the model's name, so the "-preview" ending must not stand
        // in the way of a match.
        QTest::newRow("gemini-3-pro-preview") << u"gemini-3-pro-preview"_s << u"gemini-3-pro"_s;
        QTest::newRow("gemini-3.1-pro-preview")
            << u"gemini-3.1-pro-preview"_s << u"gemini-3.1-pro"_s;
        QTest::newRow("gemini-3-flash-preview")
            << u"gemini-3-flash-preview"_s << u"gemini-3-flash"_s;
        QTest::newRow("through a gateway") << u"kimi-k2.5:cloud"_s << QString();
    }
    void prices()
    {
        QFETCH(QString, model);
        QFETCH(QString, key);
        const PriceMatch m = priceMatch(model, PriceStore::defaults());
        QCOMPARE(m.fallback, key.isEmpty());
        if (!key.isEmpty())
            QCOMPARE(m.row->key, key);
    }

    // Gemini 2.5 Pro and 3 Pro cost more for prompts past 200,000 tokens;
    // Codex cache writes cost as much as input.
    void longContextAndCacheWrites()
    {
        UsageRecord r;
        r.model = u"gemini-2.5-pro"_s;
        // Input and cached tokens together make up the prompt: 150,000 + 50,000 is exactly
        // 200,000, which still has the lower price.
        r.input = 150000;
        r.cacheRead = 50000;
        r.output = 1000;
        const double short_ = recordCost(r, PriceStore::defaults());
        // 187,500 + 6,250 + 10,000 is 203,750, divided by a million: 0.20375. The prices are per
        // million tokens.
        QCOMPARE(short_, (150000 * 1.25 + 50000 * 0.125 + 1000 * 10.0) / 1e6);
        // One token more crosses the limit, and the higher prices then hold for the whole record,
        // output included: 0.4025025 in place of about 0.204.
        r.input += 1;
        QCOMPARE(recordCost(r, PriceStore::defaults()),
                 (150001 * 2.5 + 50000 * 0.25 + 1000 * 15.0) / 1e6);
        r.model = u"gemini-3-pro-preview"_s;
        QCOMPARE(recordCost(r, PriceStore::defaults()),
                 (150001 * 4.0 + 50000 * 0.4 + 1000 * 18.0) / 1e6);

        UsageRecord c;
        c.model = u"gpt-5.4"_s;
        c.input = 1000;
        c.cacheWrite = 1000;
        c.cacheRead = 1000;
        // The 1,000 input and 1,000 cache-write tokens share the price of 2.5, which gives 5,000;
        // the cached reads add 250, so the cost is 0.00525.
        QCOMPARE(recordCost(c, PriceStore::defaults()), (2000 * 2.5 + 1000 * 0.25) / 1e6);
    }

    // A reload reads only the files whose identity changed and gives what a
    // fresh reload gives.
    void incremental()
    {
        writeFile(home() + u"/.claude/projects/-w-all/c1.jsonl"_s,
                  claudeTranscript("/w/all", "2026-01-01T09:00:00Z"));
        const QString r1 = writeRollout(u"sessions/2026/01/01"_s, "x1",
                                        rollout("x1", "/w/all", "2026-01-01T10:00:00Z"));
        writeRollout(u"archived_sessions"_s, "x2", rollout("x2", "/w/all", "2026-01-01T10:00:00Z"));
        projectRoot(u"all"_s, "/w/all");
        const QString g1 =
            writeChat(u"all"_s, u"session-g1.jsonl"_s, chat("g1", "2026-01-01T11:00:00Z"));
        // Lies in a folder named after g1, so it is joined to that session although it carries a
        // sessionId of its own, "k". It does not show up in the list of sessions at the end.
        writeChat(
            u"all"_s, u"g1/sub.json"_s,
            "{\"sessionId\":\"k\",\"messages\":[" +
                gemini::answer("k1", "2026-01-01T11:10:00Z", "gemini-2.5-flash", 9, 1, 0, 0, 0) +
                "]}");

        const Catalogue first = load();
        QCOMPARE(first.filesRead, 5);
        const Catalogue again = load(first.cache);
        // Nothing changed, so the cache has to supply the whole result, while the count of files
        // stays at five.
        QCOMPARE(again.filesRead, 0);
        QCOMPARE(again.bytesRead, 0);
        QCOMPARE(again.files, 5);
        QCOMPARE(again.projects, first.projects);
        QCOMPARE(again.sessions, first.sessions);

        // The new token counts have more digits than the default 100 and 50, so the two files
        // differ in size and not just in time.
        writeFile(r1, rollout("x1", "/w/all", "2026-01-01T10:00:00Z", 5555));
        writeFile(g1, chat("g1", "2026-01-01T11:00:00Z", 666));
        // Uses the cache of the reload that read nothing, which shows that such a reload passes on
        // the entries it took over.
        const Catalogue changed = load(again.cache);
        QCOMPARE(changed.filesRead, 2);
        const Catalogue fresh = load();
        QCOMPARE(changed.sessions, fresh.sessions);
        QCOMPARE(changed.projects, fresh.projects);
        // Without this, a reload that missed the new contents in both catalogues would pass the
        // two comparisons above.
        QVERIFY(changed.sessions != first.sessions);

        // The cache still knows the deleted rollout. Its session x1 has to vanish all the same,
        // without another file being read.
        QFile::remove(r1);
        const Catalogue removed = load(changed.cache);
        QCOMPARE(removed.filesRead, 0);
        QCOMPARE(agentsIn(removed.sessions.value(u"/w/all"_s)),
                 (QStringList{u"gemini:g1"_s, u"codex:x2"_s, u"claude:c1"_s}));
    }

    // A rollout that grew is read on from where the last reload stopped, and
    // its session, with a sub-agent's records, is what a fresh reload gives.
    void grownRolloutReadOn()
    {
        using namespace codex;
        const QByteArray ts = "2026-01-01T10:00:00Z";
        QByteArray bytes = rollout("r1", "/w/grow", ts);
        // The filler records bring no tokens. They make the file large enough for the bound on
        // bytesRead to tell reading on from reading it whole.
        for (int i = 0; i < 200; ++i)
            bytes +=
                line("2026-01-01T10:00:01Z", "response_item", j("{'type':'reasoning'}")) + '\n';
        const QString root = writeRollout(u"sessions/2026/01/01"_s, "r1", bytes);
        writeRollout(u"sessions/2026/01/02"_s, "s1",
                     rollout("s1", "/w/grow", "2026-01-01T10:00:05Z", 70,
                             j("'source':{'subagent':{'thread_spawn':{'parent_thread_id':'r1',"
                               "'depth':1}}}")));
        const Catalogue first = load();
        // One session means that s1 was joined to r1, so the growth below happens to a session
        // that has a sub-agent.
        QCOMPARE(first.sessions.value(u"/w/grow"_s).size(), 1);

        const QByteArray added = tokens("2026-01-01T10:00:09Z", 900, 100, 20) + '\n';
        QFile f(root);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(added), added.size());
        // The file has to be closed before the next load, since until then the appended line may
        // still sit in QFile's buffer.
        f.close();
        const Catalogue grown = load(first.cache);
        QCOMPARE(grown.filesRead, 1);
        // Allows the appended line plus 8,192 bytes of reading around it. The next check makes
        // sure that the whole file is larger than this bound, so reading it from the start would
        // fail here.
        QVERIFY2(grown.bytesRead < added.size() + 8192, QByteArray::number(grown.bytesRead));
        QVERIFY(QFileInfo(root).size() > 8192 + added.size());
        const Catalogue fresh = load();
        QCOMPARE(grown.sessions, fresh.sessions);
        const QList<Session> sessions = grown.sessions.value(u"/w/grow"_s);
        QCOMPARE(sessions.size(), 1);
        // Token records of a rollout are running totals. 900 with 100 of them cached leaves 800
        // fresh, and less the 100 already booked that is 700. With the first 100 and the
        // sub-agent's 70 the sum is 870.
        QCOMPARE(inputOf(sessions.first()), 100 + 70 + 700);
    }
};

COBALTROW_TEST_MAIN(AgentCatalogueTest)
#include "AgentCatalogueTest.moc"
