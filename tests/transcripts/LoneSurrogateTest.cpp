// JSON strings with lone surrogate escapes (what an emoji cut in half
// becomes): every reader takes them with U+FFFD in the escape's place and
// keeps the message, in the sessions' first prompts, the conversation and the
// text the search index keeps; the tokens of the session stay counted.

#include "search/IndexedMessages.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/ClaudeTranscript.h"
#include "transcripts/CodexRollout.h"
#include "transcripts/Conversation.h"
#include "transcripts/GeminiChat.h"
#include "transcripts/GeminiConversation.h"

#include <QTest>

using cobaltrow::test::j;
using cobaltrow::test::joinLines;
using cobaltrow::test::writeFile;
namespace codex = cobaltrow::test::codex;
namespace gemini = cobaltrow::test::gemini;
using Conversation::Format;
using Conversation::Kind;
using namespace Qt::StringLiterals;

namespace {

// U+FFFD is a single UTF-16 unit, like the lone surrogate whose place it takes.
constexpr char16_t kFffd = u'\uFFFD';

QString path(const QString& name)
{
    return cobaltrow::test::tmpDir() + QLatin1Char('/') + name;
}

// `content` is a finished JSON value, a quoted string or an array of blocks, and goes in as it is,
// so the escapes under test reach the reader unchanged.
QByteArray claudeUser(const QByteArray& content)
{
    return "{\"type\":\"user\",\"timestamp\":\"2026-05-01T10:00:00.000Z\",\"cwd\":\"/w\","
           "\"message\":{\"role\":\"user\",\"content\":" +
           content + "}}";
}

// The four usage counts differ from one another, so a test that finds 40 knows it has the cache
// read count and no other.
QByteArray claudeAnswer(const QByteArray& content)
{
    return "{\"type\":\"assistant\",\"timestamp\":\"2026-05-01T10:00:01.000Z\",\"message\":"
           "{\"id\":\"m1\",\"model\":\"claude-sonnet-4-5\",\"content\":" +
           content +
           ",\"usage\":{\"input_tokens\":10,\"output_tokens\":20,"
           "\"cache_creation_input_tokens\":30,\"cache_read_input_tokens\":40}}}";
}

// The messages a line gives of `kind`, with their texts.
QStringList textsOf(Format format, const QByteArray& line, Kind kind)
{
    // Messages of other kinds are dropped, so one that comes out under the wrong kind shows up as
    // a missing text.
    QStringList out;
    const std::string_view bytes(line.constData(), size_t(line.size()));
    for (const Conversation::Message& m : Conversation::parseLine(format, bytes, 1).messages)
        if (m.kind == kind)
            out << m.text;
    return out;
}

// The texts the search index keeps of a line.
QStringList indexedTexts(Format format, const QByteArray& line)
{
    // Made anew for each line, so nothing kept from an earlier line can change the result.
    IndexedMessages messages(format);
    std::vector<IndexedMessage> out;
    messages.addLine(std::string_view(line.constData(), size_t(line.size())), 1, out);
    QStringList texts;
    // Indexed text is UTF-8, unlike the QString of a conversation message, and is turned back so
    // that both can be compared with the same expected string.
    for (const IndexedMessage& m : out)
        texts << QString::fromUtf8(m.text);
    return texts;
}

} // namespace

