// A Live row of a Codex or Gemini agent stands for the whole session the
// agent writes, as the Sessions tab lists it: the same file, the same
// records, the same tokens and cost, however its files grow.

#include "AgentChildren.h"
#include "catalogue/CatalogueLoader.h"
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "live/AgentSession.h"
#include "live/ProcessScanner.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/CopilotEvents.h"
#include "transcripts/OpenCodeDb.h"
#include "transcripts/QwenChat.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

#include <utime.h>

using namespace cobaltrow::test;

namespace {

QString base()
{
    // The canonical path has no symbolic links, so the paths built from it can equal those found
    // through a process's open files and working folder.
    return QFileInfo(tmpDir()).canonicalFilePath();
}

// Looks the pid up in a full process scan, so a test gets the same AgentProcess that a live
// refresh would; empty when the scan doesn't report that pid as an agent.
std::optional<AgentProcess> scanned(qint64 pid)
{
    for (const AgentProcess& r : ProcessScanner::scan())
        if (r.pid == pid)
            return r;
    return std::nullopt;
}

// Adds bytes to the end of the file in place, which keeps its earlier content and its inode. The
// QFile closes on return, so the bytes are on file before the caller's next refresh. A failed
// check returns from this helper only, and the calling test goes on, marked as failed.
void append(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray spawnedBy(const QByteArray& parent)
{
    return j("'source':{'subagent':{'thread_spawn':{'parent_thread_id':'") + parent +
           j("','depth':1}}}");
}

// The beginning of rollout `id` (a sub-agent of `parent` when given).
QByteArray rolloutStart(const QByteArray& id, const QByteArray& ts, const QByteArray& parent = {})
{
    using namespace codex;
    // Three records open each rollout: the meta line with its source, the turn context with the
    // model, and a first prompt naming the id. A sub-agent gets another model than a root, so
    // pricing all records by the root's model can show up in the cost.
    return joinLines({meta(ts, id, "/w/codex app", ts,
                           parent.isEmpty() ? j("'source':'cli'") : spawnedBy(parent)),
                      turnContext(ts, parent.isEmpty() ? "gpt-5.1-codex" : "gpt-5.1-codex-mini"),
                      userMessage(ts, "task of " + id)});
}

// A token_count at second `s` after 10:00 with totals made of `n`.
QByteArray counts(int s, qint64 n)
{
    // The totals are running ones, not amounts per call. For example counts(9, 8) is stamped
    // 10:00:09 with 8000 input, 3200 cached and 240 output; the same n at a later second therefore
    // adds no usage. Keep s below 3600, because the hour is fixed.
    const QByteArray ts = "2026-12-18T10:" + QByteArray::number(s / 60).rightJustified(2, '0') +
                          ':' + QByteArray::number(s % 60).rightJustified(2, '0') + ".000Z";
    return codex::tokens(ts, 1000 * n, 400 * n, 30 * n, 20 * n) + '\n';
}

// The day goes into both the folder and the file name: day 18 and id root give
// sessions/2026/12/18/rollout-2026-12-18T10-00-00-root.jsonl under the home.
QString rolloutPath(const QString& home, const char* day, const char* id)
{
    return home + "/sessions/2026/12/" + day + "/rollout-2026-12-" + day + "T10-00-00-" + id +
           ".jsonl";
}

// The Sessions tab's session of `id` under the Codex home `home`.
std::optional<Session> catalogued(const QString& home, const QString& id)
{
    // Only the Codex root is set, and the catalogue is loaded anew on each call, so the expected
    // figures owe nothing to the state kept between refreshes.
    const Catalogue c = loadCatalogue({}, AgentRoots{QString(), home, QString()});
    for (const QList<Session>& list : c.sessions)
        for (const Session& s : list)
            if (s.agent == "codex" && s.id == id)
                return s;
    return std::nullopt;
}

// The Sessions tab's session of `agent` with `id` under `roots`.
std::optional<Session> listedUnder(const AgentRoots& roots, const QString& agent, const QString& id)
{
    // As in catalogued, but the caller chooses the roots; the id is matched together with the
    // agent's name.
    const Catalogue c = loadCatalogue({}, roots);
    for (const QList<Session>& list : c.sessions)
        for (const Session& s : list)
            if (s.agent == agent && s.id == id)
                return s;
    return std::nullopt;
}

// The first way a row's figures differ from those of the Sessions tab's
// session, or none.
QByteArray mismatchOf(const AgentSession& s, const std::optional<Session>& listed,
                      const PriceTable& prices)
{
    // This has to come first, as everything below dereferences the listed session.
    if (!listed)
        return "not listed";
    // Both pointers are checked before use; a row without a session or a tally is reported here
    // instead of crashing the test.
    if (!s.session || !s.tally)
        return "no session";
    if (s.session->id != listed->id)
        return "id " + s.session->id.toUtf8();
    // Records are compared before the sums made from them, so a result of "tokens" or "cost" means
    // that the records agreed and only the adding up or the pricing differs.
    if (s.tally->records() != listed->records)
        return "records";
    if (s.tally->tokens() != sessionTokens(*listed))
        return "tokens";
    if (s.tally->cost() != sessionTotals(*listed, prices).cost)
        return "cost";
    // An empty result means a match. Callers compare it with an empty QByteArray, so a failing
    // test prints the word for the first difference.
    return {};
}

// Builds one event with its closing newline. The data is pasted in as it is and must already be
// valid JSON; second must stay below 60, and 3 becomes 10:00:03.
QByteArray copilotEvent(const QByteArray& type, int second, const QByteArray& data)
{
    return "{\"type\":\"" + type + "\",\"data\":" + data +
           ",\"id\":\"e\",\"timestamp\":\"2026-12-18T10:00:" +
           QByteArray::number(second).rightJustified(2, '0') + ".000Z\"}\n";
}

// The id goes into usageId, which marks a call: two of these events with the same id and different
// seconds count as one record in copilotAgent.
QByteArray copilotUsage(int second, const char* id, qint64 input)
{
    return copilotEvent(
        "session.usage_record", second,
        "{\"usage\":{\"model\":\"claude-sonnet-4.5\",\"inputTokens\":" + QByteArray::number(input) +
            ",\"outputTokens\":20,\"cacheReadTokens\":100,\"cacheWriteTokens\":0,"
            "\"accounting\":{\"usageId\":\"" +
            id + "\"}}}");
}

// The rest holds further members without outer braces, since the closing brace is added here. The
// session id is fixed and equals the log's file name in qwenAgent, so sub-agent records built with
// this carry the parent session's id too.
QByteArray qwenRecord(const QByteArray& uuid, int second, const QByteArray& rest)
{
    return "{\"uuid\":\"" + uuid +
           "\",\"sessionId\":\"4e4e4e4e-0000-4000-8000-000000000001\",\"timestamp\":"
           "\"2026-12-18T10:00:" +
           QByteArray::number(second).rightJustified(2, '0') + ".000Z\",\"cwd\":\"/w/qwen\"," +
           rest + "}\n";
}

// The total is the prompt plus the 9 output tokens, so a prompt of 2000 gives 2009. The 10 cached
// tokens are fixed, so keep the prompt at 10 or more.
QByteArray qwenAnswer(const QByteArray& uuid, int second, qint64 prompt)
{
    return qwenRecord(
        uuid, second,
        "\"type\":\"assistant\",\"model\":\"qwen3-coder-plus\",\"message\":{\"parts\":"
        "[{\"text\":\"ok\"}]},\"usageMetadata\":{\"promptTokenCount\":" +
            QByteArray::number(prompt) +
            ",\"candidatesTokenCount\":9,\"cachedContentTokenCount\":10,"
            "\"totalTokenCount\":" +
            QByteArray::number(prompt + 9) + "}");
}

// The telemetry form of a call: the counts sit in a system record's payload under other names than
// in an answer, and nothing is cached. An input of 2100 gives a total of 2109.
QByteArray qwenTelemetry(const QByteArray& uuid, int second, qint64 input)
{
    return qwenRecord(uuid, second,
                      "\"type\":\"system\",\"subtype\":\"ui_telemetry\",\"systemPayload\":"
                      "{\"uiEvent\":{\"event.name\":\"qwen-code.api_response\",\"model\":"
                      "\"qwen3-coder-plus\",\"input_token_count\":" +
                          QByteArray::number(input) +
                          ",\"output_token_count\":9,\"cached_content_token_count\":0,"
                          "\"total_token_count\":" +
                          QByteArray::number(input + 9) + "}}");
}

// A table of prices that differs from the built-in one in every rate.
PriceTable otherPrices()
{
    // Each rate gets its own factor, so the new cost is not one fixed multiple of the old and
    // can't be had by scaling a total. An input rate of 1 becomes 1.71 and an output rate of 10
    // becomes 3.02.
    PriceTable table = PriceStore::defaults();
    for (PriceRow& r : table) {
        r.input = r.input * 1.7 + 0.01;
        r.output = r.output * 0.3 + 0.02;
        r.cacheRead *= 0.9;
    }
    return table;
}

// One change to the rollouts of a session, followed by a refresh.
struct RolloutStep {
    // Append extends the file in place, Write creates it or writes it whole, Replace renames a new
    // file over it, and NewPrices touches no file but changes the price table.
    enum Op { Append, Write, Replace, NewPrices } op = Append;
    const char* file = "root"; // root, child, grandchild or other
    QByteArray bytes;
    qsizetype mostSummed = -1; // the most records the refresh may sum again; -1: any
};
using RolloutSteps = QList<RolloutStep>;

} // namespace

// Lets addColumn and QFETCH carry the step list in a QVariant. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(RolloutSteps)

class JoinedSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The agents are found by scanning processes. When a check fails here, Qt Test runs none of
    // the test functions.
    void initTestCase() { QVERIFY(ProcessScanner::procAvailable()); }
    // Qt Test calls this after each test function and each data row, even when a check ended it
    // early, so the Codex home set by one test can't leak into the next.
    void cleanup() { qunsetenv("CODEX_HOME"); }

