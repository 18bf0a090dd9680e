// The search index over every agent's sessions: words from a Codex rollout,
// a Gemini chat (both forms), a Claude Code sub-agent transcript, Copilot CLI
// events, a Qwen Code log (with a sub-agent's and an older Gemini-style
// chat) and OpenCode sessions (of the database, with a task sub-agent's, and
// of the JSON storage) are found, belong to the right session, and open its
// conversation at the hit; a rollout that grew is indexed to the same
// messages as a fresh index.

#include "search/SearchIndex.h"
#include "search/SearchTargets.h"
#include "sessions/ConversationModel.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/OpenCodeConversation.h"
#include "transcripts/OpenCodeDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using cobaltrow::test::j;
using cobaltrow::test::joinLines;
using cobaltrow::test::writeFile;
namespace codex = cobaltrow::test::codex;
namespace gemini = cobaltrow::test::gemini;

namespace {

// Writes transcripts of known text to disk, indexes them and checks which session, file and line a
// searched word leads to. writeHistory() lays out one history under base() and returns its paths
// with the SessionMap joining files to sessions; three tests start from it, the others write their
// own files. searchTargets() turns the map into what SearchIndex::update() reads, and the hits of
// search() are compared directly or through placesOf(). An index is opened before its first
// update, and after a file changes it must be updated again before a search. Expected line numbers
// are counted from the fixtures, so moving a fixture line changes them.
QString base()
{
    return cobaltrow::test::tmpDir() + QStringLiteral("/history");
}

// `others` are further files whose messages belong to the same session. The id doubles as the
// first prompt, which none of these tests looks at.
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

// The text goes between the quotes as it is, so a double quote or a backslash in it would break
// the line's JSON.
QByteArray claudeLine(const char* role, const char* text)
{
    return j("{'type':'") + role + j("','timestamp':'2026-05-04T10:00:00Z','message':{'role':'") +
           role + j("','content':'") + text + j("'}}");
}

// What writeHistory() put on disk. codexChild and qwenSub are also listed as other files of their
// sessions, while subAgentFile is in no list and has to be found from its place beside claudeFile.
// opencode is the path of the whole database, but opencodeChild is a path made by sessionPath()
// for one session in it.
struct History {
    SessionMap sessions;
    QString codexFile, codexChild, geminiLines, geminiDocument, claudeFile, subAgentFile;
    QString copilot, qwen, qwenSub, qwenOld, opencode, opencodeChild, opencodeStorage;
};

// `data` is pasted in without quotes, so it must be a complete JSON value. The id and the time are
// the same in each event, which leaves the line number to tell events apart.
QByteArray copilotEvent(const char* type, const QByteArray& data)
{
    return QByteArray("{\"type\":\"") + type + "\",\"data\":" + data +
           ",\"id\":\"e\",\"timestamp\":\"2026-05-07T10:00:00.000Z\"}";
}

// `rest` is a list of members without the outer braces, since it is joined to the members written
// here. The sessionId is fixed and must stay equal to the one in the file names and in the
// SessionMap.
QByteArray qwenRecord(const char* type, const char* rest)
{
    return QByteArray("{\"uuid\":\"q\",\"sessionId\":\"9a9a9a9a-0000-4000-8000-000000000001\","
                      "\"timestamp\":\"2026-05-08T10:00:00.000Z\",\"type\":\"") +
           type + "\",\"cwd\":\"/w\"," + j(rest) + "}";
}

// Each word the tests look for stands in one session only, so a search can expect a single hit.
// Keep that when adding text: a second kiwi elsewhere would break the count in
// hitOpensItsSession().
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
    // The folder is named after the transcript without its .jsonl, and that is the only link
    // between the two: the session in the map does not name this file.
    h.subAgentFile = dir + QStringLiteral("/.claude/projects/-w/5e55/subagents/agent-ab.jsonl");
    writeFile(h.subAgentFile, joinLines({claudeLine("user", "look around"),
                                         claudeLine("assistant", "a pangolin was seen")}));

