// cobaltrow-inspect session PATH on each agent's transcript: the same keys
// for every message, the session's id, and the tokens of the answers.

#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/RealFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using cobaltrow::test::j;
using cobaltrow::test::joinLines;
namespace codex = cobaltrow::test::codex;
namespace gemini = cobaltrow::test::gemini;

// Runs the inspect program as a separate process, once per data row, and checks the JSON it
// prints. The program's path comes from the COBALTROW_INSPECT environment variable, which must be
// set before the test starts.
class InspectSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void printsEveryAgent_data();
    void printsEveryAgent();
};

// A row takes one of two forms: `name` and `bytes` for a transcript written on the spot, or
// `fixture` for a recorded one, with the other pair left empty. `output` and `cost` are totals
// over all messages of the session, not values of one message.
void InspectSessionTest::printsEveryAgent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<qint64>("output");
    QTest::addColumn<double>("cost");
    // A file the agent's own build wrote, read in place, with the session it
    // names; none when `bytes` are written to `name`.
    QTest::addColumn<QString>("fixture");
    // Passed as an extra argument when not empty; needed where one file holds several sessions.
    QTest::addColumn<QString>("session");
    // An Opus 4.5 message with 1 M one-hour cache writes: $10.
    QTest::newRow("claude")
        << "c1a0de.jsonl"
        << joinLines({j("{'type':'user','timestamp':'2026-05-04T10:00:00.000Z','cwd':'/w',"
                        "'message':{'role':'user','content':'Fix it'}}"),
                      j("{'type':'assistant','timestamp':'2026-05-04T10:00:01.000Z','message':"
                        "{'id':'m1','model':'claude-opus-4-5','content':[{'type':'text','text':"
                        "'Fixed.'}],'usage':{'input_tokens':0,'output_tokens':2,"
                        "'cache_creation_input_tokens':1000000,'cache_creation':"
                        "{'ephemeral_1h_input_tokens':1000000},'cache_read_input_tokens':0}}}")})
        << "c1a0de" << QStringList{"user prompt", "assistant text"} << qint64(2) << 10.00005
        << QString() << QString();
    // The cost is 100 input tokens at $1.75 and 7 output tokens at $14 per million: 175 + 98 = 273
    // millionths of a dollar.
    QTest::newRow("codex")
        << "rollout-2026-05-01T10-00-00-c0dex.jsonl"
        << joinLines(
               {codex::meta("2026-05-01T10:00:00.000Z", "c0dex", "/w", "2026-05-01T10:00:00.000Z"),
                codex::turnContext("2026-05-01T10:00:00.000Z", "gpt-5.2-codex"),
                codex::userMessage("2026-05-01T10:00:01.000Z", "Fix it"),
                codex::line("2026-05-01T10:00:02.000Z", "response_item",
                            j("{'type':'message','role':'assistant','content':[{'type':"
                              "'output_text','text':'Fixed.'}]}")),
                codex::tokens("2026-05-01T10:00:02.000Z", 100, 0, 7)})
        << "c0dex" << QStringList{"user prompt", "assistant text"} << qint64(7) << 0.000273
        << QString() << QString();
    // The expected output of 6 is 4 + 2, two separate counts of the answer. Of the 50 input tokens
    // 10 are cached, so at $1.25, $0.125 and $10 per million the cost is 50 + 1.25 + 60 = 111.25
    // millionths.
    QTest::newRow("gemini lines")
        << "session-2026-05-02T09-00-g3m.jsonl"
        << joinLines({gemini::header("g3m", "2026-05-02T09:00:00.000Z", "2026-05-02T09:00:00.000Z"),
                      gemini::user("u1", "2026-05-02T09:00:01.000Z", j("'Fix it'")),
                      gemini::answer("a1", "2026-05-02T09:00:02.000Z", "gemini-2.5-pro", 50, 4, 10,
                                     2, 0)})
        << "g3m" << QStringList{"user prompt", "assistant text"} << qint64(6) << 0.00011125
        << QString() << QString();
    // The same conversation as one JSON document spread over several lines, not one object per
    // line. 5 input tokens at $0.30 and 3 output tokens at $2.50 per million give 1.5 + 7.5 = 9
    // millionths.
    QTest::newRow("gemini document")
        << "session-2026-05-03T09-00-d0c.json"
        << j("{\n 'sessionId': 'd0c',\n 'messages': [\n  {'id':'u1','type':'user','content':"
             "'Fix it'},\n  {'id':'a1','type':'gemini','content':'Fixed.','tokens':{'input':5,"
             "'output':3},'model':'gemini-2.5-flash'}\n ]\n}")
        << "d0c" << QStringList{"user prompt", "assistant text"} << qint64(3) << 0.000009
        << QString() << QString();
    // Two prompts, the first answered through a tool call. That makes three answers with output
    // tokens: the tool call and the two texts.
    const QStringList withTool{"user prompt",    "assistant tool_use", "user tool_result",
                               "assistant text", "user prompt",        "assistant text"};
    // Sonnet 4.5: 1060 + 1120 + 1060 input, 26 + 32 + 26 output, 40 + 80 + 40 cached.
    QTest::newRow("copilot")
        << QString() << QByteArray() << "1cf71882-6e33-47f9-bd98-b731ae21e440" << withTool
        << qint64(84) << 0.011028
        << "copilot-1.0.102/session-state/1cf71882-6e33-47f9-bd98-b731ae21e440/events.jsonl"
        << QString();
    // qwen3-coder-plus at $1 / $5 / $0.10.
    QTest::newRow("qwen") << QString() << QByteArray() << "51d84088-7f9e-417e-9608-c4994e68262a"
                          << withTool << qint64(84) << 0.003676
                          << "qwen-0.35.1/projects/-tmp-agents-h-qwen-0-35-1-work-demo-project/"
                             "chats/51d84088-7f9e-417e-9608-c4994e68262a.jsonl"
                          << QString();
    // One session of a database, by its id; an unknown model at the
    // default (Sonnet's) prices.
    QTest::newRow("opencode") << QString() << QByteArray() << "ses_d20db676affe6vYH0p3lA5x6vz"
                              << QStringList{"user prompt", "assistant tool_use",
                                             "user tool_result", "assistant text"}
                              << qint64(82) << 0.008574 << "opencode-1.2.1/opencode.db"
                              << "ses_d20db676affe6vYH0p3lA5x6vz";
}

