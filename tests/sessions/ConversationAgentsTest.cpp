// The conversation of Codex rollouts, Gemini chats, Copilot CLI events, Qwen
// Code logs and OpenCode sessions: the messages each entry gives, where the
// usage records land, and the rows of a file that grows, read through the
// model the view uses; and, for every agent, the per-message costs adding up
// to the session's.

#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "sessions/ConversationModel.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/CopilotEvents.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/OpenCodeDb.h"
#include "transcripts/OpenCodeStore.h"
#include "transcripts/QwenChat.h"
#include "transcripts/RealFixtures.h"

#include <QSignalSpy>
#include <QTest>

using cobaltrow::test::j;
using cobaltrow::test::joinLines;
using cobaltrow::test::writeFile;
namespace codex = cobaltrow::test::codex;

namespace {

// Puts one message into one string in a fixed order: line, role, kind, then the tool with its
// summary, the error mark, the text and the usage, each of these four only when there is one. The
// expected lists of the tests are written in this form, so a change of spacing or order here has
// to be made in them as well.
QString describe(const Conversation::Message& m, const std::optional<double>& cost)
{
    QString s = QStringLiteral("%1 %2 %3")
                    .arg(m.line)
                    .arg(m.assistant ? QStringLiteral("assistant") : QStringLiteral("user"))
                    .arg(Conversation::kindName(m.kind));
    // Both strings go into one arg() call, which fills %1 and %2 in a single pass. With two
    // chained calls, a "%1" inside the tool's name would be filled by the second call.
    if (!m.tool.isEmpty())
        s += QStringLiteral(" [%1: %2]").arg(m.tool, m.summary);
    if (m.isError)
        s += QStringLiteral(" error");
    if (!m.text.isEmpty())
        s += QStringLiteral(" ") + m.text;
    // The counts are input, output, cache write and cache read, then the cost to six decimals. A
    // message with usage but no cost prints $-1.000000, so a model without a price can't be taken
    // for one that costs nothing. The name is the message's own model, while shape() prints the
    // one inside the usage record.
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

// Turns the loaded rows into strings for one list comparison, which on failure reports the first
// entry that differs. A row without messages leaves no trace here, so tests that care about the
// rows themselves check rowCount() too.
QStringList flatten(const ConversationModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const ConversationRowPtr row = model.row(r);
        // The costs are read with the index of the messages, so a row has to hold one cost entry
        // per message, empty where there is nothing to price.
        for (size_t i = 0; i < row->messages.size(); ++i)
            out << describe(row->messages[i], row->costs[i]);
    }
    return out;
}

// The usage the rows show, added up.
UsageRecord shownUsage(const ConversationModel& model)
{
    // Only the four token counts are added; the model and whatever else a record holds keep their
    // defaults, because the rows may mix several models. total() fills the same four, which is
    // what makes the two sums comparable as whole records.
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

// The session reader's side of the comparison with shownUsage(). A count added to one of the two
// has to be added to the other, or the tests would compare a sum with a default. An empty list
// gives a record of zeros.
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

// Opens a file and runs the event loop until the model has read it, so the caller can look at the
// rows straight away. Sub-agent files go in others, and id picks one session where a file holds
// several; both stay empty for agents with one session to a file.
void openAndWait(ConversationModel& model, const QString& file, const QString& agent,
                 const QStringList& others = {}, const QString& id = {})
{
    // The spy has to be connected before open() is called. wait() then looks for a signal that
    // arrives while the event loop runs, so this helper counts on opened coming after open() has
    // returned.
    QSignalSpy opened(&model, &ConversationModel::opened);
    model.open(file, agent, others, id);
    // On a timeout QVERIFY marks the test as failed but returns from this helper only; the calling
    // test goes on with its next statement.
    QVERIFY(opened.wait(5000));
}

// For tests that only need the reload to be over. Those that look at the signal's bool argument
// keep a spy of their own, since this one is gone when the helper returns.
void reloadAndWait(ConversationModel& model)
{
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
}

// What the catalogue makes of a session's file: the session the Sessions tab
// shows (an OpenCode one by its id, with its sub-agent sessions joined).
std::optional<Session> catalogueSession(const QString& agent, const QString& file,
                                        const QString& id = {})
{
    // The agents' readers return different types, some with the session as a field and some
    // needing a second call to build it. Each branch brings its result down to an optional
    // session, empty when the file couldn't be read as that agent's.
    if (agent == QLatin1String("claude"))
        return ClaudeTranscript::parse(file);
    if (agent == QLatin1String("codex")) {
        const auto rollout = CodexRollout::parse(file);
        return rollout ? std::optional<Session>(rollout->session) : std::nullopt;
    }
    if (agent == QLatin1String("copilot")) {
        const auto events = CopilotEvents::parse(file);
        return events ? std::optional<Session>(events->session) : std::nullopt;
    }
    // Only the .jsonl logs go through this reader. A Qwen file ending in .json fails the test on
    // its name and falls through to the Gemini reader at the end, whose format the early versions
    // used.
    if (agent == QLatin1String("qwen") && file.endsWith(QLatin1String(".jsonl"))) {
        const auto chat = QwenChat::parse(file);
        return chat ? std::optional<Session>(QwenChat::session(*chat)) : std::nullopt;
    }
    if (agent == QLatin1String("opencode")) {
        QList<OpenCodeStore::Stored> stored;
        if (file.endsWith(QLatin1String(".json"))) {
            // Drops the last three parts of the path to get the storage root:
            // /s/storage/session/global/ses_x.json gives /s/storage. It relies on session files
            // lying exactly two folders below the root.
            const QString storage = file.section(u'/', 0, -4);
            // Just the one session of this file is read, so joined() has no sub-agent sessions to
            // add to it. The database branch reads them all and can join them.
            if (auto s = OpenCodeStore::readStorageSession(storage, file))
                stored.append(*s);
        } else {
            stored = OpenCodeStore::readDatabase(file).sessions;
        }
        // With an empty id the first joined session is taken, which suits a JSON file holding a
        // single one. A sub-agent session has been merged into its parent by then, so the id asked
        // for should be that of a root session.
        for (const OpenCodeStore::Stored& s : OpenCodeStore::joined(stored))
            if (id.isEmpty() || s.session.id == id)
                return s.session;
        return std::nullopt;
    }
    // Reached by Gemini, by Qwen's .json chats and by any agent name not handled above. The
    // session is built from a list of pointers to parsed chats, here a list of one, so chat has to
    // stay alive during the call.
    const auto chat = GeminiChat::parse(file);
    return chat ? GeminiChat::session({&*chat}) : std::nullopt;
}

// The rows' messages without their texts: line, role, kind, tool and usage.
QStringList shape(const ConversationModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const ConversationRowPtr row = model.row(r);
        // A header row marks where a joined sub-agent session begins. It is printed as its title
        // in brackets and its messages are skipped, which lets the expected lists show under which
        // session the following lines count.
        if (row->header) {
            out << QStringLiteral("[%1]").arg(row->agent);
            continue;
        }
        for (const auto& m : row->messages) {
            QString s = QStringLiteral("%1 %2 %3")
                            .arg(m.line)
                            .arg(m.assistant ? QStringLiteral("assistant") : QStringLiteral("user"))
                            .arg(Conversation::kindName(m.kind));
            if (!m.tool.isEmpty())
                s += u' ' + m.tool;
            if (m.isError)
                s += QStringLiteral(" error");
            // The model comes from the usage record here, so a record attached to the wrong
            // message shows up by its model as well as by its counts. The cost is left out;
            // costsAddUp() and the flatten() tests look after that.
            if (m.hasUsage)
                s += QStringLiteral(" {%1 %2/%3/%4/%5}")
                         .arg(m.usage.model)
                         .arg(m.usage.input)
                         .arg(m.usage.output)
                         .arg(m.usage.cacheWrite)
                         .arg(m.usage.cacheRead);
            out << s;
        }
    }
    return out;
}

// The tests share this one folder under the run's temporary directory. They stay apart through
// their file names, so a new test needs a name that no other uses.
QString dir()
{
    return cobaltrow::test::tmpDir() + QStringLiteral("/agents");
}

// Wraps a payload as a response_item line, the form in which a rollout keeps what went to and from
// the model. The payload is the inner object alone; type and time are added around it.
QByteArray item(const char* ts, const char* payload)
{
    return codex::line(ts, "response_item", j(payload));
}

// Wraps a payload as an event_msg line. Rollouts often say the same thing twice, once as an event
// and once as a response item, and the fixture below uses both forms to check that a text isn't
// shown two times.
QByteArray event(const char* ts, const char* payload)
{
    return codex::line(ts, "event_msg", j(payload));
}

QList<QByteArray> codexLines()
{
    const QByteArray t = "2026-05-01T10:00:0";
    // The seconds are appended to a prefix that already ends in the tens digit 0, so s has to lie
    // between 0 and 9; 10 would give "10:00:010".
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

// A Gemini chat kept as one record to a line, where a message can be written again under the same
// id and the last write counts. The test slot has the same name, so calls from inside the class
// need the leading :: to reach this function.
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

// Builds one Copilot event. The data has to be finished JSON, and time is the two-digit seconds,
// pasted in as they are. What is passed as extra lands beside type and data at the top level and
// must bring its own leading comma, as in ,"agentId":"a1".
QByteArray copilotLine(const char* type, const char* time, const QByteArray& data,
                       const char* extra = "")
{
    return QByteArray("{\"type\":\"") + type + "\",\"data\":" + data +
           ",\"id\":\"e\",\"timestamp\":\"2026-05-05T10:00:" + time + ".000Z\"" + extra + "}";
}

// The first event of a session. The version matters to the tests: it decides whether the totals of
// a later shutdown are read as one run's or as the session's so far.
QByteArray copilotStart(const char* version)
{
    return copilotLine(
        "session.start", "00",
        QByteArray("{\"sessionId\":\"c0p\",\"copilotVersion\":\"") + version +
            "\",\"startTime\":\"2026-05-05T10:00:00.000Z\",\"context\":{\"cwd\":\"/w\"}}");
}

QByteArray copilotUsage(const char* time, const char* model, int input, int output, int read,
                        int write, const char* id, const char* extra = "")
{
    return copilotLine("session.usage_record", time,
                       QByteArray("{\"usage\":{\"model\":\"") + model +
                           "\",\"inputTokens\":" + QByteArray::number(input) +
                           ",\"outputTokens\":" + QByteArray::number(output) +
                           ",\"cacheReadTokens\":" + QByteArray::number(read) +
                           ",\"cacheWriteTokens\":" + QByteArray::number(write) +
                           ",\"accounting\":{\"usageId\":\"" + id + "\"}}}",
                       extra);
}

// A shutdown's modelMetrics: each model with its input, output and cache reads.
QByteArray copilotShutdown(const char* time,
                           const QList<std::tuple<const char*, int, int, int>>& models)
{
    // The models' objects are joined by hand. The text is still empty when the first is added, so
    // that one gets no comma before it. As with usage records the input includes the cache reads:
    // 1000 input with 200 read is priced as 800 plain and 200 cached tokens.
    QByteArray metrics;
    for (const auto& [model, input, output, read] : models)
        metrics += QByteArray(metrics.isEmpty() ? "" : ",") + "\"" + model +
                   "\":{\"usage\":{\"inputTokens\":" + QByteArray::number(input) +
                   ",\"outputTokens\":" + QByteArray::number(output) +
                   ",\"cacheReadTokens\":" + QByteArray::number(read) + ",\"cacheWriteTokens\":0}}";
    return copilotLine("session.shutdown", time, "{\"modelMetrics\":{" + metrics + "}}");
}

// A session whose usage records come before the answers they belong to. It mixes the main
// conversation with a sub-agent's, marked by agentId, and holds a repeated record, a call with no
// answer and a shutdown total. The total has an absurdly high input, so counting it would upset
// the sums at once.
QList<QByteArray> copilotLines()
{
    return {
        copilotStart("1.0.102"),                                                        // 1
        copilotLine("user.message", "01", j("{'content':'Fix the build'}")),            // 2
        copilotLine("assistant.reasoning", "02", j("{'content':'Check make first.'}")), // 3
        copilotUsage("03", "gpt-5", 1000, 50, 400, 0, "u1"),                            // 4
        copilotLine("assistant.message", "03",
                    j("{'messageId':'m1','model':'gpt-5','content':'Running make','toolRequests':"
                      "[{'toolCallId':'t1','name':'bash','arguments':{'command':'make'}}]}")), // 5
        copilotLine("tool.execution_start", "04",
                    j("{'toolCallId':'t1','toolName':'bash','arguments':{'command':'make'}}")), // 6
        copilotLine("tool.execution_complete", "05",
                    j("{'toolCallId':'t1','success':false,'error':{'message':'exit 2'}}")), // 7
        copilotUsage("05", "gpt-5", 1000, 50, 400, 0, "u1"), // 8: the same call again
        copilotLine("user.message", "06", j("{'content':'Look at the tests'}"),
                    ",\"agentId\":\"a1\""), // 9: a sub-agent's task
        copilotUsage("07", "claude-sonnet-4.5", 300, 20, 0, 100, "u2", ",\"agentId\":\"a1\""), // 10
        copilotLine("assistant.message", "07",
                    j("{'messageId':'m2','model':'claude-sonnet-4.5','content':'Tests pass.'}"),
                    ",\"agentId\":\"a1\""),                                  // 11
        copilotUsage("08", "gpt-5-mini", 50, 5, 0, 0, "u3"),                 // 12: nothing answered
        copilotLine("user.message", "09", j("{'content':'Thanks'}")),        // 13
        copilotLine("session.error", "10", j("{'message':'rate limited'}")), // 14
        // Not counted where usage records exist.
        copilotShutdown("11", {{"gpt-5", 99999, 9, 0}}), // 15
    };
}

QList<QByteArray> qwenLines()
{
    // The total tells how the thoughts are counted. For q2, 1000 + 40 + 10 is 1050, so the 10
    // thoughts come on top and the output is 50. For q5, 200 + 10 is already 210, so its 5
    // thoughts are part of the output, which stays 10.
    auto telemetry = [](const char* uuid, const char* time, const char* model, int input,
                        int output, int cached, int thoughts, int total) {
        return QByteArray("{\"uuid\":\"") + uuid +
               "\",\"sessionId\":\"qw3n\",\"timestamp\":\"2026-05-06T10:00:" + time +
               ".000Z\",\"type\":\"system\",\"subtype\":\"ui_telemetry\",\"cwd\":\"/w\","
               "\"systemPayload\":{\"uiEvent\":{\"event.name\":\"qwen-code.api_response\","
               "\"model\":\"" +
               model + "\",\"input_token_count\":" + QByteArray::number(input) +
               ",\"output_token_count\":" + QByteArray::number(output) +
               ",\"cached_content_token_count\":" + QByteArray::number(cached) +
               ",\"thoughts_token_count\":" + QByteArray::number(thoughts) +
               ",\"total_token_count\":" + QByteArray::number(total) + "}}}";
    };
    // The rest is the tail of the object without braces, for it continues the fields opened here
    // and the closing brace is added after it. It may hold several fields, separated by commas but
    // without one at the start.
    auto record = [](const char* uuid, const char* time, const char* type, const char* rest) {
        return QByteArray("{\"uuid\":\"") + uuid +
               "\",\"sessionId\":\"qw3n\",\"timestamp\":\"2026-05-06T10:00:" + time +
               ".000Z\",\"type\":\"" + type + "\",\"cwd\":\"/w\"," + j(rest) + "}";
    };
    return {
        record("q1", "00", "user",
               "'message':{'role':'user','parts':[{'text':'Fix the build'}]}"), // 1
        // Thoughts counted apart: the total passes input + output.
        telemetry("q2", "01", "qwen3-coder-plus", 1000, 40, 600, 10, 1050), // 2
        record("q3", "02", "assistant",
               "'model':'qwen3-coder-plus','message':{'role':'model','parts':[{'text':'Plan: run "
               "make','thought':true},{'text':'Running make'},{'functionCall':{'id':'c1','name':"
               "'run_shell_command','args':{'command':'make'}}}]}"), // 3
        // Two records glued on one line; thoughts inside the output already.
        record("q4", "03", "tool_result",
               "'message':{'role':'user','parts':[{'functionResponse':{'id':'c1','name':"
               "'run_shell_command','response':{'error':'exit 2'}}}]},'toolCallResult':"
               "{'callId':'c1','status':'error'}") +
            telemetry("q5", "04", "qwen3-coder-flash", 200, 10, 0, 5, 210), // 4
        record("q6", "05", "assistant",
               "'model':'qwen3-coder-flash','message':{'role':'model','parts':[{'text':'Fixed.'}]"
               "}"), // 5
        // A call with no answer of its own (the title).
        telemetry("q7", "06", "qwen3-coder-flash", 80, 4, 0, 0, 84),                         // 6
        record("q8", "07", "user", "'message':{'role':'user','parts':[{'text':'Thanks'}]}"), // 7
        // A copy made by /branch: shown, counted where it came from.
        record("q9", "08", "assistant",
               "'forkedFrom':{'sessionId':'other'},'model':'qwen3-coder-plus','message':{'role':"
               "'model','parts':[{'text':'Copied answer'}]},'usageMetadata':{'promptTokenCount':"
               "500,'candidatesTokenCount':5,'totalTokenCount':505}"), // 8
        record("qa", "09", "system",
               "'subtype':'custom_title','systemPayload':{'customTitle':'Fix'}"), // 9
    };
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// isn't a test itself: it supplies the rows for the slot of the same name, which then runs once
// for each. Those without one write their own file and run once.
class ConversationAgentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void codexRollout();
    void codexRolloutGrows();
    void geminiLines();
    void geminiDocument();
    void copilotEvents();
    void copilotGrows();
    void qwenLog();
    void openCodeDatabase();
    void openCodeStorage();
    void realFixtures_data();
    void realFixtures();
    void summaries_data();
    void summaries();
    void costsAddUp_data();
    void costsAddUp();
};

// Checks the whole conversation of one rollout as text, then the same tokens against the session
// reader. The first check pins where each record lands and the second that none is lost or counted
// twice.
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
    // Three records from five token lines: 10, 17 and 20 count, while 18 repeats the totals before
    // it and 24 has none.
    QCOMPARE(rollout->session.records.size(), 3);
    QCOMPARE(shownUsage(model), total(rollout->session.records));

    // Opening at a line shows that line's row.
    QCOMPARE(model.row(model.rowOfFileLine(file, 15))->messages.front().text, QString("Done."));
}

// Reads a rollout in two goes, cut where a message is on screen but its usage is still to come.
// The second read has to go back and change a row that already exists, as well as add new ones.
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
    // The signal's first argument is checked below, so the spy is kept in the test rather than in
    // reloadAndWait().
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

// Checks a chat in which later lines replace earlier ones, so the rows can't simply follow the
// file line by line.
void ConversationAgentsTest::geminiLines()
{
    const QString file = dir() + QStringLiteral("/chats/session-2026-05-02T09-00-g3m.jsonl");
    // Without the leading :: the name would mean this slot, which returns nothing.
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
    // Several chats can make up one session, hence the list; it holds pointers, so chat has to
    // outlive the call.
    const auto session = GeminiChat::session({&*chat});
    QVERIFY(session);
    QCOMPARE(shownUsage(model), total(session->records));
}

// Checks a chat kept as one JSON document instead of lines. A message's line is then the one its
// object starts on, which is why the layout of the text below, line breaks included, is part of
// the test.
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
    // The list needs its own parentheses because QCOMPARE is a macro and braces don't keep the
    // commas inside them from splitting its arguments.
    QCOMPARE(flatten(model), (QStringList{"1 user prompt Read a.txt", "1 user prompt More"}));
}