    // A codex agent writing a sub-agent's rollout, under a Codex home named
    // by $CODEX_HOME: its row is the session at the top of the chain of
    // parents, with the tokens and cost of all its rollouts.
    void codexAgentInASubagent()
    {
        const QString home = base() + "/codex home";
        // Must be set before underHome() is called, which takes the Codex root from it, as the
        // check below shows.
        qputenv("CODEX_HOME", QFile::encodeName(home));
        const SessionRoots roots = SessionRoots::underHome();
        QCOMPARE(roots.codex, home);

        const QString root = rolloutPath(home, "18", "root");
        const QString child = rolloutPath(home, "18", "child");
        // The grandchild lies in the next day's folder, so the chain of parents can't be followed
        // by looking in one day's folder alone.
        const QString grandchild = rolloutPath(home, "19", "grandchild");
        const QString other = rolloutPath(home, "18", "other");
        // The last line repeats the totals of counts(9, 8), that is 8000, 3200 and 240, and adds
        // the context window. It supplies the window checked below without any new usage.
        writeFile(root, rolloutStart("root", "2026-12-18T10:00:00.000Z") + counts(1, 3) +
                            counts(9, 8) +
                            codex::line("2026-12-18T10:00:10Z", "event_msg",
                                        j("{'type':'token_count','info':{'total_token_usage':"
                                          "{'input_tokens':8000,'cached_input_tokens':3200,"
                                          "'output_tokens':240,'total_tokens':8240},"
                                          "'model_context_window':258400}}")) +
                            '\n');
        // The times of the three rollouts interleave: root at seconds 1 and 9, child at 3 and 7,
        // grandchild at 5. Comparing the records therefore also checks the order in which they are
        // joined.
        writeFile(child, rolloutStart("child", "2026-12-18T10:00:02.000Z", "root") + counts(3, 2) +
                             counts(7, 5));
        writeFile(grandchild,
                  rolloutStart("grandchild", "2026-12-18T10:00:04.000Z", "child") + counts(5, 4));
        // A session with no parent in the same home; its large totals would stand out if it were
        // counted in.
        writeFile(other, rolloutStart("other", "2026-12-18T10:00:00.000Z") + counts(2, 50));

        auto agent =
            agentchildren::holding(base() + "/bin", "codex", grandchild, base() + "/codex work");
        QVERIFY(agent);
        const std::optional<AgentProcess> p = scanned(agent->processId());
        QVERIFY(p);
        // The lookup by process gives the file held open, here the lowest rollout of the chain.
        // The climb to the root happens later, in followSessions, whose row names the root.
        QCOMPARE(sessionFileOf(*p, roots), grandchild);

        FollowedFiles followed;
        SessionIndex index;
        const PriceTable prices = PriceStore::defaults();
        const AgentSession s =
            followSessions({*p}, roots, followed, &prices, 1, &index).value(p->pid);
        QCOMPARE(s.file, root);
        QVERIFY(s.session && s.tally);
        // The row's session holds the root rollout alone, equal to parsing that one file; the
        // sub-agents' usage is found only in the tally.
        QCOMPARE(*s.session, CodexRollout::parse(root)->session);
        QCOMPARE(s.session->firstPrompt, QString("task of root"));

        const std::optional<Session> listed = catalogued(home, "root");
        QVERIFY(listed);
        QCOMPARE(listed->file, root);
        QCOMPARE(listed->otherFiles, (QStringList{child, grandchild}));
        QCOMPARE(s.tally->records(), listed->records);
        QCOMPARE(s.tally->tokens(), sessionTokens(*listed));
        QCOMPARE(s.tally->cost(), sessionTotals(*listed, prices).cost);
        // The context is the session's own latest prompt in the window it
        // reported.
        QCOMPARE(s.window, 258400);
        QCOMPARE(s.prompt, promptTokens(s.session->records.constLast()));
        // One entry for each rollout of the chain; the unrelated session is not followed.
        QCOMPARE(followed.size(), 3);
        agentchildren::stop(agent.get());
    }

