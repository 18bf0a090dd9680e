/*
 * Checks the reader of Claude transcripts and its timestamp parsing against small JSONL files
 * written to the test's temporary folder. The helpers at the top build lines as raw bytes rather
 * than through a JSON library, so that damaged, oddly ordered and escaped input can be written
 * exactly. Most tests write a file, parse it and compare the resulting session: its time range,
 * its prompts, and its usage records, which are merged by message id and ordered by time. The
 * later tests cover the quick search for the cwd, reading in chunks, and very long or deeply
 * nested lines.
 */
#include "transcripts/ClaudeTranscript.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// JSON written with ' for " keeps the test data readable.
QByteArray j(const char* text)
{
    QByteArray b(text);
    // Each single quote is replaced, so the text cannot contain an apostrophe. Backslashes pass
    // through: \\n in the C++ source reaches the parser as the JSON escape \n.
    b.replace('\'', '"');
    return b;
}

// Replaces a file of the same name, so the rows of a data-driven test can share one. The file is
// closed when f goes out of scope, and by then the bytes are on disk for the parser to read. A
// failed write ends the whole program, since a test run on half a file would prove nothing.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = cobaltrow::test::tmpDir() + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Ends each line with a line feed, the last one too. Tests that need a file without a final line
// feed call writeFile directly.
QString writeLines(const QString& name, const QList<QByteArray>& lines)
{
    QByteArray bytes;
    for (const QByteArray& l : lines)
        bytes += l + '\n';
    return writeFile(name, bytes);
}

// Gives seconds since the epoch with a fraction, the scale of the session's dates. It goes through
// QDateTime, so expected times do not depend on the parser being tested.
double at(const char* iso)
{
    return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs)
                      .toMSecsSinceEpoch()) /
           1000.0;
}

// content is inserted as raw JSON, so a string has to bring its own quotes, and a number or array
// can be passed as well. extra lands in the outer object after message and must begin with a
// comma, as in ,"isMeta":true.
QByteArray user(const QByteArray& ts, const QByteArray& content, const QByteArray& extra = {})
{
    return "{\"type\":\"user\",\"timestamp\":\"" + ts + j("','message':{'role':'user','content':") +
           content + "}" + extra + "}";
}

// An empty ts or id leaves that key out altogether instead of writing an empty string. usage is
// raw JSON and need not be an object.
QByteArray assistant(const QByteArray& ts, const QByteArray& id, const QByteArray& usage,
                     const QByteArray& model = "claude-opus-4")
{
    QByteArray msg = "{\"model\":\"" + model + j("','usage':") + usage;
    if (!id.isEmpty())
        msg += ",\"id\":\"" + id + "\"";
    msg += '}';
    QByteArray line = j("{'type':'assistant',");
    if (!ts.isEmpty())
        line += "\"timestamp\":\"" + ts + "\",";
    return line + j("'message':") + msg + '}';
}

} // namespace