// Checks where usage records land when they come before their answer, and which of the counts in
// the file are left out of the sum.
void ConversationAgentsTest::copilotEvents()
{
    const QString file = dir() + QStringLiteral("/session-state/c0p/events.jsonl");
    writeFile(file, joinLines(copilotLines()));
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("copilot"));
    QCOMPARE(model.format(), Conversation::Format::Copilot);
    const QStringList expected{
        "2 user prompt Fix the build",
        "3 assistant thinking Check make first.",
        "5 assistant text Running make",
        // The usage record written just before its answer, the cached part
        // taken out of the input.
        "5 assistant tool_use [bash: make] {\"command\":\"make\"} {gpt-5 600/50/0/400 $0.001300}",
        "7 user tool_result error exit 2",
        "9 user meta Look at the tests",
        "11 assistant text Tests pass. {claude-sonnet-4.5 200/20/100/0 $0.001275}",
        // A call nothing was shown for, on its own line.
        "12 assistant text {gpt-5-mini 50/5/0/0 $0.000023}",
        "13 user prompt Thanks",
        "14 user meta error rate limited",
    };
    QCOMPARE(flatten(model), expected);
    const auto session = catalogueSession(QStringLiteral("copilot"), file);
    QVERIFY(session);
    // The records u1, u2 and u3. The second copy of u1 and the shutdown's total add none, and
    // 99999 tokens more would show in the sum below.
    QCOMPARE(session->records.size(), 3);
    QCOMPARE(shownUsage(model), total(session->records));
}