    // The figures that refreshes bring up to date from what was appended to
    // a session's rollouts are exactly the Sessions tab's; a refresh after a
    // few lines sums only those again.
    void codexFiguresMatchTheCatalogue_data()
    {
        QTest::addColumn<RolloutSteps>("steps");
        using S = RolloutStep;
        const QByteArray root = rolloutStart("root", "2026-12-18T10:00:00.000Z") + counts(1, 2);
        const QByteArray child = rolloutStart("child", "2026-12-18T10:00:02.000Z", "root");
        // The third step repeats the totals of the second at a later time, so no usage is added
        // and at most 0 records may be summed.
        QTest::newRow("the root grows") << RolloutSteps{{S::Write, "root", root},
                                                        {S::Append, "root", counts(3, 4), 1},
                                                        {S::Append, "root", counts(4, 4), 0},
                                                        {S::Append, "root", counts(5, 9), 1}};
        // Where a record falls in time sets the limit. With the root at seconds 1 and 10, the
        // child's record at 4 goes before the one at 10, so two are summed; the one at 12 comes
        // last, so one. The root's at 11 again goes before 12, so two, and the one at 14 needs
        // one.
        QTest::newRow("a sub-agent starts and grows") << RolloutSteps{
            {S::Write, "root", root + counts(10, 5)},
            {S::Write, "child", child},
            {S::Append, "child", counts(4, 1), 2},
            {S::Append, "child", counts(12, 2), 1},
            {S::Append, "root", counts(11, 6), 2},
            {S::Write, "grandchild",
             rolloutStart("grandchild", "2026-12-18T10:00:13.000Z", "child") + counts(13, 1)},
            {S::Append, "root", counts(14, 7), 1}};
        // The first 40 bytes hold no newline, so they add no record. The remaining bytes complete
        // the line, which must then be counted once.
        QTest::newRow("half a line, then the rest")
            << RolloutSteps{{S::Write, "root", root},
                            {S::Write, "child", child + counts(2, 1)},
                            {S::Append, "child", counts(3, 3).left(40), 0},
                            {S::Append, "child", counts(3, 3).mid(40), 1}};
        // The new file has neither of the old records at seconds 2 and 5, so their sums must go.
        // That refresh has no limit, but the next one must again sum only what was appended.
        QTest::newRow("a sub-agent replaced")
            << RolloutSteps{{S::Write, "root", root},
                            {S::Write, "child", child + counts(2, 1) + counts(5, 2)},
                            {S::Replace, "child", child + counts(3, 4)},
                            {S::Append, "root", counts(20, 9), 1}};
        // The other rollout names no parent. Its 70,000 input tokens must stay out, and its
        // arrival must not cause more than the root's one new record to be summed.
        QTest::newRow("another session's rollout") << RolloutSteps{
            {S::Write, "root", root},
            {S::Write, "other", rolloutStart("other", "2026-12-18T10:00:00Z") + counts(5, 70)},
            {S::Append, "root", counts(6, 3), 1}};
        // New prices may mean pricing all records again, so that step sets no limit. The append
        // after it may sum one record only, with the new table still in force.
        QTest::newRow("prices changed") << RolloutSteps{{S::Write, "root", root + counts(2, 3)},
                                                        {S::NewPrices, "root", {}},
                                                        {S::Append, "root", counts(3, 5), 1}};
    }
    void codexFiguresMatchTheCatalogue()
    {
        QFETCH(RolloutSteps, steps);
        // Each data row has a home of its own, named by its tag, so the rollouts of one row are
        // not listed in another.
        const QString home = base() + "/figures " + QTest::currentDataTag();
        const QHash<QString, QString> paths{{"root", rolloutPath(home, "18", "root")},
                                            {"child", rolloutPath(home, "18", "child")},
                                            {"grandchild", rolloutPath(home, "19", "grandchild")},
                                            {"other", rolloutPath(home, "18", "other")}};
        PriceTable prices = PriceStore::defaults();
        // Changes together with the price table, so that followSession can tell that sums made
        // under the earlier prices no longer hold.
        quint64 generation = 1;
        FollowedFiles followed;
        SessionIndex index;
        std::shared_ptr<const SessionTally> before;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const RolloutStep& step = steps[i];
            const QString path = paths.value(step.file);
            if (step.op == RolloutStep::Append) {
                append(path, step.bytes);
            } else if (step.op == RolloutStep::Write) {
                writeFile(path, step.bytes);
            } else if (step.op == RolloutStep::Replace) {
                // The rename puts a different file under the same path in one step, unlike Append,
                // which leaves the file the same.
                writeFile(path + ".new", step.bytes);
                QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                                 QFile::encodeName(path).constData()) == 0);
            } else {
                prices = otherPrices();
                ++generation;
            }
            // The list starts with the root's rollout and goes on with the sub-agents'. Taking off
            // the first leaves the others, which are passed on separately and compared with
            // otherFiles below.
            QStringList files = codexSessionFiles(paths["root"], home, index);
            const QString file = files.takeFirst();
            FollowedFiles next;
            const AgentSession s =
                followSession("codex", file, followed, next, prices, generation, files);
            // The entries gathered in next become the state the following step starts from;
            // without this each refresh would have to begin anew.
            followed = std::move(next);

            // Each check in the loop carries the step's number, since the data tag alone wouldn't
            // tell which refresh failed.
            const QByteArray where = "step " + QByteArray::number(i);
            const std::optional<Session> listed = catalogued(home, "root");
            QVERIFY2(listed, where);
            QVERIFY2(file == listed->file && files == listed->otherFiles, where);
            QVERIFY2(s.session && s.tally, where);
            QVERIFY2(*s.session == CodexRollout::parse(file)->session, where);
            QVERIFY2(s.tally->records() == listed->records, where);
            QVERIFY2(s.tally->tokens() == sessionTokens(*listed), where);
            QVERIFY2(s.tally->cost() == sessionTotals(*listed, prices).cost, where);
            // The tally must also give the cost under a table it was not summed with, from the
            // records it holds.
            QVERIFY2(s.tally->repriced(otherPrices()) == sessionTotals(*listed, otherPrices()).cost,
                     where);
            // An unchanged tally is the same object and still reports the count of the refresh
            // that made it, so being the same pointer has to be read as 0 summed.
            const qsizetype summed = s.tally == before ? 0 : s.tally->summed();
            if (step.mostSummed >= 0)
                QVERIFY2(summed <= step.mostSummed,
                         where + " summed " + QByteArray::number(summed));
            // Holding the old tally keeps it alive, so a new one can't be given its address and
            // pass for unchanged.
            before = s.tally;
        }
    }

    // A gemini agent's row is its session across all its chats, with its
    // sub-agents' records in the figures, as the Sessions tab lists it; read
    // again when one of its chats changed.
    void geminiAgentAcrossChats()
    {
        using namespace gemini;
        const QString root = base() + "/gemini tmp";
        const QString chats = root + "/proj/chats";
        // The project folder's real path; the catalogue lists the sessions under it, which is the
        // key used in the lookup below.
        writeFile(root + "/proj/.project_root", "/w/gemini app\n");
        const QString first = chats + "/session-2026-12-18T10-00-g1aaaaaa.json";
        const QString second = chats + "/session-2026-12-18T11-00-g1bbbbbb.jsonl";
        // Its own sessionId is k1, so what ties it to the session is the folder named g1.
        const QString sub = chats + "/g1/sub-agent.json";
        writeFile(first,
                  "{\n  \"sessionId\": \"g1\",\n  \"startTime\": \"2026-12-18T10:00:00Z\","
                  "\"lastUpdated\": \"2026-12-18T10:05:00Z\", \"messages\": [" +
                      user("u1", "2026-12-18T10:00:01Z", "\"Explain the build\"") + "," +
                      answer("a1", "2026-12-18T10:00:02Z", "gemini-2.5-pro", 1200, 30, 200, 5, 0) +
                      "]}");
        // The session's second chat, in the line format where the first is one JSON document. Its
        // prompt of 3000 is the latest of the session's own, so the lower bound in the check below
        // rejects the first chat's 1200 and the sub-agent's 700.
        writeFile(second, joinLines({header("g1", "2026-12-18T11:00:00Z", "2026-12-18T11:00:00Z"),
                                     answer("a2", "2026-12-18T11:00:05Z", "gemini-2.5-pro", 3000,
                                            40, 900, 0, 0)}));
        writeFile(sub,
                  "{\"sessionId\":\"k1\",\"messages\":[" +
                      answer("k", "2026-12-18T10:30:00Z", "gemini-2.5-flash", 700, 9, 0, 0, 0) +
                      "]}");
        // Another session in the same chats folder; its 99999 tokens would show at once in the
        // figures.
        writeFile(chats + "/session-other.json",
                  "{\"sessionId\":\"g2\",\"messages\":[" +
                      answer("o", "2026-12-18T10:10:00Z", "gemini-2.5-pro", 99999, 9, 0, 0, 0) +
                      "]}");

        auto agent = agentchildren::holding(base() + "/bin", "gemini", second, base() + "/gem");
        QVERIFY(agent);
        const std::optional<AgentProcess> p = scanned(agent->processId());
        QVERIFY(p);
        const SessionRoots roots{QString(), QString(), root};
        QCOMPARE(sessionFileOf(*p, roots), second);

        const PriceTable prices = PriceStore::defaults();
        FollowedFiles followed;
        SessionIndex index;
        std::shared_ptr<const SessionTally> tally;
        // The row against the Sessions tab's session: the first unmet
        // condition, or none.
        auto mismatch = [&]() -> const char* {
            // Each call does one real refresh with the shared followed state, so the order and
            // number of calls matter to the checks that follow.
            const AgentSession s =
                followSessions({*p}, roots, followed, &prices, 1, &index).value(p->pid);
            const Catalogue c = loadCatalogue({}, AgentRoots{QString(), QString(), root});
            const QList<Session> listed = c.sessions.value("/w/gemini app");
            const auto it = std::find_if(listed.begin(), listed.end(),
                                         [](const Session& x) { return x.id == "g1"; });
            // Kept before any early return, so that the test can look at the tally's size and
            // identity afterwards.
            tally = s.tally;
            if (it == listed.end())
                return "listed";
            if (s.file != it->file || !s.session || !s.tally)
                return "file";
            if (s.session->firstPrompt != "Explain the build")
                return "prompt";
            if (s.tally->records() != it->records)
                return "records";
            if (s.tally->tokens() != sessionTokens(*it) ||
                s.tally->cost() != sessionTotals(*it, prices).cost)
                return "figures";
            // The context: the session's own latest prompt.
            if (s.prompt != promptTokens(s.session->records.constLast()) || s.prompt < 3000)
                return "prompt tokens";
            return nullptr;
        };
        // A null result becomes an empty QByteArray, which stands for a match; otherwise the
        // failure prints the word returned.
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        // Answers a1 and a2 and the sub-agent's k.
        QCOMPARE(tally->size(), 3);
        const auto read = tally;
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QVERIFY(tally == read); // unchanged: nothing summed again
        append(second,
               answer("a3", "2026-12-18T11:01:00Z", "gemini-2.5-pro", 3900, 50, 0, 0, 0) + "\n");
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QCOMPARE(tally->size(), 4);
        QFile::remove(sub);
        // With the sub-agent's file gone its record k must leave the tally too, which leaves a1,
        // a2 and a3.
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QCOMPARE(tally->size(), 3);
        agentchildren::stop(agent.get());
    }

    // A copilot agent's row is the events file it holds open (else the one
    // of a session started in its folder since it started), read on from
    // where the last refresh stopped, with the Sessions tab's figures.
    void copilotAgent()
    {
        const QString home = base() + "/copilot home";
        const QString state = home + "/session-state";
        const QString held = state + "/0c0c0c0c-0000-4000-8000-000000000001/events.jsonl";
        const QString folder = base() + "/copilot work";
        writeFile(held, copilotEvent("session.start", 0,
                                     "{\"sessionId\":\"c-1\",\"copilotVersion\":\"1.0.102\","
                                     "\"context\":{\"cwd\":\"/w/copilot\"}}") +
                            copilotEvent("user.message", 1, "{\"content\":\"Fix the build\"}") +
                            copilotUsage(2, "u1", 5000));
        const SessionRoots roots{QString(), QString(), QString(), home};
        // Both structs are filled by position and their orders differ: the Copilot home is fourth
        // in SessionRoots but sixth here.
        const AgentRoots listed{QString(), QString(), QString(), QString(), QString(), home};
        const PriceTable prices = PriceStore::defaults();
        FollowedFiles followed;
        {
            auto agent = agentchildren::holding(base() + "/bin", "copilot", held, folder);
            QVERIFY(agent);
            const std::optional<AgentProcess> p = scanned(agent->processId());
            QVERIFY(p);
            QCOMPARE(sessionFileOf(*p, roots), held);
            AgentSession s = followSessions({*p}, roots, followed, &prices).value(p->pid);
            QCOMPARE(s.file, held);
            QCOMPARE(mismatchOf(s, listedUnder(listed, "copilot", "c-1"), prices), QByteArray());
            QCOMPARE(s.session->firstPrompt, QString("Fix the build"));
            // Half an event, then the rest and a repeat of the same call.
            const QByteArray more = copilotUsage(3, "u2", 7000);
            // The refresh meets a line without an end. The figures must still match the catalogue,
            // which reads the same unfinished file.
            append(held, more.left(30));
            s = followSessions({*p}, roots, followed, &prices).value(p->pid);
            QCOMPARE(mismatchOf(s, listedUnder(listed, "copilot", "c-1"), prices), QByteArray());
            append(held, more.mid(30) + copilotUsage(4, "u2", 7000));
            s = followSessions({*p}, roots, followed, &prices).value(p->pid);
            QCOMPARE(mismatchOf(s, listedUnder(listed, "copilot", "c-1"), prices), QByteArray());
            // u1 and u2; the event at second 4 repeats u2's id and adds nothing.
            QCOMPARE(s.tally->size(), 2);
            QCOMPARE(s.tally->summed(), 1); // only the new record
            // Only what came after the last whole line read.
            QCOMPARE(followed.value(held).bytesRead, 2 * more.size());
            agentchildren::stop(agent.get());
        }

        // Not held open: the session started in the agent's folder, written
        // since the agent started.
        auto agent =
            agentchildren::start(agentchildren::sleeperNamed(base() + "/bin2", "copilot"), folder);
        QVERIFY(agent);
        const std::optional<AgentProcess> p = scanned(agent->processId());
        QVERIFY(p);
        // Nothing is held open, and the session already there was started in /w/copilot, not in
        // this agent's folder, so no file is found.
        QCOMPARE(sessionFileOf(*p, roots), QString());
        const QString mine = state + "/0c0c0c0c-0000-4000-8000-000000000002/events.jsonl";
        writeFile(mine, copilotEvent("session.start", 5,
                                     "{\"sessionId\":\"c-2\",\"context\":{\"cwd\":\"" +
                                         QFile::encodeName(folder) + "\"}}"));
        // Written last and with a later start, so taking simply the newest session would pick it;
        // only its folder rules it out.
        writeFile(state + "/0c0c0c0c-0000-4000-8000-000000000003/events.jsonl",
                  copilotEvent("session.start", 6,
                               "{\"sessionId\":\"c-3\",\"context\":{\"cwd\":\"/elsewhere\"}}"));
        QCOMPARE(sessionFileOf(*p, roots), mine);
        agentchildren::stop(agent.get());
    }

    // A qwen agent's row is the log of its folder written since it started,
    // with its sub-agents' logs in the figures until the session has
    // telemetry, which counts their calls itself.
    void qwenAgent()
    {
        const QString home = base() + "/qwen home";
        const QString folder = base() + "/qwen work";
        auto agent =
            agentchildren::start(agentchildren::sleeperNamed(base() + "/bin", "qwen"), folder);
        QVERIFY(agent);
        const std::optional<AgentProcess> p = scanned(agent->processId());
        QVERIFY(p);
        // The folder's name is made from the working folder the scan reported, the same value the
        // lookup has to go by.
        const QString project = home + "/projects/" + qwenFolderName(p->folder);
        const QString id = "4e4e4e4e-0000-4000-8000-000000000001";
        const QString log = project + "/chats/" + id + ".jsonl";
        // A log last written before the agent started is not its.
        const QString older = project + "/chats/00000000-0000-4000-8000-0000000000ff.jsonl";
        writeFile(older, qwenAnswer("old", 1, 999));
        const struct utimbuf past {
            1000000000, 1000000000
        };
        // Sets the access and modification times far back. Without it the file just written would
        // count as newer than the agent.
        QVERIFY(::utime(QFile::encodeName(older).constData(), &past) == 0);
        const SessionRoots roots{QString(), QString(), QString(), QString(), home};
        const AgentRoots listed{QString(), QString(), QString(), QString(),
                                QString(), QString(), home};
        const PriceTable prices = PriceStore::defaults();
        writeFile(log, qwenRecord("u", 0,
                                  "\"type\":\"user\",\"message\":{\"parts\":[{\"text\":"
                                  "\"Plan it\"}]}") +
                           qwenAnswer("a1", 1, 2000));
        // The sub-agent's log is tied to the session by the folder named after the session's id.
        writeFile(project + "/subagents/" + id + "/agent-1.jsonl", qwenAnswer("s1", 2, 300));
        QCOMPARE(sessionFileOf(*p, roots), log);
        FollowedFiles followed;
        AgentSession s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(mismatchOf(s, listedUnder(listed, "qwen", id), prices), QByteArray());
        // The answer a1 and the sub-agent's s1.
        QCOMPARE(s.tally->size(), 2);
        append(log, qwenAnswer("a2", 3, 2500));
        s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(mismatchOf(s, listedUnder(listed, "qwen", id), prices), QByteArray());
        QCOMPARE(s.tally->size(), 3);
        // Telemetry in the file beside the log: the session's records now.
        writeFile(QwenChat::telemetryFileOf(log), qwenTelemetry("t1", 1, 2100) +
                                                      qwenTelemetry("t2", 3, 2600) +
                                                      qwenTelemetry("t3", 2, 320));
        s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(mismatchOf(s, listedUnder(listed, "qwen", id), prices), QByteArray());
        // The three telemetry records alone. Adding them to the two answers and the sub-agent's
        // call would give 6.
        QCOMPARE(s.tally->size(), 3);
        // The size is 3 both before and after, so it can't show the switch. The first input does:
        // 2100 comes from telemetry, where the answer a1 had 2000.
        QCOMPARE(s.tally->records().constFirst().input, 2100);
        agentchildren::stop(agent.get());
    }

    // An opencode agent's row is the newest session of its folder in the
    // database it holds open, with its sub-agent sessions' records; the
    // database is read again only when it or its -wal changed, and a locked
    // one keeps the last figures.
    void openCodeAgent()
    {
        using namespace cobaltrow::test::opencode;
        const QString data = base() + "/opencode data";
        const QString path = data + "/opencode.db";
        const QString folder = base() + "/opencode work";
        // The folder must exist before its canonical path is taken, as Qt returns an empty string
        // for a missing one.
        QDir().mkpath(folder);
        const QByteArray dir = QFile::encodeName(QFileInfo(folder).canonicalFilePath());
        cobaltrow::test::OpenCodeDb db(path, "DELETE");
        db.session("ses_old", {}, 1000, 2000, dir);
        db.message("msg_o", "ses_old", 1000, assistant(1000, tok(5, 1, 0, 0, 0, 6)));
        db.session("ses_new", {}, 3000, 9000, dir);
        // The last number is the sum of the others: 1000 + 50 + 200 is 1250.
        db.message("msg_n1", "ses_new", 3000, assistant(3000, tok(1000, 50, 0, 200, 0, 1250)));
        db.session("ses_kid", "ses_new", 4000, 5000, dir);
        db.message("msg_k1", "ses_kid", 4000, assistant(4000, tok(300, 20, 0, 0, 0, 320)));
        // Has the highest times of all the sessions but another folder, so choosing the newest
        // without regard to the folder would give this one.
        db.session("ses_away", {}, 5000, 99000, "/elsewhere");
        auto agent = agentchildren::holding(base() + "/bin", "opencode", path, folder);
        QVERIFY(agent);
        const std::optional<AgentProcess> p = scanned(agent->processId());
        QVERIFY(p);
        const SessionRoots roots{QString(), QString(), QString(), QString(), QString(), data};
        // The data folder is sixth in SessionRoots but fourth in AgentRoots.
        const AgentRoots listed{QString(), QString(), QString(), data};
        QCOMPARE(sessionFileOf(*p, roots), path);
        const PriceTable prices = PriceStore::defaults();
        FollowedFiles followed;
        AgentSession s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(s.file, path);
        QCOMPARE(mismatchOf(s, listedUnder(listed, "opencode", "ses_new"), prices), QByteArray());
        // One message of ses_new and one of its sub-agent session ses_kid; the older session's
        // message is left out.
        QCOMPARE(s.tally->size(), 2);
        const auto read = s.tally;
        s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QVERIFY(s.tally == read); // unchanged: not read again

        db.message("msg_n2", "ses_new", 6000, assistant(6000, tok(1500, 60, 0, 300, 0, 1860)));
        s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(mismatchOf(s, listedUnder(listed, "opencode", "ses_new"), prices), QByteArray());
        QCOMPARE(s.tally->size(), 3);

        // SQLite keeps the message written in this transaction from other connections until the
        // commit, so the next refresh can't count it.
        db.exec("BEGIN EXCLUSIVE");
        db.message("msg_n3", "ses_new", 7000, assistant(7000, tok(1, 1, 0, 0, 0, 2)));
        // Changed (as when the writer's pages reach the file) but locked.
        QVERIFY(::utime(QFile::encodeName(path).constData(), nullptr) == 0);
        // The file's new modification time calls for another read, which the lock prevents; the
        // row must then keep its tally and not lose its figures.
        s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(s.tally->size(), 3); // as it was
        db.exec("COMMIT");
        s = followSessions({*p}, roots, followed, &prices).value(p->pid);
        QCOMPARE(mismatchOf(s, listedUnder(listed, "opencode", "ses_new"), prices), QByteArray());
        // The lock is gone, so the message committed meanwhile joins the three that were there.
        QCOMPARE(s.tally->size(), 4);
        agentchildren::stop(agent.get());
    }
};

// The moc output is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
COBALTROW_TEST_MAIN(JoinedSessionTest)
#include "JoinedSessionTest.moc"
