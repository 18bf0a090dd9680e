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

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

using namespace cobaltrow::test;

namespace {

QString base()
{
    return QFileInfo(tmpDir()).canonicalFilePath();
}

std::optional<AgentProcess> scanned(qint64 pid)
{
    for (const AgentProcess& r : ProcessScanner::scan())
        if (r.pid == pid)
            return r;
    return std::nullopt;
}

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
    return joinLines({meta(ts, id, "/w/codex app", ts,
                           parent.isEmpty() ? j("'source':'cli'") : spawnedBy(parent)),
                      turnContext(ts, parent.isEmpty() ? "gpt-5.1-codex" : "gpt-5.1-codex-mini"),
                      userMessage(ts, "task of " + id)});
}

// A token_count at second `s` after 10:00 with totals made of `n`.
QByteArray counts(int s, qint64 n)
{
    const QByteArray ts = "2026-12-18T10:" + QByteArray::number(s / 60).rightJustified(2, '0') +
                          ':' + QByteArray::number(s % 60).rightJustified(2, '0') + ".000Z";
    return codex::tokens(ts, 1000 * n, 400 * n, 30 * n, 20 * n) + '\n';
}

QString rolloutPath(const QString& home, const char* day, const char* id)
{
    return home + "/sessions/2026/12/" + day + "/rollout-2026-12-" + day + "T10-00-00-" + id +
           ".jsonl";
}

// The Sessions tab's session of `id` under the Codex home `home`.
std::optional<Session> catalogued(const QString& home, const QString& id)
{
    const Catalogue c = loadCatalogue({}, AgentRoots{QString(), home, QString()});
    for (const QList<Session>& list : c.sessions)
        for (const Session& s : list)
            if (s.agent == "codex" && s.id == id)
                return s;
    return std::nullopt;
}

// A table of prices that differs from the built-in one in every rate.
PriceTable otherPrices()
{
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
    enum Op { Append, Write, Replace, NewPrices } op = Append;
    const char* file = "root"; // root, child, grandchild or other
    QByteArray bytes;
    qsizetype mostSummed = -1; // the most records the refresh may sum again; -1: any
};
using RolloutSteps = QList<RolloutStep>;

} // namespace

Q_DECLARE_METATYPE(RolloutSteps)

class JoinedSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(ProcessScanner::procAvailable()); }
    void cleanup() { qunsetenv("CODEX_HOME"); }

    // A codex agent writing a sub-agent's rollout, under a Codex home named
    // by $CODEX_HOME: its row is the session at the top of the chain of
    // parents, with the tokens and cost of all its rollouts.
    void codexAgentInASubagent()
    {
        const QString home = base() + "/codex home";
        qputenv("CODEX_HOME", QFile::encodeName(home));
        const SessionRoots roots = SessionRoots::underHome();
        QCOMPARE(roots.codex, home);

        const QString root = rolloutPath(home, "18", "root");
        const QString child = rolloutPath(home, "18", "child");
        const QString grandchild = rolloutPath(home, "19", "grandchild");
        const QString other = rolloutPath(home, "18", "other");
        writeFile(root, rolloutStart("root", "2026-12-18T10:00:00.000Z") + counts(1, 3) +
                            counts(9, 8) +
                            codex::line("2026-12-18T10:00:10Z", "event_msg",
                                        j("{'type':'token_count','info':{'total_token_usage':"
                                          "{'input_tokens':8000,'cached_input_tokens':3200,"
                                          "'output_tokens':240,'total_tokens':8240},"
                                          "'model_context_window':258400}}")) +
                            '\n');
        writeFile(child, rolloutStart("child", "2026-12-18T10:00:02.000Z", "root") + counts(3, 2) +
                             counts(7, 5));
        writeFile(grandchild,
                  rolloutStart("grandchild", "2026-12-18T10:00:04.000Z", "child") + counts(5, 4));
        writeFile(other, rolloutStart("other", "2026-12-18T10:00:00.000Z") + counts(2, 50));

        auto agent =
            agentchildren::holding(base() + "/bin", "codex", grandchild, base() + "/codex work");
        QVERIFY(agent);
        const std::optional<AgentProcess> p = scanned(agent->processId());
        QVERIFY(p);
        QCOMPARE(sessionFileOf(*p, roots), grandchild);

        FollowedFiles followed;
        SessionIndex index;
        const PriceTable prices = PriceStore::defaults();
        const AgentSession s =
            followSessions({*p}, roots, followed, &prices, 1, &index).value(p->pid);
        QCOMPARE(s.file, root);
        QVERIFY(s.session && s.tally);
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
        QTest::newRow("the root grows") << RolloutSteps{{S::Write, "root", root},
                                                        {S::Append, "root", counts(3, 4), 1},
                                                        {S::Append, "root", counts(4, 4), 0},
                                                        {S::Append, "root", counts(5, 9), 1}};
        QTest::newRow("a sub-agent starts and grows") << RolloutSteps{
            {S::Write, "root", root + counts(10, 5)},
            {S::Write, "child", child},
            {S::Append, "child", counts(4, 1), 2},
            {S::Append, "child", counts(12, 2), 1},
            {S::Append, "root", counts(11, 6), 2},
            {S::Write, "grandchild",
             rolloutStart("grandchild", "2026-12-18T10:00:13.000Z", "child") + counts(13, 1)},
            {S::Append, "root", counts(14, 7), 1}};
        QTest::newRow("half a line, then the rest")
            << RolloutSteps{{S::Write, "root", root},
                            {S::Write, "child", child + counts(2, 1)},
                            {S::Append, "child", counts(3, 3).left(40), 0},
                            {S::Append, "child", counts(3, 3).mid(40), 1}};
        QTest::newRow("a sub-agent replaced")
            << RolloutSteps{{S::Write, "root", root},
                            {S::Write, "child", child + counts(2, 1) + counts(5, 2)},
                            {S::Replace, "child", child + counts(3, 4)},
                            {S::Append, "root", counts(20, 9), 1}};
        QTest::newRow("another session's rollout") << RolloutSteps{
            {S::Write, "root", root},
            {S::Write, "other", rolloutStart("other", "2026-12-18T10:00:00Z") + counts(5, 70)},
            {S::Append, "root", counts(6, 3), 1}};
        QTest::newRow("prices changed") << RolloutSteps{{S::Write, "root", root + counts(2, 3)},
                                                        {S::NewPrices, "root", {}},
                                                        {S::Append, "root", counts(3, 5), 1}};
    }
    void codexFiguresMatchTheCatalogue()
    {
        QFETCH(RolloutSteps, steps);
        const QString home = base() + "/figures " + QTest::currentDataTag();
        const QHash<QString, QString> paths{{"root", rolloutPath(home, "18", "root")},
                                            {"child", rolloutPath(home, "18", "child")},
                                            {"grandchild", rolloutPath(home, "19", "grandchild")},
                                            {"other", rolloutPath(home, "18", "other")}};
        PriceTable prices = PriceStore::defaults();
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
                writeFile(path + ".new", step.bytes);
                QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                                 QFile::encodeName(path).constData()) == 0);
            } else {
                prices = otherPrices();
                ++generation;
            }
            QStringList files = codexSessionFiles(paths["root"], home, index);
            const QString file = files.takeFirst();
            FollowedFiles next;
            const AgentSession s =
                followSession("codex", file, followed, next, prices, generation, files);
            followed = std::move(next);

            const QByteArray where = "step " + QByteArray::number(i);
            const std::optional<Session> listed = catalogued(home, "root");
            QVERIFY2(listed, where);
            QVERIFY2(file == listed->file && files == listed->otherFiles, where);
            QVERIFY2(s.session && s.tally, where);
            QVERIFY2(*s.session == CodexRollout::parse(file)->session, where);
            QVERIFY2(s.tally->records() == listed->records, where);
            QVERIFY2(s.tally->tokens() == sessionTokens(*listed), where);
            QVERIFY2(s.tally->cost() == sessionTotals(*listed, prices).cost, where);
            QVERIFY2(s.tally->repriced(otherPrices()) == sessionTotals(*listed, otherPrices()).cost,
                     where);
            const qsizetype summed = s.tally == before ? 0 : s.tally->summed();
            if (step.mostSummed >= 0)
                QVERIFY2(summed <= step.mostSummed,
                         where + " summed " + QByteArray::number(summed));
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
        writeFile(root + "/proj/.project_root", "/w/gemini app\n");
        const QString first = chats + "/session-2026-12-18T10-00-g1aaaaaa.json";
        const QString second = chats + "/session-2026-12-18T11-00-g1bbbbbb.jsonl";
        const QString sub = chats + "/g1/sub-agent.json";
        writeFile(first,
                  "{\n  \"sessionId\": \"g1\",\n  \"startTime\": \"2026-12-18T10:00:00Z\","
                  "\"lastUpdated\": \"2026-12-18T10:05:00Z\", \"messages\": [" +
                      user("u1", "2026-12-18T10:00:01Z", "\"Explain the build\"") + "," +
                      answer("a1", "2026-12-18T10:00:02Z", "gemini-2.5-pro", 1200, 30, 200, 5, 0) +
                      "]}");
        writeFile(second, joinLines({header("g1", "2026-12-18T11:00:00Z", "2026-12-18T11:00:00Z"),
                                     answer("a2", "2026-12-18T11:00:05Z", "gemini-2.5-pro", 3000,
                                            40, 900, 0, 0)}));
        writeFile(sub,
                  "{\"sessionId\":\"k1\",\"messages\":[" +
                      answer("k", "2026-12-18T10:30:00Z", "gemini-2.5-flash", 700, 9, 0, 0, 0) +
                      "]}");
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
            const AgentSession s =
                followSessions({*p}, roots, followed, &prices, 1, &index).value(p->pid);
            const Catalogue c = loadCatalogue({}, AgentRoots{QString(), QString(), root});
            const QList<Session> listed = c.sessions.value("/w/gemini app");
            const auto it = std::find_if(listed.begin(), listed.end(),
                                         [](const Session& x) { return x.id == "g1"; });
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
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QCOMPARE(tally->size(), 3);
        const auto read = tally;
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QVERIFY(tally == read); // unchanged: nothing summed again
        append(second,
               answer("a3", "2026-12-18T11:01:00Z", "gemini-2.5-pro", 3900, 50, 0, 0, 0) + "\n");
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QCOMPARE(tally->size(), 4);
        QFile::remove(sub);
        QCOMPARE(QByteArray(mismatch()), QByteArray());
        QCOMPARE(tally->size(), 3);
        agentchildren::stop(agent.get());
    }
};

COBALTROW_TEST_MAIN(JoinedSessionTest)
#include "JoinedSessionTest.moc"