// Cuts the file between a usage record and its answer, the reverse of the case in
// codexRolloutGrows(): the tokens are there first and have to move once the answer arrives.
void ConversationAgentsTest::copilotGrows()
{
    const QString file = dir() + QStringLiteral("/session-state/gr0w/events.jsonl");
    const QList<QByteArray> lines = copilotLines();
    // Up to the usage record of the first answer, the answer not written yet.
    writeFile(file, joinLines(lines.mid(0, 4)));
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("copilot"));
    // The record says 1000 input with 400 read from the cache, which leaves 600. They are shown
    // even without an answer, so the sum is right at each stage of the file.
    QCOMPARE(shownUsage(model).input, 600); // on the record's own line for now

    writeFile(file, joinLines(lines));
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(reloaded.first().first().toBool(), true); // rows appended
    ConversationModel fresh;
    fresh.setPrices(PriceStore::defaults());
    openAndWait(fresh, file, QStringLiteral("copilot"));
    QCOMPARE(flatten(model), flatten(fresh));
}

// Checks that telemetry is matched with the answers after it and that both ways of counting
// thoughts come out right.
void ConversationAgentsTest::qwenLog()
{
    const QString file =
        dir() + QStringLiteral("/projects/-w/chats/0e0e0e0e-0000-4000-8000-000000000001.jsonl");
    writeFile(file, joinLines(qwenLines()));
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, QStringLiteral("qwen"));
    QCOMPARE(model.format(), Conversation::Format::Qwen);
    const QStringList expected{
        "1 user prompt Fix the build",
        "3 assistant thinking Plan: run make",
        "3 assistant text Running make",
        "3 assistant tool_use [run_shell_command: make] {\"command\":\"make\"}"
        " {qwen3-coder-plus 400/50/0/600 $0.000710}",
        "4 user tool_result error exit 2",
        "5 assistant text Fixed. {qwen3-coder-flash 200/10/0/0 $0.000075}",
        "6 assistant text {qwen3-coder-flash 80/4/0/0 $0.000030}",
        "7 user prompt Thanks",
        "8 assistant text Copied answer",
    };
    QCOMPARE(flatten(model), expected);
    const auto session = catalogueSession(QStringLiteral("qwen"), file);
    QVERIFY(session);
    // One record for each of the three telemetry entries. The copy's 505 tokens are left out, as
    // they belong to the session it was forked from.
    QCOMPARE(session->records.size(), 3);
    QCOMPARE(shownUsage(model), total(session->records));
}