    h.copilot = dir + QStringLiteral("/.copilot/session-state/c0p/events.jsonl");
    writeFile(
        h.copilot,
        joinLines({copilotEvent("session.start", j("{'sessionId':'c0p','context':{'cwd':'/w'}}")),
                   copilotEvent("user.message", j("{'content':'about the wallaby'}")),
                   copilotEvent("assistant.message",
                                j("{'messageId':'m','content':'','toolRequests':[{'toolCallId':"
                                  "'t','name':'bash','arguments':{'command':'ls bilby'}}]}")),
                   copilotEvent("tool.execution_complete",
                                j("{'toolCallId':'t','success':true,'result':{'content':"
                                  "'a dunnart'}}"))}));

    const QString chats = dir + QStringLiteral("/.qwen/projects/-w/chats/");
    h.qwen = chats + QStringLiteral("9a9a9a9a-0000-4000-8000-000000000001.jsonl");
    writeFile(h.qwen,
              joinLines({qwenRecord("user", "'message':{'parts':[{'text':'the potoroo'}]}"),
                         qwenRecord("assistant", "'message':{'parts':[{'text':'a bandicoot'}]}")}));
    // The sub-agent's log lies outside the chats folder, under a folder named by the session's id;
    // the session gets it through its other files.
    h.qwenSub = dir + QStringLiteral("/.qwen/projects/-w/subagents/"
                                     "9a9a9a9a-0000-4000-8000-000000000001/agent-1.jsonl");
    writeFile(h.qwenSub,
              joinLines({qwenRecord("assistant", "'message':{'parts':[{'text':'a cuscus'}]}")}));
    h.qwenOld = dir + QStringLiteral("/.qwen/tmp/abc/chats/session-2026-05-09T10-00-0f0f0f0f.json");
    writeFile(h.qwenOld, j("{\n 'sessionId': 'q0ld',\n 'messages': [\n"
                           "  {'id':'u1','type':'user','content':'an emu'}\n ]\n}"));

    using namespace cobaltrow::test::opencode;
    h.opencode = dir + QStringLiteral("/.local/share/opencode/opencode.db");
    {
        cobaltrow::test::OpenCodeDb db(h.opencode);
        db.session("ses_root", {}, 1000, 2000);
        db.message("msg_1", "ses_root", 1000, userMessage(1000));
        db.part("prt_1", "msg_1", text("a kiwi"));
        db.message("msg_2", "ses_root", 1100, assistant(1100, tok(1, 1, 0, 0, 0, 2)));
        db.part("prt_2", "msg_2",
                j("{'type':'tool','tool':'bash','state':{'status':'completed','input':"
                  "{'command':'ls'},'output':'a takahe'}}"));
        // A child of ses_root. It has no entry of its own in the SessionMap, so its text has to be
        // reported under the parent.
        db.session("ses_kid", "ses_root", 1200, 1300);
        db.message("msg_3", "ses_kid", 1200, userMessage(1200));
        db.part("prt_3", "msg_3", text("a weka"));
        // Shares the database file with ses_root and holds none of the searched words. With it
        // there, a session cannot be told by its file alone.
        db.session("ses_other", {}, 1500, 1600);
        db.message("msg_4", "ses_other", 1500, userMessage(1500));
        db.part("prt_4", "msg_4", text("nothing here"));
    }
    h.opencodeChild = OpenCodeConversation::sessionPath(h.opencode, QStringLiteral("ses_kid"));
    const QString storage = dir + QStringLiteral("/.local/share/opencode/storage");
    // The storage form spreads a session over three files joined by ids: the session ses_old, the
    // message in a folder named ses_old, and the part in a folder named msg_a.
    h.opencodeStorage = storage + QStringLiteral("/session/p/ses_old.json");
    writeFile(h.opencodeStorage, j("{'id':'ses_old','directory':'/w','time':{'created':500}}"));
    writeFile(storage + QStringLiteral("/message/ses_old/msg_a.json"),
              j("{'id':'msg_a','role':'user','time':{'created':500}}"));
    writeFile(storage + QStringLiteral("/part/msg_a/prt_a.json"),
              j("{'id':'prt_a','type':'text','text':'a kea'}"));

    // Only the Codex and the first Qwen session list other files. ses_root and ses_other carry the
    // same path and differ by id.
    h.sessions.insert(
        QStringLiteral("/w"),
        {session("c0dex", "codex", h.codexFile, {h.codexChild}),
         session("g1", "gemini", h.geminiLines), session("g2", "gemini", h.geminiDocument),
         session("5e55", "claude", h.claudeFile), session("c0p", "copilot", h.copilot),
         session("9a9a9a9a-0000-4000-8000-000000000001", "qwen", h.qwen, {h.qwenSub}),
         session("q0ld", "qwen", h.qwenOld), session("ses_root", "opencode", h.opencode),
         session("ses_other", "opencode", h.opencode),
         session("ses_old", "opencode", h.opencodeStorage)});
    return h;
}

