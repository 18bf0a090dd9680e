// The search index over every agent's sessions: words from a Codex rollout,
// a Gemini chat (both forms) and a Claude Code sub-agent transcript are
// found, belong to the right session, and open its conversation at the hit;
// a rollout that grew is indexed to the same messages as a fresh index.

#include "search/SearchIndex.h"
#include "search/SearchTargets.h"
#include "sessions/ConversationModel.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using cobaltrow::test::j;
using cobaltrow::test::joinLines;
using cobaltrow::test::writeFile;
namespace codex = cobaltrow::test::codex;
namespace gemini = cobaltrow::test::gemini;

namespace {

// Both tests write their transcripts under this one folder, so each call to writeHistory()
// overwrites what the previous one left.
QString base()
{
    return cobaltrow::test::tmpDir() + QStringLiteral("/history");
}

// `others` holds further transcripts that belong to the same session, such as those of a
// sub-agent.
Session session(const QString& id, const QString& agent, const QString& file,
                const QStringList& others = {})
{
    Session s;
    s.otherFiles = others;
    s.id = id;
    s.agent = agent;
    s.file = file;
    s.firstPrompt = id;
    return s;
}

QList<QByteArray> rollout()
{
    return {
        codex::meta("2026-05-01T10:00:00.000Z", "c0dex", "/w", "2026-05-01T10:00:00.000Z"), // 1
        codex::turnContext("2026-05-01T10:00:00.000Z", "gpt-5.2-codex"),                    // 2
        codex::userMessage("2026-05-01T10:00:01.000Z", "please tidy the quokka module"),    // 3
        codex::line("2026-05-01T10:00:02.000Z", "response_item",
                    j("{'type':'function_call','name':'exec_command','arguments':"
                      "'{\\'cmd\\':\\'grep -rn wombat src\\'}','call_id':'c1'}")), // 4
        codex::line("2026-05-01T10:00:03.000Z", "response_item",
                    j("{'type':'function_call_output','call_id':'c1','output':"
                      "'src/a.c: numbat found'}")), // 5
        "{\"timestamp\":",                          // 6
        codex::line("2026-05-01T10:00:04.000Z", "response_item",
                    j("{'type':'message','role':'assistant','content':[{'type':"
                      "'output_text','text':'The platypus is tidy.'}]}")), // 7
    };
}

// Role and text go into the JSON without escaping, so they must not contain quotes or backslashes.
QByteArray claudeLine(const char* role, const char* text)
{
    return j("{'type':'") + role + j("','timestamp':'2026-05-04T10:00:00Z','message':{'role':'") +
           role + j("','content':'") + text + j("'}}");
}

// The paths of the transcripts on disk, along with the session map that is handed to
// searchTargets().
struct History {
    SessionMap sessions;
    QString codexFile, codexChild, geminiLines, geminiDocument, claudeFile, subAgentFile;
};

// Writes six transcripts for four sessions. The Codex child is tied to its session through
// otherFiles, while the Claude sub-agent is listed nowhere and has to be found from its place on
// disk.
History writeHistory()
{
    History h;
    const QString dir = base();
    h.codexFile = dir + QStringLiteral("/.codex/sessions/rollout-2026-05-01T10-00-00-c0dex.jsonl");
    writeFile(h.codexFile, joinLines(rollout()));

    // A sub-agent the catalogue joined to the rollout's session.
    h.codexChild = dir + QStringLiteral("/.codex/sessions/rollout-2026-05-01T10-00-05-"
                                        "01a1a3e7-9686-7d6a-ad46-878cab003389.jsonl");
    writeFile(
        h.codexChild,
        joinLines({codex::meta("2026-05-01T10:00:05.000Z", "01a1a3e7-9686-7d6a-ad46-878cab003389",
                               "/w", "2026-05-01T10:00:05.000Z"),
                   codex::userMessage("2026-05-01T10:00:06.000Z", "find the dingo")}));

    h.geminiLines = dir + QStringLiteral("/.gemini/tmp/p/chats/session-2026-05-02-g1.jsonl");
    writeFile(
        h.geminiLines,
        joinLines({gemini::header("g1", "2026-05-02T09:00:00.000Z", "2026-05-02T09:00:00.000Z"),
                   gemini::user("u1", "2026-05-02T09:00:01.000Z", j("'about the kakapo'")),
                   gemini::set("2026-05-02T09:00:01.000Z")}));

    h.geminiDocument = dir + QStringLiteral("/.gemini/tmp/p/chats/session-2026-05-03-g2.json");
    writeFile(
        h.geminiDocument,
        j("{\n  'sessionId': 'g2',\n  'messages': [\n"
          "    {'id':'u1','type':'user','content':'hello'},\n"
          "    {\n      'id':'a1','type':'gemini',\n"
          "      'content':'the axolotl answers',\n"
          "      'toolCalls':[{'name':'read_file','args':{'absolute_path':'/w/tuatara.txt'}}]\n"
          "    }\n  ]\n}"));

    h.claudeFile = dir + QStringLiteral("/.claude/projects/-w/5e55.jsonl");
    writeFile(h.claudeFile, joinLines({claudeLine("user", "start the job")}));
    // The folder is named after the parent transcript without its extension, which lets the parent
    // be worked out from the sub-agent's path.
    h.subAgentFile = dir + QStringLiteral("/.claude/projects/-w/5e55/subagents/agent-ab.jsonl");
    writeFile(h.subAgentFile, joinLines({claudeLine("user", "look around"),
                                         claudeLine("assistant", "a pangolin was seen")}));

    h.sessions.insert(QStringLiteral("/w"), {session("c0dex", "codex", h.codexFile, {h.codexChild}),
                                             session("g1", "gemini", h.geminiLines),
                                             session("g2", "gemini", h.geminiDocument),
                                             session("5e55", "claude", h.claudeFile)});
    return h;
}

// Turns hits into sorted "session:file:line" strings, so two indexes can be compared whatever
// order they return their hits in.
QStringList placesOf(const QList<SearchIndex::Hit>& hits)
{
    QStringList out;
    for (const auto& h : hits)
        out << QStringLiteral("%1:%2:%3").arg(h.session, h.file).arg(h.line);
    out.sort();
    return out;
}

} // namespace

class SearchAgentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hitOpensItsSession_data();
    void hitOpensItsSession();
    void grownRolloutMatchesFresh();
};

void SearchAgentsTest::hitOpensItsSession_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("session");
    // A short key instead of a path, which the test resolves once writeHistory() has filled in the
    // real ones.
    QTest::addColumn<QString>("file"); // History member
    QTest::addColumn<int>("line");
    QTest::newRow("codex prompt") << "quokka"
                                  << "c0dex"
                                  << "codex" << 3;
    QTest::newRow("codex tool input") << "wombat"
                                      << "c0dex"
                                      << "codex" << 4;
    QTest::newRow("codex tool output") << "numbat"
                                       << "c0dex"
                                       << "codex" << 5;
    QTest::newRow("codex answer") << "platypus"
                                  << "c0dex"
                                  << "codex" << 7;
    QTest::newRow("codex sub-agent") << "dingo"
                                     << "c0dex"
                                     << "codexChild" << 2;
    QTest::newRow("gemini line") << "kakapo"
                                 << "g1"
                                 << "geminiLines" << 2;
    QTest::newRow("gemini document") << "axolotl"
                                     << "g2"
                                     << "geminiDocument" << 5;
    QTest::newRow("gemini tool input") << "tuatara"
                                       << "g2"
                                       << "geminiDocument" << 5;
    QTest::newRow("sub-agent") << "pangolin"
                               << "5e55"
                               << "subAgent" << 2;
}