class LoneSurrogateTest : public QObject {
    Q_OBJECT

private slots:
    // The forms of the escapes, each read by every agent's session reader
    // (the first prompt) and conversation reader (the prompt shown).
    void escapes_data()
    {
        QTest::addColumn<QByteArray>("escaped"); // the characters between the quotes
        QTest::addColumn<QString>("text");
        const QString fffd(kFffd);
        QTest::newRow("high, then text")
            << QByteArray("cut \\ud83d here") << "cut " + fffd + " here";
        // The closing quote follows the escape directly, so a reader looking for the second half
        // must stop at the end of the string.
        QTest::newRow("high at the end") << QByteArray("cut \\ud83d") << "cut " + fffd;
        QTest::newRow("low alone") << QByteArray("a\\ude00b") << "a" + fffd + "b";
        QTest::newRow("high, then another escape")
            << QByteArray("a\\ud83d\\u0041\\tb") << "a" + fffd + "A\tb";
        QTest::newRow("high, then a pair")
            << QByteArray("a\\ud83d\\ud83d\\ude00") << "a" + fffd + QString::fromUtf8("😀");
        // In this order the halves form no pair, so each gives its own U+FFFD. The hex digits are
        // in upper case here, which must make no difference.
        QTest::newRow("low, then high") << QByteArray("a\\uDE00\\uD83D") << "a" + fffd + fffd;
        QTest::newRow("escaped backslash, then u")
            << QByteArray("a\\\\ud83d \\\"q\\\" \\ud83d") << "a\\ud83d \"q\" " + fffd;
        // A complete pair has to come through as the emoji, so surrogates may not be replaced
        // wholesale.
        QTest::newRow("pair") << QByteArray("a\\ud83d\\ude00") << "a" + QString::fromUtf8("😀");
    }
    void escapes()
    {
        QFETCH(QByteArray, escaped);
        QFETCH(QString, text);
        // The Claude and Gemini builders take a complete JSON value with its quotes, while
        // codex::userMessage() is given the bare characters.
        const QByteArray quoted = '"' + escaped + '"';

        // Claude Code: the prompt and an answer with usage after it.
        const QByteArray user = claudeUser(quoted);
        writeFile(path(u"c.jsonl"_s),
                  joinLines({user, claudeAnswer(j("[{'type':'text','text':'ok'}]"))}));
        const auto claude = ClaudeTranscript::parse(path(u"c.jsonl"_s));
        QVERIFY(claude);
        QCOMPARE(claude->firstPrompt, text);
        // The answer after the prompt still gives its record, so a damaged prompt does not cost
        // the session its usage.
        QCOMPARE(claude->records.size(), 1);
        QCOMPARE(claude->records[0].cacheRead, qint64(40));
        QCOMPARE(textsOf(Format::Claude, user, Kind::Prompt), QStringList{text});

        // Codex: the prompt as typed.
        const QByteArray typed = codex::userMessage("2026-05-01T10:00:01.000Z", escaped);
        writeFile(path(u"rollout-2026-05-01T10-00-00-x.jsonl"_s),
                  joinLines({codex::meta("2026-05-01T10:00:00.000Z", "x", "/w",
                                         "2026-05-01T10:00:00.000Z"),
                             codex::turnContext("2026-05-01T10:00:00.000Z", "gpt-5.2-codex"), typed,
                             codex::tokens("2026-05-01T10:00:02.000Z", 100, 20, 30)}));
        const auto rollout = CodexRollout::parse(path(u"rollout-2026-05-01T10-00-00-x.jsonl"_s));
        QVERIFY(rollout);
        QCOMPARE(rollout->session.firstPrompt, text);
        QCOMPARE(rollout->session.records.size(), 1);
        QCOMPARE(textsOf(Format::Codex, typed, Kind::Prompt), QStringList{text});

        // Gemini: a .jsonl chat and a .json one.
        const QByteArray asked = gemini::user("u1", "2026-05-01T10:00:01.000Z", quoted);
        const QByteArray answered =
            gemini::answer("g1", "2026-05-01T10:00:02.000Z", "gemini-2.5-pro", 100, 10, 40, 0, 0);
        writeFile(path(u"chat.jsonl"_s), joinLines({gemini::header("g", "2026-05-01T10:00:00.000Z",
                                                                   "2026-05-01T10:00:02.000Z"),
                                                    asked, answered}));
        // The same two messages as one document. It has no lastUpdated; the start time and the
        // messages are enough for a session.
        writeFile(path(u"chat.json"_s),
                  j("{'sessionId':'g','startTime':'2026-05-01T10:00:00.000Z','messages':[") +
                      asked + ',' + answered + "]}");
        for (const QString& name : {u"chat.jsonl"_s, u"chat.json"_s}) {
            const auto chat = GeminiChat::parse(path(name));
            QVERIFY2(chat, qPrintable(name));
            // The pointer leads into `chat`, which lives until the end of the loop body.
            const auto session = GeminiChat::session({&*chat});
            QVERIFY(session);
            QCOMPARE(session->firstPrompt, text);
            QCOMPARE(session->records.size(), 1);
        }
        QCOMPARE(textsOf(Format::GeminiLines, asked, Kind::Prompt), QStringList{text});
    }