// Gives a hit as "session:file:line", such as "p1:" and the path and ":3". Sorting removes the
// ranking, so two indexes can be compared by what they found even if they order it differently.
QStringList placesOf(const QList<SearchIndex::Hit>& hits)
{
    QStringList out;
    for (const auto& h : hits)
        out << QStringLiteral("%1:%2:%3").arg(h.session, h.file).arg(h.line);
    out.sort();
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data gives the rows
// for the one of the same name without it.
class SearchAgentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hitOpensItsSession_data();
    void hitOpensItsSession();
    void grownRolloutMatchesFresh();
    void oneResultPerSession_data();
    void oneResultPerSession();
    void forkCopyIsTheParents();
    void largeJsonChatIsShownAndIndexed();
    void openCodeSessionIndexedAgainWhenItChanges();
};

// The rows cover prompts, answers, tool inputs, tool outputs and sub-agents. QFETCH finds the
// columns by name and type, so a change here must be made in hitOpensItsSession() too. The file
// column is a key of the table there; an unknown key would give an empty path and fail the
// comparison.
void SearchAgentsTest::hitOpensItsSession_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("session");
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
    QTest::newRow("copilot prompt") << "wallaby"
                                    << "c0p"
                                    << "copilot" << 2;
    QTest::newRow("copilot tool input") << "bilby"
                                        << "c0p"
                                        << "copilot" << 3;
    QTest::newRow("copilot tool result") << "dunnart"
                                         << "c0p"
                                         << "copilot" << 4;
    QTest::newRow("qwen prompt") << "potoroo"
                                 << "9a9a9a9a-0000-4000-8000-000000000001"
                                 << "qwen" << 1;
    QTest::newRow("qwen answer") << "bandicoot"
                                 << "9a9a9a9a-0000-4000-8000-000000000001"
                                 << "qwen" << 2;
    QTest::newRow("qwen sub-agent") << "cuscus"
                                    << "9a9a9a9a-0000-4000-8000-000000000001"
                                    << "qwenSub" << 1;
    QTest::newRow("qwen before 0.5") << "emu"
                                     << "q0ld"
                                     << "qwenOld" << 4;
    // An OpenCode session's "lines" are its messages.
    QTest::newRow("opencode prompt") << "kiwi"
                                     << "ses_root"
                                     << "opencode" << 1;
    QTest::newRow("opencode tool output") << "takahe"
                                          << "ses_root"
                                          << "opencode" << 2;
    QTest::newRow("opencode sub-agent") << "weka"
                                        << "ses_root"
                                        << "opencodeChild" << 1;
    QTest::newRow("opencode storage") << "kea"
                                      << "ses_old"
                                      << "opencodeStorage" << 1;
}

