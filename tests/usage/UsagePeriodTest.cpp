/*
 * Checks how period words become date ranges, how records fall into day, week and month buckets of
 * local time, and how the resulting report is grouped, stacked and written as CSV. Most tests
 * build sessions from local time strings with sessionAt, pass them to usageReport through
 * reportOf, and compare the rows as short strings from rowsOf. The time zone is shared by the
 * whole process: tests that place records set it before they build any, and cleanup puts UTC back.
 * Expected token counts are easy to trace because a record from sessionAt is worth 10 tokens.
 */
#include "usage/UsagePeriod.h"
#include "LocalTime.h"
#include "catalogue/PriceStore.h"
#include "support/TestEnv.h"
#include "usage/UsageExport.h"
#include "usage/UsageReport.h"

#include <QDateTime>

#include <ctime>

using UsagePeriod::Bucket;
using UsagePeriod::Kind;
using UsagePeriod::Range;

namespace {

// Text that is no ISO date gives an invalid QDate and raises no error, so the literals passed in
// must be right.
QDate date(const char* text)
{
    return QDate::fromString(QLatin1String(text), Qt::ISODate);
}

// A session of one record per local time, each of 10 tokens (1 input, 2
// output, 3 cache writes, 4 cache reads) of `model`.
Session sessionAt(const QStringList& times,
                  const QString& model = QStringLiteral("claude-sonnet-4"),
                  const QString& agent = QStringLiteral("claude"))
{
    Session s;
    // The id is made from the times, so two sessions built from the same list of times would share
    // it. The tests that count sessions give each one different times.
    s.id = times.join(QLatin1Char(','));
    s.agent = agent;
    for (const QString& t : times)
        s.records.append({local(t), model, 1, 2, 3, 4});
    // The records must be in time order before start and end are read from the first and the last
    // of them.
    std::stable_sort(s.records.begin(), s.records.end(),
                     [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    // An empty list has no first or last record, so start and end then keep their default values.
    if (!s.records.isEmpty()) {
        s.start = s.records.first().date;
        s.end = s.records.last().date;
    }
    return s;
}

// "bucket=tokens" for each row of the report.
QStringList rowsOf(const UsageReport& report)
{
    // The key and its slash appear only in grouped reports: "2026-W10=30" without a group,
    // "2026-12-01/claude=50" with one.
    QStringList out;
    for (const UsageReport::Row& r : report.rows)
        out.append(report.bucketName(r.bucket) +
                   (r.key.isEmpty() ? QString() : QLatin1Char('/') + r.key) + QLatin1Char('=') +
                   QString::number(r.figures.tokens));
    return out;
}

UsageReport reportOf(const QList<Session>& sessions, const Range& range, Bucket bucket,
                     UsageGroup group = UsageGroup::Time, bool later = false)
{
    // The same path names the project and keys its sessions, which is what ties the two arguments
    // of usageReport together.
    const QString path = QStringLiteral("/w/app");
    UsageQuery q;
    q.range = range;
    q.bucket = bucket;
    q.group = group;
    q.later = later;
    return usageReport({{path, std::nullopt, false}}, {{path, sessions}}, PriceStore::defaults(),
                       q);
}

// An RFC 4180 reader, written apart from the writer: the fields of each record.
QList<QStringList> readCsv(const QString& text)
{
    // Reads one character at a time, with quoted as the only state. Inside quotes, commas and line
    // breaks are plain text; outside, a comma ends the field and CRLF ends the field and the
    // record.
    QList<QStringList> out;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote has to be tested before a single one, or the first of the pair would
            // close the field. In "say ""hi""" each pair adds one quote, and the last quote, with
            // no other after it, ends the quoted part.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record.append(field);
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // The last field of a record has no comma after it, so it is stored here, before the
            // record itself.
            record.append(field);
            field.clear();
            out.append(record);
            record.clear();
            // Steps over the line feed of the pair, which would otherwise begin the next field.
            ++i;
        } else {
            field += c;
        }
    }
    // A record without a closing CRLF is not returned, so a missing final line break shows up as
    // one record too few.
    return out;
}

} // namespace

class UsagePeriodTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so a zone set by one
    // does not reach the next.
    void cleanup() { setZone("UTC"); }

    // Both ends of a range are inclusive, so 7d reaches back six days and 90d 89 days. 12m counts
    // calendar months: the current one and the eleven before it, from the first of April 2025. An
    // empty from marks text that must be refused.
    void periods_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Today is 2026-03-01; the earliest record is of 2024-02-29.
        QTest::newRow("7d") << "7d"
                            << "2026-02-23"
                            << "2026-03-01";
        QTest::newRow("30d") << "30d"
                             << "2026-01-31"
                             << "2026-03-01";
        QTest::newRow("90d") << "90d"
                             << "2025-12-02"
                             << "2026-03-01";
        QTest::newRow("12m") << "12m"
                             << "2025-04-01"
                             << "2026-03-01";
        // The start is the earliest record's date, passed to parseRange as its last argument.
        QTest::newRow("all") << "all"
                             << "2024-02-29"
                             << "2026-03-01";
        QTest::newRow("from..to") << "2025-12-30..2026-01-02"
                                  << "2025-12-30"
                                  << "2026-01-02";
        QTest::newRow("one day") << "2026-01-02..2026-01-02"
                                 << "2026-01-02"
                                 << "2026-01-02";
        QTest::newRow("reversed") << "2026-01-02..2025-12-30"
                                  << ""
                                  << "";
        // 30 February has the right shape but does not exist, so matching digits alone is not
        // enough.
        QTest::newRow("not a date") << "2026-02-30..2026-03-01"
                                    << ""
                                    << "";
        // The month must be written with two digits.
        QTest::newRow("short date") << "2026-1-02..2026-03-01"
                                    << ""
                                    << "";
        QTest::newRow("no days") << "0d"
                                 << ""
                                 << "";
        QTest::newRow("other word") << "week"
                                    << ""
                                    << "";
    }
    void periods()
    {
        QFETCH(QString, text);
        QFETCH(QString, from);
        QFETCH(QString, to);
        // Today and the earliest day are passed in, which keeps the expected dates fixed whenever
        // the test runs.
        const auto range = UsagePeriod::parseRange(text, date("2026-03-01"), date("2024-02-29"));
        if (from.isEmpty()) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(range->from.toString(Qt::ISODate), from);
        QCOMPARE(range->to.toString(Qt::ISODate), to);
    }

    // Each pair of rows sits on a limit: 90 days is the longest range shown by day, and 366 the
    // longest shown by week, so that a full leap year still fits in weeks.
    void defaults_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("bucket");
        QTest::newRow("90 days by day") << 90 << int(Bucket::Day);
        QTest::newRow("91 days by week") << 91 << int(Bucket::Week);
        QTest::newRow("a leap year by week") << 366 << int(Bucket::Week);
        QTest::newRow("367 days by month") << 367 << int(Bucket::Month);
    }
    void defaults()
    {
        QFETCH(int, days);
        QFETCH(int, bucket);
        const QDate to = date("2026-06-30");
        // The range includes its last day, so a length of 90 days starts 89 days before it.
        QCOMPARE(int(UsagePeriod::defaultBucket({to.addDays(-(days - 1)), to})), bucket);
        // Twelve months ending on 2024-12-31 begin on 2024-01-01 and span the 366 days of a leap
        // year, the longest case that must still give weeks.
        QCOMPARE(int(UsagePeriod::defaultBucket(
                     UsagePeriod::rangeOf(Kind::Last12Months, date("2024-12-31")))),
                 int(Bucket::Week));
    }

    // Weeks and months of local dates, across clock changes and year ends;
    // the first and last bucket hold only the period's days; empty buckets
    // are rows of zeros.
    void buckets_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("period");
        QTest::addColumn<int>("bucket");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("rows");
        const QByteArray ny("America/New_York");
        const QByteArray berlin("Europe/Berlin");
        // Clocks in New York jump from 02:00 to 03:00 on Sunday 8 March 2026, so that day has 23
        // hours. Bounds found by adding 24 hours would put the next midnight an hour late and pull
        // the record of 9 March into week 10.
        QTest::newRow("week of a spring clock change")
            << ny << "2026-03-02..2026-03-15" << int(Bucket::Week)
            << QStringList{"2026-03-02T00:00:00", "2026-03-08T03:30:00", "2026-03-08T23:59:59.999",
                           "2026-03-09T00:00:00"}
            << QStringList{"2026-W10=30", "2026-W11=10"};
        // On 25 October the hour from 02:00 occurs twice in Berlin; either reading of 02:30 lies
        // in October. The September record falls before the period and counts nowhere.
        QTest::newRow("month of an autumn clock change")
            << berlin << "2026-10-01..2026-11-30" << int(Bucket::Month)
            << QStringList{"2026-10-25T02:30:00", "2026-10-31T23:59:59", "2026-11-01T00:00:00",
                           "2026-09-30T23:59:59"}
            << QStringList{"2026-10=20", "2026-11=10"};
        // Week 53 runs from Monday 28 December to Sunday 3 January, so a record in January 2027
        // still carries the year 2026 in its bucket name.
        QTest::newRow("ISO week 53 runs into January")
            << berlin << "2026-12-28..2027-01-10" << int(Bucket::Week)
            << QStringList{"2026-12-31T12:00:00", "2027-01-03T23:59:59", "2027-01-04T00:00:00"}
            << QStringList{"2026-W53=20", "2027-W01=10"};
        // A week belongs to the year that holds its Thursday, so Sunday 1 January 2023 closes
        // 2022-W52 and the Monday after it opens 2023-W01.
        QTest::newRow("1 January on a Sunday")
            << ny << "2022-12-26..2023-01-08" << int(Bucket::Week)
            << QStringList{"2023-01-01T12:00:00", "2023-01-02T00:00:00"}
            << QStringList{"2022-W52=10", "2023-W01=10"};
        // Two of the five records lie just outside the period, one before its first midnight and
        // one at the midnight after its last day, which leaves 10 and 20 tokens.
        QTest::newRow("months across a year end")
            << ny << "2026-12-15..2027-01-15" << int(Bucket::Month)
            << QStringList{"2026-12-31T23:59:59", "2027-01-01T00:00:00", "2027-01-15T23:00:00",
                           "2027-01-16T00:00:00", "2026-12-14T23:59:59"}
            << QStringList{"2026-12=10", "2027-01=20"};
        // The period runs from Thursday to Wednesday. The record of 2 December is in week 49 but
        // before the period, and that of 10 December is in week 50 but after it, so neither is
        // counted.
        QTest::newRow("partial weeks at both ends")
            << berlin << "2026-12-03..2026-12-09" << int(Bucket::Week)
            << QStringList{"2026-12-02T23:59:59", "2026-12-03T00:00:00", "2026-12-06T10:00:00",
                           "2026-12-07T10:00:00", "2026-12-10T00:00:00"}
            << QStringList{"2026-W49=20", "2026-W50=10"};
        QTest::newRow("empty buckets are rows")
            << berlin << "2026-01-01..2026-03-31" << int(Bucket::Month)
            << QStringList{"2026-03-01T00:00:00"}
            << QStringList{"2026-01=0", "2026-02=0", "2026-03=10"};
        // Three records on the 23-hour day, on both sides of the jump, stay in one bucket of 30,
        // with an empty day before and after it.
        QTest::newRow("days of a spring clock change")
            << ny << "2026-03-07..2026-03-09" << int(Bucket::Day)
            << QStringList{"2026-03-08T00:30:00", "2026-03-08T03:30:00", "2026-03-08T23:59:59"}
            << QStringList{"2026-03-07=0", "2026-03-08=30", "2026-03-09=0"};
    }
    void buckets()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, period);
        QFETCH(int, bucket);
        QFETCH(QStringList, records);
        QFETCH(QStringList, rows);
        // The zone has to be set before the records are built, since sessionAt turns local times
        // into moments.
        setZone(zone);
        // The data rows give explicit dates, so today's date and the null earliest day have no
        // bearing on the result.
        const Range range = *UsagePeriod::parseRange(period, QDate::currentDate(), {});
        QList<Session> sessions;
        // Each record gets a session of its own, so the order in the data row is the order in
        // which the report meets them.
        for (const QString& t : records)
            sessions.append(sessionAt({t}));
        const UsageReport report = reportOf(sessions, range, Bucket(bucket));
        QCOMPARE(rowsOf(report), rows);
        // The first bucket starts on the period's first day.
        QCOMPARE(report.buckets.first(), range.from);
        qint64 sum = 0;
        for (const UsageReport::Row& r : report.rows)
            sum += r.figures.tokens;
        // Each record inside the period lands in one row only, so the rows must add up to the
        // total.
        QCOMPARE(report.total.tokens, sum);
    }

    // Rows per bucket and key: by bucket, then cost, then key; sessions are
    // counted once per row, and once in the total.
    void groups()
    {
        setZone("Europe/Berlin");
        const Range range{date("2026-12-01"), date("2026-12-02")};
        // The first session has two records on the first day and one on the second, so it tests
        // both ways of counting a session twice.
        const QList<Session> sessions{
            sessionAt({"2026-12-01T10:00:00", "2026-12-01T11:00:00", "2026-12-02T09:00:00"},
                      QStringLiteral("claude-opus-4")),
            sessionAt({"2026-12-01T12:00:00"}, QStringLiteral("claude-sonnet-4")),
            sessionAt({"2026-12-01T13:00:00"}, QStringLiteral("claude-haiku-4")),
            sessionAt({"2026-12-01T14:00:00"}, QStringLiteral("claude-haiku-4")),
            sessionAt({"2026-12-02T10:00:00"}, QStringLiteral("gpt-5-codex"),
                      QStringLiteral("codex")),
        };
        const UsageReport models = reportOf(sessions, range, Bucket::Day, UsageGroup::Model);
        // Within a day the order follows cost and not tokens: on 1 December sonnet with 10 tokens
        // stands before haiku with 20.
        QCOMPARE(rowsOf(models),
                 (QStringList{"2026-12-01/claude-opus-4=20", "2026-12-01/claude-sonnet-4=10",
                              "2026-12-01/claude-haiku-4=20", "2026-12-02/claude-opus-4=10",
                              "2026-12-02/gpt-5-codex=10"}));
        QCOMPARE(models.rows[0].figures.sessions, 1);
        QCOMPARE(models.rows[2].figures.sessions, 2);
        // The rows add up to 6 sessions because the opus session appears on both days; the total
        // counts it once and gives 5.
        QCOMPARE(models.total.sessions, 5);
        QCOMPARE(models.total.tokens, 70);

        const UsageReport agents = reportOf(sessions, range, Bucket::Day, UsageGroup::Agent);
        // Five claude records fall on 1 December, two from the first session and three from
        // others, which makes 50 tokens from 4 sessions, 5 of them input and 20 cache reads.
        QCOMPARE(rowsOf(agents), (QStringList{"2026-12-01/claude=50", "2026-12-02/claude=10",
                                              "2026-12-02/codex=10"}));
        QCOMPARE(agents.rows[0].figures.sessions, 4);
        QCOMPARE(agents.rows[0].figures.input, 5);
        QCOMPARE(agents.rows[0].figures.cacheRead, 20);

        const UsageReport time = reportOf(sessions, range, Bucket::Day);
        QCOMPARE(time.rows[0].figures.sessions, 4);
        // The second day holds the end of the opus session and the codex one.
        QCOMPARE(time.rows[1].figures.sessions, 2);
        QCOMPARE(time.total.sessions, 5);
    }

    // Records after the period's last day are outside it, unless asked for
    // as buckets of their own after it.
    void later()
    {
        setZone("America/New_York");
        const Range range{date("2026-03-01"), date("2026-03-20")};
        const QList<Session> sessions{
            sessionAt({"2026-03-20T23:59:59", "2026-03-21T00:00:00", "2026-03-30T12:00:00"})};
        // Without later only the record one second before the midnight that ends the period
        // counts.
        QCOMPARE(reportOf(sessions, range, Bucket::Week).total.tokens, 10);
        // The period ends on Friday 20 March. The record of the 21st joins week 12, which rises to
        // 20, while that of the 30th opens week 14. Week 13 gets no row: empty buckets are filled
        // in within the period but not after it.
        const UsageReport later = reportOf(sessions, range, Bucket::Week, UsageGroup::Time, true);
        // The rest of the last week joins it; the week after is a bucket of
        // its own.
        QCOMPARE(later.periodBuckets, 4);
        QCOMPARE(rowsOf(later), (QStringList{"2026-W09=0", "2026-W10=0", "2026-W11=0",
                                             "2026-W12=20", "2026-W14=10"}));
        QCOMPARE(later.buckets[4], date("2026-03-30"));
        // With later set, the total takes in the records after the period too.
        QCOMPARE(later.total.tokens, 30);
    }

    // Stacks by model: the named models first, in the given order, then the
    // others together.
    void modelStacks()
    {
        setZone("UTC");
        const Range range{date("2026-12-01"), date("2026-12-01")};
        UsageQuery q;
        q.range = range;
        q.stack = UsageStack::Model;
        // The names are given in neither alphabetical order nor the order of the sessions, so the
        // stacks can match only by following this list.
        q.models = {QStringLiteral("b"), QStringLiteral("a")};
        const QString path = QStringLiteral("/w/app");
        const UsageSessions sessions{{path,
                                      {sessionAt({"2026-12-01T01:00:00"}, QStringLiteral("a")),
                                       sessionAt({"2026-12-01T02:00:00"}, QStringLiteral("c")),
                                       sessionAt({"2026-12-01T03:00:00"}, QStringLiteral("d")),
                                       sessionAt({"2026-12-01T04:00:00"}, QStringLiteral("b"))}}};
        const UsageReport r = usageReport({{path, std::nullopt, false}}, sessions, {}, q);
        QCOMPARE(r.stacks.size(), 3);
        QCOMPARE(r.stacks[0].key, QStringLiteral("b"));
        QCOMPARE(r.stacks[1].key, QStringLiteral("a"));
        QVERIFY(r.stacks[2].other);
        // Models c and d are not named, so their 10 tokens each merge into one stack; tokens holds
        // a value per bucket, and this period has a single day.
        QCOMPARE(r.stacks[2].tokens.first(), 20);
        // The four models are level with one record each, and the expected pair is the first two
        // by name, though the sessions list c and d before b.
        QCOMPARE(leadingModels(sessions, 2), (QStringList{"a", "b"}));
    }

    // Fields with a comma, a quote or a line break are quoted, quotes
    // doubled; the header and the columns stay in their order.
    void csvQuoting()
    {
        setZone("UTC");
        const QStringList paths{QStringLiteral("/w/a,b"), QStringLiteral("/w/say \"hi\""),
                                QStringLiteral("/w/two\nlines"), QStringLiteral("/w/plain")};
        QList<Project> projects;
        UsageSessions sessions;
        // Input grows with the index, from 1000 tokens to 4000, so the expected order by cost is
        // the reverse of the order of insertion.
        for (qsizetype i = 0; i < paths.size(); ++i) {
            projects.append({paths[i], std::nullopt, false});
            QList<Session> list{sessionAt({"2026-12-01T10:00:00"})};
            // Replaces the record with one of input tokens only, so the cost can be checked by
            // hand. The time stays the same, which keeps the session's start and end true.
            list.first().records.first() = {local(QStringLiteral("2026-12-01T10:00:00")),
                                            QStringLiteral("claude-sonnet-4"),
                                            1000 * (i + 1),
                                            0,
                                            0,
                                            0};
            sessions.insert(paths[i], list);
        }
        UsageQuery q;
        q.range = {date("2026-12-01"), date("2026-12-01")};
        q.group = UsageGroup::Project;
        const UsageReport report = usageReport(projects, sessions, PriceStore::defaults(), q);
        const QByteArray bytes = UsageExport::csv(report);
        // The raw bytes are checked as well as the parsed fields, because readCsv would also
        // accept quotes around a field that needs none, such as the plain path.
        QVERIFY(bytes.contains("\"/w/a,b\""));
        QVERIFY(bytes.contains("\"/w/say \"\"hi\"\"\""));
        QVERIFY(bytes.contains("\"/w/two\nlines\""));
        QVERIFY(bytes.contains(",/w/plain,"));
        const QList<QStringList> records = readCsv(QString::fromUtf8(bytes));
        // A header and four projects. The line feed inside the third path must not start another
        // record.
        QCOMPARE(records.size(), 5);
        QCOMPARE(records[0], (QStringList{"bucket", "key", "input", "output", "cacheWrite",
                                          "cacheRead", "tokens", "cost", "sessions"}));
        // Highest cost first.
        QStringList keys;
        // Starts at 1 to pass over the header.
        for (qsizetype i = 1; i < records.size(); ++i) {
            QCOMPARE(records[i].size(), 9);
            QCOMPARE(records[i][0], QStringLiteral("2026-12-01"));
            keys.append(records[i][1]);
        }
        QCOMPARE(keys, (QStringList{paths[3], paths[2], paths[1], paths[0]}));
        // Sonnet: $3 per million input tokens.
        QCOMPARE(records[4].mid(2), (QStringList{"1000", "0", "0", "0", "1000", "0.003000", "1"}));
    }
};

// As the test class is defined in this source file, its generated meta-object code has to be
// included here, after the class.
COBALTROW_TEST_MAIN(UsagePeriodTest)
#include "UsagePeriodTest.moc"