// Qt Test pairs a method ending in _data with the one of the same name and runs the latter once
// for each row; QFETCH reads the columns by name and type, so both must agree with addColumn.
class ParserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timestamps_data()
    {
        // frac and plain say which of the two strict parsers accepts the text, isoFrac or iso. No
        // row sets both, and a row with neither is refused, in which case its seconds are not
        // looked at.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("frac");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<double>("seconds");
        const double base = 1718000000; // 2024-06-10T06:13:20Z
        QTest::newRow("fraction Z")
            << "2024-06-10T06:13:20.123Z"_ba << true << false << base + 0.123;
        QTest::newRow("no fraction Z") << "2024-06-10T06:13:20Z"_ba << false << true << base;
        QTest::newRow("offset +02:00") << "2024-06-10T08:13:20+02:00"_ba << false << true << base;
        // The offset is subtracted: 00:43:20.5 at -05:30 is 06:13:20.5 in UTC.
        QTest::newRow("offset -05:30 frac")
            << "2024-06-10T00:43:20.5-05:30"_ba << true << false << base + 0.5;
        QTest::newRow("long fraction")
            << "2024-06-10T06:13:20.123456789Z"_ba << true << false << base + 0.123456789;
        QTest::newRow("leap day") << "2024-02-29T00:00:00Z"_ba << false << true << 1709164800.0;
        // From here on each text is refused. The accepted form needs a capital T, seconds, and a
        // zone written as Z or with a colon, and nothing may follow it.
        QTest::newRow("no zone") << "2024-06-10T06:13:20"_ba << false << false << 0.0;
        QTest::newRow("lower t") << "2024-06-10t06:13:20Z"_ba << false << false << 0.0;
        QTest::newRow("lower z") << "2024-06-10T06:13:20z"_ba << false << false << 0.0;
        QTest::newRow("space") << "2024-06-10 06:13:20Z"_ba << false << false << 0.0;
        QTest::newRow("empty fraction") << "2024-06-10T06:13:20.Z"_ba << false << false << 0.0;
        QTest::newRow("no seconds") << "2024-06-10T06:13Z"_ba << false << false << 0.0;
        QTest::newRow("month 13") << "2024-13-10T06:13:20Z"_ba << false << false << 0.0;
        // The text is 29 February 2023, a day that does not exist, as the counterpart of the leap
        // day accepted above.
        QTest::newRow("Feb 30") << "2023-02-29T06:13:20Z"_ba << false << false << 0.0;
        // Hour 24 is refused rather than carried over to midnight of the next day.
        QTest::newRow("hour 24") << "2024-06-10T24:00:00Z"_ba << false << false << 0.0;
        QTest::newRow("offset no colon") << "2024-06-10T06:13:20+0200"_ba << false << false << 0.0;
        QTest::newRow("trailing") << "2024-06-10T06:13:20Z "_ba << false << false << 0.0;
        QTest::newRow("date only") << "2024-06-10"_ba << false << false << 0.0;
        QTest::newRow("empty") << ""_ba << false << false << 0.0;
    }
    void timestamps()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, frac);
        QFETCH(bool, plain);
        QFETCH(double, seconds);
        const std::string_view v(text.constData(), size_t(text.size()));
        QCOMPARE(Timestamps::isoFrac(v).has_value(), frac);
        QCOMPARE(Timestamps::iso(v).has_value(), plain);
        const auto t = Timestamps::timestamp(v);
        // timestamp accepts exactly what one of the two strict parsers accepts.
        QCOMPARE(t.has_value(), frac || plain);
        // Near 1.7e9 a double can only step by about 2.4e-7, so nine decimal places cannot be
        // compared exactly.
        if (t)
            QVERIFY2(std::abs(*t - seconds) < 1e-6, qPrintable(QString::number(*t, 'f', 9)));
    }

    void promptText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("some");
        QTest::addColumn<QString>("text");
        // The text comes back untrimmed, with JSON escapes resolved. Trimming happens later, in
        // parse, as the prompts test shows.
        QTest::newRow("string") << j("'  hi \\u00e9\\n'") << true << u"  hi é\n"_s;
        // Text blocks are joined by a line feed, and blocks of other types between them are passed
        // over.
        QTest::newRow("two text blocks")
            << j("[{'type':'text','text':'a'},{'type':'image'},{'type':'text','text':'b'}]") << true
            << u"a\nb"_s;
        // One tool_result makes the whole content a tool's answer and not a prompt, even with text
        // beside it.
        QTest::newRow("tool_result wins")
            << j("[{'type':'text','text':'a'},{'type':'tool_result','content':'x'}]") << false
            << QString();
        QTest::newRow("text not a string") << j("[{'type':'text','text':5}]") << false << QString();
        QTest::newRow("no text block") << j("[{'type':'image'}]") << false << QString();
        QTest::newRow("empty array") << "[]"_ba << false << QString();
        // A single element that is not an object spoils the whole array, although the first block
        // alone would have given text.
        QTest::newRow("non-object element")
            << j("[{'type':'text','text':'a'},'b']") << false << QString();
        QTest::newRow("number") << "42"_ba << false << QString();
        QTest::newRow("object") << j("{'type':'text','text':'a'}") << false << QString();
        QTest::newRow("type case") << j("[{'type':'Text','text':'a'}]") << false << QString();
    }
    void promptText()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, some);
        QFETCH(QString, text);
        const auto got =
            ClaudeTranscript::promptText(std::string_view(json.constData(), size_t(json.size())));
        QCOMPARE(got.has_value(), some);
        // Reading an empty optional is undefined, so the text is compared only where one is
        // expected.
        if (some)
            QCOMPARE(*got, text);
        QVERIFY(!ClaudeTranscript::promptText(std::nullopt));
    }

    // Files that give no session at all.
    void noSession_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("invalid json") << "not json\n{\"timestamp\":\n"_ba;
        // The line is built with the timestamp x, and then that whole member is cut out, which
        // leaves valid JSON without the key.
        QTest::newRow("no timestamp")
            << user("x", j("'hello'")).replace(j("'timestamp':'x',"), "") + "\n";
        QTest::newRow("timestamp of wrong type") << j("{'type':'x','timestamp':17}\n");
        // The object inside the array has a good timestamp, but only an object at the top level of
        // a line is considered.
        QTest::newRow("array top level") << j("[{'timestamp':'2024-06-10T06:13:20Z'}]\n");
        // In this row and the next two the timestamp itself is good. A line counts only if all of
        // it is valid, so what was read before the damage must be dropped.
        QTest::newRow("trailing garbage") << j("{'timestamp':'2024-06-10T06:13:20Z'} x\n");
        QTest::newRow("unclosed object") << j("{'timestamp':'2024-06-10T06:13:20Z'\n");
        QTest::newRow("invalid utf-8")
            << "{\"timestamp\":\"2024-06-10T06:13:20Z\",\"x\":\"\xff\"}\n"_ba;
    }
    void noSession()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!ClaudeTranscript::parse(writeFile(u"none.jsonl"_s, bytes)));
    }

    void unreadable()
    {
        QVERIFY(!ClaudeTranscript::parse(cobaltrow::test::tmpDir() + u"/missing.jsonl"_s));
        // A folder is a different case from a missing file: on POSIX systems it can be opened for
        // reading, and only the read fails.
        const QString folder = cobaltrow::test::tmpDir() + u"/folder.jsonl"_s;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!ClaudeTranscript::parse(folder));
        QVERIFY(!ClaudeTranscript::cwd(folder));
    }

    void otherTypeOnly()
    {
        // One valid timestamp on a line of any type is enough for a session. The id is the file
        // name without its last suffix only, so only.summary.jsonl gives only.summary.
        const auto s = ClaudeTranscript::parse(
            writeLines(u"only.summary.jsonl"_s, {j("{'type':'summary','timestamp':'2024-06-10T06:"
                                                   "13:20Z','message':{'content':'x'}}")}));
        QVERIFY(s);
        QCOMPARE(s->id, u"only.summary"_s);
        QCOMPARE(s->start, s->end);
        QCOMPARE(s->turns, 0);
        QVERIFY(s->firstPrompt.isEmpty());
        QVERIFY(s->records.isEmpty());
    }

    void prompts_data()
    {
        // Each entry of contents becomes the raw content of one user line. turns is the number of
        // lines that count as prompts, and first is the text kept of the earliest of them.
        QTest::addColumn<QList<QByteArray>>("contents");
        QTest::addColumn<qint64>("turns");
        QTest::addColumn<QString>("first");
        QTest::newRow("trimmed") << QList<QByteArray>{j("'  \\n hello there \\t\\n'")} << qint64(1)
                                 << u"hello there"_s;
        // U+3000, the ideographic space, is white space too. A prompt with nothing else in it is
        // not counted and does not take the place of the first prompt.
        QTest::newRow("white space only")
            << QList<QByteArray>{j("' \\n\\t\\u3000 '"), j("'real'")} << qint64(1) << u"real"_s;
        // The markers are looked for at the start of the trimmed text, so the indented second
        // entry is dropped. The last one has its marker in the middle and is a real prompt.
        QTest::newRow("commands and caveats")
            << QList<QByteArray>{j("'<command-name>/clear</command-name>'"),
                                 j("'  <local-command-stdout>x'"), j("'Caveat: generated'"),
                                 j("'see <command-name> here'")}
            << qint64(1) << u"see <command-name> here"_s;
        // The blocks are joined first and the result trimmed once: " a" and "b " give " a\nb " and
        // then "a\nb".
        QTest::newRow("two blocks")
            << QList<QByteArray>{j("[{'type':'text','text':' a'},{'type':'text','text':'b '}]")}
            << qint64(1) << u"a\nb"_s;
        QTest::newRow("tool result") << QList<QByteArray>{j("[{'type':'tool_result','content':'x'},"
                                                            "{'type':'text','text':'t'}]"),
                                                          j("'p'")}
                                     << qint64(1) << u"p"_s;
        QTest::newRow("first kept whole, all counted")
            << QList<QByteArray>{j("'one'"), j("'two'"), j("'three'")} << qint64(3) << u"one"_s;
        // The lines still carry a valid timestamp, so there is a session, only with no turns.
        QTest::newRow("content of wrong type")
            << QList<QByteArray>{"12", "null", j("{'text':'x'}")} << qint64(0) << QString();
    }
    void prompts()
    {
        QFETCH(QList<QByteArray>, contents);
        QFETCH(qint64, turns);
        QFETCH(QString, first);
        QList<QByteArray> lines;
        for (const QByteArray& c : contents)
            lines << user("2024-06-10T06:13:20Z", c);
        const auto s = ClaudeTranscript::parse(writeLines(u"prompts.jsonl"_s, lines));
        QVERIFY(s);
        QCOMPARE(s->turns, turns);
        QCOMPARE(s->firstPrompt, first);
    }

    void userLineFilters()
    {
        // Only the second and the fifth line count as prompts. isMeta hides a line only as the
        // boolean true, not as a string; type must be exactly user; and the keys may come in any
        // order.
        const auto s = ClaudeTranscript::parse(writeLines(
            u"filters.jsonl"_s,
            {user("2024-06-10T06:13:20Z", j("'meta'"), j(",'isMeta':true")),
             user("2024-06-10T06:13:21Z", j("'meta as string'"), j(",'isMeta':'true'")),
             j("{'type':'User','timestamp':'2024-06-10T06:13:22Z','message':{'content':'caps'}}"),
             j("{'timestamp':'2024-06-10T06:13:23Z','message':{'content':'no type'}}"),
             j("{'message':{'role':'user','content':'message "
               "first'},'type':'user','timestamp':'2024-06-10T06:13:24Z'}")}));
        QVERIFY(s);
        QCOMPARE(s->turns, 2);
        QCOMPARE(s->firstPrompt, u"meta as string"_s);
        // This time comes from the meta line: a line that is not a prompt still widens the time
        // range.
        QCOMPARE(s->start, at("2024-06-10T06:13:20.000Z"));
        QCOMPARE(s->end, at("2024-06-10T06:13:24.000Z"));
    }

    // Keys are compared as JSON strings: escapes count, near misses do not.
    void keysWithEscapes()
    {
        // The escapes stand for y, t and o, so the first line has the keys type, timestamp and
        // content. If timestampZ on the second line were taken for timestamp, the session would
        // start at :10 instead of :20.
        const auto s = ClaudeTranscript::parse(writeLines(
            u"escapes.jsonl"_s,
            {"{\"t\\u0079pe\":\"user\",\"\\u0074imestamp\":\"2024-06-10T06:13:20Z\","
             "\"message\":{\"c\\u006fntent\":\"hi\"}}",
             "{\"typeX\":\"user\",\"type\":\"x\",\"timestampZ\":\"2024-06-10T06:13:10Z\","
             "\"timestamp\":\"2024-06-10T06:13:30Z\",\"message\":{\"content\":\"no\"}}"}));
        QVERIFY(s);
        QCOMPARE(s->turns, 1);
        QCOMPARE(s->firstPrompt, u"hi"_s);
        QCOMPARE(s->start, at("2024-06-10T06:13:20.000Z"));
        QCOMPARE(s->end, at("2024-06-10T06:13:30.000Z"));
    }

    // Long keys are compared to their last byte: names that share all but
    // one byte with a wanted key, or that stop short of one, count nothing.
    void keysThatNearlyMatch()
    {
        // The four right keys have the values 1, 7, 2 and 3, and each near miss has 100 or more,
        // so a wrong match shows in the sums below at once.
        const QByteArray usage =
            j("{'cache_creation_input_tokenz':100,'cache_creation_input_token':200,"
              "'cache_read_input_tokens_':300,'cache_read_Input_tokens':400,'input_to':500,"
              "'output_tokens':7,'Output_tokens':600,'cache_read_input_tokens':3,"
              "'cache_creation_input_tokens':2,'i':700,'input_tokens':1,'':800}");
        const auto s = ClaudeTranscript::parse(writeLines(
            u"near.jsonl"_s,
            {assistant("2024-06-10T06:13:20Z", "m1", usage),
             // A short key at the very end of the file, read in whole words.
             j("{'type':'user','timestamp':'2024-06-10T06:13:21Z','message':{'content':'x',"
               "'c':1}}")}));
        QVERIFY(s);
        QCOMPARE(s->records.size(), 1);
        QCOMPARE(s->records[0].input, 1);
        QCOMPARE(s->records[0].output, 7);
        QCOMPARE(s->records[0].cacheWrite, 2);
        QCOMPARE(s->records[0].cacheRead, 3);
        QCOMPARE(s->turns, 1);
    }

    // The one-hour part of the cache writes, from usage.cache_creation: a
    // whole number, missing or of another type 0, kept within 0...cacheWrite,
    // wherever the nested object stands among the usage keys.
    void oneHourCacheWrites_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<qint64>("cacheWrite");
        QTest::addColumn<qint64>("cacheWrite1h");
        // The total is 900, made up of 300 five-minute and 600 one-hour writes.
        QTest::newRow("current form")
            << j("{'input_tokens':3,'cache_creation_input_tokens':900,'cache_read_input_tokens':5,"
                 "'cache_creation':{'ephemeral_5m_input_tokens':300,"
                 "'ephemeral_1h_input_tokens':600},'output_tokens':7,'service_tier':'standard'}")
            << qint64(900) << qint64(600);
        // The limit of 50 is not known yet when the 40 is read, so capping has to wait until the
        // usage object has been read to its end.
        QTest::newRow("nested object first")
            << j("{'cache_creation':{'ephemeral_1h_input_tokens':40},"
                 "'cache_creation_input_tokens':50}")
            << qint64(50) << qint64(40);
        QTest::newRow("missing") << j("{'cache_creation_input_tokens':50}") << qint64(50)
                                 << qint64(0);
        QTest::newRow("only 5 minutes")
            << j("{'cache_creation_input_tokens':50,'cache_creation':{"
                 "'ephemeral_5m_input_tokens':50}}")
            << qint64(50) << qint64(0);
        // The 80 is cut to the total of 50, so the one-hour part can never exceed the writes it
        // belongs to.
        QTest::newRow("more than all writes")
            << j("{'cache_creation_input_tokens':50,'cache_creation':{"
                 "'ephemeral_1h_input_tokens':80}}")
            << qint64(50) << qint64(50);
        QTest::newRow("negative")
            << j("{'cache_creation_input_tokens':50,'cache_creation':{"
                 "'ephemeral_1h_input_tokens':-8}}")
            << qint64(50) << qint64(0);
        // A fraction counts as 0 and is not rounded down to 4.
        QTest::newRow("fraction")
            << j("{'cache_creation_input_tokens':50,'cache_creation':{"
                 "'ephemeral_1h_input_tokens':4.5}}")
            << qint64(50) << qint64(0);
        QTest::newRow("string")
            << j("{'cache_creation_input_tokens':50,'cache_creation':{"
                 "'ephemeral_1h_input_tokens':'40'}}")
            << qint64(50) << qint64(0);
        QTest::newRow("not an object")
            << j("{'cache_creation_input_tokens':50,'cache_creation':40}") << qint64(50)
            << qint64(0);
        QTest::newRow("at the top level of usage")
            << j("{'cache_creation_input_tokens':50,'ephemeral_1h_input_tokens':40}") << qint64(50)
            << qint64(0);
        // Only the last value stands under both exact names. The others, 1 to 4, each differ in
        // the outer or the inner key.
        QTest::newRow("near names")
            << j("{'cache_creation_input_tokens':50,'cache_creatio':{'ephemeral_1h_input_tokens':1},"
                 "'cache_creation_':{'ephemeral_1h_input_tokens':2},'cache_creation':{"
                 "'ephemeral_1h_input_token':3,'ephemeral_1h_input_tokens_':4,"
                 "'ephemeral_1h_input_tokens':5}}")
            << qint64(50) << qint64(5);
        QTest::newRow("escaped key")
            << j("{'cache_creation_input_tokens':50,'cache\\u005fcreation':{"
                 "'ephemeral_1h_input_tokens':6}}")
            << qint64(50) << qint64(6);
    }
    void oneHourCacheWrites()
    {
        QFETCH(QByteArray, usage);
        QFETCH(qint64, cacheWrite);
        QFETCH(qint64, cacheWrite1h);
        const auto s = ClaudeTranscript::parse(
            writeLines(u"hour.jsonl"_s, {assistant("2024-06-10T06:13:20Z", "m1", usage)}));
        QVERIFY(s);
        // The size is checked first because records[0] must not be read from an empty list.
        QCOMPARE(s->records.size(), 1);
        QCOMPARE(s->records[0].cacheWrite, cacheWrite);
        QCOMPARE(s->records[0].cacheWrite1h, cacheWrite1h);
    }

    // A nested object that is not valid JSON makes the whole line unreadable.
    void damagedCacheCreation()
    {
        // The nested key has no value. The 5 cache writes before it are lost with the line, and
        // the input of 1 below shows that the record left is that of m2.
        const auto s = ClaudeTranscript::parse(writeLines(
            u"damaged.jsonl"_s,
            {assistant("2024-06-10T06:13:20Z", "m1",
                       j("{'cache_creation_input_tokens':5,'cache_creation':{'ephemeral_1h_input_"
                         "tokens':}}")),
             assistant("2024-06-10T06:13:21Z", "m2", j("{'input_tokens':1}"))}));
        QVERIFY(s);
        QCOMPARE(s->records.size(), 1);
        QCOMPARE(s->records[0].input, 1);
    }

    void startAndEnd()
    {
        // Start and end are the smallest and largest time, not those of the first and last line:
        // the second line is the earliest here. The unreadable fourth time changes neither.
        const auto s = ClaudeTranscript::parse(writeLines(
            u"times.jsonl"_s, {j("{'type':'x','timestamp':'2024-06-10T06:13:20.500Z'}"),
                               j("{'type':'x','timestamp':'2024-06-10T06:13:19Z'}"),
                               j("{'type':'x','timestamp':'2024-06-10T06:13:21.250+00:00'}"),
                               j("{'type':'x','timestamp':'garbage'}")}));
        QVERIFY(s);
        QCOMPARE(s->start, at("2024-06-10T06:13:19.000Z"));
        QCOMPARE(s->end, at("2024-06-10T06:13:21.250Z"));
    }

    void records()
    {
        const QByteArray u1 = j("{'input_tokens':1,'output_tokens':2,'cache_creation_input_tokens':"
                                "3,'cache_read_input_tokens':4}");
        const QByteArray u2 = j("{'input_tokens':10,'output_tokens':20}");
        const auto s = ClaudeTranscript::parse(writeLines(
            u"records.jsonl"_s,
            {assistant("", "early", u1), // before any timestamp: the current time
             j("{'type':'x','timestamp':'2024-06-10T06:13:30Z'}"),
             assistant("2024-06-10T06:13:40Z", "m1", u1, "opus-a"),
             assistant("2024-06-10T06:13:41Z", "m1", u1, "opus-b"),
             assistant("2024-06-10T06:13:35Z", "m1", u2, "opus-c"), // counts of m1's last line
             assistant("2024-06-10T06:13:20Z", "", u1),             // earliest timestamp
             assistant("", "", u2),                                 // takes start so far: :20
             assistant("2024-06-10T06:13:50Z", "", "{}"),
             assistant("2024-06-10T06:13:51Z", "", "[]"), // usage not an object: none
             j("{'type':'assistant','timestamp':'2024-06-10T06:13:52Z','message':{'id':'z'}}"),
             assistant("2024-06-10T06:13:53Z", "",
                       j("{'input_tokens':1.5,'output_tokens':'7','cache_creation_input_tokens':"
                         "null,'cache_read_input_tokens':2.0}")),
             assistant("2024-06-10T06:13:54Z", "",
                       j("{'input_tokens':99999999999999999999,'output_tokens':-3,'input_tokens2':{"
                         "'deep':[[[]]]}}"))}));
        QVERIFY(s);
        // Of the twelve lines, the three for m1 merge into one record. The x line, the usage that
        // is an array and the message without usage give none, which leaves seven. Lines without
        // an id are never merged with each other.
        QCOMPARE(s->records.size(), 7);
        // Taken after parsing, so it is slightly later than the time given to the first line; the
        // check below allows ten minutes.
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const auto& r = s->records;
        // The records are sorted by date and not left in file order. The two at :20 keep the order
        // of their lines, told apart by their input of 1 and 10.
        QCOMPARE(r[0].date, at("2024-06-10T06:13:20.000Z"));
        QCOMPARE(r[0].input, 1);
        QCOMPARE(r[1].date, at("2024-06-10T06:13:20.000Z"));
        QCOMPARE(r[1].input, 10);
        QCOMPARE(r[1].output, 20);
        QCOMPARE(r[1].cacheWrite, 0);
        // A message takes the time of its first line.
        QCOMPARE(r[2].date, at("2024-06-10T06:13:40.000Z"));
        // Model and counts come from the last line of m1, although its time, :35, is earlier than
        // the :40 kept as the date.
        QCOMPARE(r[2].model, u"opus-c"_s);
        QCOMPARE(r[2].input, 10);
        // An empty usage object still gives a record, with all counts 0.
        QCOMPARE(r[3].date, at("2024-06-10T06:13:50.000Z"));
        QCOMPARE(r[3].input + r[3].output + r[3].cacheWrite + r[3].cacheRead, 0);
        // 1.5, the string '7' and null count as 0, while 2.0 is a whole number and counts as 2.
        QCOMPARE(r[4].input, 0);
        QCOMPARE(r[4].output, 0);
        QCOMPARE(r[4].cacheWrite, 0);
        QCOMPARE(r[4].cacheRead, 2);
        // A number too large for 64 bits counts as 0. A negative one is kept as it is, unlike the
        // one-hour writes, which are held at 0 or above.
        QCOMPARE(r[5].input, 0);
        QCOMPARE(r[5].output, -3);
        QVERIFY(std::abs(r[6].date - now) < 600);
        QCOMPARE(r[6].model, u"claude-opus-4"_s);
        // Records of one model share one string.
        QVERIFY(r[3].model.isSharedWith(r[4].model));
    }

    // A resumed session writes its earlier messages into the transcript
    // again, stamped with the time of the resume: they keep the time they
    // were first written at, and the counts of their last line.
    void resumedMessagesKeepTheirFirstTime()
    {
        // The two usages differ only in output, 1 and 9, so an output of 9 shows that the last
        // line of a message was used.
        const QByteArray u1 = j("{'input_tokens':5,'output_tokens':1}");
        const QByteArray u2 = j("{'input_tokens':5,'output_tokens':9}");
        const auto s = ClaudeTranscript::parse(writeLines(
            u"resumed.jsonl"_s, {assistant("2024-06-10T22:27:00Z", "a", u1),
                                 assistant("2024-06-10T22:27:02Z", "a", u2),
                                 assistant("2024-06-10T22:30:00Z", "b", u1),
                                 assistant("2024-06-11T09:00:00Z", "a", u2),
                                 assistant("2024-06-11T09:00:00Z", "b", u2),
                                 assistant("2024-06-11T09:01:00Z", "c", u1)}));
        QVERIFY(s);
        // Six lines give three records: a and b appear again on the next day but are not counted
        // twice.
        QCOMPARE(s->records.size(), 3);
        QCOMPARE(s->records[0].date, at("2024-06-10T22:27:00Z"));
        QCOMPARE(s->records[0].output, 9);
        QCOMPARE(s->records[1].date, at("2024-06-10T22:30:00Z"));
        QCOMPARE(s->records[1].output, 9);
        QCOMPARE(s->records[2].date, at("2024-06-11T09:01:00Z"));
        QCOMPARE(s->end, at("2024-06-11T09:01:00Z"));
    }

    void cwdProbe_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cwd"); // "(none)" for none
        const QByteArray summary = j("{'type':'summary','summary':'s'}\n");
        // The path follows a summary, broken JSON, a blank line, an array and a cwd that is a
        // number; none of these ends the search.
        QTest::newRow("fourth line")
            << summary + "not json\n\n[1]\n" + j("{'cwd':5}\n") + j("{'cwd':'/w/app','x':1}\n")
            << u"/w/app"_s;
        // An empty string is a result and differs from finding nothing, which is why the column
        // marks the latter as (none).
        QTest::newRow("empty string") << j("{'cwd':''}\n") << QString();
        QTest::newRow("crlf") << "{\"cwd\":\"/w/a\"}\r\n"_ba << u"/w/a"_s;
        QByteArray lines80;
        // The 80 lines use up the number of lines searched, so a path on the next one is not
        // found.
        for (int i = 0; i < 80; ++i)
            lines80 += summary;
        QTest::newRow("81st line") << lines80 + j("{'cwd':'/late'}\n") << u"(none)"_s;
        // The first line alone is longer than 262144 bytes, so the second begins outside the part
        // of the file that is searched.
        QTest::newRow("beyond 256 KiB")
            << j("{'pad':'") + QByteArray(262144, 'x') + j("'}\n") + j("{'cwd':'/far'}\n")
            << u"(none)"_s;
        // The path stands at the very start, but the end of its line lies past the limit, and a
        // line that is cut off is not valid JSON.
        QTest::newRow("cut at 256 KiB")
            << j("{'cwd':'/cut','pad':'") + QByteArray(262144, 'x') + j("'}") << u"(none)"_s;
        QTest::newRow("invalid after cwd") << j("{'cwd':'/bad',}\n") << u"(none)"_s;
    }
    void cwdProbe()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cwd);
        const auto got = ClaudeTranscript::cwd(writeFile(u"probe.jsonl"_s, bytes));
        if (cwd == u"(none)"_s) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(*got, cwd);
        }
    }

    // Reading in chunks must give the same session whatever the chunk size,
    // and lines above the limit are skipped whole.
    void chunkedReading()
    {
        // Each round adds a prompt, a reply and a filler line, which grow at different rates, so
        // line ends fall at many places within a chunk. The ids repeat after five rounds, hence
        // five records.
        QList<QByteArray> lines;
        for (int i = 0; i < 40; ++i) {
            const QByteArray ts = "2024-06-10T06:13:" + QByteArray::number(10 + i) + "Z";
            lines << user(ts, '"' + QByteArray(i * 7, 'p') + QByteArray::number(i) + '"');
            lines << assistant(ts, "m" + QByteArray::number(i % 5),
                               j("{'input_tokens':") + QByteArray::number(i) + "}");
            lines << j("{'type':'x','big':'") + QByteArray(i * 31, 'b') + j("'}");
        }
        const QString path = writeLines(u"chunks.jsonl"_s, lines);
        const auto whole = ClaudeTranscript::parse(path);
        QVERIFY(whole);
        QCOMPARE(whole->records.size(), 5);
        // With a chunk of one byte each key, number and line is split at every place; 1000 bytes
        // hold several short lines at once. Only the chunk size varies, as the line limit is the
        // usual one.
        for (size_t chunk : {size_t(1), size_t(7), size_t(64), size_t(1000)}) {
            const auto s = ClaudeTranscript::detail::parse(path, ClaudeTranscript::maxLineBytes, chunk);
            QVERIFY(s);
            QCOMPARE(*s, *whole);
        }

        // With a 200-byte limit the long "x" lines and prompts are skipped.
        const auto limited = ClaudeTranscript::detail::parse(path, 200, 16);
        QVERIFY(limited);
        QCOMPARE(limited->records.size(), 5);
        QCOMPARE(limited->firstPrompt, u"0"_s);
        QVERIFY(limited->turns < whole->turns);
        QVERIFY(limited->turns > 0);

        // A file that is one endless line.
        const QString one = writeFile(u"one.jsonl"_s, QByteArray(5000, 'z'));
        QVERIFY(!ClaudeTranscript::detail::parse(one, 100, 16));
    }

    void bigLineAndDeepNesting()
    {
        // A 200 MB line is parsed like any other.
        QByteArray big = j("{'type':'user','toolUseResult':{'stdout':'");
        big += QByteArray(200 * 1024 * 1024, 'a');
        // Timestamp and message follow the long string, so they are found only if the parser gets
        // through all of it.
        big += j("'},'timestamp':'2024-06-10T06:13:20Z','message':{'content':[{'type':'tool_result'"
                 ",'content':'x'}]}}");
        big += '\n';
        // A reader that calls itself for each level could run out of stack on 100000 open
        // brackets. The usage object holds a second nest, as it is read by its own path.
        const QByteArray deep = j("{'type':'assistant','timestamp':'2024-06-10T06:13:21Z','x':") +
                                QByteArray(100000, '[') + QByteArray(100000, ']') +
                                j(",'message':{'usage':{'input_tokens':5,'deep':") +
                                QByteArray(5000, '[') + QByteArray(5000, ']') + "}}}\n";
        // Here the nesting is an element of content itself; being an array and not an object, it
        // gives no prompt.
        const QByteArray deepContent =
            j("{'type':'user','timestamp':'2024-06-10T06:13:22Z','message':{'content':[") +
            QByteArray(3000, '[') + QByteArray(3000, ']') + "]}}\n";
        const QString path = writeFile(u"big.jsonl"_s, big + deep + deepContent);
        // Frees the test's own 200 MB before the parser needs memory for the same line.
        big.clear();
        big.squeeze();
        const auto s = ClaudeTranscript::parse(path);
        QVERIFY(s);
        // The other two lines are stamped :21 and :22, so a start of :20 proves that the long line
        // was read.
        QCOMPARE(s->start, at("2024-06-10T06:13:20.000Z"));
        QCOMPARE(s->turns, 0);
        // Keeps the 200 MB file from staying on disk for the tests that follow.
        QFile::remove(path);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the output of moc has to be included at
// its end, after the class.
COBALTROW_TEST_MAIN(ParserTest)
#include "ParserTest.moc"
