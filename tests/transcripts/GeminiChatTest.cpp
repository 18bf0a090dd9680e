/*
 * Checks that Gemini CLI chat files in JSONL and JSON form parse into chats, and that the chats of
 * one session unite into a Session with turns, first prompt, times and token records. The parsing
 * tests write files into the temporary folder, give the path to GeminiChat::parse() and, where
 * totals matter, pass the results through sessionOf() to GeminiChat::session(). Expected token
 * counts follow one rule: cached tokens are taken out of input and reported on their own. The last
 * tests cover what surrounds parsing: the project root of a folder, hash names and the lookup of a
 * session id.
 */
#include "transcripts/GeminiChat.h"

#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"

#include <QDir>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;
using namespace cobaltrow::test::gemini;

namespace {

// The extension in `name` matters, since parse() is expected to refuse a header line in x.txt: a
// test picks the JSONL or the JSON form by the name it passes.
QString write(const QString& name, const QByteArray& bytes)
{
    const QString path = tmpDir() + u"/"_s + name;
    writeFile(path, bytes);
    return path;
}

// `input` is the count without cached tokens, so callers give what the reader should work out, not
// the number that stands in the file.
UsageRecord record(const char* date, const char* model, qint64 input, qint64 output,
                   qint64 cacheRead)
{
    UsageRecord r;
    r.date = at(date);
    r.model = QString::fromLatin1(model);
    r.input = input;
    r.output = output;
    r.cacheRead = cacheRead;
    return r;
}

// Each optional must hold a value, because &*chat does not check. The pointers lead into the
// caller's lists, which outlive the call.
std::optional<Session> sessionOf(const QList<std::optional<GeminiChat::Chat>>& chats,
                                 const QList<std::optional<GeminiChat::Chat>>& subs = {})
{
    QList<const GeminiChat::Chat*> c, s;
    for (const auto& chat : chats)
        c << &*chat;
    for (const auto& chat : subs)
        s << &*chat;
    // The second argument is a list of groups. The sub-agent chats form one group here; without
    // them the outer list is empty rather than holding one empty group.
    return GeminiChat::session(c, s.isEmpty() ? QList<QList<const GeminiChat::Chat*>>()
                                              : QList<QList<const GeminiChat::Chat*>>{s});
}

} // namespace

class GeminiChatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The JSONL form writes an answer twice (before and after its tool
    // calls); the last write wins. $set lines move lastUpdated and may carry
    // messages of their own; a request without tokens costs nothing.
    void linesForm()
    {
        const QString file = write(
            u"session-a.jsonl"_s,
            joinLines({
                header("g1", "2026-02-01T09:00:00Z", "2026-02-01T09:00:00Z"),
                user("u1", "2026-02-01T09:00:05Z",
                     j("[{'text':' fix '},{'inlineData':{}},{'text':'it'}]")),
                set("2026-02-01T09:00:05.001Z"),
                answer("a1", "2026-02-01T09:00:10Z", "gemini-2.5-pro", 100, 10, 0, 5, 0),
                answer("a1", "2026-02-01T09:00:10Z", "gemini-2.5-pro", 1000, 20, 300, 7, 11),
                j("{'id':'i1','timestamp':'2026-02-01T09:00:20Z','type':'info','content':'Request "
                  "cancelled.'}"),
                j("{'id':'a2','timestamp':'2026-02-01T09:00:21Z','type':'gemini','content':'','"
                  "model':'gemini-2.5-pro'}"),
                user("u2", "2026-02-01T09:00:30Z", j("'   '")),
                j("{'$set':{'lastUpdated':'2026-02-01T09:05:00Z','messages':[") +
                    answer("a3", "2026-02-01T09:01:00Z", "gemini-3-pro-preview", 50, 5, 40, 0, 0) +
                    ",7," + user("u3", "2026-02-01T09:00:50Z", j("'second prompt'")) + "]}}",
                header("g1", "2026-02-01T08:59:00Z", "2026-02-01T09:00:00Z"), // resumed
                header("g2", "2026-02-01T08:00:00Z", "2026-02-01T08:00:00Z"), // not this session's
                "not json",
                j("{'id':'a1','type':'gemini','tokens':{'input':1}} trailing"),
            }));
        const auto chat = GeminiChat::parse(file);
        QVERIFY(chat);
        QCOMPARE(chat->sessionId, u"g1"_s);
        const auto s = sessionOf({chat});
        QVERIFY(s);
        QCOMPARE(s->id, u"g1"_s);
        QCOMPARE(s->agent, u"gemini"_s);
        // u1 and u3 count as turns; u2 is nothing but blanks and does not. u3 arrives in the array
        // of the $set line, where the bare 7 before it must be passed over without losing its
        // neighbours.
        QCOMPARE(s->turns, 2);
        // The text parts ' fix ' and 'it' are joined by a newline and then trimmed as a whole,
        // which is why the blank before the newline stays. The inlineData part adds nothing, not
        // even an empty line.
        QCOMPARE(s->firstPrompt, u"fix \nit"_s);
        // A resumed header adds its times; one of another session does not.
        QCOMPARE(s->start, at("2026-02-01T08:59:00Z"));
        // The end is the lastUpdated of the $set line, later than the last message at 09:01.
        QCOMPARE(s->end, at("2026-02-01T09:05:00Z"));
        // For the second write of a1, input is 1000 - 300 cached + 11 = 711 and output is 20 + 7 =
        // 27; for a3, input is 50 - 40 = 10. The file's last line names a1 again but has text
        // after the object, so it is no JSON and must not replace the good write.
        const QList<UsageRecord> want{
            record("2026-02-01T09:00:10Z", "gemini-2.5-pro", 700 + 11, 27, 300),
            record("2026-02-01T09:01:00Z", "gemini-3-pro-preview", 10, 5, 40),
        };
        QCOMPARE(s->records, want);
    }

    // The older form: one indented object with a messages array.
    void objectForm()
    {
        // The header is spread over indented lines, so reading line by line would not find it. The
        // last four bytes are the closing ']' and '}' with their newlines; cutting them off at the
        // end of the test leaves an object that never closes.
        const QByteArray doc =
            "{\n  \"sessionId\": \"g3\",\n  \"startTime\": "
            "\"2026-02-02T10:00:00.000Z\",\n  \"lastUpdated\": "
            "\"2026-02-02T10:30:00.000Z\",\n  \"messages\": [\n" +
            user("u1", "2026-02-02T10:00:01Z", j("'hello'")) + ",\n" +
            answer("a1", "2026-02-02T10:00:02Z", "gemini-2.5-flash", 10, 2, 20, 1, 3) +
            "\n  ]\n}\n";
        // The answer has 10 input tokens but 20 cached ones: the difference stops at 0, then 3 is
        // added, giving an input of 3. Output is 2 + 1 = 3.
        const auto s = sessionOf({GeminiChat::parse(write(u"session-b.json"_s, doc))});
        QVERIFY(s);
        QCOMPARE(s->id, u"g3"_s);
        QCOMPARE(s->turns, 1);
        QCOMPARE(s->firstPrompt, u"hello"_s);
        QCOMPARE(s->start, at("2026-02-02T10:00:00Z"));
        QCOMPARE(s->end, at("2026-02-02T10:30:00Z"));
        // The cached count is part of input, never below zero.
        QCOMPARE(s->records,
                 QList<UsageRecord>{record("2026-02-02T10:00:02Z", "gemini-2.5-flash", 3, 3, 20)});
        // Truncated while being written: nothing.
        QVERIFY(!GeminiChat::parse(write(u"session-c.json"_s, doc.left(doc.size() - 4))));
    }

    void noChat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << u"e.jsonl"_s << QByteArray();
        QTest::newRow("messages without header")
            << u"m.jsonl"_s << joinLines({user("u", "2026-02-01T09:00:00Z", j("'hi'"))});
        // A line with a type is a message, so the sessionId in it does not make it a header.
        QTest::newRow("header with type")
            << u"t.jsonl"_s << joinLines({j("{'sessionId':'x','type':'user','content':'hi'}")});
        QTest::newRow("object without sessionId") << u"o.json"_s << j("{'messages':[]}");
        // An id and times are not enough in a .json file: there has to be a messages array, though
        // an empty one will do, as the "json, escaped id" row of sessionIdOf_data() shows.
        QTest::newRow("header without messages")
            << u"h.json"_s
            << j("{'sessionId':'x','startTime':'2026-02-01T09:00:00Z',"
                 "'lastUpdated':'2026-02-01T09:05:00Z'}");
        QTest::newRow("messages not an array")
            << u"n.json"_s
            << j("{'sessionId':'x','startTime':'2026-02-01T09:00:00Z','messages':{'id':'m'}}");
        // The key comes twice and the later null counts, so the array before it does not make this
        // a chat.
        QTest::newRow("messages an array, then not")
            << u"r.json"_s
            << j("{'sessionId':'x','startTime':'2026-02-01T09:00:00Z','messages':[],"
                 "'messages':null}");
        QTest::newRow("array") << u"a.json"_s << j("[{'sessionId':'x'}]");
        QTest::newRow("other extension") << u"x.txt"_s << header("x", "2026-02-01T09:00:00Z", "");
    }
    void noChat()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QVERIFY(!GeminiChat::parse(write(name, bytes)));
    }

    // One session copied into two folders and continued in a second file:
    // messages united by id, later files (in path order) winning; no time
    // at all gives no session.
    void unitedFiles()
    {
        const QByteArray first = joinLines({
            header("g4", "2026-02-03T10:00:00Z", "2026-02-03T10:10:00Z"),
            user("u1", "2026-02-03T10:00:01Z", j("[{'text':'start'}]")),
            answer("a1", "2026-02-03T10:00:02Z", "gemini-2.5-pro", 100, 10, 0, 0, 0),
        });
        const auto a = GeminiChat::parse(write(u"copy-a.jsonl"_s, first));
        const auto b = GeminiChat::parse(write(u"copy-b.jsonl"_s, first));
        // Repeats u1 and a1 under their old ids, with an output of 15 instead of 10 for a1, and
        // then goes on with new messages.
        const auto c = GeminiChat::parse(write(
            u"continued.jsonl"_s,
            joinLines({header("g4", "2026-02-03T11:00:00Z", "2026-02-03T11:30:00Z"),
                       user("u1", "2026-02-03T10:00:01Z", j("[{'text':'start'}]")),
                       answer("a1", "2026-02-03T10:00:02Z", "gemini-2.5-pro", 100, 15, 0, 0, 0),
                       user("u2", "2026-02-03T11:00:01Z", j("'more'")),
                       answer("a2", "2026-02-03T11:00:02Z", "gemini-2.5-pro", 200, 20, 0, 0, 0)})));
        QVERIFY(a && b && c);
        // The order of the list decides, not the names: continued.jsonl sorts before copy-a.jsonl,
        // but as it is passed last, its a1 wins.
        const auto s = sessionOf({a, b, c});
        QVERIFY(s);
        QCOMPARE(s->turns, 2);
        QCOMPARE(s->firstPrompt, u"start"_s);
        QCOMPARE(s->start, at("2026-02-03T10:00:00Z"));
        QCOMPARE(s->end, at("2026-02-03T11:30:00Z"));
        // a1 stands in three files and gives one record, so its input stays 100 and is not 300.
        QCOMPARE(s->records, (QList<UsageRecord>{
                                 record("2026-02-03T10:00:02Z", "gemini-2.5-pro", 100, 15, 0),
                                 record("2026-02-03T11:00:02Z", "gemini-2.5-pro", 200, 20, 0)}));

        // Sub-agents add their records only; one copied twice counts once.
        const auto sub = GeminiChat::parse(write(
            u"sub.jsonl"_s,
            joinLines({header("s1", "2026-02-03T10:05:00Z", "2026-02-03T10:06:00Z"),
                       user("su", "2026-02-03T10:05:01Z", j("'task'")),
                       answer("sa", "2026-02-03T10:05:02Z", "gemini-2.5-flash", 5, 1, 0, 0, 0)})));
        // The same chat twice in one group stands for a copied file. Its answer is counted once,
        // so the two records of the session become three, not four.
        const auto withSub = sessionOf({a, b, c}, {sub, sub});
        QVERIFY(withSub);
        QCOMPARE(withSub->turns, 2);
        QCOMPARE(withSub->records.size(), 3);
        // Records are in order of time: 10:05:02 falls between the session's own answers at
        // 10:00:02 and 11:00:02.
        QCOMPARE(withSub->records.at(1).model, u"gemini-2.5-flash"_s);

        // parse() takes a chat without times; it is session() that gives nothing, having no start
        // or end to use.
        const auto timeless = GeminiChat::parse(write(
            u"timeless.jsonl"_s,
            joinLines({j("{'sessionId':'g5'}"), j("{'id':'x','type':'user','content':'hi'}")})));
        QVERIFY(timeless);
        QVERIFY(!sessionOf({timeless}));
    }

    void projectFolders()
    {
        const QString folder = tmpDir() + u"/tmp-a"_s;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!GeminiChat::projectRoot(folder));
        // The blanks, the newline and the trailing slash all have to go before the path is
        // returned.
        writeFile(folder + u"/.project_root"_s, "  /home/dev/work/of_1/ \n");
        QCOMPARE(GeminiChat::projectRoot(folder), u"/home/dev/work/of_1"_s);
        // A file of white space counts as no root, not as an empty path.
        writeFile(folder + u"/.project_root"_s, " \n");
        QVERIFY(!GeminiChat::projectRoot(folder));

        // Compared with a fixed digest, so a change in how the path becomes bytes before hashing
        // shows here.
        QCOMPARE(GeminiChat::pathHash(u"/home/dev/work/of_1"_s),
                 u"88399f59b9085571d2b0ddf523cd9bb547402c49402c8c5c376b871514496001"_s);
        // A hash name is 64 hex digits in either case: 63 are too few, and a 'g' in the last place
        // is no hex digit.
        QVERIFY(GeminiChat::isHashName(GeminiChat::pathHash(u"/x"_s)));
        QVERIFY(GeminiChat::isHashName(GeminiChat::pathHash(u"/x"_s).toUpper()));
        QVERIFY(!GeminiChat::isHashName(GeminiChat::pathHash(u"/x"_s).left(63)));
        QVERIFY(!GeminiChat::isHashName(GeminiChat::pathHash(u"/x"_s).left(63) + u'g'));
    }

    // The session id of a chat file is the one parse() finds, read from the
    // first bytes where Gemini CLI's layout names it there.
    void sessionIdOf_data()
    {
        using namespace gemini;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // Null in the rows that give no chat, where the test does not compare it.
        QTest::addColumn<QString>("id");
        const QByteArray msg =
            answer("a1", "2026-01-01T10:00:00Z", "gemini-2.5-pro", 5, 1, 0, 0, 0);
        QTest::newRow("json, id first")
            << u"a.json"_s << "{\n  \"sessionId\": \"s1\",\n  \"messages\": [" + msg + "]}"
            << u"s1"_s;
        QTest::newRow("json, id later")
            << u"b.json"_s << "{\"messages\":[" + msg + "],\"sessionId\":\"s2\"}" << u"s2"_s;
        QTest::newRow("json, escaped id")
            << u"c.json"_s << QByteArray("{\"sessionId\":\"s\\u0033\",\"messages\":[]}") << u"s3"_s;
        QTest::newRow("jsonl header")
            << u"d.jsonl"_s
            << joinLines({header("s4", "2026-01-01T10:00:00Z", "2026-01-01T10:00:00Z"), msg})
            << u"s4"_s;
        QTest::newRow("jsonl, a message first")
            << u"e.jsonl"_s
            << joinLines({msg, header("s5", "2026-01-01T10:00:00Z", "2026-01-01T10:00:00Z")})
            << u"s5"_s;
        QTest::newRow("no session") << u"f.jsonl"_s << joinLines({msg}) << QString();
        // The id could be read at once, but parse() refuses a document without messages, so the
        // lookup has to refuse it too.
        QTest::newRow("json, id first, no messages")
            << u"g.json"_s << QByteArray("{\"sessionId\":\"s7\",\"kind\":\"main\"}") << QString();
    }
    void sessionIdOf()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString file = write(name, bytes);
        const std::optional<GeminiChat::Chat> chat = GeminiChat::parse(file);
        const std::optional<QString> id = GeminiChat::sessionIdOf(file);
        // Presence is compared first. QCOMPARE leaves the function on a mismatch, so *id is
        // reached only when both values are there.
        QCOMPARE(id.has_value(), chat.has_value());
        if (chat) {
            QCOMPARE(*id, chat->sessionId);
            QTEST(*id, "id");
        }
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included after the class.
COBALTROW_TEST_MAIN(GeminiChatTest)
#include "GeminiChatTest.moc"
