// The conversation of Codex rollouts and Gemini chats: the messages each
// entry gives, where the usage records land, and the rows of a file that
// grows, read through the model the view uses; and, for every agent, the
// per-message costs adding up to the session's.

#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "sessions/ConversationModel.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/GeminiChat.h"

#include <QSignalSpy>
#include <QTest>

using cobaltrow::test::j;
using cobaltrow::test::joinLines;
using cobaltrow::test::writeFile;
namespace codex = cobaltrow::test::codex;

namespace {

QString describe(const Conversation::Message& m, const std::optional<double>& cost)
{
    QString s = QStringLiteral("%1 %2 %3")
                    .arg(m.line)
                    .arg(m.assistant ? QStringLiteral("assistant") : QStringLiteral("user"))
                    .arg(Conversation::kindName(m.kind));
    if (!m.tool.isEmpty())
        s += QStringLiteral(" [%1: %2]").arg(m.tool, m.summary);
    if (m.isError)
        s += QStringLiteral(" error");
    if (!m.text.isEmpty())
        s += QStringLiteral(" ") + m.text;
    if (m.hasUsage)
        s += QStringLiteral(" {%1 %2/%3/%4/%5 $%6}")
                 .arg(m.model)
                 .arg(m.usage.input)
                 .arg(m.usage.output)
                 .arg(m.usage.cacheWrite)
                 .arg(m.usage.cacheRead)
                 .arg(cost.value_or(-1), 0, 'f', 6);
    return s;
}

QStringList flatten(const ConversationModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const ConversationRowPtr row = model.row(r);
        for (size_t i = 0; i < row->messages.size(); ++i)
            out << describe(row->messages[i], row->costs[i]);
    }
    return out;
}

// The usage the rows show, added up.
UsageRecord shownUsage(const ConversationModel& model)
{
    UsageRecord sum;
    for (int r = 0; r < model.rowCount(); ++r)
        for (const auto& m : model.row(r)->messages)
            if (m.hasUsage) {
                sum.input += m.usage.input;
                sum.output += m.usage.output;
                sum.cacheWrite += m.usage.cacheWrite;
                sum.cacheRead += m.usage.cacheRead;
            }
    return sum;
}

UsageRecord total(const QList<UsageRecord>& records)
{
    UsageRecord sum;
    for (const UsageRecord& r : records) {
        sum.input += r.input;
        sum.output += r.output;
        sum.cacheWrite += r.cacheWrite;
        sum.cacheRead += r.cacheRead;
    }
    return sum;
}

void openAndWait(ConversationModel& model, const QString& file, const QString& agent)
{
    QSignalSpy opened(&model, &ConversationModel::opened);
    model.open(file, agent);
    QVERIFY(opened.wait(5000));
}

QString dir()
{
    return cobaltrow::test::tmpDir() + QStringLiteral("/agents");
}

QByteArray item(const char* ts, const char* payload)
{
    return codex::line(ts, "response_item", j(payload));
}

QByteArray event(const char* ts, const char* payload)
{
    return codex::line(ts, "event_msg", j(payload));
}

