/*
 * Checks how CopilotEvents turns a session's events.jsonl into a prompt count, folder, time span
 * and token records. Small helpers assemble single JSON events, and write() stores them in a
 * folder per case, because the folder name and a neighbouring workspace.yaml can matter to the
 * result. Token use reaches the records by two paths, shutdown totals or per-call usage records,
 * and the CLI version decides how the totals are read. Recorded session files check the same
 * rules, and one test grows such a file in steps, passing the returned read state into the next
 * call.
 */
#include "transcripts/CopilotEvents.h"

#include "support/TestEnv.h"
#include "transcripts/AgentFixtures.h"
#include "transcripts/RealFixtures.h"

#include <QDir>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;

namespace {

// Assembles one event line by plain concatenation, so data must already be valid JSON and the
// other texts must need no escaping. The agentId key is left out when agent is empty, which is how
// a main agent's event looks.
QByteArray ev(const QByteArray& type, const QByteArray& ts, const QByteArray& data,
              const QByteArray& agent = {})
{
    QByteArray l = "{\"type\":\"" + type + "\",\"data\":" + data +
                   ",\"id\":\"e\",\"timestamp\":\"" + ts + "\",\"parentId\":null";
    if (!agent.isEmpty())
        l += ",\"agentId\":\"" + agent + '"';
    return l + '}';
}

// The event is stamped one second after the startTime it carries, so a test can tell which of the
// two became the session start.
QByteArray start(const QByteArray& version, const QByteArray& cwd = "/w/p")
{
    return ev("session.start", "2026-03-01T10:00:00.000Z",
              j("{'sessionId':'s-1','copilotVersion':'") + version +
                  j("','startTime':'2026-03-01T09:59:59.000Z','context':{'cwd':'") + cwd +
                  j("'}}"));
}

// Here inputTokens is the full count, cached tokens included; the parser has to subtract the read
// and write parts.
QByteArray usage(qint64 input, qint64 output, qint64 read, qint64 write)
{
    return "{\"inputTokens\":" + QByteArray::number(input) +
           ",\"outputTokens\":" + QByteArray::number(output) +
           ",\"cacheReadTokens\":" + QByteArray::number(read) +
           ",\"cacheWriteTokens\":" + QByteArray::number(write) + ",\"reasoningTokens\":1}";
}

// Builds a shutdown with one entry per model. Output is fixed at 10, so between two running totals
// of a model only the input can grow. Adding up agentMetrics as well would count the tokens twice.
QByteArray shutdown(const QByteArray& ts, const QList<QPair<QByteArray, qint64>>& inputs)
{
    QByteArray models;
    for (const auto& [model, input] : inputs) {
        if (!models.isEmpty())
            models += ',';
        models += '"' + model +
                  "\":{\"requests\":{\"count\":1},\"usage\":" + usage(input, 10, 0, 0) + '}';
    }
    // agentMetrics repeats the same counts per agent.
    return ev("session.shutdown", ts,
              "{\"modelMetrics\":{" + models + "},\"agentMetrics\":{\"main\":{\"modelMetrics\":{" +
                  models + "}}}}");
}

// The file name is fixed, so name becomes the folder and must be unique for each case and valid as
// a directory name.
QString write(const QString& name, const QByteArray& bytes)
{
    const QString path = tmpDir() + u"/copilot/"_s + name + u"/events.jsonl"_s;
    writeFile(path, bytes);
    return path;
}

// Keeps the order of the records, so a comparison also fails when the right counts come in the
// wrong order.
QList<qint64> inputsOf(const Session& s)
{
    QList<qint64> out;
    for (const UsageRecord& r : s.records)
        out << r.input;
    return out;
}

} // namespace