// Builds a database with a session, its sub-agent, that one's own sub-agent and an unrelated
// session, and opens the first. It checks the order in which they are joined, the sums over steps
// and a reload while the database is locked.
void ConversationAgentsTest::openCodeDatabase()
{
    using namespace cobaltrow::test::opencode;
    const QString path = dir() + QStringLiteral("/opencode/opencode.db");
    cobaltrow::test::OpenCodeDb db(path, "DELETE");
    db.session("ses_root", {}, 1000, 9000);
    db.session("ses_kid", "ses_root", 3000, 4000);
    db.session("ses_grand", "ses_kid", 3500, 3600);
    // A root session in the same database. Nothing of it may turn up below, which shows that the
    // id given to open() is respected.
    db.session("ses_other", {}, 1000, 2000);
    db.message("msg_1", "ses_root", 1000, userMessage(1000));
    db.part("prt_1a", "msg_1", text("Plan it"));
    db.part("prt_1b", "msg_1", text("(the context)", true));
    db.part("prt_1c", "msg_1",
            j("{'type':'file','filename':'notes.txt','url':'file:///w/notes.txt'}"));
    // Two steps: the message's record is their sum (its own tokens keep the
    // last step's); the first step keeps reasoning apart from output.
    db.message("msg_2", "ses_root", 2000, assistant(2000, tok(200, 20, 0, 100, 10, 330)));
    db.part("prt_2a", "msg_2", j("{'type':'reasoning','text':'Think first.'}"));
    db.part("prt_2b", "msg_2", j("{'type':'text','text':'Calling a helper'}"));
    // The metadata names the session this call started. That ties ses_kid to msg_2, so its rows
    // come right after that message and before msg_5.
    db.part(
        "prt_2c", "msg_2",
        j("{'type':'tool','tool':'task','callID':'c1','state':{'status':'completed','input':"
          "{'description':'look around'},'output':'done','metadata':{'sessionId':'ses_kid'}}}"));
    // The arguments are input, output, reasoning, cache read, cache write and total. This step and
    // the next add up to 300 input, 10 + 5 + 20 = 35 output, 10 written and 150 read. The
    // message's own tokens, passed to assistant() above, equal the second step and would give 200
    // input.
    db.part("prt_2d", "msg_2", step(tok(100, 10, 5, 50, 0, 165)));
    db.part("prt_2e", "msg_2", step(tok(200, 20, 0, 100, 10, 330)));
    db.message("msg_5", "ses_root", 5000, assistant(5000, tok(50, 5, 0, 0, 0, 55)));
    db.part("prt_5a", "msg_5",
            j("{'type':'tool','tool':'bash','callID':'c2','state':{'status':'error','input':"
              "{'command':'ls'},'error':'denied'}}"));
    db.message("msg_k1", "ses_kid", 3000, userMessage(3000));
    db.part("prt_k1", "msg_k1", text("look around"));
    db.message("msg_k2", "ses_kid", 3100, assistant(3100, tok(30, 3, 0, 0, 0, 33)));
    db.part("prt_k2", "msg_k2", text("found it"));
    // This message has no parts at all. It still has to appear, as an empty text, or its 7 and 1
    // tokens would be missing from the rows.
    db.message("msg_g1", "ses_grand", 3500, assistant(3500, tok(7, 1, 0, 0, 0, 8)));
    db.message("msg_o1", "ses_other", 1000, userMessage(1000));
    db.part("prt_o1", "msg_o1", text("Another session"));

    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, path, QStringLiteral("opencode"), {}, QStringLiteral("ses_root"));
    QCOMPARE(model.format(), Conversation::Format::OpenCode);
    // There are no file lines in a database, so the number is the message's place in its session:
    // msg_1, msg_2 and msg_5 are 1, 2 and 3. It starts again at 1 under each header and goes on
    // with 3 when the root session resumes.
    const QStringList expected{
        "1 user prompt",
        "1 user meta",
        "1 user meta",
        "2 assistant thinking",
        "2 assistant text",
        "2 assistant tool_use task {claude-sonnet-4-5 300/35/10/150}",
        "2 user tool_result",
        // The sub-agent session after the message that started it, and the
        // one it started in turn.
        "[Title ses_kid]",
        "1 user prompt",
        "2 assistant text {claude-sonnet-4-5 30/3/0/0}",
        "[Title ses_grand]",
        "1 assistant text {claude-sonnet-4-5 7/1/0/0}",
        "3 assistant tool_use bash {claude-sonnet-4-5 50/5/0/0}",
        "3 user tool_result error",
    };
    QCOMPARE(shape(model), expected);
    // shape() leaves out texts and summaries, so a few are checked by hand. Row 0 is msg_1 with
    // its three parts, and row 1 is msg_2 with thinking, text, tool call and result in that order.
    QCOMPARE(model.row(0)->messages[1].text, QString("(the context)"));
    QCOMPARE(model.row(0)->messages[2].text, QString("notes.txt"));
    QCOMPARE(model.row(1)->messages[2].summary, QString("look around"));
    QCOMPARE(model.row(1)->messages[3].text, QString("done"));
    const auto session =
        catalogueSession(QStringLiteral("opencode"), path, QStringLiteral("ses_root"));
    QVERIFY(session);
    // One record to a message, however many steps it took: msg_2, msg_5, msg_k2 and msg_g1.
    QCOMPARE(session->records.size(), 4);
    QCOMPARE(shownUsage(model), total(session->records));

    // A message added while the database is locked shows once it can be read.
    const int rows = model.rowCount();
    // In SQLite an exclusive transaction keeps other connections from reading a database with a
    // rollback journal until it ends. The two writes below go through the connection that holds
    // the lock, so they succeed while the model's read can't.
    db.exec("BEGIN EXCLUSIVE");
    db.message("msg_6", "ses_root", 6000, userMessage(6000));
    db.part("prt_6", "msg_6", text("And now?"));
    reloadAndWait(model);
    // The reload still has to finish and emit its signal, or the helper would time out. A failed
    // read leaves the rows as they were instead of emptying the view.
    QCOMPARE(model.rowCount(), rows); // as it was
    db.exec("COMMIT");
    QSignalSpy reloaded(&model, &ConversationModel::reloaded);
    model.reload();
    QVERIFY(reloaded.wait(5000));
    // msg_6 is the latest message of the root session, so it forms one more row at the end, at
    // index rows.
    QCOMPARE(model.rowCount(), rows + 1);
    QCOMPARE(model.row(rows)->messages.front().text, QString("And now?"));
}