// Follows a hit all the way: from the word to session, file and line, from these to the Session to
// open, and from there to the row that shows the word. A line number that the index and the
// conversation count differently fails at the row, even if the hit itself looks right.
void SearchAgentsTest::hitOpensItsSession()
{
    QFETCH(QString, word);
    QFETCH(QString, session);
    QFETCH(QString, file);
    QFETCH(int, line);
    const History h = writeHistory();
    // The two OpenCode sessions are named by sessionPath() and not by the file on disk, since that
    // is the form a hit's file has for them.
    const QHash<QString, QString> files{
        {"codex", h.codexFile},
        {"codexChild", h.codexChild},
        {"geminiLines", h.geminiLines},
        {"geminiDocument", h.geminiDocument},
        {"subAgent", h.subAgentFile},
        {"copilot", h.copilot},
        {"qwen", h.qwen},
        {"qwenSub", h.qwenSub},
        {"qwenOld", h.qwenOld},
        {"opencode", OpenCodeConversation::sessionPath(h.opencode, "ses_root")},
        {"opencodeChild", h.opencodeChild},
        {"opencodeStorage", OpenCodeConversation::sessionPath(h.opencodeStorage, "ses_old")}};
    const QString expectedFile = files.value(file);
    SearchIndex index;
    QVERIFY(index.open(cobaltrow::test::tmpDir() + QStringLiteral("/hits.sqlite")));
    index.update(searchTargets(h.sessions));
    const QList<SearchIndex::Hit> hits = index.search(word);
    // One hit also shows that the word was not indexed twice, for instance once through the
    // session and once through its sub-agent's file.
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].session, session);
    QCOMPARE(hits[0].file, expectedFile);
    QCOMPARE(hits[0].line, qint64(line));

    // The session the hit names, opened the way the window does.
    std::optional<Session> s;
    for (const Session& c : h.sessions.value(QStringLiteral("/w")))
        if (c.agent == QLatin1String("opencode")
                ? c.id == hits[0].session
                : c.file == Conversation::parentTranscript(hits[0].file) ||
                      c.otherFiles.contains(hits[0].file))
            s = c;
    QVERIFY(s);
    QCOMPARE(s->id, session);
    ConversationModel model;
    // The spy has to exist before open(), or a signal sent early would be missed. Rows are asked
    // for only after it has arrived.
    QSignalSpy opened(&model, &ConversationModel::opened);
    model.open(s->file, s->agent, s->otherFiles, s->id);
    QVERIFY(opened.wait(5000));
    const int row = model.rowOfFileLine(hits[0].file, hits[0].line);
    QVERIFY(row >= 0);
    const ConversationRowPtr shown = model.row(row);
    // A row of the session's own transcript has no agent name. A sub-agent's row carries its file
    // name, or for OpenCode the title of the child session.
    QCOMPARE(shown->agent, file == "subAgent"        ? QStringLiteral("agent-ab.jsonl")
                           : file == "codexChild"    ? QFileInfo(h.codexChild).fileName()
                           : file == "qwenSub"       ? QStringLiteral("agent-1.jsonl")
                           : file == "opencodeChild" ? QStringLiteral("Title ses_kid")
                                                     : QString());
    bool found = false;
    // A row can hold several messages, and the word of a tool call may stand in the tool or in the
    // text, so both are searched.
    for (const auto& m : shown->messages)
        found = found || (m.tool + u' ' + m.text).contains(word);
    QVERIFY2(found, qPrintable(word));
}

// Updates one index across a change of two files and compares it with an index built afterwards
// from the same files. One file grows at its end and the other is replaced, which are the two ways
// an update has to tell apart.
void SearchAgentsTest::grownRolloutMatchesFresh()
{
    History h = writeHistory();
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
    writeFile(h.geminiDocument,
              j("{'sessionId':'g2','messages':[{'id':'u1','type':'user','content':'hello'},"
                "{'id':'u2','type':'user','content':'one more quoll'}]}"));
    const SearchIndex::Stats stats = kept.update(searchTargets(h.sessions));
    // Two files changed and one is counted under each: the rollout as grown, the rewritten chat as
    // indexed. The untouched files count in neither.
    QCOMPARE(stats.grown, 1);
    QCOMPARE(stats.indexed, 1);

    SearchIndex fresh;
    QVERIFY(fresh.open(cobaltrow::test::tmpDir() + QStringLiteral("/fresh.sqlite")));
    fresh.update(searchTargets(h.sessions));
    // The total catches what the words below may not, such as a message stored twice or an old one
    // left behind.
    QCOMPARE(kept.messageCount(), fresh.messageCount());
    for (const char* q : {"platypus", "echidna", "quokka", "quoll", "axolotl", "hello", "pangolin"})
        QCOMPARE(placesOf(kept.search(QString::fromLatin1(q))),
                 placesOf(fresh.search(QString::fromLatin1(q))));
    // The seven lines of rollout() and the appended one: the numbering goes on from the lines read
    // before, the broken one included.
    QCOMPARE(kept.search(QStringLiteral("echidna")).value(0).line, qint64(8));
    // The comparison above would also pass if both indexes still had the word, so its absence is
    // checked by itself. The rewritten chat no longer contains it.
    QVERIFY(kept.search(QStringLiteral("axolotl")).isEmpty());
    QVERIFY(kept.check());
}