    // A key with a lone surrogate is no key a reader looks for: the object
    // reads as if it were not there.
    void keys()
    {
        // A whole member with its comma, ready to stand in front of an object's other members.
        const QByteArray odd = j("'odd \\ud83d':1,");
        // The odd key comes first in the document and again in its first message, so the session
        // id and the prompt are found only by a reader that gets past it.
        const QByteArray chat =
            j("{") + odd +
            j("'sessionId':'g','startTime':'2026-05-01T10:00:00.000Z','messages':[{") + odd +
            j("'id':'u1','type':'user','content':'hi'},") +
            gemini::answer("g1", "2026-05-01T10:00:02.000Z", "gemini-2.5-pro", 100, 10, 40, 0, 0) +
            "]}";
        writeFile(path(u"odd.json"_s), chat);
        const auto parsed = GeminiChat::parse(path(u"odd.json"_s));
        QVERIFY(parsed);
        const auto session = GeminiChat::session({&*parsed});
        QVERIFY(session);
        QCOMPARE(session->firstPrompt, u"hi"_s);
        QCOMPARE(session->records.size(), 1);
        // The messages of the document, as the conversation and the index find them.
        const std::string_view doc(chat.constData(), size_t(chat.size()));
        // The two ranges are u1 and g1. This search works on the bytes of the document and has to
        // step over the odd keys as well; `doc` is a view of `chat`, which must stay alive.
        QCOMPARE(GeminiConversation::messageRanges(doc).size(), size_t(2));
    }

    // A lone surrogate in each kind of message: the message shows, and the
    // search index keeps its text.
    void everyKindOfMessage_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("kind");
        const QByteArray cut = "cut \\ud83d";
        QTest::newRow("claude prompt")
            << int(Format::Claude) << claudeUser('"' + cut + '"') << int(Kind::Prompt);
        QTest::newRow("claude answer")
            << int(Format::Claude) << claudeAnswer(j("[{'type':'text','text':'") + cut + j("'}]"))
            << int(Kind::Text);
        QTest::newRow("claude tool result")
            << int(Format::Claude)
            << claudeUser(j("[{'type':'tool_result','tool_use_id':'t','content':'") + cut +
                          j("'}]"))
            << int(Kind::ToolResult);
        QTest::newRow("codex answer")
            << int(Format::Codex)
            << codex::line("2026-05-01T10:00:01.000Z", "response_item",
                           j("{'type':'message','role':'assistant','content':"
                             "[{'type':'output_text','text':'") +
                               cut + j("'}]}"))
            << int(Kind::Text);
        QTest::newRow("codex tool result")
            << int(Format::Codex)
            << codex::line("2026-05-01T10:00:01.000Z", "response_item",
                           j("{'type':'function_call_output','call_id':'c','output':'") + cut +
                               j("'}"))
            << int(Kind::ToolResult);
        QTest::newRow("codex tool result as JSON")
            << int(Format::Codex)
            << codex::line("2026-05-01T10:00:01.000Z", "response_item",
                           "{\"type\":\"custom_tool_call_output\",\"call_id\":\"c\",\"output\":"
                           "\"{\\\"output\\\":\\\"cut \\\\ud83d\\\",\\\"metadata\\\":"
                           "{\\\"exit_code\\\":0}}\"}")
            << int(Kind::ToolResult);
        QTest::newRow("gemini answer")
            << int(Format::GeminiLines)
            << j("{'id':'g1','timestamp':'2026-05-01T10:00:01.000Z','type':'gemini','content':'") +
                   cut + j("','model':'gemini-2.5-pro'}")
            << int(Kind::Text);
    }
    void everyKindOfMessage()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        const QString text = u"cut "_s + kFffd;
        // A list of exactly one text: the message is neither lost nor split, and it has the kind
        // the row names.
        QCOMPARE(textsOf(Format(format), line, Kind(kind)), QStringList{text});
        // The index must keep this one text of the line and nothing else, for tool results as much
        // as for prompts and answers.
        QCOMPARE(indexedTexts(Format(format), line), QStringList{text});
    }
};

COBALTROW_TEST_MAIN(LoneSurrogateTest)
#include "LoneSurrogateTest.moc"