// The JSON storage of older versions: a task sub-agent's session is a file
// of its own, joined to the session that started it.
void ConversationAgentsTest::openCodeStorage()
{
    const QString storage = dir() + QStringLiteral("/opencode/storage");
    // Writes one file of the storage tree, with the path given from its root. The folders carry
    // meaning: messages lie under their session's id and parts under their message's id.
    auto file = [&](const QString& path, const QByteArray& json) {
        writeFile(storage + u'/' + path, j(json.constData()));
    };
    file("session/p/ses_r.json", "{'id':'ses_r','directory':'/w','time':{'created':1000}}");
    file("session/p/ses_c.json",
         "{'id':'ses_c','parentID':'ses_r','directory':'/w','time':{'created':1500}}");
    file("message/ses_r/msg_1.json", "{'id':'msg_1','role':'user','time':{'created':1000}}");
    file("part/msg_1/prt_1.json", "{'type':'text','text':'Plan it'}");
    file("message/ses_r/msg_2.json",
         "{'id':'msg_2','role':'assistant','modelID':'claude-sonnet-4-5','time':{'created':1100},"
         "'tokens':{'input':10,'output':2,'reasoning':0,'cache':{'read':0,'write':0}}}");
    file("part/msg_2/prt_2.json", "{'type':'text','text':'Asking a helper'}");
    file("message/ses_c/msg_3.json",
         "{'id':'msg_3','role':'assistant','modelID':'claude-sonnet-4-5','time':{'created':1500},"
         "'tokens':{'input':30,'output':3,'reasoning':0,'cache':{'read':0,'write':0}}}");
    file("part/msg_3/prt_3.json", "{'type':'text','text':'Found it'}");
    QList<OpenCodeStore::Stored> stored;
    // Both files are read here one by one, as joined() works on sessions that have already been
    // read and finds the child by its parentID.
    for (const char* id : {"ses_r", "ses_c"})
        stored.append(*OpenCodeStore::readStorageSession(
            storage, storage + QStringLiteral("/session/p/") + id + QStringLiteral(".json")));
    const QList<OpenCodeStore::Stored> joined = OpenCodeStore::joined(stored);
    // Two sessions go in and one comes out: the child is no longer listed by itself, and its file
    // is kept in otherFiles so that the conversation can be read from it.
    QCOMPARE(joined.size(), 1);
    const Session& session = joined.front().session;
    QCOMPARE(session.otherFiles, QStringList{storage + QStringLiteral("/session/p/ses_c.json")});

    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    // The file of the root session says nothing about its sub-agents, so the model has to be given
    // the others along with the id.
    openAndWait(model, session.file, QStringLiteral("opencode"), session.otherFiles, session.id);
    // Neither session has a title, so the header falls back to the id. No tool call names the
    // child here, and it comes after the root's messages, with its own numbering.
    QCOMPARE(shape(model),
             (QStringList{"1 user prompt", "2 assistant text {claude-sonnet-4-5 10/2/0/0}",
                          "[ses_c]", "1 assistant text {claude-sonnet-4-5 30/3/0/0}"}));
    QCOMPARE(shownUsage(model), total(session.records));
}