// Table slots run once per row of their _data partner. A failed check returns from the slot, which
// is why the result is verified before it is dereferenced.
class CopilotEventsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the CLI wrote against a stand-in server that answered three
    // calls (two in a first run, one after a resume) with known counts:
    // prompts of 1100, 1200 and 1100 tokens of which 40, 80 and 40 cached,
    // answers of 26, 32 and 26 tokens. Every version must give those.
    void realFiles_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("records");
        // The first two versions report per run, so two calls of the first run merge into one
        // record. The last reports each call, hence three records with the same sums.
        QTest::newRow("1.0.57: each shutdown its own run") << u"1.0.57"_s << 2;
        QTest::newRow("1.0.66: running totals") << u"1.0.66"_s << 2;
        QTest::newRow("1.0.102: usage records") << u"1.0.102"_s << 3;
    }
    void realFiles()
    {
        QFETCH(QString, version);
        QFETCH(int, records);
        const QString root = fixture(u"copilot-"_s + version + u"/session-state"_s);
        const QStringList ids = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The id is taken from the folder name, so the fixture must hold exactly one session
        // folder.
        QCOMPARE(ids.size(), 1);
        const auto e = CopilotEvents::parse(root + u'/' + ids.front() + u"/events.jsonl"_s);
        QVERIFY(e);
        QCOMPARE(e->version, version);
        QCOMPARE(e->session.id, ids.front());
        QCOMPARE(e->session.agent, u"copilot"_s);
        QCOMPARE(e->cwd, u"/tmp/agents/h/copilot-"_s + version + u"/work/demo-project"_s);
        QCOMPARE(e->session.turns, 2);
        QCOMPARE(e->session.firstPrompt, u"Please USE A TOOL to read notes.txt, then say hi"_s);
        QCOMPARE(e->session.records.size(), records);
        qint64 input = 0, output = 0, read = 0, write = 0;
        for (const UsageRecord& r : e->session.records) {
            input += r.input;
            output += r.output;
            read += r.cacheRead;
            write += r.cacheWrite;
            QCOMPARE(r.model, u"claude-sonnet-4.5"_s);
            QVERIFY(r.date >= e->session.start && r.date <= e->session.end);
        }
        // Prompts add up to 1100 + 1200 + 1100 = 3400, of which 40 + 80 + 40 = 160 were cached,
        // leaving 3240 as input. The answers give 26 + 32 + 26 = 84.
        QCOMPARE(input, 3400 - 160);
        QCOMPARE(read, 160);
        QCOMPARE(write, 0);
        QCOMPARE(output, 84);
    }

    // A file read on from where the last read stopped, however the writes
    // cut its lines (half a line, many lines), gives what a read of the
    // whole file gives, reading only what was appended; a file replaced is
    // read again whole.
    void readsOn_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("1.0.57: shutdowns") << u"1.0.57"_s;
        QTest::newRow("1.0.102: usage records") << u"1.0.102"_s;
    }
    void readsOn()
    {
        QFETCH(QString, version);
        const QString root = fixture(u"copilot-"_s + version + u"/session-state"_s);
        const QString id = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        const QByteArray whole = readFile(root + u'/' + id + u"/events.jsonl"_s);
        // Starts with an empty file, since the loop below opens it for appending and must not find
        // bytes from elsewhere.
        const QString file = write(u"grows-"_s + version, {});
        std::shared_ptr<const CopilotEvents::ReadState> state;
        QList<UsageRecord> before;
        qsizetype written = 0;
        // The cuts fall wherever the sizes put them, mostly inside a line. One step adds a single
        // byte, and the last adds the final byte of the file, so a line may be complete except for
        // its end.
        for (const qsizetype end : {whole.size() / 7, whole.size() / 3, whole.size() / 3 + 1,
                                    whole.size() / 2, whole.size() - 1, whole.size()}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            f.write(whole.mid(written, end - written));
            // Closing flushes the appended bytes; without it the parser, which opens the file by
            // path, could see less than was written.
            f.close();
            const CopilotEvents::Resumed r = CopilotEvents::parseFrom(file, state);
            QCOMPARE(r.events, CopilotEvents::parse(file));
            // The first round has no state and must read from the start. Each later round must go
            // on from the state before it.
            QCOMPARE(r.resumed, state != nullptr);
            QVERIFY(r.bytesRead <= end - written + 4096); // the unfinished line again at most
            // Records are only added at the end.
            if (r.resumed)
                QCOMPARE(r.keptRecords, before.size());
            // A state is expected even while the file is too short to give a session, since the
            // next round depends on it.
            QVERIFY(r.state);
            state = r.state;
            // A prefix without a session counts as zero records, so the next round expects none to
            // be kept.
            before = r.events ? r.events->session.records : QList<UsageRecord>();
            written = end;
        }
        QVERIFY(state);
        // The state describes the whole file, so a file cut to half its size can't be a
        // continuation of it. The parser must notice this and drop the old state.
        writeFile(file, whole.left(whole.size() / 2));
        const CopilotEvents::Resumed replaced = CopilotEvents::parseFrom(file, state);
        QVERIFY(!replaced.resumed);
        QCOMPARE(replaced.events, CopilotEvents::parse(file));
    }

    // A session run and resumed: up to 1.0.65 each shutdown is its run's,
    // from 1.0.66 on the session's running total; a total that falls starts
    // a new one, counted whole.
    void shutdowns_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QList<qint64>>("shutdowns");
        QTest::addColumn<QList<qint64>>("records");
        QTest::newRow("1.0.57") << "1.0.57"_ba << QList<qint64>{13000, 14000}
                                << QList<qint64>{13000, 14000};
        QTest::newRow("1.0.65") << "1.0.65"_ba << QList<qint64>{13000, 14000}
                                << QList<qint64>{13000, 14000};
        // Running totals are turned into differences: 15000 counts whole, then 31000 - 15000 =
        // 16000. The row before shows the last version whose figures are taken as they stand.
        QTest::newRow("1.0.66") << "1.0.66"_ba << QList<qint64>{15000, 31000}
                                << QList<qint64>{15000, 16000};
        // A suffix after the number must not push the version below 1.0.66 or make it unreadable.
        QTest::newRow("1.0.66 pre-release")
            << "1.0.66-2"_ba << QList<qint64>{15000, 31000} << QList<qint64>{15000, 16000};
        // The last part, 0, is smaller than 66, so the version has to be compared part by part
        // from the left.
        QTest::newRow("1.1.0") << "1.1.0"_ba << QList<qint64>{15000, 31000}
                               << QList<qint64>{15000, 16000};
        // After 31000 the total drops to 5000, which counts whole and becomes the new base, so
        // 7000 adds 2000.
        QTest::newRow("a total that falls")
            << "1.0.80"_ba << QList<qint64>{15000, 31000, 5000, 7000}
            << QList<qint64>{15000, 16000, 5000, 2000};
        // Without a version each shutdown is taken as its own run's figure, as in the older
        // versions.
        QTest::newRow("no version")
            << ""_ba << QList<qint64>{13000, 14000} << QList<qint64>{13000, 14000};
        // An unchanged total must leave no record at all, not one with zero counts.
        QTest::newRow("a repeated total adds nothing")
            << "1.0.70"_ba << QList<qint64>{500, 500} << QList<qint64>{500};
    }
    void shutdowns()
    {
        QFETCH(QByteArray, version);
        QFETCH(QList<qint64>, shutdowns);
        QFETCH(QList<qint64>, records);
        QList<QByteArray> lines{start(version)};
        // The minute is appended after a fixed 0, so a row can have at most nine shutdowns before
        // the time becomes invalid.
        int minute = 1;
        for (const qint64 input : shutdowns)
            lines << shutdown("2026-03-01T10:0" + QByteArray::number(minute++) + ":00.000Z",
                              {{"gpt-5", input}});
        // The row's name serves as the folder name, which gives each row its own file.
        const auto e = CopilotEvents::parse(
            write(QString::fromLatin1(QTest::currentDataTag()), joinLines(lines)));
        QVERIFY(e);
        QCOMPARE(inputsOf(e->session), records);
        // Each record is dated by its shutdown's line.
        QCOMPARE(e->session.records.front().date, at("2026-03-01T10:01:00.000Z"));
    }

    // Running totals are per model; a model new in a later total counts
    // whole, one that did not move adds nothing.
    void runningTotalsPerModel()
    {
        // The second shutdown adds only the new model's 50, since gpt-5 stays at 100. The third
        // adds only 160 - 100 = 60 for gpt-5, so three records come from five model entries.
        const auto e = CopilotEvents::parse(write(
            u"per-model"_s,
            joinLines(
                {start("1.0.70"), shutdown("2026-03-01T10:01:00.000Z", {{"gpt-5", 100}}),
                 shutdown("2026-03-01T10:02:00.000Z", {{"gpt-5", 100}, {"claude-sonnet-4.5", 50}}),
                 shutdown("2026-03-01T10:03:00.000Z",
                          {{"gpt-5", 160}, {"claude-sonnet-4.5", 50}})})));
        QVERIFY(e);
        QCOMPARE(e->session.records.size(), 3);
        QCOMPARE(e->session.records[0].model, u"gpt-5"_s);
        QCOMPARE(e->session.records[1].model, u"claude-sonnet-4.5"_s);
        QCOMPARE(e->session.records[1].input, 50);
        QCOMPARE(e->session.records[2].model, u"gpt-5"_s);
        QCOMPARE(e->session.records[2].input, 60);
        // Both totals say 10 output tokens, so the difference is 0, while the grown input still
        // earns a record.
        QCOMPARE(e->session.records[2].output, 0);
    }

    // Usage records, when there are any, are the only source: inputTokens
    // holds the cached part, each accounting identity counts once (a provider
    // may reuse its call ids), sub-agent calls included, shutdowns ignored.
    void usageRecords()
    {
        // Makes a usage record with fixed output and cache counts. The identity is made of the
        // source session, seq and id, so a test can change one part and keep the others.
        auto rec = [](const QByteArray& ts, qint64 input, const QByteArray& id, qint64 seq,
                      const QByteArray& agent = {}) {
            return ev("session.usage_record", ts,
                      "{\"usage\":{\"model\":\"claude-sonnet-4.5\",\"inputTokens\":" +
                          QByteArray::number(input) +
                          ",\"outputTokens\":20,\"cacheReadTokens\":30,\"cacheWriteTokens\":5,"
                          "\"accounting\":{\"sourceSessionId\":\"s-1\",\"sequence\":" +
                          QByteArray::number(seq) + ",\"usageId\":\"" + id + "\"}}}",
                      agent);
        };
        const auto e = CopilotEvents::parse(write(
            u"records"_s,
            joinLines({start("1.0.102"), rec("2026-03-01T10:01:00.000Z", 1000, "call-1", 1),
                       rec("2026-03-01T10:01:00.000Z", 1000, "call-1", 1), // written twice
                       rec("2026-03-01T10:02:00.000Z", 2000, "call-1", 2), // id reused
                       rec("2026-03-01T10:03:00.000Z", 10, "call-9", 3, "sub-agent-1"),
                       rec("2026-03-01T10:04:00.000Z", 20, "call-8", 4),
                       shutdown("2026-03-01T10:05:00.000Z", {{"claude-sonnet-4.5", 99999}})})));
        QVERIFY(e);
        // Cache read and write, 30 + 5, come off each input. For 10 and 20 that would be negative,
        // so input stops at 0, but the records stay because they still carry output and cache
        // counts. Four of the five usage records remain, and 99999 from the shutdown must not
        // appear.
        QCOMPARE(inputsOf(e->session), (QList<qint64>{1000 - 35, 2000 - 35, 0, 0}));
        QCOMPARE(e->session.records.front().cacheRead, 30);
        QCOMPARE(e->session.records.front().cacheWrite, 5);
        QCOMPARE(e->session.records.front().output, 20);
        QCOMPARE(e->session.records.front().date, at("2026-03-01T10:01:00.000Z"));
    }

    // Prompts are the main agent's user messages; the folder follows the
    // last context change; data written before the type is still read.
    void promptsAndFolder()
    {
        const auto e = CopilotEvents::parse(write(
            u"prompts"_s,
            joinLines({start("1.0.90"),
                       ev("user.message", "2026-03-01T10:01:00.000Z", j("{'content':'  first  '}")),
                       ev("user.message", "2026-03-01T10:02:00.000Z",
                          j("{'content':'from a sub-agent'}"), "task-1"),
                       ev("user.message", "2026-03-01T10:03:00.000Z", j("{'content':'   '}")),
                       ev("session.context_changed", "2026-03-01T10:04:00.000Z",
                          j("{'cwd':'/w/other/','branch':'main'}")),
                       j("{'data':{'content':'second'},'type':'user.message','timestamp':'2026-03-"
                         "01T10:05:00.000Z'}"),
                       "{not json", ""})));
        QVERIFY(e);
        // The counted prompts are "first" and "second". The message with an agentId and the one
        // holding just spaces are left out, and the broken and empty lines do not stop the
        // reading.
        QCOMPARE(e->session.turns, 2);
        QCOMPARE(e->session.firstPrompt, u"first"_s);
        // This replaces the folder /w/p from session.start, and the trailing slash is removed.
        QCOMPARE(e->cwd, u"/w/other"_s);
        QCOMPARE(e->session.id, u"s-1"_s);
        // The start comes from startTime inside session.start, one second before that event's own
        // stamp.
        QCOMPARE(e->session.start, at("2026-03-01T09:59:59.000Z"));
        QCOMPARE(e->session.end, at("2026-03-01T10:05:00.000Z"));
    }

    // Without a folder in the events, workspace.yaml's cwd; without a
    // session.start, the folder's name is the id and the first time the start.
    void workspaceFallback()
    {
        const QString file = write(
            u"7d2c0a4e-0000-4000-8000-000000000001"_s,
            joinLines({ev("user.message", "2026-03-01T10:01:00.000Z", j("{'content':'hi'}"))}));
        // The id in this file is shorter than the folder's name, so the check below shows that
        // only the folder decides the id.
        writeFile(QFileInfo(file).path() + u"/workspace.yaml"_s,
                  "id: 7d2c0a4e\ncwd: /w/from-yaml/\nname: hi\n");
        const auto e = CopilotEvents::parse(file);
        QVERIFY(e);
        QCOMPARE(e->session.id, u"7d2c0a4e-0000-4000-8000-000000000001"_s);
        QCOMPARE(e->cwd, u"/w/from-yaml"_s);
        QCOMPARE(e->session.start, at("2026-03-01T10:01:00.000Z"));
        // A line of valid JSON without an event gives no session, and neither does a path that
        // does not exist.
        QVERIFY(!CopilotEvents::parse(write(u"empty"_s, "{}\n")));
        QVERIFY(!CopilotEvents::parse(tmpDir() + u"/copilot/none/events.jsonl"_s));
    }
};

// As the class is declared in this source file, its moc output must be included after it for
// Q_OBJECT to link.
COBALTROW_TEST_MAIN(CopilotEventsTest)
#include "CopilotEventsTest.moc"