void InspectSessionTest::printsEveryAgent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, id);
    QFETCH(QStringList, kinds);
    QFETCH(qint64, output);
    QFETCH(double, cost);
    QFETCH(QString, fixture);
    QFETCH(QString, session);
    // Both forms end up below the temporary folder. A fixture keeps its relative path there,
    // because its whole top folder is copied.
    const QString file = cobaltrow::test::tmpDir() + u'/' + (fixture.isEmpty() ? name : fixture);
    // The first part of the path, such as "opencode-1.2.1"; empty when there is no fixture, and
    // then not used.
    const QString folder = fixture.section(u'/', 0, 0);
    if (fixture.isEmpty())
        cobaltrow::test::writeFile(file, bytes);
    else // a copy: a database opened in place would get its -wal and -shm files
        cobaltrow::test::copyFixture(folder, cobaltrow::test::tmpDir() + u'/' + folder);
    QStringList args{QStringLiteral("session"), file};
    if (!session.isEmpty())
        args << session;
    QProcess p;
    p.start(qEnvironmentVariable("COBALTROW_INSPECT"), args);
    // Also fails when the program could not be started, so a missing path stops the test here.
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // Output that is not JSON gives an empty object, which the id check below then catches.
    const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(doc["id"].toString(), id);
    // QJsonObject::keys() returns sorted names, so this list must stay in alphabetical order. The
    // comparison is exact: a new key in the program's output has to be added here too.
    const QStringList keys{"agent", "cacheRead", "cacheWrite", "cacheWrite1h", "cost",
                           "input", "kind",      "line",       "model",        "output",
                           "role",  "text",      "time",       "tool"};
    QStringList got;
    qint64 tokens = 0;
    double costs = 0;
    for (const QJsonValue& v : doc["messages"].toArray()) {
        const QJsonObject m = v.toObject();
        QCOMPARE(m.keys(), keys);
        QVERIFY(m["agent"].isNull());
        got << m["role"].toString() + u' ' + m["kind"].toString();
        // toInteger() gives 0 for null, so messages without a token count add nothing.
        tokens += m["output"].toInteger();
        costs += m["cost"].toDouble();
        // Without this check a missing cost would count as 0 in the sum and show up only as a
        // wrong total.
        if (m["output"].toInteger() > 0) {
            QVERIFY(!m["model"].isNull());
            QVERIFY(m["cost"].isDouble());
        }
    }
    QCOMPARE(got, kinds);
    QCOMPARE(tokens, output);
    // Compared in whole billionths of a dollar, because adding doubles leaves tiny errors.
    // 0.00011125 becomes 111,250, so the smallest costs in the table still keep their digits.
    QCOMPARE(qRound64(costs * 1e9), qRound64(cost * 1e9));
}

COBALTROW_TEST_MAIN(InspectSessionTest)
#include "InspectSessionTest.moc"