// Sessions recorded with real versions of the agents, each with the shape expected of it. The
// column names and types have to match the QFETCH lines of realFixtures(), where a mismatch only
// comes to light at run time.
void ConversationAgentsTest::realFixtures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("expected");
    const QString sonnet = QStringLiteral("claude-sonnet-4.5");
    // Copilot CLI 1.0.102: a usage record before each answer; the resumed
    // run's call repeats the first one's usage id with an accounting
    // sequence of its own, and counts.
    QTest::newRow("copilot 1.0.102")
        << "copilot-1.0.102/session-state/1cf71882-6e33-47f9-bd98-b731ae21e440/events.jsonl"
        << "copilot" << QString()
        << QStringList{
               "2 user prompt",      "6 assistant tool_use view {" + sonnet + " 1060/26/0/40}",
               "8 user tool_result", "12 assistant text {" + sonnet + " 1120/32/0/80}",
               "16 user prompt",     "19 assistant text {" + sonnet + " 1060/26/0/40}"};
    // Up to 1.0.65 each shutdown holds its own run's totals; from 1.0.66 the
    // session's running totals.
    QTest::newRow("copilot 1.0.57")
        << "copilot-1.0.57/session-state/9c3f343c-3b94-4088-980b-1d7f677fa224/events.jsonl"
        << "copilot" << QString()
        << QStringList{"4 user prompt",
                       "6 assistant tool_use view",
                       "10 user tool_result",
                       "13 assistant text",
                       "15 assistant text {" + sonnet + " 2180/58/0/120}",
                       "19 user prompt",
                       "21 assistant text",
                       "23 assistant text {" + sonnet + " 1060/26/0/40}"};
    QTest::newRow("copilot 1.0.66")
        << "copilot-1.0.66/session-state/fb3dec9d-77f7-4571-9477-9157254e230a/events.jsonl"
        << "copilot" << QString()
        << QStringList{"4 user prompt",
                       "6 assistant tool_use view",
                       "8 user tool_result",
                       "11 assistant text",
                       "13 assistant text {" + sonnet + " 2180/58/0/120}",
                       "17 user prompt",
                       "19 assistant text",
                       "21 assistant text {" + sonnet + " 1060/26/0/40}"};
    const QString qwen = QStringLiteral("qwen3-coder-plus");
    // Qwen Code 0.12.0: telemetry in the log, before each answer.
    QTest::newRow("qwen 0.12.0")
        << "qwen-0.12.0/projects/-tmp-agents-h-qwen-0-12-0-work-demo-project/chats/"
           "0d9acf6c-968d-43e5-b3fa-0bfeb840ac05.jsonl"
        << "qwen" << QString()
        << QStringList{
               "1 user prompt",      "3 assistant tool_use read_file {" + qwen + " 1060/26/0/40}",
               "5 user tool_result", "7 assistant text {" + qwen + " 1120/32/0/80}",
               "8 user prompt",      "10 assistant text {" + qwen + " 1060/26/0/40}"};
    // 0.35.1: telemetry in the file beside the log, placed by time.
    QTest::newRow("qwen 0.35.1")
        << "qwen-0.35.1/projects/-tmp-agents-h-qwen-0-35-1-work-demo-project/chats/"
           "51d84088-7f9e-417e-9608-c4994e68262a.jsonl"
        << "qwen" << QString()
        << QStringList{
               "1 user prompt",      "3 assistant tool_use read_file {" + qwen + " 1060/26/0/40}",
               "4 user tool_result", "5 assistant text {" + qwen + " 1120/32/0/80}",
               "6 user prompt",      "7 assistant text {" + qwen + " 1060/26/0/40}"};
    // Before 0.5: a Gemini CLI chat whose "qwen" message keeps its tokens.
    QTest::newRow("qwen 0.1.4")
        << "qwen-0.1.4/tmp/e7a746145197c9f7142800b09ede4f01c28188b7b7f67946a38e609a3769a6fd/"
           "chats/session-2027-01-04T05-23-33dd2493.json"
        << "qwen" << QString()
        << QStringList{"7 user prompt", "13 assistant text {" + qwen + " 1120/32/0/80}"};
    const QString standin = QStringLiteral("standin-model");
    QTest::newRow("opencode 1.19.5")
        << "opencode-1.19.5/opencode.db"
        << "opencode"
        << "ses_d20dbba4fffeEv2FiaTPCPfLac"
        << QStringList{"1 user prompt", "2 assistant tool_use read {" + standin + " 1120/32/0/80}",
                       "2 user tool_result", "3 assistant text {" + standin + " 1180/38/0/120}"};
    // A task sub-agent's session, joined to the one that started it.
    QTest::newRow("opencode 1.2.1 task")
        << "opencode-1.2.1/opencode.db"
        << "opencode"
        << "ses_d20d9a42affeBioq4CeKWIuv08"
        << QStringList{"1 user prompt",
                       "2 assistant tool_use task {" + standin + " 1180/38/0/120}",
                       "2 user tool_result",
                       "[look at notes (@general subagent)]",
                       "1 user prompt",
                       "2 assistant tool_use read {" + standin + " 1300/50/0/200}",
                       "2 user tool_result",
                       "3 assistant text {" + standin + " 1360/56/0/240}",
                       "3 assistant text {" + standin + " 1420/62/0/280}"};
    // The JSON storage of 1.1.58, which the database imported under the same ids.
    const QStringList imported{
        "1 user prompt", "2 assistant tool_use read {" + standin + " 1180/38/0/120}",
        "2 user tool_result", "3 assistant text {" + standin + " 1240/44/0/160}"};
    // The id is empty because the file holds one session. The database in the next row holds
    // several and needs the id, which is the name of this file without its ending.
    QTest::newRow("opencode 1.1.58 storage")
        << "opencode-1.2.1/storage/session/global/ses_d20db676affe6vYH0p3lA5x6vz.json"
        << "opencode" << QString() << imported;
    QTest::newRow("opencode 1.2.1 imported") << "opencode-1.2.1/opencode.db"
                                             << "opencode"
                                             << "ses_d20db676affe6vYH0p3lA5x6vz" << imported;
}