QList<QByteArray> codexLines()
{
    const QByteArray t = "2026-05-01T10:00:0";
    auto ts = [&](int s) { return QByteArray(t + QByteArray::number(s) + ".000Z"); };
    return {
        codex::meta(ts(0), "c0dex", "/w", ts(0)),   // 1
        codex::turnContext(ts(0), "gpt-5.2-codex"), // 2
        item(ts(1), "{'type':'message','role':'developer','content':[{'type':'input_text',"
                    "'text':'<permissions>sandboxed</permissions>'}]}"), // 3
        codex::userMessage(ts(1), "Fix the build"),                      // 4
        codex::responseUser(ts(1), "Fix the build"),                     // 5
        codex::taskStarted(ts(1), 1777629601),                           // 6
        item(ts(2), "{'type':'reasoning','summary':[{'type':'summary_text','text':"
                    "'Look at the Makefile.'}],'encrypted_content':'xyz'}"),       // 7
        event(ts(2), "{'type':'agent_reasoning','text':'Look at the Makefile.'}"), // 8
        item(ts(3), "{'type':'function_call','name':'exec_command','arguments':"
                    "'{\\'cmd\\':\\'make all\\',\\'workdir\\':\\'/w\\'}','call_id':'c1'}"), // 9
        codex::tokens(ts(3), 100, 20, 30),                                                  // 10
        item(ts(4), "{'type':'function_call_output','call_id':'c1','output':"
                    "'Process exited with code 2\\nOutput:\\nno rule'}"), // 11
        "{\"timestamp\":\"2026-05-01T10:00:04.000Z\",\"type\":",          // 12
        item(ts(5),
             "{'type':'custom_tool_call','name':'apply_patch','call_id':'c2','input':"
             "'*** Begin Patch\\n*** Update File: src/a.c\\n@@\\n-x\\n+y\\n*** End Patch'}"), // 13
        item(ts(5), "{'type':'custom_tool_call_output','call_id':'c2','output':"
                    "'{\\'output\\':\\'Success\\',\\'metadata\\':{\\'exit_code\\':0}}'}"), // 14
        item(ts(6), "{'type':'message','role':'assistant','content':[{'type':'output_text',"
                    "'text':'Done.'}]}"),                           // 15
        event(ts(6), "{'type':'agent_message','message':'Done.'}"), // 16
        codex::tokens(ts(6), 250, 50, 45),                          // 17
        codex::tokens(ts(6), 250, 50, 45),                          // 18: a repeat
        "",                                                         // 19
        codex::tokens(ts(7), 300, 50, 60),                          // 20: nothing before it
        codex::line(ts(8), "compacted",
                    j("{'message':'Summary of the work','replacement_history':[]}")), // 21
        item(ts(8), "{'type':'web_search_call','status':'completed','action':{'type':'search',"
                    "'query':'qt markdown'}}"),                           // 22
        event(ts(9), "{'type':'error','message':'stream disconnected'}"), // 23
        codex::tokensNull(ts(9)),                                         // 24
    };
}

QByteArray geminiLines()
{
    namespace gemini = cobaltrow::test::gemini;
    return joinLines({
        gemini::header("g3m", "2026-05-02T09:00:00.000Z", "2026-05-02T09:00:00.000Z"),   // 1
        gemini::user("u1", "2026-05-02T09:00:01.000Z", j("[{'text':'Fix the build'}]")), // 2
        gemini::set("2026-05-02T09:00:01.000Z"),                                         // 3
        j("{'id':'g1','timestamp':'2026-05-02T09:00:02.000Z','type':'gemini','content':"
          "'Work','model':'gemini-2.5-pro'}"), // 4: written again
        j("{'id':'g1','timestamp':'2026-05-02T09:00:02.000Z','type':'gemini','content':"
          "'Running make','thoughts':[{'subject':'Plan','description':'Look first.',"
          "'timestamp':'2026-05-02T09:00:02.000Z'}],'toolCalls':[{'id':'t1','name':"
          "'run_shell_command','args':{'command':'make'},'status':'error','result':"
          "[{'functionResponse':{'id':'t1','name':'run_shell_command','response':"
          "{'error':'exit 2'}}}]}],'tokens':{'input':100,'output':10,'cached':40,"
          "'thoughts':5,'tool':2,'total':117},'model':'gemini-2.5-pro'}"), // 5
        "{\"id\":\"g2\",",                                                 // 6: invalid
        j("{'id':'i1','timestamp':'2026-05-02T09:00:03.000Z','type':'info','content':"
          "'Request cancelled.'}"),                                                            // 7
        gemini::answer("g2", "2026-05-02T09:00:04.000Z", "gemini-2.5-flash", 200, 3, 0, 0, 0), // 8
        gemini::user("u2", "2026-05-02T09:00:05.000Z", j("'   '")),                            // 9
        j("{'id':'e1','timestamp':'2026-05-02T09:00:06.000Z','type':'error','content':"
          "'Quota exceeded'}"),                  // 10
        gemini::set("2026-05-02T09:00:06.000Z"), // 11
        // A rewrite of the list: two answers on one line, each with its tokens.
        "{\"$set\":{\"messages\":[" +
            gemini::answer("g3", "2026-05-02T09:00:07.000Z", "gemini-2.5-flash", 10, 1, 0, 0, 0) +
            "," +
            gemini::answer("g4", "2026-05-02T09:00:08.000Z", "gemini-2.5-flash", 20, 2, 0, 0, 0) +
            "]}}", // 12
    });
}

} // namespace

class ConversationAgentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void codexRollout();
    void codexRolloutGrows();
    void geminiLines();
    void geminiDocument();
    void summaries_data();
    void summaries();
    void costsAddUp_data();
    void costsAddUp();
};

void ConversationAgentsTest::codexRollout()
{
    const QString file = dir() + QStringLiteral("/rollout-2026-05-01T10-00-00-c0dex.jsonl");
    writeFile(file, joinLines(codexLines()));
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("codex"));
    QCOMPARE(model.format(), Conversation::Format::Codex);
    const QStringList expected{
        "3 user meta <permissions>sandboxed</permissions>",
        "4 user prompt Fix the build",
        "5 user meta Fix the build",
        "7 assistant thinking Look at the Makefile.",
        // The first record: its input less the cached part.
        "9 assistant tool_use [exec_command: make all] {\"cmd\":\"make all\",\"workdir\":\"/w\"}"
        " {gpt-5.2-codex 80/30/0/20 $0.000563}",
        "11 user tool_result error Process exited with code 2\nOutput:\nno rule",
        "13 assistant tool_use [apply_patch: src/a.c] "
        "*** Begin Patch\n*** Update File: src/a.c\n@@\n-x\n+y\n*** End Patch",
        "14 user tool_result Success",
        "15 assistant text Done. {gpt-5.2-codex 120/15/0/30 $0.000425}",
        // Tokens spent with nothing shown since the last record.
        "20 assistant text {gpt-5.2-codex 50/15/0/0 $0.000298}",
        "21 user meta Summary of the work",
        "22 assistant tool_use [web_search: qt markdown] qt markdown",
        "23 user meta error stream disconnected",
    };
    QCOMPARE(flatten(model), expected);

    // The records shown are the session reader's, every one of them.
    const auto rollout = CodexRollout::parse(file);
    QVERIFY(rollout);
    QCOMPARE(rollout->session.records.size(), 3);
    QCOMPARE(shownUsage(model), total(rollout->session.records));

    // Opening at a line shows that line's row.
    QCOMPARE(model.row(model.rowOfFileLine(file, 15))->messages.front().text, QString("Done."));
}

void ConversationAgentsTest::codexRolloutGrows()
{
    const QString file = dir() + QStringLiteral("/rollout-2026-05-01T10-00-00-grow.jsonl");
    QList<QByteArray> lines = codexLines();
    // Up to the answer of line 15, its token count not written yet.
    writeFile(file, joinLines(lines.mid(0, 16)));
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("codex"));
    const int rows = model.rowCount();
    QVERIFY(!model.row(model.rowOfFileLine(file, 15))->messages.front().hasUsage);

    writeFile(file, joinLines(lines));
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(reloaded.first().first().toBool(), true); // rows appended
    QCOMPARE(model.rowCount(), rows + int(lines.size() - 16));

    // The same rows as a model that read the whole file at once.
    ConversationModel fresh;
    fresh.setPrices(PriceStore::defaults());
    openAndWait(fresh, file, QStringLiteral("codex"));
    QCOMPARE(flatten(model), flatten(fresh));
}

void ConversationAgentsTest::geminiLines()
{
    const QString file = dir() + QStringLiteral("/chats/session-2026-05-02T09-00-g3m.jsonl");
    writeFile(file, ::geminiLines());
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("gemini"));
    QCOMPARE(model.format(), Conversation::Format::GeminiLines);
    const QStringList expected{
        "2 user prompt Fix the build",
        // Line 4 was written again on line 5: only the last write shows.
        "5 assistant thinking **Plan**\n\nLook first.",
        "5 assistant text Running make",
        // The message's tokens on its last own piece: input less cached, plus
        // the tool's; thoughts count as output.
        "5 assistant tool_use [run_shell_command: make] {\"command\":\"make\"}"
        " {gemini-2.5-pro 62/15/0/40 $0.000233}",
        "5 user tool_result error exit 2",
        "7 user meta Request cancelled.",
        "8 assistant text ok {gemini-2.5-flash 200/3/0/0 $0.000068}",
        "10 user meta error Quota exceeded",
        "12 assistant text ok {gemini-2.5-flash 10/1/0/0 $0.000005}",
        "12 assistant text ok {gemini-2.5-flash 20/2/0/0 $0.000011}",
    };
    QCOMPARE(flatten(model), expected);

    // A line of an earlier write opens the message's last write.
    QCOMPARE(model.locationOf(model.rowOfFileLine(file, 4)).line, qsizetype(4));
    QCOMPARE(model.locationOf(model.rowOfFileLine(file, 7)).line, qsizetype(6));

    const auto chat = GeminiChat::parse(file);
    QVERIFY(chat);
    const auto session = GeminiChat::session({&*chat});
    QVERIFY(session);
    QCOMPARE(shownUsage(model), total(session->records));
}

