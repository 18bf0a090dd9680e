/*
 * Checks how CodexRollout turns a JSONL rollout into a session: its id, folder, prompts, time
 * span, parent thread and token records. Typically a slot builds lines with the shared fixture
 * helpers, stores them through write(), parses the file and compares the result with values worked
 * out by hand. The later slots compare two ways of reading one file instead, such as tiny read
 * chunks, skipped lines or the identity shortcut against an ordinary parse. Rows of a table reuse
 * one file name, so a row must write its file before it parses.
 */
#include "transcripts/CodexRollout.h"

#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/LineReader.h"

#include <QDir>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;
using namespace cobaltrow::test::codex;

namespace {

// Puts the lines in one file directly below tmpDir() and returns its path, which some tests need
// again to compare with session.file or to read the file a second time.
QString write(const QString& name, const QList<QByteArray>& lines)
{
    const QString path = tmpDir() + u"/"_s + name;
    writeFile(path, joinLines(lines));
    return path;
}

// Builds an expected record. Here input is the uncached remainder, so it is lower than the input
// count given to tokens() when the cache was used. Cache write comes before cache read, and
// swapping them would still compile because both are qint64.
UsageRecord record(const char* date, const char* model, qint64 input, qint64 output,
                   qint64 cacheWrite, qint64 cacheRead)
{
    UsageRecord r;
    r.date = at(date);
    r.model = QString::fromLatin1(model);
    r.input = input;
    r.output = output;
    r.cacheWrite = cacheWrite;
    r.cacheRead = cacheRead;
    return r;
}

// Makes a started_at value for taskStarted(). The callers pass whole-second times, so the integer
// cast has no fraction to drop.
qint64 epoch(const char* iso)
{
    return qint64(at(iso));
}

// A fork of p1 made at 11:00:00.7: the parent's history copied and stamped
// with the fork time, then (with `ownStart` set) the fork's first own turn.
QList<QByteArray> fork(std::optional<qint64> ownStart)
{
    // The copied lines share this one stamp, so line times cannot tell the parent's tasks from
    // each other or show when they ran. The started_at values inside task_started keep the
    // parent's real times.
    const QByteArray t0 = "2026-01-01T11:00:00.800Z";
    // The fork's own session line stands before the copied one of p1, so the first must decide the
    // id. The last copied task started at 10:59:59, one second before the fork's creation second.
    // The totals appear twice, so the second copy must add nothing even where the history is
    // counted.
    QList<QByteArray> lines{
        meta(t0, "f1", "/w/app", "2026-01-01T11:00:00.700Z",
             j("'forked_from_id':'p1','source':{'subagent':{'thread_spawn':{'parent_thread_id':"
               "'p1','depth':1}}}")),
        meta(t0, "p1", "/w/app", "2026-01-01T10:00:00.000Z"),
        taskStarted(t0, epoch("2026-01-01T10:00:00Z")),
        turnContext(t0, "gpt-5.4"),
        userMessage(t0, "parent prompt"),
        tokens(t0, 1000, 400, 100),
        taskStarted(t0, epoch("2026-01-01T10:59:59Z")),
        tokens(t0, 1000, 400, 100),
    };
    // Without a value the event is still written, but it has no started_at to compare with the
    // fork's creation time.
    if (ownStart)
        lines << taskStarted("2026-01-01T11:00:01Z", *ownStart);
    else
        lines << line("2026-01-01T11:00:01Z", "event_msg", j("{'type':'task_started'}"));
    // These totals continue from the copied 1000, 400 and 100, so the fork's own use is 500 input,
    // 200 of it cached, and 50 output. No turn_context follows the copy, so the model has to be
    // carried over from it as well.
    lines << userMessage("2026-01-01T11:00:01Z", "fork prompt")
          << tokens("2026-01-01T11:00:05Z", 1500, 600, 150);
    return lines;
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the table for the slot named
// without that ending, which then runs once per row. A failed QVERIFY or QCOMPARE returns from its
// slot, so a check that r holds a value must stay ahead of the lines that dereference it.
class CodexRolloutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Cumulative totals become one record per growth: repeats add nothing,
    // lower counts start a new baseline, and reasoning is part of output.
    void usageFromTotals()
    {
        // The counts after the time are input, cached, output, cache write and reasoning. From
        // 100/0/10/20/4 to 250/90/30/20/9 the input grows by 150 and the cached part by 90, which
        // leaves 60 uncached. Output grows by 20, with no extra reasoning tokens added on top.
        const QString file = write(
            u"rollout-usage.jsonl"_s,
            {meta("2026-01-01T10:00:00Z", "s1", "/w/app/", "2026-01-01T10:00:00Z"),
             tokensNull("2026-01-01T10:00:01Z"), tokens("2026-01-01T10:00:02Z", 100, 0, 10, 20, 4),
             turnContext("2026-01-01T10:00:03Z", "gpt-5.4"),
             tokens("2026-01-01T10:00:04Z", 100, 0, 10, 20, 4), // re-sent at a turn start
             tokens("2026-01-01T10:00:05Z", 250, 90, 30, 20, 9),
             turnContext("2026-01-01T10:00:06Z", "gpt-5.3-codex"),
             tokens("2026-01-01T10:00:07Z", 50, 0, 5, 0), // lower: a new baseline
             tokens("2026-01-01T10:00:08Z", 80, 10, 9, 0),
             tokens("2026-01-01T10:00:09Z", 90, 50, 9, 0)});
        const auto r = CodexRollout::parse(file);
        QVERIFY(r);
        QCOMPARE(r->session.id, u"s1"_s);
        QCOMPARE(r->session.agent, u"codex"_s);
        QCOMPARE(r->session.file, file);
        QCOMPARE(r->cwd, u"/w/app"_s);
        QVERIFY(r->parentThread.isEmpty());
        // The first record has no model because its totals precede the first turn_context, and its
        // input is 100 - 20 written to the cache. The fall to 50 yields no record; the next line
        // grows by 30 input, 10 of it cached, hence 20. The last grows by 10 input but 40 cached,
        // and input stops at 0 instead of reaching -30.
        const QList<UsageRecord> want{
            record("2026-01-01T10:00:02Z", "", 80, 10, 20, 0),
            record("2026-01-01T10:00:05Z", "gpt-5.4", 60, 20, 0, 90),
            record("2026-01-01T10:00:08Z", "gpt-5.3-codex", 20, 4, 0, 10),
            record("2026-01-01T10:00:09Z", "gpt-5.3-codex", 0, 0, 0, 40),
        };
        QCOMPARE(r->session.records, want);
    }

    // Only event_msg user_message lines are prompts; injected context in
    // response_item messages is not. Times span every line.
    void promptsAndTimes()
    {
        // Both 08:00 lines would move the start if they counted: one has text after its closing
        // brace, the other a string as payload. The blank prompt must not become a turn or the
        // first prompt.
        const auto r = CodexRollout::parse(
            write(u"rollout-prompts.jsonl"_s,
                  {meta("2026-01-01T10:00:05Z", "s2", "C:\\\\w\\\\app\\\\", "2026-01-01T10:00:00Z"),
                   responseUser("2026-01-01T10:00:06Z", "# AGENTS.md instructions"),
                   userMessage("2026-01-01T10:00:07Z", "  \\n  "),
                   userMessage("2026-01-01T10:00:08Z", " \\tfix the parser\\n"),
                   line("2026-01-01T09:59:00Z", "compacted", j("{'message':'summary'}")),
                   // payload before type, and a second session_meta of another id
                   j("{'payload':{'message':'second','type':'user_message'},'type':'event_msg',"
                     "'timestamp':'2026-01-01T10:00:09.250Z'}"),
                   meta("2026-01-01T10:00:10Z", "other", "/elsewhere", "2026-01-01T10:00:10Z"),
                   "not json", j("[1,2]"),
                   j("{'timestamp':'2026-01-01T08:00:00Z','type':'event_msg','payload':{'type':"
                     "'user_message','message':'after the object'}} x"),
                   j("{'timestamp':'2026-01-01T08:00:00Z','type':'event_msg','payload':'text'}")}));
        QVERIFY(r);
        QCOMPARE(r->session.id, u"s2"_s);
        QCOMPARE(r->cwd, u"C:\\w\\app"_s);
        QCOMPARE(r->session.turns, 2);
        QCOMPARE(r->session.firstPrompt, u"fix the parser"_s);
        // The compacted line sets the start although it stands after later ones, so the span is a
        // minimum and maximum over line times, not the first and last line.
        QCOMPARE(r->session.start, at("2026-01-01T09:59:00Z"));
        // The second session_meta is ignored for id and folder, yet its time still ends the
        // session.
        QCOMPARE(r->session.end, at("2026-01-01T10:00:10Z"));
        QVERIFY(r->session.records.isEmpty());
    }

    // Each row lacks something a rollout needs: a session line with an id and a non-empty folder,
    // or a readable line time.
    void noRollout_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("older layout without session_meta") << joinLines(
            {userMessage("2026-01-01T10:00:00Z", "hi"), tokens("2026-01-01T10:00:01Z", 10, 0, 1)});
        // This row hands meta() a null QByteArray, the next an empty one; Qt can tell the two
        // apart, and both must be refused.
        QTest::newRow("no cwd") << joinLines(
            {meta("2026-01-01T10:00:00Z", "s", QByteArray(), "2026-01-01T10:00:00Z"),
             userMessage("2026-01-01T10:00:00Z", "hi")});
        QTest::newRow("empty cwd")
            << joinLines({meta("2026-01-01T10:00:00Z", "s", "", "2026-01-01T10:00:00Z")});
        QTest::newRow("no id") << joinLines(
            {line("2026-01-01T10:00:00Z", "session_meta", j("{'cwd':'/w','timestamp':'x'}"))});
        // The session's own timestamp is valid here, which shows that it does not stand in for the
        // line's time.
        QTest::newRow("no usable timestamp")
            << joinLines({meta("yesterday", "s", "/w", "2026-01-01T10:00:00Z")});
        QTest::newRow("invalid json") << "{\"timestamp\":\n not json\n"_ba;
    }
    void noRollout()
    {
        QFETCH(QByteArray, bytes);
        const QString path = tmpDir() + u"/rollout-none.jsonl"_s;
        writeFile(path, bytes);
        QVERIFY(!CodexRollout::parse(path));
    }