void SearchAgentsTest::oneResultPerSession_data()
{
    // Files of one session, each holding the word.
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QStringList>("files"); // the session's file, then the others
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<bool>("besides"); // the others sit beside the transcript (Claude)
    // Three messages hold the word, one in the transcript and two in the sub-agent's file, the
    // last naming it twice.
    QTest::newRow("claude sub-agent")
        << "claude"
        << QStringList{"/.claude/projects/-w/5e56.jsonl",
                       "/.claude/projects/-w/5e56/subagents/agent-cd.jsonl"}
        << QList<QByteArray>{joinLines({claudeLine("user", "the okapi starts")}),
                             joinLines({claudeLine("user", "look, an okapi"),
                                        claudeLine("assistant", "an okapi and an okapi")})}
        << true;
    // Two chats with the same session id. Again one message in the first file and two in the
    // second hold the word, so both rows share the expected counts.
    QTest::newRow("gemini chats")
        << "gemini"
        << QStringList{"/.gemini/tmp/q/chats/session-2026-05-05-g5.jsonl",
                       "/.gemini/tmp/q/chats/session-2026-05-06-g5.jsonl"}
        << QList<QByteArray>{joinLines(
                                 {gemini::header("g5", "2026-05-05T09:00:00.000Z",
                                                 "2026-05-05T09:00:00.000Z"),
                                  gemini::user("u1", "2026-05-05T09:00:01.000Z", j("'an okapi'"))}),
                             joinLines({gemini::header("g5", "2026-05-06T09:00:00.000Z",
                                                       "2026-05-06T09:00:00.000Z"),
                                        gemini::user("u2", "2026-05-06T09:00:01.000Z",
                                                     j("'okapi okapi'")),
                                        gemini::user("u3", "2026-05-06T09:00:02.000Z",
                                                     j("'one more okapi'"))})}
        << false;
}

// Puts a session of several files beside a second one with a single match, and expects one result
// for each.
void SearchAgentsTest::oneResultPerSession()
{
    QFETCH(QString, agent);
    QFETCH(QStringList, files);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(bool, besides);
    // Each row has its own folder, index included, so the files of one row cannot add hits to the
    // other.
    const QString dir = base() + QStringLiteral("/one/") + QTest::currentDataTag();
    for (int i = 0; i < files.size(); ++i)
        writeFile(dir + files[i], texts[i]);
    Session s = session("s1", agent, dir + files[0]);
    // The Claude sub-agent is left out of the list on purpose: it has to be found from its folder.
    if (!besides)
        for (int i = 1; i < files.size(); ++i)
            s.otherFiles << dir + files[i];
    SessionMap sessions;
    // A session of an agent whose files are not read as messages (here an
    // OpenCode database) gives no result.
    writeFile(dir + "/opencode.db", joinLines({claudeLine("user", "an okapi in a database")}));
    sessions.insert(QStringLiteral("/w"), {s, session("s2", "claude", dir + "/other.jsonl"),
                                           session("s3", "opencode", dir + "/opencode.db")});
    writeFile(dir + "/other.jsonl", joinLines({claudeLine("user", "a lone okapi")}));
    SearchIndex index;
    QVERIFY(index.open(dir + QStringLiteral("/index.sqlite")));
    index.update(searchTargets(sessions));
    const QList<SearchIndex::Hit> hits = index.search(QStringLiteral("okapi"));
    // Two results for four matching messages: three of s1 and one of s2.
    QCOMPARE(hits.size(), 2);
    QCOMPARE(hits[0].session, QStringLiteral("s1"));
    // The session's best hit, with the others counted.
    QCOMPARE(hits[0].file, dir + files.last());
    // Counts messages and not words. s1 has three matching messages, one shown and two more; the
    // word itself occurs four times, which would give 3.
    QCOMPARE(hits[0].more, 2);
    QCOMPARE(hits[1].session, QStringLiteral("s2"));
    QCOMPARE(hits[1].more, 0);
}