void ConversationAgentsTest::geminiDocument()
{
    const QString file = dir() + QStringLiteral("/chats/session-2026-05-03T09-00-d0c.json");
    writeFile(file, j("{\n"
                      "  'sessionId': 'd0c',\n"
                      "  'startTime': '2026-05-03T09:00:00.000Z',\n"
                      "  'messages': [\n"
                      "    {'id':'u1','timestamp':'2026-05-03T09:00:01.000Z','type':'user',"
                      "'content':'Read a.txt'},\n"
                      "    {'id':'a1','timestamp':'2026-05-03T09:00:02.000Z','type':'gemini',"
                      "'content':'','toolCalls':[{'id':'r1','name':'read_file','args':"
                      "{'absolute_path':'/w/a.txt'},'status':'success','resultDisplay':"
                      "'Read 3 lines'}],'tokens':{'input':50,'output':4,'cached':10},"
                      "'model':'gemini-2.5-flash'},\n"
                      "    7,\n"
                      "    {\n"
                      "      'id':'a2','timestamp':'2026-05-03T09:00:03.000Z','type':'gemini',\n"
                      "      'content':[{'text':'It says '},{'text':'hello.'}]\n"
                      "    }\n"
                      "  ],\n"
                      "  'lastUpdated': '2026-05-03T09:00:03.000Z'\n"
                      "}"));
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("gemini"));
    QCOMPARE(model.format(), Conversation::Format::GeminiObject);
    const QStringList expected{
        "5 user prompt Read a.txt",
        "6 assistant tool_use [read_file: /w/a.txt] {\"absolute_path\":\"/w/a.txt\"}"
        " {gemini-2.5-flash 40/4/0/10 $0.000022}",
        "6 user tool_result Read 3 lines",
        "8 assistant text It says hello.",
    };
    QCOMPARE(flatten(model), expected);
    // One row per message; a line inside a message opens that message.
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.rowOfFileLine(file, 6), 1);
    QCOMPARE(model.rowOfFileLine(file, 10), 2);

    // Rewritten whole with a message more: read again.
    QByteArray grown = j("{'sessionId':'d0c','messages':[{'id':'u1','type':'user','content':"
                         "'Read a.txt'},{'id':'u2','type':'user','content':'More'}]}");
    writeFile(file, grown);
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(flatten(model), (QStringList{"1 user prompt Read a.txt", "1 user prompt More"}));
}

void ConversationAgentsTest::summaries_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("summary");
    QTest::newRow("codex cmd") << QByteArray(R"({"cmd":"rg -n foo","workdir":"/w"})")
                               << "rg -n foo";
    QTest::newRow("shell words") << QByteArray(R"({"command":["bash","-lc","make -j4"]})")
                                 << "make -j4";
    QTest::newRow("plain words") << QByteArray(R"({"command":["ls","-la"]})") << "ls -la";
    QTest::newRow("gemini path") << QByteArray(R"({"absolute_path":"/w/a.txt","offset":3})")
                                 << "/w/a.txt";
}

void ConversationAgentsTest::summaries()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, summary);
    QCOMPARE(Conversation::inputSummary(std::string_view(input.constData(), size_t(input.size()))),
             summary);
}