// Runs one recorded session through the model and the session reader, and checks the shape of the
// first and that both agree on the tokens.
void ConversationAgentsTest::realFixtures()
{
    QFETCH(QString, path);
    QFETCH(QString, agent);
    QFETCH(QString, id);
    QFETCH(QStringList, expected);
    // A copy: a database opened in place would get its -wal and -shm files.
    const QString folder = path.section(u'/', 0, 0);
    // The whole folder is copied, as a session may draw on files beside the one opened: the
    // telemetry of Qwen Code 0.35.1 and the message and part folders of OpenCode's storage are
    // such files.
    cobaltrow::test::copyFixture(folder, dir() + u'/' + folder);
    const QString file = dir() + u'/' + path;
    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, agent, {}, id);
    QCOMPARE(shape(model), expected);
    // The id goes to the reader as well. Without it a database would give its first session, and
    // the sums of two different conversations would be compared.
    const auto session = catalogueSession(agent, file, id);
    QVERIFY(session);
    QCOMPARE(shownUsage(model), total(session->records));
}

void ConversationAgentsTest::summaries_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("summary");
    // The command is chosen over the working directory that stands beside it.
    QTest::newRow("codex cmd") << QByteArray(R"({"cmd":"rg -n foo","workdir":"/w"})")
                               << "rg -n foo";
    // A command given as words that start a shell is shown as the script alone: bash and -lc are
    // dropped. The next row has no shell in front, so its words are joined with spaces.
    QTest::newRow("shell words") << QByteArray(R"({"command":["bash","-lc","make -j4"]})")
                                 << "make -j4";
    QTest::newRow("plain words") << QByteArray(R"({"command":["ls","-la"]})") << "ls -la";
    // The path is the summary and the offset is ignored, so reading two parts of a file gives the
    // same summary.
    QTest::newRow("gemini path") << QByteArray(R"({"absolute_path":"/w/a.txt","offset":3})")
                                 << "/w/a.txt";
}

