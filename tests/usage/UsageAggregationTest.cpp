/*
 * Checks how token records add up over a usage window: a series of local calendar days, totals per
 * project and shares per agent, with tokens and cost. Sessions are built in memory, keyed by
 * project path, and passed to UsageAggregation with a price table and a fixed `now`, so results do
 * not depend on the clock. They do depend on the time zone of the process, so a test that reads
 * local times calls setZone first. Expected values are written out or computed by referenceDays, a
 * second and simpler reading of the same rules.
 */
#include "usage/UsageAggregation.h"
#include "LocalTime.h"
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "support/TestEnv.h"
#include "usage/UsageSample.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

QString dateOf(Instant t)
{
    return UsageAggregation::localDate(t).toString(Qt::ISODate);
}

// Ten tokens: 1 input, 2 output, 3 cache writes, 4 cache reads.
UsageRecord rec(Instant date, const QString& model = QStringLiteral("claude-sonnet-4"))
{
    return {date, model, 1, 2, 3, 4};
}

// start and end are those of the first and last record as listed, not the earliest and latest.
// Some tests list a later record first (2027-01-01 before 2026-06-03), which makes a session that
// starts after it ends, and its records must still land on their days. An empty list leaves both
// at their defaults.
Session sessionOf(const QList<UsageRecord>& records)
{
    Session s;
    s.id = QStringLiteral("s");
    s.records = records;
    if (!records.isEmpty()) {
        s.start = records.first().date;
        s.end = records.last().date;
    }
    return s;
}

Project project(const QString& path)
{
    return {path, std::nullopt, false};
}

// Prices are per million tokens, in the order input, output, cache write, cache read. The
// long-context fields keep their defaults, so a test that needs tiers sets them afterwards.
PriceRow row(const QString& key, double in, double out, double cw, double cr)
{
    return {QUuid::createUuid(), key, in, out, cw, cr};
}

// The straightforward reading of the aggregation: each record's day found
// through the calendar, every record priced with recordCost.
QMap<QString, QPair<qint64, double>> referenceDays(const QList<Project>& projects,
                                                   const UsageSessions& sessions,
                                                   const PriceTable& prices, Instant now)
{
    // The cutoff comes from the calendar, not from 29 times 86400 seconds, which would be an hour
    // off when a clock change lies between.
    const QDate today = UsageAggregation::localDate(now);
    const Instant cutoff = double(today.addDays(-29).startOfDay().toMSecsSinceEpoch()) / 1000.0;
    QMap<QString, QPair<qint64, double>> out;
    // Days without records must be present with zeros, because the caller also compares the number
    // of days.
    for (int i = 0; i < 30; ++i)
        out.insert(today.addDays(-29 + i).toString(Qt::ISODate), {0, 0.0});
    for (const Project& p : projects)
        for (const Session& s : sessions.value(p.path))
            for (const UsageRecord& r : s.records) {
                // There is only a lower bound. A record later than today makes a new slot through
                // operator[], which starts at zero, so the map can hold more than 30 days.
                if (r.date < cutoff)
                    continue;
                auto& slot = out[dateOf(r.date)];
                slot.first += r.input + r.output + r.cacheWrite + r.cacheRead;
                slot.second += recordCost(r, prices);
            }
    return out;
}

} // namespace

class UsageAggregationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and data row. TZ belongs to the whole process,
    // so a zone left behind would change how later code reads local times.
    void cleanup() { setZone("UTC"); }

    // The window is the 30 local calendar days ending today, starting at a
    // local midnight even when a clock change lies inside it.
    void window_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("cutoffUtc");
        // 20 March less 29 days is 19 February. New York is at UTC-4 on 20 March but was at UTC-5
        // then, so that midnight is 05:00 UTC; going back 29 times 24 hours from today's midnight
        // would give 04:00.
        QTest::newRow("New York, spring forward inside the window")
            << QByteArray("America/New_York") << "2026-03-20T12:00:00"
            << "2026-02-19T05:00:00Z";
        QTest::newRow("New York, fall back inside the window")
            << QByteArray("America/New_York") << "2026-11-10T08:00:00"
            << "2026-10-12T04:00:00Z";
        QTest::newRow("New York, first second of the day")
            << QByteArray("America/New_York") << "2026-03-08T00:00:00"
            << "2026-02-07T05:00:00Z";
        QTest::newRow("Berlin, spring forward inside the window")
            << QByteArray("Europe/Berlin") << "2026-04-10T01:30:00"
            << "2026-03-11T23:00:00Z";
        // 5 October less 29 days is 6 September, when the clocks go from 00:00 straight to 01:00.
        // The day's first instant is 01:00 at UTC-3, which is 04:00 UTC.
        QTest::newRow("Santiago, a day that starts at 01:00")
            << QByteArray("America/Santiago") << "2026-10-05T12:00:00"
            << "2026-09-06T04:00:00Z";
        QTest::newRow("Berlin, last second of the fall-back day")
            << QByteArray("Europe/Berlin") << "2026-10-25T23:59:59"
            << "2026-09-25T22:00:00Z";
    }
    void window()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, cutoffUtc);
        setZone(zone);
        // Has to follow setZone, because local() reads the text in the zone in force. The expected
        // value ends in Z and is the same in any zone.
        const Instant t = local(now);
        const Instant expected =
            double(QDateTime::fromString(cutoffUtc, Qt::ISODate).toMSecsSinceEpoch()) / 1000.0;
        QCOMPARE(UsageAggregation::cutoff(t), expected);

        const QList<DayUsage> days = UsageAggregation::days({}, {}, {}, std::nullopt, t);
        QCOMPARE(days.size(), 30);
        QCOMPARE(days.first().day, expected);
        // Taken straight from the text and not through localDate, so the expected dates do not
        // lean on the code under test.
        const QDate today = QDateTime::fromString(now, Qt::ISODate).date();
        for (int i = 0; i < days.size(); ++i) {
            const QDate d = today.addDays(i - 29);
            QCOMPARE(dateOf(days[i].day), d.toString(Qt::ISODate));
            QCOMPARE(days[i].day, double(d.startOfDay().toMSecsSinceEpoch()) / 1000.0);
            QCOMPARE(days[i].tokens, 0);
            QCOMPARE(days[i].cost, 0.0);
        }
    }

    // Which day each record lands on. `expected` lists the days with tokens
    // as "date=tokens"; every record holds 10 tokens.
    void buckets_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("records");
        // `entries` is the length of the whole series: 30 days, plus one for each later day that
        // has records.
        QTest::addColumn<int>("entries");
        QTest::addColumn<QStringList>("expected");
        const QByteArray ny("America/New_York");
        const QByteArray berlin("Europe/Berlin");
        QTest::newRow("at the cutoff counts")
            << ny << "2026-03-20T12:00:00" << QStringList{"2026-02-19T00:00:00"} << 30
            << QStringList{"2026-02-19=10"};
        QTest::newRow("a second before the cutoff does not")
            << ny << "2026-03-20T12:00:00"
            << QStringList{"2026-02-18T23:59:59", "2026-02-18T23:59:59.999"} << 30 << QStringList{};
        QTest::newRow("Berlin cutoff boundary")
            << berlin << "2026-10-25T23:59:59"
            << QStringList{"2026-09-25T23:59:59", "2026-09-26T00:00:00"} << 30
            << QStringList{"2026-09-26=10"};
        QTest::newRow("tomorrow adds a 31st day")
            << ny << "2026-03-20T23:59:59"
            << QStringList{"2026-03-21T00:00:00", "2026-03-20T23:59:59"} << 31
            << QStringList{"2026-03-20=10", "2026-03-21=10"};
        // Today is 1 June. The two records of 3 June share one new day and 1 January 2027 adds
        // another, so 30 + 2 = 32; 2 June gets no entry. The records are given out of order, yet
        // the days must come out ascending.
        QTest::newRow("later days are added in order, not the days between")
            << berlin << "2026-06-01T12:00:00"
            << QStringList{"2027-01-01T10:00:00", "2026-06-03T10:00:00", "2026-06-03T11:00:00"}
            << 32 << QStringList{"2026-06-03=20", "2027-01-01=10"};
        // 8 March starts at UTC-5 and ends at UTC-4, so it is over 23 hours after its midnight. A
        // bucket of 24 hours would take in the last record too and give 40 tokens on 8 March.
        QTest::newRow("23-hour day is one bucket")
            << ny << "2026-03-10T09:00:00"
            << QStringList{"2026-03-08T00:30:00", "2026-03-08T03:30:00", "2026-03-08T23:59:59.999",
                           "2026-03-09T00:00:00"}
            << 30 << QStringList{"2026-03-08=30", "2026-03-09=10"};
        // 23:30 is 24.5 hours after this day's midnight, since the hour from 02:00 runs twice; a
        // bucket of 24 hours would move that record to 26 October.
        QTest::newRow("25-hour day is one bucket")
            << berlin << "2026-10-25T22:00:00"
            << QStringList{"2026-10-25T00:30:00", "2026-10-25T02:30:00", "2026-10-25T23:30:00",
                           "2026-10-24T23:59:59"}
            << 30 << QStringList{"2026-10-24=10", "2026-10-25=30"};
        // 01:00 is the first instant of 6 September here, so the record at that time must open the
        // new day and not close 5 September.
        QTest::newRow("a day without a midnight")
            << QByteArray("America/Santiago") << "2026-09-07T12:00:00"
            << QStringList{"2026-09-05T23:59:59", "2026-09-06T01:00:00", "2026-09-06T23:00:00"}
            << 30 << QStringList{"2026-09-05=10", "2026-09-06=20"};
        // The added day lasts 25 hours, and the record lies 24.5 hours into it, past the end of a
        // day of fixed length.
        QTest::newRow("tomorrow across a clock change")
            << berlin << "2026-10-24T23:00:00" << QStringList{"2026-10-25T23:30:00"} << 31
            << QStringList{"2026-10-25=10"};
    }
    void buckets()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QStringList, records);
        QFETCH(int, entries);
        QFETCH(QStringList, expected);
        setZone(zone);

        QList<UsageRecord> list;
        for (const QString& r : records)
            list.append(rec(local(r)));
        const QString path = QStringLiteral("/w/app");
        const UsageSessions sessions{{path, {sessionOf(list)}}};
        const QList<DayUsage> days =
            UsageAggregation::days({project(path)}, sessions, {}, std::nullopt, local(now));

        QCOMPARE(days.size(), entries);
        QStringList got;
        for (int i = 0; i < days.size(); ++i) {
            if (i > 0)
                QVERIFY(days[i - 1].day < days[i].day);
            // Every key is the local midnight of its day.
            QCOMPARE(
                days[i].day,
                double(UsageAggregation::localDate(days[i].day).startOfDay().toMSecsSinceEpoch()) /
                    1000.0);
            if (days[i].tokens != 0)
                got.append(dateOf(days[i].day) + QLatin1Char('=') +
                           QString::number(days[i].tokens));
        }
        QCOMPARE(got, expected);
        // Today stays at index 29 even when later days follow it. Other tests here read index 28
        // as yesterday on that ground.
        QCOMPARE(dateOf(days[29].day),
                 QDateTime::fromString(now, Qt::ISODate).date().toString(Qt::ISODate));
    }

    // Nothing is sorted by date: records come out session by session and, within one, as listed,
    // so b (17 December) is followed by c (19 November) and a (1 December). The window starts at
    // midnight on 19 November, which keeps c and drops `old`, one second earlier.
    void recordsOfAPath()
    {
        setZone("Europe/Berlin");
        const Instant now = local(QStringLiteral("2026-12-18T12:00:00"));
        const UsageRecord old = rec(local(QStringLiteral("2026-11-18T23:59:59")));
        const UsageRecord a =
            rec(local(QStringLiteral("2026-12-01T10:00:00")), QStringLiteral("a"));
        const UsageRecord b =
            rec(local(QStringLiteral("2026-12-17T10:00:00")), QStringLiteral("b"));
        const UsageRecord c =
            rec(local(QStringLiteral("2026-11-19T00:00:00")), QStringLiteral("c"));
        // Newest session first, as the Store keeps them.
        const UsageSessions sessions{
            {QStringLiteral("/w/app"), {sessionOf({b}), sessionOf({old, c, a})}}};
        QCOMPARE(UsageAggregation::records(sessions, QStringLiteral("/w/app"), now),
                 (QList<UsageRecord>{b, c, a}));
        QVERIFY(UsageAggregation::records(sessions, QStringLiteral("/w/other"), now).isEmpty());
    }

    // Daily totals follow the scope; the per-project list never does.
    void scope_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<qint64>("tokens");
        // 130 is the sum over the listed projects. /w/loose has 1000 tokens but is not in the
        // list, so it stays out of this total, yet choosing it as the scope counts it.
        QTest::newRow("all projects") << QString() << qint64(10 + 20 + 100);
        QTest::newRow("first app") << QStringLiteral("/w/a/app") << qint64(10);
        QTest::newRow("second app") << QStringLiteral("/w/b/app") << qint64(20);
        QTest::newRow("only old sessions") << QStringLiteral("/w/old") << qint64(0);
        QTest::newRow("zero counts") << QStringLiteral("/w/zero") << qint64(0);
        QTest::newRow("not in the project list") << QStringLiteral("/w/loose") << qint64(1000);
        QTest::newRow("unknown path") << QStringLiteral("/w/none") << qint64(0);
    }
    void scope()
    {
        QFETCH(QString, scope);
        QFETCH(qint64, tokens);
        setZone("America/New_York");
        const Instant now = local(QStringLiteral("2026-12-18T09:00:00"));
        const Instant today = local(QStringLiteral("2026-12-18T08:00:00"));
        const Instant old = local(QStringLiteral("2026-11-18T23:00:00"));
        const QList<Project> projects{
            project(QStringLiteral("/w/a/app")), project(QStringLiteral("/w/b/app")),
            project(QStringLiteral("/w/old")), project(QStringLiteral("/w/tools")),
            project(QStringLiteral("/w/zero"))};
        const UsageRecord opus{today, QStringLiteral("claude-opus-4"), 100, 0, 0, 0};
        const UsageSessions sessions{
            {QStringLiteral("/w/a/app"), {sessionOf({rec(today)})}},
            {QStringLiteral("/w/b/app"), {sessionOf({rec(today), rec(today)})}},
            {QStringLiteral("/w/old"), {sessionOf({rec(old), rec(old)})}},
            {QStringLiteral("/w/tools"), {sessionOf({opus})}},
            {QStringLiteral("/w/zero"), {sessionOf({UsageRecord{today, {}, 0, 0, 0, 0}})}},
            {QStringLiteral("/w/loose"), {sessionOf({UsageRecord{today, {}, 1000, 0, 0, 0}})}},
        };
        const PriceTable prices = PriceStore::defaults();
        const std::optional<QString> chosen = scope.isEmpty() ? std::nullopt : std::optional(scope);

        const auto series = UsageAggregation::series(projects, sessions, prices, chosen, now);
        QCOMPARE(series.days, UsageAggregation::days(projects, sessions, prices, chosen, now));
        qint64 sum = 0;
        for (const DayUsage& d : series.days)
            sum += d.tokens;
        QCOMPARE(sum, tokens);
        QCOMPARE(series.days.size(), 30);

        // Two projects named "app" stay apart; old-only and zero-count ones are absent.
        QStringList names;
        QList<qint64> perTokens;
        for (const ProjectUsage& p : series.perProject) {
            names.append(p.name);
            perTokens.append(p.tokens);
        }
        // The same in each row, whatever the scope. The order is by cost: the 100 opus tokens
        // first, then /w/b/app, which has twice the tokens of /w/a/app at the same prices and so
        // comes before it, against the order of the list.
        QCOMPARE(perTokens, (QList<qint64>{100, 20, 10}));
        QCOMPARE(names, (QStringList{"tools", "app", "app"}));
        QCOMPARE(series.perProject, UsageAggregation::perProject(projects, sessions, prices, now));
    }

    // Equal costs keep the project list's order; a higher cost comes first
    // whatever the tokens.
    void perProjectOrder()
    {
        setZone("Europe/Berlin");
        const Instant now = local(QStringLiteral("2026-07-01T12:00:00"));
        // At 1 per million, 5000 tokens cost 0.005; at 100 per million, 1000 cost 0.1, so /p/two
        // leads with a fifth of the tokens. /p/one and /p/three tie and must stay as listed, which
        // takes a stable sort.
        const PriceTable prices{row(QStringLiteral("cheap"), 1, 0, 0, 0),
                                row(QStringLiteral("dear"), 100, 0, 0, 0)};
        const QList<Project> projects{project(QStringLiteral("/p/one")),
                                      project(QStringLiteral("/p/two")),
                                      project(QStringLiteral("/p/three"))};
        const UsageSessions sessions{
            {QStringLiteral("/p/one"),
             {sessionOf({UsageRecord{now, QStringLiteral("cheap"), 5000, 0, 0, 0}})}},
            {QStringLiteral("/p/two"),
             {sessionOf({UsageRecord{now, QStringLiteral("dear"), 1000, 0, 0, 0}})}},
            {QStringLiteral("/p/three"),
             {sessionOf({UsageRecord{now, QStringLiteral("cheap"), 5000, 0, 0, 0}})}},
        };
        const auto list = UsageAggregation::perProject(projects, sessions, prices, now);
        QStringList names;
        for (const ProjectUsage& p : list)
            names.append(p.name);
        QCOMPARE(names, (QStringList{"two", "one", "three"}));
        QCOMPARE(list[0].cost, 0.1);
        QCOMPARE(list[1].cost, 0.005);
    }

    // A new price table changes every cost and no token count.
    void priceChange()
    {
        setZone("America/New_York");
        const Instant now = local(QStringLiteral("2026-12-18T09:00:00"));
        const QList<Project> projects{project(QStringLiteral("/w/app"))};
        // One day before now lands at index 28, as index 29 is today. A million tokens each of
        // input and output cost 3 + 15 = 18, and 6 + 30 = 36 after the change.
        const UsageSessions sessions{
            {QStringLiteral("/w/app"),
             {sessionOf({UsageRecord{now - 86400, QStringLiteral("claude-sonnet-4"), 1000000,
                                     1000000, 0, 0}})}}};
        PriceTable prices = PriceStore::defaults();
        const auto before = UsageAggregation::series(projects, sessions, prices, std::nullopt, now);
        // A reference into `prices`, so the new values reach the table that the second call gets.
        // The defaults must hold a row with the key sonnet, which is the one that prices
        // claude-sonnet-4.
        PriceRow& sonnet = *std::find_if(prices.begin(), prices.end(),
                                         [](const PriceRow& r) { return r.key == u"sonnet"; });
        sonnet.input = 6;   // 3 -> 6
        sonnet.output = 30; // 15 -> 30
        const auto after = UsageAggregation::series(projects, sessions, prices, std::nullopt, now);

        QCOMPARE(before.days.size(), after.days.size());
        for (int i = 0; i < before.days.size(); ++i)
            QCOMPARE(after.days[i].tokens, before.days[i].tokens);
        QCOMPARE(before.days[28].tokens, 2000000);
        QCOMPARE(before.days[28].cost, 18.0);
        QCOMPARE(after.days[28].cost, 36.0);
        QCOMPARE(before.perProject.first().tokens, after.perProject.first().tokens);
        QCOMPARE(before.perProject.first().cost, 18.0);
        QCOMPARE(after.perProject.first().cost, 36.0);
    }

    // A generated history against the plain calendar-and-recordCost reading,
    // under several price tables, with "now" placed so that records fall
    // before, inside and after the window.
    void matchesReference_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<double>("shift"); // the history ends this many seconds after now
        QTest::addColumn<int>("table");
        QTest::newRow("New York, defaults")
            << QByteArray("America/New_York") << "2026-03-20T12:00:00" << 0.0 << 0;
        QTest::newRow("Berlin, history runs past today")
            << QByteArray("Europe/Berlin") << "2026-10-26T00:00:00" << 5 * 86400.0 << 0;
        QTest::newRow("Berlin, no default row")
            << QByteArray("Europe/Berlin") << "2026-04-01T03:00:00" << 0.0 << 1;
        QTest::newRow("New York, empty table")
            << QByteArray("America/New_York") << "2026-11-05T23:59:59" << 0.0 << 2;
        QTest::newRow("New York, first key wins")
            << QByteArray("America/New_York") << "2026-11-05T00:00:00" << 86400.0 << 3;
        QTest::newRow("Berlin, long-context tiers")
            << QByteArray("Europe/Berlin") << "2026-06-30T18:00:00" << 0.0 << 4;
    }
    void matchesReference()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(double, shift);
        QFETCH(int, table);
        setZone(zone);
        const Instant t = local(now);
        UsageSample sample = makeUsageSample(20000, 7, t + shift, 7);
        // Tiers whose threshold splits the sample's prompts.
        PriceRow tiered = row(QStringLiteral("sonnet"), 3, 15, 3.75, 0.3);
        tiered.cacheWrite1h = 6;
        tiered.longAbove = 100000;
        tiered.longContext = {6, 22.5, 7.5, 12, 0.6};
        PriceRow tieredOpus = row(QStringLiteral("opus"), 15, 75, 18.75, 1.5);
        tieredOpus.longAbove = 150000;
        // Five different values, so a price read from the wrong field changes the cost.
        tieredOpus.longContext = {1, 2, 3, 4, 5};
        // The `table` column is an index into this list, so the order here and the numbers in the
        // data rows have to change together. In the fourth table claude stands before sonnet, and
        // a model name such as claude-sonnet-4 holds both keys, so the earlier row has to win.
        const QList<PriceTable> tables{
            PriceStore::defaults(),
            {row(QStringLiteral("opus"), 10, 50, 12, 1),
             row(QStringLiteral("haiku"), 0.5, 2, 0.6, 0.05)},
            {},
            {row(QStringLiteral("claude"), 2, 4, 6, 8),
             row(QStringLiteral("sonnet"), 3, 15, 3.75, 0.3),
             row(QStringLiteral("DEFAULT"), 9, 9, 9, 9)},
            {tiered, tieredOpus},
        };
        sample.prices = tables[table];

        const auto got = UsageAggregation::series(sample.projects, sample.sessions, sample.prices,
                                                  std::nullopt, t);
        const auto want = referenceDays(sample.projects, sample.sessions, sample.prices, t);
        QCOMPARE(got.days.size(), want.size());
        qsizetype i = 0;
        qint64 tokens = 0;
        double cost = 0;
        // QMap walks its keys in ascending order, and ISO dates sort as text in calendar order, so
        // the index into got.days keeps step with the map.
        for (auto it = want.cbegin(); it != want.cend(); ++it, ++i) {
            QCOMPARE(dateOf(got.days[i].day), it.key());
            QCOMPARE(got.days[i].tokens, it->first);
            // QCOMPARE allows doubles a tiny relative difference, which matters because the two
            // sides may add the same costs in another order.
            QCOMPARE(got.days[i].cost, it->second);
            tokens += it->first;
            cost += it->second;
        }
        // Without tokens in the window the comparisons above would hold trivially, zero against
        // zero.
        QVERIFY(tokens > 0);
        qint64 projectTokens = 0;
        double projectCost = 0;
        for (const ProjectUsage& p : got.perProject) {
            projectTokens += p.tokens;
            projectCost += p.cost;
        }
        QCOMPARE(projectTokens, tokens);
        QCOMPARE(projectCost, cost);

        // The unpriced share: what the fallback row prices.
        double unpriced = 0;
        // The loop has no upper bound, so records after now are included, as they are in the
        // series. The cost of an unpriced record comes from the same recordCost as the totals, so
        // the unpriced share is a part of the total and not an addition to it.
        const Instant cutoff = UsageAggregation::cutoff(t);
        for (const Project& p : sample.projects)
            for (const Session& s : sample.sessions.value(p.path))
                for (const UsageRecord& r : s.records)
                    if (r.date >= cutoff && isUnpriced(r, priceMatch(r.model, sample.prices)))
                        unpriced += recordCost(r, sample.prices);
        double dayUnpriced = 0;
        for (const DayUsage& d : got.days)
            dayUnpriced += d.unpricedCost;
        double projectUnpriced = 0;
        for (const ProjectUsage& p : got.perProject)
            projectUnpriced += p.unpricedCost;
        QCOMPARE(dayUnpriced, unpriced);
        QCOMPARE(projectUnpriced, unpriced);
    }

    // The daily series split by agent: each agent's share on the same days,
    // the shares adding up to the totals, agents in their fixed order and
    // only those with tokens in the scope.
    void byAgent()
    {
        setZone("Europe/Berlin");
        const Instant now = local(QStringLiteral("2026-12-18T12:00:00"));
        const Instant today = local(QStringLiteral("2026-12-18T09:00:00"));
        const Instant yesterday = local(QStringLiteral("2026-12-17T09:00:00"));
        const Instant ahead = local(QStringLiteral("2026-12-20T09:00:00"));
        auto of = [](const QString& agent, const QList<UsageRecord>& records) {
            Session s = sessionOf(records);
            s.agent = agent;
            return s;
        };
        const QList<Project> projects{project(QStringLiteral("/w/a")),
                                      project(QStringLiteral("/w/b"))};
        // gemini stands before claude here, so the expected order cannot come from the sessions.
        // zed has only a record with zero counts and must not appear. `ahead` is two days after
        // now, which adds one entry for 20 December and none for the 19th, 31 in all.
        const UsageSessions sessions{
            {QStringLiteral("/w/a"),
             {of(QStringLiteral("gemini"), {rec(today), rec(ahead)}),
              of(QStringLiteral("claude"), {rec(yesterday), rec(today)}),
              of(QStringLiteral("zed"), {UsageRecord{today, {}, 0, 0, 0, 0}})}},
            {QStringLiteral("/w/b"),
             {of(QStringLiteral("codex"), {rec(today), rec(today)}),
              of(QStringLiteral("aider"), {rec(yesterday)})}},
        };
        const PriceTable prices = PriceStore::defaults();
        const auto all = UsageAggregation::series(projects, sessions, prices, std::nullopt, now);
        QStringList agents;
        for (const auto& a : all.agents)
            agents.append(a.agent);
        QCOMPARE(agents, (QStringList{"claude", "codex", "gemini", "aider"}));
        QCOMPARE(all.days.size(), 31);
        for (qsizetype d = 0; d < all.days.size(); ++d) {
            qint64 tokens = 0;
            double cost = 0;
            for (const auto& a : all.agents) {
                // An agent's list has an entry for each day of the total, at zero where it has no
                // records, so one index fits both.
                QCOMPARE(a.days.size(), all.days.size());
                QCOMPARE(a.days[d].day, all.days[d].day);
                tokens += a.days[d].tokens;
                cost += a.days[d].cost;
            }
            QCOMPARE(tokens, all.days[d].tokens);
            QCOMPARE(cost, all.days[d].cost);
        }
        QCOMPARE(all.agents[0].days[28].tokens, 10); // claude yesterday
        QCOMPARE(all.agents[1].days[29].tokens, 20); // codex today
        QCOMPARE(all.agents[2].days[30].tokens, 10); // gemini ahead
        QCOMPARE(all.agents[3].days[28].tokens, 10); // aider yesterday

        const auto onlyB =
            UsageAggregation::daily(projects, sessions, prices, QStringLiteral("/w/b"), now);
        // daily() leaves the per-project list empty, while its days must equal those of days() for
        // the same scope.
        QVERIFY(onlyB.perProject.isEmpty());
        QCOMPARE(onlyB.days, UsageAggregation::days(projects, sessions, prices,
                                                    QStringLiteral("/w/b"), now));
        agents.clear();
        for (const auto& a : onlyB.agents)
            agents.append(a.agent);
        QCOMPARE(agents, (QStringList{"codex", "aider"}));
    }

    // Only names that occur more than once get an addition: the parent folder, and one level more
    // when that does not tell them apart. /a/src/app and /b/src/app share both app and src, so the
    // label has to reach a and b. A folder directly under the root shows / as its parent.
    void projectLabels_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("distinct names stay bare")
            << QStringList{"/w/a", "/w/b"} << QStringList{"a", "b"};
        QTest::newRow("parent tells them apart")
            << QStringList{"/w/build_21/api.v2", "/w/build_22/api.v2", "/w/other"}
            << QStringList{"api.v2 (build_21)", "api.v2 (build_22)", "other"};
        QTest::newRow("same parent name: one more level")
            << QStringList{"/a/src/app", "/b/src/app"} << QStringList{"app (a/src)", "app (b/src)"};
        QTest::newRow("a top-level folder")
            << QStringList{"/app", "/w/app"} << QStringList{"app (/)", "app (w)"};
    }
    void projectLabels()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, labels);
        QList<ProjectUsage> list;
        for (const QString& p : paths)
            list.append({lastPathComponent(p), 1, 0, p});
        QCOMPARE(UsageAggregation::projectLabels(list), labels);
    }

    // A series leaves out empty days after today, so a position in it is not a distance in time.
    // calendarSlots gives each entry its offset in days from the first: 23 March is three days
    // after today, which is at 29, hence 32.
    void calendarSlots()
    {
        setZone("America/New_York");
        const Instant now = local(QStringLiteral("2026-03-20T12:00:00"));
        auto days = [&](const QStringList& later) {
            QList<UsageRecord> list;
            for (const QString& r : later)
                list.append(rec(local(r)));
            const UsageSessions sessions{{QStringLiteral("/w"), {sessionOf(list)}}};
            return UsageAggregation::days({project(QStringLiteral("/w"))}, sessions, {},
                                          std::nullopt, now);
        };
        QList<int> plain;
        for (int i = 0; i < 30; ++i)
            plain.append(i);
        QCOMPARE(UsageAggregation::calendarSlots(days({})), plain);
        // Three days ahead: two empty days between.
        QCOMPARE(UsageAggregation::calendarSlots(days({"2026-03-23T10:00:00"})),
                 plain + QList<int>{32});
        // Years ahead: the axis breaks after the gap allowed.
        const QList<DayUsage> far = days({"2026-03-22T10:00:00", "2030-01-01T10:00:00"});
        // 22 March is two days after today, slot 31. The next entry is years away, so the gap is
        // cut to 5 empty slots, 32 to 36, and the entry lands on 37.
        QCOMPARE(UsageAggregation::calendarSlots(far, 5), plain + QList<int>({31, 37}));
    }

    // One second before midnight in Berlin gives the midnight at hand. In New York 8 March still
    // starts at UTC-5, as the clocks change later that night, hence 05:00 UTC. Santiago has no
    // 00:00 on 6 September, so the day's first instant, 01:00, is the answer.
    void nextMidnight_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("midnightUtc");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << "2026-12-18T23:59:59"
                                << "2026-12-18T23:00:00Z";
        QTest::newRow("New York, before spring forward")
            << QByteArray("America/New_York") << "2026-03-07T12:00:00" << "2026-03-08T05:00:00Z";
        QTest::newRow("Santiago, a day that starts at 01:00")
            << QByteArray("America/Santiago") << "2026-09-05T12:00:00" << "2026-09-06T04:00:00Z";
    }
    void nextMidnight()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, midnightUtc);
        setZone(zone);
        QCOMPARE(UsageAggregation::nextMidnight(local(now)),
                 double(QDateTime::fromString(midnightUtc, Qt::ISODate).toMSecsSinceEpoch()) /
                     1000.0);
    }

    // Counts from a damaged transcript must not overflow, and dates that are
    // not numbers have no day.
    void hostileValues()
    {
        setZone("Europe/Berlin");
        const Instant now = local(QStringLiteral("2026-12-18T12:00:00"));
        const qint64 big = std::numeric_limits<qint64>::max();
        // The first record alone holds four times the largest qint64, so the sums have to stop at
        // the maximum instead of wrapping round. NaN, infinity and 1e300 have no place in the
        // calendar; a day made for one of them would raise the count above 30.
        const UsageSessions sessions{
            {QStringLiteral("/w/app"),
             {sessionOf(
                 {UsageRecord{now, {}, big, big, big, big}, UsageRecord{now, {}, big, 0, 0, 0},
                  UsageRecord{std::nan(""), {}, 1, 0, 0, 0}, UsageRecord{HUGE_VAL, {}, 1, 0, 0, 0},
                  UsageRecord{1e300, {}, 1, 0, 0, 0}})}}};
        const auto series = UsageAggregation::series({project(QStringLiteral("/w/app"))}, sessions,
                                                     {}, std::nullopt, now);
        QCOMPARE(series.days.size(), 30);
        QCOMPARE(series.days.last().tokens, big);
        QCOMPARE(series.perProject.size(), 1);
        QCOMPARE(series.perProject.first().tokens, big);
    }
};

COBALTROW_TEST_MAIN(UsageAggregationTest)
#include "UsageAggregationTest.moc"