void ConversationAgentsTest::costsAddUp_data()
{
    namespace gemini = cobaltrow::test::gemini;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("cost");
    // One message written on two lines with 1 M one-hour cache writes
    // ($10 at Opus 4.5's one-hour price, $6.25 at its five-minute one), and
    // one whose prompt passes Sonnet 4.5's long-context threshold.
    QTest::newRow("claude")
        << "c1a0de.jsonl"
        << "claude"
        << joinLines({
               j("{'type':'user','timestamp':'2026-05-04T10:00:00.000Z','cwd':'/w','message':"
                 "{'role':'user','content':'Plan it'}}"),
               j("{'type':'assistant','timestamp':'2026-05-04T10:00:01.000Z','message':{'id':"
                 "'m1','model':'claude-opus-4-5','content':[{'type':'text','text':'Looking'}],"
                 "'usage':{'input_tokens':0,'output_tokens':1,'cache_creation_input_tokens':"
                 "1000000,'cache_creation':{'ephemeral_1h_input_tokens':1000000},"
                 "'cache_read_input_tokens':0}}}"),
               j("{'type':'assistant','timestamp':'2026-05-04T10:00:02.000Z','message':{'id':"
                 "'m1','model':'claude-opus-4-5','content':[{'type':'tool_use','id':'t1','name':"
                 "'Read','input':{'file_path':'/w/a'}}],'usage':{'input_tokens':0,"
                 "'output_tokens':0,'cache_creation_input_tokens':1000000,'cache_creation':"
                 "{'ephemeral_1h_input_tokens':1000000},'cache_read_input_tokens':0}}}"),
               j("{'type':'user','timestamp':'2026-05-04T10:00:03.000Z','message':{'role':"
                 "'user','content':[{'type':'tool_result','tool_use_id':'t1','content':'x'}]}}"),
               j("{'type':'assistant','timestamp':'2026-05-04T10:00:04.000Z','message':{'id':"
                 "'m2','model':'claude-sonnet-4-5','content':[{'type':'text','text':'Done'}],"
                 "'usage':{'input_tokens':250000,'output_tokens':100,"
                 "'cache_creation_input_tokens':1000,'cache_creation':"
                 "{'ephemeral_1h_input_tokens':400},'cache_read_input_tokens':5000}}}"),
           })
        // 10 + (250000 * 6 + 100 * 22.5 + 600 * 7.5 + 400 * 12 + 5000 * 0.6) / 1e6
        << 10 + 1.51455;
    // Records 80/30/0/20, 120/15/0/30 and 50/15/0/0 at gpt-5.2-codex's prices.
    QTest::newRow("codex") << "rollout-2026-05-01T10-00-00-c0st.jsonl"
                           << "codex" << joinLines(codexLines()) << 0.00128625;
    // The second answer passes Gemini 2.5 Pro's long-context threshold.
    QTest::newRow("gemini")
        << "session-2026-05-02T09-00-c0st.jsonl"
        << "gemini"
        << joinLines(
               {gemini::header("c0st", "2026-05-02T09:00:00.000Z", "2026-05-02T09:00:00.000Z"),
                gemini::user("u1", "2026-05-02T09:00:01.000Z", j("'Go'")),
                gemini::answer("a1", "2026-05-02T09:00:02.000Z", "gemini-2.5-pro", 100, 10, 40, 5,
                               2),
                gemini::answer("a2", "2026-05-02T09:00:03.000Z", "gemini-2.5-pro", 300000, 10,
                               100000, 0, 0)})
        // (62 * 1.25 + 15 * 10 + 40 * 0.125 + 200000 * 2.5 + 10 * 15 + 100000 * 0.25) / 1e6
        << 0.5253825;
}

void ConversationAgentsTest::costsAddUp()
{
    QFETCH(QString, name);
    QFETCH(QString, agent);
    QFETCH(QByteArray, bytes);
    QFETCH(double, cost);
    const QString file = dir() + u'/' + name;
    writeFile(file, bytes);
    std::optional<Session> session;
    if (agent == QLatin1String("claude")) {
        session = ClaudeTranscript::parse(file);
    } else if (agent == QLatin1String("codex")) {
        if (const auto rollout = CodexRollout::parse(file))
            session = rollout->session;
    } else if (const auto chat = GeminiChat::parse(file)) {
        session = GeminiChat::session({&*chat});
    }
    QVERIFY(session);
    const double total = sessionTotals(*session, PriceStore::defaults()).cost;
    QCOMPARE(qRound64(total * 1e7), qRound64(cost * 1e7));

    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, agent);
    double shown = 0;
    for (int r = 0; r < model.rowCount(); ++r)
        for (const std::optional<double>& c : model.row(r)->costs)
            shown += c.value_or(0);
    QCOMPARE(qRound64(shown * 1e9), qRound64(total * 1e9));
}

COBALTROW_TEST_MAIN(ConversationAgentsTest)
#include "ConversationAgentsTest.moc"