void SearchAgentsTest::hitOpensItsSession()
{
    QFETCH(QString, word);
    QFETCH(QString, session);
    QFETCH(QString, file);
    QFETCH(int, line);
    const History h = writeHistory();
    // Any key not named here falls through to the Gemini document, so a new kind of file needs its
    // own branch.
    const QString expectedFile = file == "codex"         ? h.codexFile
                                 : file == "codexChild"  ? h.codexChild
                                 : file == "geminiLines" ? h.geminiLines
                                 : file == "subAgent"    ? h.subAgentFile
                                                         : h.geminiDocument;
    SearchIndex index;
    // The data rows all open the same database path, so the single hit must also hold when an
    // earlier row has already filled the index: updating again may not store a message twice.
    QVERIFY(index.open(cobaltrow::test::tmpDir() + QStringLiteral("/hits.sqlite")));
    index.update(searchTargets(h.sessions));
    const QList<SearchIndex::Hit> hits = index.search(word);
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].session, session);
    QCOMPARE(hits[0].file, expectedFile);
    QCOMPARE(hits[0].line, qint64(line));

    // The session the hit names, opened the way the window does.
    std::optional<Session> s;
    // A hit in a main transcript or a Claude sub-agent is matched through parentTranscript(); one
    // in the Codex child is matched through otherFiles.
    for (const Session& c : h.sessions.value(QStringLiteral("/w")))
        if (c.file == Conversation::parentTranscript(hits[0].file) ||
            c.otherFiles.contains(hits[0].file))
            s = c;
    QVERIFY(s);
    QCOMPARE(s->id, session);
    ConversationModel model;
    // Created before open(), so the signal can't be missed however soon it comes.
    QSignalSpy opened(&model, &ConversationModel::opened);
    model.open(s->file, s->agent, s->otherFiles);
    QVERIFY(opened.wait(5000));
    const int row = model.rowOfFileLine(hits[0].file, hits[0].line);
    QVERIFY(row >= 0);
    const ConversationRowPtr shown = model.row(row);
    // Rows from a sub-agent carry its file name as a label, while rows from the main transcript
    // have none.
    QCOMPARE(shown->agent, file == "subAgent"     ? QStringLiteral("agent-ab.jsonl")
                           : file == "codexChild" ? QFileInfo(h.codexChild).fileName()
                                                  : QString());
    bool found = false;
    // The tool name is searched along with the text, with a space between them so that the two
    // don't run together.
    for (const auto& m : shown->messages)
        found = found || (m.tool + u' ' + m.text).contains(word);
    QVERIFY2(found, qPrintable(word));
}

void SearchAgentsTest::grownRolloutMatchesFresh()
{
    History h = writeHistory();
    // Six whole lines and the first 40 bytes of the seventh, as if the agent were still writing.
    // The index must not treat that piece as read, or the finished line would be missed on the
    // next update.
    const QList<QByteArray> lines = rollout();
    // Written up to the middle of its last line.
    QByteArray partial = joinLines(lines.mid(0, 6)) + lines[6].left(40);
    writeFile(h.codexFile, partial);
    SearchIndex kept;
    QVERIFY(kept.open(cobaltrow::test::tmpDir() + QStringLiteral("/kept.sqlite")));
    kept.update(searchTargets(h.sessions));
    QVERIFY(kept.search(QStringLiteral("platypus")).isEmpty());

    // The line finished and more appended; the .json chat rewritten whole.
    QList<QByteArray> grown = lines;
    grown << codex::userMessage("2026-05-01T10:00:05.000Z", "now the echidna");
    writeFile(h.codexFile, joinLines(grown));
    // Keeps "hello", drops the axolotl answer and adds a new message, so the old contents have to
    // be replaced, not added to.
    writeFile(h.geminiDocument,
              j("{'sessionId':'g2','messages':[{'id':'u1','type':'user','content':'hello'},"
                "{'id':'u2','type':'user','content':'one more quoll'}]}"));
    // The rollout only gained text at its end and counts as grown; the rewritten document is
    // indexed anew. The four untouched files appear in neither number.
    const SearchIndex::Stats stats = kept.update(searchTargets(h.sessions));
    QCOMPARE(stats.grown, 1);
    QCOMPARE(stats.indexed, 1);

    // Built from nothing over the final files, it serves as the reference for the index that was
    // updated in steps.
    SearchIndex fresh;
    QVERIFY(fresh.open(cobaltrow::test::tmpDir() + QStringLiteral("/fresh.sqlite")));
    fresh.update(searchTargets(h.sessions));
    QCOMPARE(kept.messageCount(), fresh.messageCount());
    for (const char* q : {"platypus", "echidna", "quokka", "quoll", "axolotl", "hello", "pangolin"})
        QCOMPARE(placesOf(kept.search(QString::fromLatin1(q))),
                 placesOf(fresh.search(QString::fromLatin1(q))));
    // Seven lines from rollout() and one appended make 8, so line counting has to carry on
    // correctly from where the first update stopped. value(0) gives a default hit on an empty
    // list, which fails the comparison instead of crashing.
    QCOMPARE(kept.search(QStringLiteral("echidna")).value(0).line, qint64(8));
    // The message is gone from the rewritten document and must be gone from the index too.
    QVERIFY(kept.search(QStringLiteral("axolotl")).isEmpty());
    QVERIFY(kept.check());
}

COBALTROW_TEST_MAIN(SearchAgentsTest)
#include "SearchAgentsTest.moc"
