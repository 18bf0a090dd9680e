/*
 * Checks how the rate_limits part of token_count events turns into a rollout's rate windows, plan
 * and credits. JSON lines are built by helpers, written to a rollout in the temp directory and
 * parsed, and the result is compared with expected values. The table cases flatten the windows to
 * strings, so one list comparison covers values, count and order. The other tests cover reading a
 * growing file in pieces, plan and credits that outlive a newer reading, and a fork that holds its
 * parent's readings.
 */
#include "AgentFixtures.h"
#include "support/TestEnv.h"
#include "transcripts/CodexRollout.h"

#include <cmath>

using namespace Qt::StringLiterals;
using namespace cobaltrow::test;
using namespace cobaltrow::test::codex;

namespace {

// A token_count without totals, with `limits` (JSON written with ').
QByteArray reading(const QByteArray& ts, const char* limits)
{
    // The null info leaves the event without token usage, so it should add readings but no usage
    // records. The final brace closes the payload, so limits must be one complete JSON value.
    return line(ts, "event_msg",
                j("{'type':'token_count','info':null,'rate_limits':") + j(limits) + '}');
}

QString write(const QString& name, const QList<QByteArray>& lines)
{
    const QString path = tmpDir() + u'/' + name;
    writeFile(path, joinLines(lines));
    return path;
}

QList<QByteArray> rollout(const QList<QByteArray>& readings)
{
    // The session line comes first and is dated 10:00:00, before the readings the callers pass in.
    return QList<QByteArray>{
               meta("2026-03-18T10:00:00.000Z", "s1", "/w/api", "2026-03-18T10:00:00.000Z")} +
           readings;
}

// A window as "limit id|kind|minutes|used|resets at|read at".
QString describe(const CodexRollout::RateWindow& w)
{
    // The percentage uses the default number format, so 11.0 prints as 11 and 2.5 stays 2.5. The
    // read time is fixed to three decimals to keep its milliseconds.
    return u"%1|%2|%3|%4|%5|%6"_s.arg(w.limitId, w.kind)
        .arg(w.minutes)
        .arg(w.usedPercent)
        .arg(w.resetsAt)
        .arg(w.readAt, 0, 'f', 3);
}

QString readAt(const char* iso)
{
    // Must use the same format and precision as the last field of describe(), or equal times would
    // compare as different text.
    return QString::number(at(iso), 'f', 3);
}

} // namespace

class CodexLimitsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readings_data()
    {
        // Column names and types must match the QFETCH calls in readings(), which Qt Test runs
        // once per row.
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QStringList>("windows");
        // Rising times; the rows rely on t1 < t2 < t3. The half second in t1 shows whether
        // fractions survive.
        const QByteArray t1 = "2026-03-18T10:00:01.500Z", t2 = "2026-03-18T10:05:00.000Z",
                         t3 = "2026-03-18T10:09:00.000Z";
        const QString r1 = readAt("2026-03-18T10:00:01.500Z"),
                      r2 = readAt("2026-03-18T10:05:00.000Z"),
                      r3 = readAt("2026-03-18T10:09:00.000Z");

        // Credits and plan_type sit beside the windows and must not become windows themselves.
        QTest::newRow("both windows")
            << QList<QByteArray>{reading(
                   t1, "{'limit_id':'codex','primary':{'used_percent':11.0,'window_minutes':300,"
                       "'resets_at':1773875806},'secondary':{'used_percent':3.0,'window_minutes':"
                       "10080,'resets_at':1774462607},'credits':{'has_credits':false,'unlimited':"
                       "false,'balance':null},'plan_type':'plus'}")}
            << QStringList{u"codex|5-hour|300|11|1773875806|"_s + r1,
                           u"codex|weekly|10080|3|1774462607|"_s + r1};
        // Only the first reading's secondary is complete. The others lack used_percent, have a
        // fractional length (300.5), lack a reset time, or give used_percent as a string. The
        // rejected windows must not clear the weekly one read before them, and a reading without
        // limit_id counts as "codex".
        QTest::newRow("null and partial windows give none")
            << QList<QByteArray>{reading(t1, "{'primary':null,'secondary':{'used_percent':5,"
                                             "'window_minutes':10080,'resets_at':1774462607}}"),
                                 reading(t2, "{'primary':{'window_minutes':300,'resets_at':1},"
                                             "'secondary':{'used_percent':1,'window_minutes':300.5,"
                                             "'resets_at':1}}"),
                                 reading(t3, "{'primary':{'used_percent':9,'window_minutes':300},"
                                             "'secondary':{'used_percent':'9','window_minutes':60,"
                                             "'resets_at':1}}")}
            << QStringList{u"codex|weekly|10080|5|1774462607|"_s + r1};
        // The sum is rounded down, not its parts: 10:00:01.5 plus 3600.7 seconds is 11:00:02.2, so
        // 11:00:02 is expected. Dropping the fractions first would give 11:00:01.
        QTest::newRow("resets_in_seconds counts from the line's time")
            << QList<QByteArray>{reading(t1, "{'primary':{'used_percent':2.5,'window_minutes':300,"
                                             "'resets_in_seconds':3600.7}}")}
            << QStringList{u"codex|5-hour|300|2.5|%1|"_s.arg(qint64(std::floor(at(t1) + 3600.7))) +
                           r1};
        // A weekly window in the primary slot is still weekly, and 299 minutes still counts as
        // 5-hour. Lengths without a name of their own are spelled out, 60 as "60-minute" and 1440
        // as "1-day". The expected order is that of reading, not of length.
        QTest::newRow("kinds by length, not by slot")
            << QList<QByteArray>{reading(t1, "{'primary':{'used_percent':1,'window_minutes':10080,"
                                             "'resets_at':5},'secondary':{'used_percent':2,"
                                             "'window_minutes':299,'resets_at':6}}"),
                                 reading(t2, "{'primary':{'used_percent':3,'window_minutes':60,"
                                             "'resets_at':7},'secondary':{'used_percent':4,"
                                             "'window_minutes':1440,'resets_at':8}}")}
            << QStringList{u"codex|weekly|10080|1|5|"_s + r1, u"codex|5-hour|299|2|6|"_s + r1,
                           u"codex|60-minute|60|3|7|"_s + r2, u"codex|1-day|1440|4|8|"_s + r2};
        // At t3 the primary is null, so the 5-hour window keeps 20 percent together with its own
        // read time t2, while the weekly one moves on to 3 percent at t3.
        QTest::newRow("the latest of each kind, a window missing later kept")
            << QList<QByteArray>{reading(t1, "{'primary':{'used_percent':10,'window_minutes':300,"
                                             "'resets_at':100},'secondary':{'used_percent':1,"
                                             "'window_minutes':10080,'resets_at':900}}"),
                                 reading(t2, "{'primary':{'used_percent':20,'window_minutes':300,"
                                             "'resets_at':100},'secondary':{'used_percent':2,"
                                             "'window_minutes':10080,'resets_at':900}}"),
                                 reading(t3, "{'primary':null,'secondary':{'used_percent':3,"
                                             "'window_minutes':10080,'resets_at':900}}")}
            << QStringList{u"codex|5-hour|300|20|100|"_s + r2, u"codex|weekly|10080|3|900|"_s + r3};
        // Two readings share t2, and the second wins with 2 percent. The last line is dated t1, so
        // its 3 percent is ignored although it comes later in the file.
        QTest::newRow("of one time the later line, an earlier time never")
            << QList<QByteArray>{reading(t2, "{'primary':{'used_percent':1,'window_minutes':300,"
                                             "'resets_at':1}}"),
                                 reading(t2, "{'primary':{'used_percent':2,'window_minutes':300,"
                                             "'resets_at':1}}"),
                                 reading(t1, "{'primary':{'used_percent':3,'window_minutes':300,"
                                             "'resets_at':1}}")}
            << QStringList{u"codex|5-hour|300|2|1|"_s + r2};
        // The values never differ, so only the read time can show an error: it must advance from
        // t1 to t3 and not fall back to t2. Any shortcut for repeated text still has to compare
        // times.
        QTest::newRow("the same text again moves the time")
            << QList<QByteArray>{reading(t1, "{'primary':{'used_percent':1,'window_minutes':300,"
                                             "'resets_at':1}}"),
                                 reading(t3, "{'primary':{'used_percent':1,'window_minutes':300,"
                                             "'resets_at':1}}"),
                                 reading(t2, "{'primary':{'used_percent':1,'window_minutes':300,"
                                             "'resets_at':1}}")}
            << QStringList{u"codex|5-hour|300|1|1|"_s + r3};
        // A window is told apart by limit id and kind together; by kind alone, the second reading
        // would replace the first.
        QTest::newRow("limit ids apart")
            << QList<QByteArray>{reading(t1, "{'limit_id':'codex','primary':{'used_percent':1,"
                                             "'window_minutes':300,'resets_at':1}}"),
                                 reading(t2, "{'limit_id':'codex_other','primary':{'used_percent':"
                                             "2,'window_minutes':300,'resets_at':2}}")}
            << QStringList{u"codex|5-hour|300|1|1|"_s + r1, u"codex_other|5-hour|300|2|2|"_s + r2};
        // The doubled backslashes leave JSON escapes in the line, for a letter of the id and one
        // of the key "primary". Searching the raw bytes for the plain key would miss this reading.
        // The number 4e1 must read as 40.
        QTest::newRow("escape sequences read as their text")
            << QList<QByteArray>{reading(t1, "{'limit_id':'co\\u0064ex','prim\\u0061ry':{"
                                             "'used_percent':4e1,'window_minutes':300,"
                                             "'resets_at':1}}")}
            << QStringList{u"codex|5-hour|300|40|1|"_s + r1};
        // Each line has one of the two types wrong: first the payload's, then the outer one. Both
        // must match before rate_limits counts.
        QTest::newRow("only token_count events")
            << QList<QByteArray>{line(t1, "event_msg",
                                      j("{'type':'agent_message','rate_limits':{'primary':{"
                                        "'used_percent':1,'window_minutes':300,'resets_at':1}}}")),
                                 line(t1, "response_item",
                                      j("{'type':'token_count','rate_limits':{'primary':{"
                                        "'used_percent':1,'window_minutes':300,'resets_at':1}}}"))}
            << QStringList{};
    }
    void readings()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, windows);
        const QString file = write(u"rollout-2026-03-18T10-00-00-s1.jsonl"_s, rollout(lines));
        // Runs with and without the skipping of lines that need no full parse; both must give the
        // same windows. The limits passed are 1 MiB for a line and 64 KiB for a chunk.
        for (bool skip : {true, false}) {
            const auto r = CodexRollout::detail::parse(file, 1 << 20, 64 << 10, skip);
            QVERIFY(r);
            QStringList got;
            for (const CodexRollout::RateWindow& w : r->rateWindows)
                got << describe(w);
            QCOMPARE(got, windows);
        }
        // Counted lines are not changed by the readings.
        QCOMPARE(CodexRollout::parse(file)->session.records.size(), 0);
    }

    // Read on from where a read stopped, piece by piece (cut inside lines as
    // well), the readings are those of one whole read.
    void readOnGivesTheSameReadings()
    {
        QList<QByteArray> lines;
        for (int i = 0; i < 12; ++i) {
            const QByteArray ts = "2026-03-18T10:00:" + QByteArray::number(10 + i) + ".000Z";
            // Integer division repeats each percentage for three lines (0, 0, 0, 1 and so on), so
            // the limits text repeats while the time moves on. With resets_in_seconds the reset
            // time must move too, even where the text is the same.
            const QByteArray used = QByteArray::number(i / 3);
            // The plan changes at i = 6. The last line has no secondary, so the weekly window must
            // come from i = 10 and the 5-hour one from i = 11.
            lines << reading(ts, ("{'plan_type':'" + QByteArray(i < 6 ? "plus" : "pro") +
                                  "','primary':{'used_percent':" + used +
                                  ",'window_minutes':300,'resets_in_seconds':600},"
                                  "'secondary':" +
                                  (i == 11 ? QByteArray("null")
                                           : "{'used_percent':" + used +
                                                 ",'window_minutes':10080,'resets_at':9}") +
                                  "}")
                                     .constData());
        }
        const QByteArray bytes = joinLines(rollout(lines));
        const QString whole = tmpDir() + u"/rollout-whole.jsonl"_s;
        writeFile(whole, bytes);
        const auto once = CodexRollout::parse(whole);
        // Requiring both windows keeps the later comparison from passing on two empty lists.
        QVERIFY(once && once->rateWindows.size() == 2);
        const QString grown = tmpDir() + u"/rollout-grown.jsonl"_s;
        std::shared_ptr<const CodexRollout::ReadState> state;
        CodexRollout::Resumed r;
        // Each pass adds 173 bytes, and the last is clamped to the full size, so the final read
        // sees the same bytes as the whole file.
        for (qsizetype cut = 0; cut < bytes.size();) {
            cut = std::min(bytes.size(), cut + 173);
            writeFile(grown, bytes.left(cut));
            // The state is moved into the call, so it has to be refilled from the result before
            // the next pass. The first pass has none and starts from the beginning.
            r = CodexRollout::parseFrom(grown, std::move(state));
            state = r.state;
        }
        // Without the resumed check, a final read that started over would also match, and reading
        // on would go untested.
        QVERIFY(r.rollout && r.resumed);
        QCOMPARE(r.rollout->rateWindows, once->rateWindows);
        QCOMPARE(r.rollout->plan, once->plan);
        QCOMPARE(r.rollout->plan->text, u"pro"_s);
    }

    // The plan and the credits come from the newest reading that has them.
    void planKeptFromAnEarlierReading()
    {
        // The second reading has a null plan and no credits, but a newer window. Plan and credits
        // must stay from 10:00:01 while the percentage moves to 2.
        const QString file = write(
            u"rollout-plan.jsonl"_s,
            rollout({reading("2026-03-18T10:00:01Z",
                             "{'plan_type':'plus','credits':{'has_credits':true,'balance':'5'},"
                             "'primary':{'used_percent':1,'window_minutes':300,'resets_at':1}}"),
                     reading("2026-03-18T10:00:02Z",
                             "{'plan_type':null,'primary':{'used_percent':2,'window_minutes':300,"
                             "'resets_at':1}}")}));
        const auto r = CodexRollout::parse(file);
        QVERIFY(r && r->plan && r->credits);
        QCOMPARE(r->plan->text, u"plus"_s);
        // The plan keeps the time of the reading that gave it, not that of the newest reading.
        QCOMPARE(r->plan->readAt, at("2026-03-18T10:00:01Z"));
        QCOMPARE(r->credits->text, u"{\"has_credits\":true,\"balance\":\"5\"}"_s);
        QCOMPARE(r->rateWindows.value(0).usedPercent, 2.0);
    }

    // A fork's copy of its parent's history carries the parent's readings,
    // stamped with the fork's time: they are not the fork's.
    void forkCopyIsSkipped()
    {
        const QByteArray t0 = "2026-01-01T11:00:00.800Z";
        // A 5-hour window, while the fork's own is weekly. If the parent's reading leaked through,
        // it would stay as a second window instead of being replaced by the newer one.
        const char* parent = "{'primary':{'used_percent':50,'window_minutes':300,'resets_at':1}}";
        // The copied task is stamped t0 but started at 10:00:00, an hour before the fork was made.
        // The next task started at 11:00:01, after the fork, and the reading that follows it is
        // the one that counts.
        const QList<QByteArray> lines{
            meta(t0, "f1", "/w/app", "2026-01-01T11:00:00.700Z", j("'forked_from_id':'p1'")),
            meta(t0, "p1", "/w/app", "2026-01-01T10:00:00.000Z"),
            taskStarted(t0, qint64(at("2026-01-01T10:00:00Z"))),
            reading(t0, parent),
            taskStarted("2026-01-01T11:00:01Z", qint64(at("2026-01-01T11:00:01Z"))),
            reading("2026-01-01T11:00:05Z",
                    "{'secondary':{'used_percent':7,'window_minutes':10080,'resets_at':2}}"),
        };
        const auto r = CodexRollout::parse(write(u"rollout-fork.jsonl"_s, lines));
        QVERIFY(r);
        QCOMPARE(r->rateWindows.size(), 1);
        QCOMPARE(r->rateWindows[0].kind, u"weekly"_s);
        QCOMPARE(r->rateWindows[0].usedPercent, 7.0);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file, not a
// header.
COBALTROW_TEST_MAIN(CodexLimitsTest)
#include "CodexLimitsTest.moc"