    void unreadable()
    {
        QVERIFY(!CodexRollout::parse(tmpDir() + u"/rollout-missing.jsonl"_s));
        // A directory with a rollout's name exists but has no content to read, so it must give no
        // value, just like a missing file.
        const QString folder = tmpDir() + u"/rollout-folder.jsonl"_s;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!CodexRollout::parse(folder));
    }

    // A fork begins with a copy of its parent's history; the copy ends at the
    // first task_started not before the fork's creation second. Where no
    // such event exists, nothing is taken for a copy.
    void forks_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<qint64>("turns");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QList<UsageRecord>>("records");
        // The fork's growth is 500 input less 200 cached, so 300. The parent's part, in the list
        // below, is 1000 - 400 = 600.
        const QList<UsageRecord> own{record("2026-01-01T11:00:05Z", "gpt-5.4", 300, 50, 0, 200)};
        QList<UsageRecord> all{record("2026-01-01T11:00:00.800Z", "gpt-5.4", 600, 100, 0, 400)};
        all << own;
        // The start equals the creation second and still ends the copy, although the fork was made
        // 0.7 seconds later. Comparing with the fraction kept would miss this boundary.
        QTest::newRow("copied block")
            << fork(epoch("2026-01-01T11:00:00Z")) << qint64(1) << u"fork prompt"_s << own;
        QTest::newRow("own turn without started_at")
            << fork(std::nullopt) << qint64(2) << u"parent prompt"_s << all;
        QTest::newRow("every started_at before the fork")
            << fork(epoch("2026-01-01T10:59:59Z")) << qint64(2) << u"parent prompt"_s << all;
    }
    void forks()
    {
        QFETCH(QList<QByteArray>, lines);
        const auto r = CodexRollout::parse(write(u"rollout-fork.jsonl"_s, lines));
        QVERIFY(r);
        QCOMPARE(r->session.id, u"f1"_s);
        QCOMPARE(r->parentThread, u"p1"_s);
        QTEST(r->session.turns, "turns");
        QTEST(r->session.firstPrompt, "first");
        QTEST(r->session.records, "records");
        // The copied lines still count for the time span, and the creation time of 11:00:00.700
        // inside the session line does not move the start.
        QCOMPARE(r->session.start, at("2026-01-01T11:00:00.800Z"));
    }

    // Only a thread-spawned sub-agent names a parent to join.
    void sources_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("parent");
        // The source may be a plain string, an object holding a string or a nested object, so its
        // shape has to be checked before a parent id is read from it.
        QTest::newRow("cli") << j("'source':'cli'") << QString();
        QTest::newRow("review") << j("'source':{'subagent':'review'}") << QString();
        QTest::newRow("other") << j("'source':{'subagent':{'other':'guardian'}}") << QString();
        QTest::newRow("thread spawn")
            << j("'source':{'subagent':{'thread_spawn':{'parent_thread_id':'abc','depth':1}}}")
            << u"abc"_s;
    }
    void sources()
    {
        QFETCH(QByteArray, extra);
        const auto r = CodexRollout::parse(
            write(u"rollout-source.jsonl"_s,
                  {meta("2026-01-01T10:00:00Z", "s", "/w", "2026-01-01T10:00:00Z", extra)}));
        QVERIFY(r);
        QTEST(r->parentThread, "parent");
    }

    // The session does not depend on how the file is cut into reads.
    void readSizes()
    {
        QList<QByteArray> lines = fork(epoch("2026-01-01T11:00:00Z"));
        // A third set of totals gives a second record, and the empty line and the lone carriage
        // return must change nothing.
        lines << tokens("2026-01-01T11:00:09Z", 1600, 700, 160) << ""
              << "\r";
        const QString file = write(u"rollout-sizes.jsonl"_s, lines);
        const auto whole = CodexRollout::parse(file);
        QVERIFY(whole);
        QCOMPARE(whole->session.records.size(), 2);
        // A chunk of one byte splits each longer line across reads, while 1000 bytes can hold
        // several lines at once.
        for (size_t chunk : {size_t(1), size_t(7), size_t(64), size_t(1000)})
            QCOMPARE(CodexRollout::detail::parse(file, LineReader::maxLineBytes, chunk), whole);
    }

    // Lines that give only their time are parsed only when they may move the
    // start or the end; the rollout is the one that parsing every line gives.
    void linesLeftUnparsed_data()
    {
        QTest::addColumn<QList<QByteArray>>("tail");
        QTest::addColumn<QByteArray>("end");
        auto item = [](const QByteArray& ts) {
            return "{\"timestamp\":\"" + ts +
                   j("','type':'response_item','payload':{'type':'reasoning'}}");
        };
        QTest::newRow("later item ends it")
            << QList<QByteArray>{item("2026-01-01T10:00:09Z")} << "2026-01-01T10:00:09Z"_ba;
        // The latest candidate turns out to be invalid, so the end must fall back to the item
        // before it, not to the event at 10:00:05.
        QTest::newRow("invalid later item")
            << QList<QByteArray>{item("2026-01-01T10:00:08Z"), item("2026-01-01T10:00:09Z") + " x"}
            << "2026-01-01T10:00:08Z"_ba;
        QTest::newRow("item without payload object")
            << QList<QByteArray>{j("{'timestamp':'2026-01-01T10:00:09Z','type':'compacted',"
                                   "'payload':7}")}
            << "2026-01-01T10:00:05Z"_ba;
        QTest::newRow("passed by a later event")
            << QList<QByteArray>{item("2026-01-01T10:00:08Z"), tokensNull("2026-01-01T10:00:09.5Z")}
            << "2026-01-01T10:00:09.5Z"_ba;
        // This time is 10:00:01 in UTC and lies inside the session, though compared as text it
        // would sort after 10:00:05Z.
        QTest::newRow("inside, another layout")
            << QList<QByteArray>{item("2026-01-01T11:00:01+01:00")} << "2026-01-01T10:00:05Z"_ba;
        QTest::newRow("earlier item starts it")
            << QList<QByteArray>{item("2026-01-01T09:00:00Z")} << "2026-01-01T10:00:05Z"_ba;
        // With a repeated key the first one counts: this stays a response_item, so its message
        // adds no turn while its time still ends the session.
        QTest::newRow("a repeated type key")
            << QList<QByteArray>{j("{'timestamp':'2026-01-01T10:00:09Z','type':'response_item',"
                                   "'type':'event_msg','payload':{'type':'user_message',"
                                   "'message':'not a prompt'}}")}
            << "2026-01-01T10:00:09Z"_ba;
        QTest::newRow("a repeated payload")
            << QList<QByteArray>{j("{'timestamp':'2026-01-01T10:00:09Z','type':'event_msg',"
                                   "'payload':{'type':'agent_message'},'payload':{'type':"
                                   "'user_message','message':'not a prompt'}}")}
            << "2026-01-01T10:00:09Z"_ba;
        // The time holds a JSON escape for the digit 0, so its raw bytes cannot be read as a time
        // without decoding.
        QTest::newRow("escaped time")
            << QList<QByteArray>{j("{'timestamp':'2026-01-01T10:00:1\\u0030Z','type':"
                                   "'response_item','payload':{}}")}
            << "2026-01-01T10:00:10Z"_ba;
    }
    void linesLeftUnparsed()
    {
        QFETCH(QList<QByteArray>, tail);
        QFETCH(QByteArray, end);
        QList<QByteArray> lines{meta("2026-01-01T10:00:00Z", "s", "/w", "2026-01-01T10:00:00Z"),
                                userMessage("2026-01-01T10:00:01Z", "hi"),
                                tokens("2026-01-01T10:00:05Z", 10, 0, 1)};
        lines << tail;
        const QString file = write(u"rollout-unparsed.jsonl"_s, lines);
        const auto skipped = CodexRollout::parse(file);
        QVERIFY(skipped);
        // The last argument, false, turns the skipping off, which gives the full parse to compare
        // with. The two arguments before it are the usual limits.
        QCOMPARE(skipped, CodexRollout::detail::parse(file, LineReader::maxLineBytes,
                                                      LineReader::chunkBytes, false));
        QCOMPARE(skipped->session.end, at(end.constData()));
        QCOMPARE(skipped->session.turns, 1);
    }

    // The identity of a rollout is the one parse() gives, read from the
    // first line alone where that line settles it.
    void identity_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("fromFirstLine");
        const QByteArray ts = "2026-01-01T10:00:00Z";
        const QByteArray spawn =
            j("'source':{'subagent':{'thread_spawn':{'parent_thread_id':'p9','depth':1}}}");
        QTest::newRow("session line first") << QList<QByteArray>{meta(ts, "s", "/w", ts)} << true;
        QTest::newRow("a sub-agent") << QList<QByteArray>{meta(ts, "s", "/w", ts, spawn)} << true;
        // parse() accepts this file because the second line brings a time. The first line alone
        // cannot show that, so the identity may not claim to come from it.
        QTest::newRow("first line without a time")
            << QList<QByteArray>{j("{'type':'session_meta','payload':{'id':'s','cwd':'/w'}}"),
                                 tokensNull(ts)}
            << false;
        QTest::newRow("another line first")
            << QList<QByteArray>{tokensNull(ts), meta(ts, "s", "/w", ts, spawn)} << false;
        QTest::newRow("no cwd") << QList<QByteArray>{meta(ts, "s", QByteArray(), ts)} << false;
        QTest::newRow("no session line") << QList<QByteArray>{tokensNull(ts)} << false;
        QTest::newRow("no time at all")
            << QList<QByteArray>{j("{'type':'session_meta','payload':{'id':'s','cwd':'/w'}}")}
            << false;
    }
    void identity()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, fromFirstLine);
        const QString file = write(u"rollout-identity.jsonl"_s, lines);
        const auto r = CodexRollout::parse(file);
        const auto id = CodexRollout::identityOf(file);
        QCOMPARE(id.has_value(), r.has_value());
        // Where parse() gives nothing, the matching absence of an identity is the whole check, and
        // the row's fromFirstLine value is not used.
        if (!r)
            return;
        QCOMPARE(id->id, r->session.id);
        QCOMPARE(id->parentThread, r->parentThread);
        QCOMPARE(id->fromFirstLine, fromFirstLine);
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// here, after the class.
COBALTROW_TEST_MAIN(CodexRolloutTest)
#include "CodexRolloutTest.moc"