// Without the rule tested here, a search for the parent's prompt would also list each fork of it.
void SearchAgentsTest::forkCopyIsTheParents()
{
    // A fork of p1 begins with a copy of p1's history, the prompt included;
    // its own turn follows.
    const QString dir = base() + QStringLiteral("/fork/.codex/sessions");
    const QByteArray t0 = "2026-05-01T11:00:00.800Z";
    const QList<QByteArray> parent{
        codex::meta("2026-05-01T10:00:00.000Z", "p1", "/w", "2026-05-01T10:00:00.000Z"),
        codex::taskStarted("2026-05-01T10:00:00.000Z", qint64(1777629600)),
        codex::userMessage("2026-05-01T10:00:01.000Z", "plan the capybara pen")};
    // The fork's lines are its own meta (1), the parent's meta, task start and prompt (2 to 4),
    // then its own task start (5) and prompt (6). The copied lines keep their times from 10:00,
    // before the fork was made.
    QList<QByteArray> fork{
        codex::meta(t0, "f1", "/w", "2026-05-01T11:00:00.700Z", j("'forked_from_id':'p1'"))};
    for (const QByteArray& l : parent)
        fork << l;
    fork << codex::taskStarted("2026-05-01T11:00:01.000Z", qint64(1777633201))
         << codex::userMessage("2026-05-01T11:00:01.000Z", "now the tapir and the capybara");
    const QString parentFile = dir + "/rollout-2026-05-01T10-00-00-p1.jsonl";
    const QString forkFile = dir + "/rollout-2026-05-01T11-00-00-f1.jsonl";
    writeFile(parentFile, joinLines(parent));
    // Written in two steps, the copy first: where the copy ends is kept.
    const QByteArray whole = joinLines(fork);
    // The first four lines: the fork's meta and the three copied ones. The cut falls between the
    // copy and the fork's own turn.
    const qsizetype copyEnd = joinLines(fork.mid(0, 4)).size();
    writeFile(forkFile, whole.left(copyEnd));
    SessionMap sessions;
    sessions.insert(QStringLiteral("/w"),
                    {session("p1", "codex", parentFile), session("f1", "codex", forkFile)});
    SearchIndex index;
    QVERIFY(index.open(base() + QStringLiteral("/fork.sqlite")));
    index.update(searchTargets(sessions));
    QCOMPARE(placesOf(index.search(QStringLiteral("capybara"))),
             QStringList{"p1:" + parentFile + ":3"});
    writeFile(forkFile, whole);
    // The parent is unchanged, so the one grown file is the fork. This update meets the fork's own
    // turn without the copy before it having changed.
    QCOMPARE(index.update(searchTargets(sessions)).grown, 1);
    QCOMPARE(placesOf(index.search(QStringLiteral("plan"))),
             QStringList{"p1:" + parentFile + ":3"});
    QCOMPARE(placesOf(index.search(QStringLiteral("tapir"))), QStringList{"f1:" + forkFile + ":6"});
    // The fork's own prompt names the capybara too, so now both sessions are found: leaving out
    // the copy must not hide what the fork says itself.
    QCOMPARE(index.search(QStringLiteral("capybara")).size(), 2);
}

// Takes one big document through the session reader, the conversation and the index, and checks
// that all three agree on its last message. A reader that stopped early would miss the wapiti.
void SearchAgentsTest::largeJsonChatIsShownAndIndexed()
{
    // A .json chat of more than 300 MiB: messages with long thoughts, the
    // last one's answer naming a wapiti.
    const QString file =
        base() + QStringLiteral("/.gemini/tmp/big/chats/session-2026-05-07-big.json");
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(j("{\n  'sessionId': 'big',\n  'startTime': '2026-05-07T09:00:00.000Z',\n"
                "  'messages': [\n"));
    // 15 bytes repeated 7000 times are 105,000 a message, so 3000 messages hold 315,000,000 bytes
    // of thoughts alone, just above the 314,572,800 of 300 MiB. Lowering either number fails the
    // size check below.
    const QByteArray thought = QByteArray("a long thought ").repeated(7000);
    constexpr int messages = 3000;
    for (int i = 0; i < messages; ++i) {
        // The last message has no comma after it, as JSON demands, and is the only one to hold the
        // searched word.
        const bool last = i + 1 == messages;
        out.write(j("    {'id':'m") + QByteArray::number(i) +
                  j("','type':'gemini','timestamp':'2026-05-07T09:00:01.000Z','content':'") +
                  (last ? "the wapiti at last" : "answer " + QByteArray::number(i)) +
                  j("','thoughts':[{'subject':'s','description':'") + thought +
                  j("'}],'tokens':{'input':10,'output':2}}") + (last ? "\n" : ",\n"));
    }
    out.write("  ]\n}\n");
    // QFile buffers its writes, so the file must be closed before others read it.
    out.close();
    QVERIFY(out.size() > (qint64(300) << 20));
    const qint64 lastLine = 4 + messages;

    // The session reader takes it in pieces.
    const std::optional<GeminiChat::Chat> chat = GeminiChat::parse(file);
    QVERIFY(chat);
    QCOMPARE(chat->messages.size(), messages);
    // The tokens come after the long thought, so the right value shows that the last message was
    // read to its end.
    QCOMPARE(chat->messages.last().usage->output, 2);

    // The conversation shows every message.
    ConversationModel model;
    QSignalSpy opened(&model, &ConversationModel::opened);
    model.open(file, QStringLiteral("gemini"));
    // A far longer wait than for the small transcripts, for the size of the file.
    QVERIFY(opened.wait(120000));
    QCOMPARE(model.rowCount(), messages);
    bool shown = false;
    for (const auto& m : model.row(messages - 1)->messages)
        shown = shown || m.text.contains(QStringLiteral("wapiti"));
    QVERIFY(shown);

    // The index holds it.
    SessionMap sessions;
    sessions.insert(QStringLiteral("/w"), {session("big", "gemini", file)});
    SearchIndex index;
    QVERIFY(index.open(base() + QStringLiteral("/big.sqlite")));
    const SearchIndex::Stats stats = index.update(searchTargets(sessions));
    // A file that could not be indexed is named in the problems; checking them first tells that
    // case from a word merely not found.
    QVERIFY(stats.problems.isEmpty());
    const QList<SearchIndex::Hit> hits = index.search(QStringLiteral("wapiti"));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].line, lastLine);
    // The line found by the index leads back to the last row, so both count the lines of the
    // document alike.
    QCOMPARE(model.rowOfFileLine(file, hits[0].line), messages - 1);
}