void ConversationAgentsTest::summaries()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, summary);
    // The view points into input without copying it, so the bytes have to live until the call is
    // over; QFETCH keeps them in a local for that.
    QCOMPARE(Conversation::inputSummary(std::string_view(input.constData(), size_t(input.size()))),
             summary);
}

void ConversationAgentsTest::costsAddUp_data()
{
    namespace gemini = cobaltrow::test::gemini;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QByteArray>("bytes");
    // The dollars expected for the whole session, worked out by hand in the comments of the rows.
    // In the Claude row both lines of m1 repeat the same million cache writes, which count once.
    // Its last line also reports 0 output tokens where the first has 1, and the expected cost
    // follows the last.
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
    // Running totals (1.0.66): the second shutdown adds its difference and a
    // model of its own; the third, below the second, starts over.
    QTest::newRow("copilot")
        << "session-state/c0st/events.jsonl"
        << "copilot"
        << joinLines(
               {copilotStart("1.0.66"), copilotLine("user.message", "01", j("{'content':'Go'}")),
                copilotShutdown("02", {{"gpt-5", 1000, 100, 200}}),
                copilotShutdown("03",
                                {{"gpt-5", 3000, 300, 500}, {"claude-sonnet-4.5", 100, 10, 0}}),
                copilotShutdown("04", {{"gpt-5", 500, 50, 0}})})
        // (800 * 1.25 + 100 * 10 + 200 * 0.125 + 1700 * 1.25 + 200 * 10 + 300 * 0.125
        //  + 100 * 3 + 10 * 15 + 500 * 1.25 + 50 * 10) / 1e6
        << 0.0077625;
    // Without telemetry: each answer's usageMetadata; the second prompt
    // passes qwen3-coder-plus's long-context threshold.
    auto answer = [](const char* time, int prompt, int candidates, int thoughts, int cached,
                     int total) {
        // The cached tokens are part of the prompt and the total again tells how to count
        // thoughts. The first answer below has 1000 + 100 + 20 = 1120, so its output is 120 and
        // its plain input 1000 - 400 = 600.
        return QByteArray("{\"uuid\":\"a") + time +
               "\",\"sessionId\":\"c0st\",\"timestamp\":\"2026-05-06T10:00:" + time +
               ".000Z\",\"type\":\"assistant\",\"cwd\":\"/w\",\"model\":\"qwen3-coder-plus\","
               "\"message\":{\"role\":\"model\",\"parts\":[{\"text\":\"ok\"}]},\"usageMetadata\":"
               "{\"promptTokenCount\":" +
               QByteArray::number(prompt) +
               ",\"candidatesTokenCount\":" + QByteArray::number(candidates) +
               ",\"thoughtsTokenCount\":" + QByteArray::number(thoughts) +
               ",\"cachedContentTokenCount\":" + QByteArray::number(cached) +
               ",\"totalTokenCount\":" + QByteArray::number(total) + "}}";
    };
    // Only the opening prompt of qwenLines() is used, so no telemetry is present and the counts
    // have to come from the answers themselves. The second prompt of 40000 tokens is priced at the
    // higher rates throughout, not just for the part above the threshold.
    QTest::newRow("qwen") << "projects/-w/chats/c0c0c0c0-0000-4000-8000-000000000001.jsonl"
                          << "qwen"
                          << joinLines({qwenLines().constFirst(),
                                        answer("01", 1000, 100, 20, 400, 1120),
                                        answer("02", 40000, 10, 0, 0, 40010)})
                          // (600 * 1 + 120 * 5 + 400 * 0.1 + 40000 * 1.8 + 10 * 9) / 1e6
                          << 0.07333;
}

// Compares three sums: the cost worked out by hand, the one made from the session's records and
// the one made from the costs on the rows. The last two take different paths through the code, so
// a record missed or attached twice by the model shows up here as money.
void ConversationAgentsTest::costsAddUp()
{
    QFETCH(QString, name);
    QFETCH(QString, agent);
    QFETCH(QByteArray, bytes);
    QFETCH(double, cost);
    const QString file = dir() + u'/' + name;
    writeFile(file, bytes);
    const std::optional<Session> session = catalogueSession(agent, file);
    QVERIFY(session);
    // In this scope the name hides the helper total(), which adds up tokens; the rest of the test
    // deals in dollars.
    const double total = sessionTotals(*session, PriceStore::defaults()).cost;
    // Both sides are rounded to whole ten-millionths of a dollar, as sums of doubles taken in a
    // different order needn't be equal to the last bit.
    QCOMPARE(qRound64(total * 1e7), qRound64(cost * 1e7));

    ConversationModel model;
    model.setPrices(PriceStore::defaults());
    openAndWait(model, file, agent);
    double shown = 0;
    // A message without usage has no cost and adds nothing. One whose model has no price adds
    // nothing either, and would show up as a difference only if the session's total counted it.
    for (int r = 0; r < model.rowCount(); ++r)
        for (const std::optional<double>& c : model.row(r)->costs)
            shown += c.value_or(0);
    // This check is a hundred times finer than the one above, since both sums come from the same
    // price list and differ in nothing but the order of adding.
    QCOMPARE(qRound64(shown * 1e9), qRound64(total * 1e9));
}

// The class is declared in a .cpp file, so the .moc file included below has to come after it;
// without that include the code that Q_OBJECT calls for would be missing when linking.
COBALTROW_TEST_MAIN(ConversationAgentsTest)
#include "ConversationAgentsTest.moc"
