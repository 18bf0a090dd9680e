/*
 * Checks how Claude usage records are cut into 5-hour blocks and what is derived from them: costs,
 * the active block's rate and projection, the weekly sum and the place of each limit notice. Most
 * tests build sessions in memory and pass them to ClaudeBlocks::compute with a price table and a
 * moment to count as now, so no clock or file is involved. The last one goes through loadCatalogue
 * with real transcripts. Expected times are offsets from T0, which is a whole hour, because a
 * block starts at the full hour of its first record.
 */
#include "catalogue/CatalogueLoader.h"
#include "catalogue/Project.h"
#include "limits/ClaudeBlocks.h"
#include "support/Files.h"
#include "support/TestEnv.h"

using namespace Qt::StringLiterals;

namespace {

// 2025-01-01T00:00:00Z, a whole hour.
constexpr double T0 = 1735689600;
constexpr double H = 3600;
constexpr double M = 60;

// Sets only the input tokens, so a record's token total is the number given and its cost depends
// on the input price alone.
UsageRecord rec(double at, qint64 input, const QString& model = u"claude-test"_s)
{
    UsageRecord r;
    r.date = at;
    r.model = model;
    r.input = input;
    return r;
}

// The records must be in time order, as start and end are taken from the first and the last.
// Without records both keep their defaults.
Session claudeSession(const QString& id, QList<UsageRecord> records,
                      QList<LimitNotice> notices = {})
{
    Session s;
    s.id = id;
    s.agent = u"claude"_s;
    s.file = u"/p/"_s + id + u".jsonl"_s;
    s.records = std::move(records);
    s.notices = std::move(notices);
    if (!s.records.isEmpty()) {
        s.start = s.records.first().date;
        s.end = s.records.last().date;
    }
    return s;
}

// One row pricing "claude-test" at $1 per million input tokens.
PriceTable dollarPerMillion(double input = 1)
{
    PriceRow row;
    row.key = u"claude-test"_s;
    row.input = input;
    return {row};
}

struct Span {
    double start;
    qint64 records;
    qint64 tokens;
};

} // namespace

// Lets QTest carry record lists in a data column. The macro has to stand at global scope, after
// the anonymous namespace is closed.
Q_DECLARE_METATYPE(QList<UsageRecord>)

class LimitBlocksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows pin the block borders: the start is rounded down to the hour, and the end, five
    // hours later, no longer belongs to the block.
    void blocks_data()
    {
        QTest::addColumn<QList<UsageRecord>>("records");
        // Each block as "start offset from T0 in hours:records:tokens".
        QTest::addColumn<QStringList>("blocks");

        // The first record at 1:25 gives a block from 1:00 to 6:00, so the one at 5:59 still fits:
        // 10 + 5 tokens. Counted from 1:25 itself, the start would not be 1.
        QTest::newRow("cut to the hour")
            << QList<UsageRecord>{rec(T0 + H + 25 * M, 10), rec(T0 + 5 * H + 59 * M, 5)}
            << QStringList{u"1:2:15"_s};
        // The block runs from 0:00 to 5:00 although its first record is at 0:10.
        QTest::newRow("a record exactly at the end opens the next")
            << QList<UsageRecord>{rec(T0 + 10 * M, 10), rec(T0 + 5 * H, 5)}
            << QStringList{u"0:1:10"_s, u"5:1:5"_s};
        QTest::newRow("a second before the end belongs")
            << QList<UsageRecord>{rec(T0 + 10 * M, 10), rec(T0 + 5 * H - 1, 5)}
            << QStringList{u"0:2:15"_s};
        // 4:59 opens 4:00 to 9:00, which takes in 8:30 as well; 9:00 opens the next. A fixed grid
        // of 0, 5 and 10 would have put 8:30 and 9:00 together.
        QTest::newRow("blocks follow the records, not a grid")
            << QList<UsageRecord>{rec(T0 + 4 * H + 59 * M, 1), rec(T0 + 8 * H + 30 * M, 2),
                                  rec(T0 + 9 * H, 4)}
            << QStringList{u"4:2:3"_s, u"9:1:4"_s};
        // The time between gets no empty blocks: the second one starts at 3 * 24 + 2 = 74 hours.
        QTest::newRow("a gap of days")
            << QList<UsageRecord>{rec(T0, 1), rec(T0 + 3 * 24 * H + 2 * H + 30 * M, 2)}
            << QStringList{u"0:1:1"_s, u"74:1:2"_s};
        // If the empty record at T0 opened a block, the list would begin with 0:1:0.
        QTest::newRow("records without tokens open no block")
            << QList<UsageRecord>{rec(T0, 0), rec(T0 + 6 * H, 3)} << QStringList{u"6:1:3"_s};
    }
    void blocks()
    {
        // Now is set 100 days after T0, long after the last block of each row, so none may be
        // active.
        QFETCH(QList<UsageRecord>, records);
        QFETCH(QStringList, blocks);
        const SessionMap sessions{{u"/p"_s, {claudeSession(u"a"_s, records)}}};
        const ClaudeUsage u =
            ClaudeBlocks::compute(sessions, dollarPerMillion(), T0 + 100 * 24 * H);
        QStringList got;
        for (const UsageBlock& b : u.blocks) {
            QCOMPARE(b.end, b.start + 5 * H);
            // The starts are whole hours from T0, so the division prints without decimals, as in
            // 1:2:15.
            got << u"%1:%2:%3"_s.arg((b.start - T0) / H).arg(b.records).arg(b.tokens);
        }
        QCOMPARE(got, blocks);
        QVERIFY(!u.active);
    }

    // Records of several sessions and projects merge in time order, and a
    // block's cost is its records' under the table given; the Codex ones
    // are not Claude's.
    void sessionsMergeAndPricesApply()
    {
        // A Codex session with a million tokens inside the first block's time. Counted by mistake,
        // it would raise that block from 4 to 5 million.
        Session codex = claudeSession(u"c"_s, {rec(T0 + 30 * M, 1000000)});
        codex.agent = u"codex"_s;
        const SessionMap sessions{
            {u"/b"_s,
             {claudeSession(u"b1"_s, {rec(T0 + 4 * H, 2000000), rec(T0 + 6 * H, 1000000)})}},
            {u"/a"_s,
             {claudeSession(u"a2"_s, {rec(T0 + 5 * H + 30 * M, 500000)}),
              claudeSession(u"a1"_s, {rec(T0 + 20 * M, 1000000), rec(T0 + 4 * H, 1000000)}),
              codex}},
        };
        // The map lists sessions and projects out of time order. Merged, 0:20 and the two records
        // at 4:00 make 1 + 2 + 1 million in the block from 0:00; 5:30 and 6:00 make 0.5 + 1
        // million in the one from 5:00. Equal times in different projects both count.
        const ClaudeUsage one = ClaudeBlocks::compute(sessions, dollarPerMillion(1), T0 + 48 * H);
        QCOMPARE(one.blocks.size(), 2);
        QCOMPARE(one.blocks[0].records, 3);
        QCOMPARE(one.blocks[0].tokens, 4000000);
        QCOMPARE(one.blocks[0].first, T0 + 20 * M);
        QCOMPARE(one.blocks[0].last, T0 + 4 * H);
        QCOMPARE(one.blocks[0].cost, 4.0);
        QCOMPARE(one.blocks[1].start, T0 + 5 * H);
        QCOMPARE(one.blocks[1].tokens, 1500000);
        const ClaudeUsage three = ClaudeBlocks::compute(sessions, dollarPerMillion(3), T0 + 48 * H);
        QCOMPARE(three.blocks[0].cost, 12.0);
        QCOMPARE(three.blocks[1].cost, 4.5);
    }

    void activeBlockRateAndProjection_data()
    {
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("perMinute");
        QTest::addColumn<qint64>("projected");

        // 6,000 tokens from T0 + 10 min; the block ends at T0 + 5 h.
        QTest::newRow("an hour in") << T0 + H + 10 * M << 100.0 << qint64(6000 + 100 * 230);
        // Now equals the time of the first record. The elapsed time counts as at least one minute,
        // which avoids dividing by zero: 6000 a minute, with 290 minutes left.
        QTest::newRow("at least a minute") << T0 + 10 * M << 6000.0 << qint64(6000 + 6000 * 290);
        // The rate is about 20.7 a minute and only a sixtieth of a minute remains, so about 0.34
        // tokens are added. The 0.5 rounds to the nearest whole number when the cast truncates,
        // giving 6000.
        QTest::newRow("at the last second") << T0 + 5 * H - 1 << 6000.0 / (290 - 1.0 / 60)
                                            << qint64(6000 + 6000.0 / (290 - 1.0 / 60) / 60 + 0.5);
    }
    void activeBlockRateAndProjection()
    {
        QFETCH(double, now);
        QFETCH(double, perMinute);
        QFETCH(qint64, projected);
        const SessionMap sessions{
            {u"/p"_s, {claudeSession(u"a"_s, {rec(T0 + 10 * M, 1000), rec(T0 + 10 * M, 5000)})}}};
        const ClaudeUsage u = ClaudeBlocks::compute(sessions, dollarPerMillion(60), now);
        QVERIFY(u.active);
        QCOMPARE(u.active->index, 0);
        QCOMPARE(u.active->tokensPerMinute, perMinute);
        QCOMPARE(u.active->projectedTokens, projected);
        // $60 per million: a token costs as much per hour as it counts per minute.
        QVERIFY(qFuzzyCompare(u.active->costPerHour, perMinute * 60 * 60 / 1e6));
        // Two records at the same moment make one point holding their sum, not two points at one
        // time.
        QCOMPARE(u.active->cumulative, (QList<ActiveBlock::Point>{{T0 + 10 * M, 6000}}));
    }

    // The end is exclusive for now as it is for records: at 5:00 exactly the block is over, one
    // second earlier it is still active.
    void noActiveBlockAfterItsEnd()
    {
        const SessionMap sessions{{u"/p"_s, {claudeSession(u"a"_s, {rec(T0, 1)})}}};
        QVERIFY(!ClaudeBlocks::compute(sessions, {}, T0 + 5 * H).active);
        QVERIFY(ClaudeBlocks::compute(sessions, {}, T0 + 5 * H - 1).active);
    }

    // The amounts are powers of ten, so the sum tells which records counted. Exactly seven days
    // ago is in (10), an hour ago is in (100); one second beyond seven days (1) and a minute after
    // now (1000) are out.
    void week()
    {
        const double now = T0 + 30 * 24 * H;
        const SessionMap sessions{
            {u"/p"_s,
             {claudeSession(u"a"_s, {rec(now - 7 * 24 * H - 1, 1), rec(now - 7 * 24 * H, 10),
                                     rec(now - H, 100), rec(now + 60, 1000)})}}};
        const ClaudeUsage u = ClaudeBlocks::compute(sessions, dollarPerMillion(), now);
        QCOMPARE(u.weekTokens, 110);
        QCOMPARE(u.weekCost, 110 / 1e6);
    }

    // Each notice goes to the block that holds its time, with the block's
    // tokens before it; a notice outside every block is stray.
    void notices()
    {
        // The blocks are 0:00 to 5:00 and 20:00 to 25:00. The notices lie before, inside, between
        // and after them, and one falls in the second block ahead of its first record.
        const QList<LimitNotice> notices{
            {T0 - H, u"early"_s, std::nullopt},
            {T0 + 2 * H, u"same time as a record"_s, 1735700000},
            {T0 + 3 * H, u"in the first"_s, std::nullopt},
            {T0 + 6 * H, u"in the gap"_s, std::nullopt},
            {T0 + 20 * H + 10 * M, u"before the next block's first record"_s, std::nullopt},
            {T0 + 40 * H, u"after the last"_s, std::nullopt},
        };
        const SessionMap sessions{
            {u"/p"_s,
             {claudeSession(u"a"_s,
                            {rec(T0 + 10 * M, 1), rec(T0 + 2 * H, 10), rec(T0 + 2 * H + 1, 100),
                             rec(T0 + 20 * H + 30 * M, 5)},
                            notices)}}};
        const ClaudeUsage u = ClaudeBlocks::compute(sessions, {}, T0 + 100 * H);
        QCOMPARE(u.blocks.size(), 2);
        // Only earlier records count as before: the notice at 2:00 sees 1 token, not the 10 of the
        // same second. At 3:00 it is 1 + 10 + 100 = 111.
        QCOMPARE(u.blocks[0].notices,
                 (QList<BlockNotice>{{T0 + 2 * H, u"same time as a record"_s, 1735700000, 1},
                                     {T0 + 3 * H, u"in the first"_s, std::nullopt, 111}}));
        // 20:10 belongs to the block because its start was rounded down to 20:00, though no tokens
        // precede the notice there.
        QCOMPARE(
            u.blocks[1].notices,
            (QList<BlockNotice>{{T0 + 20 * H + 10 * M, u"before the next block's first record"_s,
                                 std::nullopt, 0}}));
        QCOMPARE(u.strayNotices,
                 (QList<BlockNotice>{{T0 - H, u"early"_s, std::nullopt, 0},
                                     {T0 + 6 * H, u"in the gap"_s, std::nullopt, 0},
                                     {T0 + 40 * H, u"after the last"_s, std::nullopt, 0}}));
        // The newest notice is sought among the stray ones too; the last one inside a block is at
        // 20:10.
        QCOMPARE(u.lastNotice()->text, u"after the last"_s);
        // Notices change no other figure.
        const SessionMap without{{u"/p"_s, {claudeSession(u"a"_s, sessions[u"/p"_s][0].records)}}};
        // The same records without notices.
        const ClaudeUsage plain = ClaudeBlocks::compute(without, {}, T0 + 100 * H);
        QCOMPARE(plain.blocks[0].tokens, u.blocks[0].tokens);
        QCOMPARE(plain.blocks.size(), u.blocks.size());
    }

    // The blocks hold 5, 7, 7 and 50 tokens. At T0 + 19 h the one with 50 is still running, so the
    // two with 7 compete.
    void largestPastBlock()
    {
        const SessionMap sessions{
            {u"/p"_s,
             {claudeSession(u"a"_s, {rec(T0, 5), rec(T0 + 6 * H, 7), rec(T0 + 12 * H, 7),
                                     rec(T0 + 18 * H, 50)})}}};
        const ClaudeUsage u = ClaudeBlocks::compute(sessions, {}, T0 + 19 * H);
        QVERIFY(u.active);
        QCOMPARE(u.largestPast()->start, T0 + 12 * H); // the later of equals, not the active one
    }

    // Sub-agent transcripts' records and notices count with their session's,
    // read from real files by the catalogue.
    void subagentRecordsCount()
    {
        const QString home = cobaltrow::test::homeDir();
        const QString dir = home + u"/.claude/projects/-work-app"_s;
        // Fills the numbered placeholders after the quotes are swapped, so the inserted values
        // keep their own characters.
        auto line = [](const char* ts, const char* id, int input, const char* text) {
            QByteArray l("{'type':'assistant','cwd':'/work/app','timestamp':'%1','message':{'id':"
                         "'%2','model':'claude-test','content':[{'type':'text','text':'%3'}],"
                         "'usage':{'input_tokens':%4}}}\n");
            l.replace('\'', '"');
            return l.replace("%1", ts)
                .replace("%2", id)
                .replace("%3", text)
                .replace("%4", QByteArray::number(input));
        };
        cobaltrow::test::writeFile(dir + u"/s1.jsonl"_s,
                                   line("2025-01-01T00:10:00Z", "m1", 100, "hello") +
                                       line("2025-01-01T06:00:00Z", "m2", 1, "later"));
        // The folder named s1 beside s1.jsonl ties this transcript to that session.
        cobaltrow::test::writeFile(
            dir + u"/s1/subagents/agent-x.jsonl"_s,
            line("2025-01-01T01:00:00Z", "m3", 20, "sub") +
                line("2025-01-01T01:30:00Z", "m4", 0, "5-hour limit reached"));
        const Catalogue c = loadCatalogue({}, home + u"/.claude/projects"_s);
        const ClaudeUsage u = ClaudeBlocks::compute(c.sessions, {}, T0 + 100 * H);
        QCOMPARE(u.blocks.size(), 2);
        // 100 tokens from the session and 20 from the sub-agent. The notice's own record has no
        // tokens and is not counted among the 2 records.
        QCOMPARE(u.blocks[0].records, 2);
        QCOMPARE(u.blocks[0].tokens, 120);
        QCOMPARE(u.blocks[0].notices,
                 (QList<BlockNotice>{{T0 + 90 * M, u"5-hour limit reached"_s, std::nullopt, 120}}));
    }
};

COBALTROW_TEST_MAIN(LimitBlocksTest)
#include "LimitBlocksTest.moc"