// An OpenCode session of a database is read again only when its messages
// or parts changed; the database's other sessions are left as they were, and
// a locked database keeps what was indexed.
void SearchAgentsTest::openCodeSessionIndexedAgainWhenItChanges()
{
    using namespace cobaltrow::test::opencode;
    const History h = writeHistory();
    SearchIndex index;
    QVERIFY(index.open(cobaltrow::test::tmpDir() + QStringLiteral("/opencode.sqlite")));
    index.update(searchTargets(h.sessions));
    // Nothing changed since the first update, so nothing is read again.
    QCOMPARE(index.update(searchTargets(h.sessions)).indexed, 0);

    {
        // Reopen keeps the sessions written before. The block ends this connection before the
        // update.
        cobaltrow::test::OpenCodeDb db(h.opencode, cobaltrow::test::OpenCodeDb::Reopen{});
        db.message("msg_5", "ses_root", 1700, userMessage(1700));
        db.part("prt_5", "msg_5", text("and a kakariki"));
    }
    const SearchIndex::Stats stats = index.update(searchTargets(h.sessions));
    // The database file changed for ses_root and ses_other alike, but only ses_root has a new
    // message. A count of 2 would mean that the file and not the session decides.
    QCOMPARE(stats.indexed, 1);
    const QList<SearchIndex::Hit> hits = index.search(QStringLiteral("kakariki"));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0].session, QStringLiteral("ses_root"));
    // The third message of ses_root, after msg_1 and msg_2. msg_3 and msg_4 belong to other
    // sessions and are not counted.
    QCOMPARE(hits[0].line, qint64(3));

    cobaltrow::test::OpenCodeDb db(h.opencode, cobaltrow::test::OpenCodeDb::Reopen{});
    // In WAL mode SQLite lets others read during an exclusive transaction, so the lock would keep
    // nobody out. The mode cannot leave WAL inside a transaction, which is why this comes before
    // BEGIN.
    db.exec("PRAGMA journal_mode=DELETE");
    db.exec("BEGIN EXCLUSIVE");
    db.message("msg_6", "ses_root", 1800, userMessage(1800));
    const SearchIndex::Stats locked = index.update(searchTargets(h.sessions));
    // The update has to report the locked database and not take it for an empty one, which would
    // drop the session's messages; the next line checks that they are still found.
    QVERIFY(!locked.problems.isEmpty());
    QCOMPARE(index.search(QStringLiteral("kakariki")).size(), 1);
    db.exec("COMMIT");
}

// The .moc include has to follow because the class with Q_OBJECT is declared in a .cpp, where its
// generated code has no header to build on.
COBALTROW_TEST_MAIN(SearchAgentsTest)
#include "SearchAgentsTest.moc"
