/*
 * Checks the usage figures that the program prints, from command words to finished JSON or CSV.
 * The transcripts are written once, before the tests, and each test that needs figures fills a
 * Store of its own from them with reload. One path runs through appendUsage, which adds the daily
 * and per-project series to a JSON object; the other through parseUsageArgs, whose result
 * usageDocument turns into bytes. The expected numbers rest on the three projects written at the
 * start: alpha and beta with a million tokens each, and idle with none.
 */
#include "Inspect.h"
#include "Transcripts.h"
#include "support/TestEnv.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>

#include <ctime>

// The usage part of the inspect document, over real transcripts.
class UsageInspectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // tzset makes the C library take up the changed TZ. Both come before the transcripts are
        // written, so that writing and reading agree on where a day begins.
        qputenv("TZ", "America/New_York");
        tzset();
        writeTranscript(QStringLiteral("/w/alpha"), {600000, 400000});
        writeTranscript(QStringLiteral("/w/beta"), {1000000}, QStringLiteral("claude-opus-4"));
        // A record that counts no tokens still makes the project known: perProject leaves it out,
        // while the table in tableDocument has a row of zeros for it.
        writeTranscript(QStringLiteral("/w/idle"), {0});
    }

    void document_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<double>("tokens");
        QTest::addColumn<double>("cost");
        // Alpha's million tokens cost 3.0 and beta's million cost 15.0, which makes 2e6 tokens and
        // 18.0 together.
        QTest::newRow("all projects") << QString() << 2e6 << 18.0;
        QTest::newRow("one project") << QStringLiteral("/w/alpha") << 1e6 << 3.0;
        QTest::newRow("an idle project") << QStringLiteral("/w/idle") << 0.0 << 0.0;
    }
    void document()
    {
        QFETCH(QString, scope);
        QFETCH(double, tokens);
        QFETCH(double, cost);
        Store store;
        reload(store);
        QJsonObject doc;
        // An empty scope in the data row stands for no scope at all, so it becomes nullopt and not
        // a project with an empty path.
        appendUsage(doc, store, scope.isEmpty() ? std::nullopt : std::optional(scope));

        const QJsonArray days = doc.value(QStringLiteral("days")).toArray();
        QCOMPARE(days.size(), 30);
        const QDate today = QDate::currentDate();
        double tokenSum = 0;
        double costSum = 0;
        for (qsizetype i = 0; i < days.size(); ++i) {
            const QJsonObject d = days[i].toObject();
            // Days run from oldest to newest without gaps: index 0 is 29 days ago and index 29 is
            // today.
            QCOMPARE(d.value(QStringLiteral("day")).toString(),
                     today.addDays(i - 29).toString(QStringLiteral("yyyy-MM-dd")));
            tokenSum += d.value(QStringLiteral("tokens")).toDouble();
            costSum += d.value(QStringLiteral("cost")).toDouble();
        }
        // QCOMPARE compares doubles with a relative tolerance, so rounding in the sums does not
        // fail the test.
        QCOMPARE(tokenSum, tokens);
        QCOMPARE(costSum, cost);

        // Highest cost first, whatever the scope; the idle project is absent.
        const QJsonArray perProject = doc.value(QStringLiteral("perProject")).toArray();
        QCOMPARE(perProject.size(), 2);
        QCOMPARE(perProject[0].toObject(),
                 (QJsonObject{{"name", "beta"}, {"tokens", 1000000}, {"cost", 15.0}}));
        QCOMPARE(perProject[1].toObject(),
                 (QJsonObject{{"name", "alpha"}, {"tokens", 1000000}, {"cost", 3.0}}));
    }

    // `usage` without the table's options prints what the catalogue document
    // holds of usage; the options take their words and nothing else.
    void arguments_data()
    {
        // The table column tells which form of output the words ask for: a period or a format
        // selects the table, a scope alone does not. Refused words are expected with false there,
        // though that value is not read.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("table");
        QTest::newRow("nothing") << QStringList{} << true << false;
        QTest::newRow("a scope") << QStringList{"--scope", "/w/alpha"} << true << false;
        QTest::newRow("a period") << QStringList{"--period", "12m"} << true << true;
        QTest::newRow("dates") << QStringList{"--period", "2026-01-01..2026-01-31"} << true << true;
        QTest::newRow("csv") << QStringList{"--format", "csv"} << true << true;
        QTest::newRow("bad period") << QStringList{"--period", "yesterday"} << false << false;
        QTest::newRow("bad bucket") << QStringList{"--by", "year"} << false << false;
        QTest::newRow("bad group") << QStringList{"--group", "day"} << false << false;
        QTest::newRow("bad format") << QStringList{"--format", "xml"} << false << false;
        QTest::newRow("no value") << QStringList{"--period"} << false << false;
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, valid);
        QFETCH(bool, table);
        QString error;
        const auto parsed = parseUsageArgs(args, &error);
        QCOMPARE(parsed.has_value(), valid);
        // The error text is set exactly when parsing fails, so a caller may rely on either sign.
        QCOMPARE(error.isEmpty(), valid);
        if (!parsed)
            return;
        QCOMPARE(parsed->table, table);
        // The table form has its own test; only the plain form can be compared with what
        // appendUsage yields.
        if (table)
            return;
        Store store;
        reload(store);
        QJsonObject doc;
        appendUsage(doc, store, parsed->scope);
        // Compared byte by byte, so the compact layout and the single closing line break are part
        // of the contract.
        QCOMPARE(usageDocument(store, *parsed),
                 QJsonDocument(doc).toJson(QJsonDocument::Compact) + '\n');
    }

    // The table of a period, by group, as JSON and CSV.
    void tableDocument()
    {
        Store store;
        reload(store);
        QString error;
        const auto args = parseUsageArgs(
            {"--period", "7d", "--by", "week", "--group", "project", "--format", "json"}, &error);
        QVERIFY(args);
        const QJsonObject doc = QJsonDocument::fromJson(usageDocument(store, *args)).object();
        const QDate today = QDate::currentDate();
        // Both ends belong to the period: 7d is today and the six days before it.
        QCOMPARE(doc.value("period").toObject(),
                 (QJsonObject{{"from", today.addDays(-6).toString(Qt::ISODate)},
                              {"to", today.toString(Qt::ISODate)}}));
        QCOMPARE(doc.value("by").toString(), QStringLiteral("week"));
        QCOMPARE(doc.value("group").toString(), QStringLiteral("project"));
        const QJsonArray rows = doc.value("rows").toArray();
        // Rows for the keys with records, by cost: the idle project's record
        // counts nothing, but it is one.
        QCOMPARE(rows.size(), 3);
        // The ISO year of a week can differ from the calendar year, so it is taken from
        // weekNumber: 1 January 2027 lies in 2026-W53. The week is padded to two digits.
        int year = 0;
        const int week = today.weekNumber(&year);
        QCOMPARE(rows[0].toObject(), (QJsonObject{{"bucket", QStringLiteral("%1-W%2").arg(year).arg(
                                                                 week, 2, 10, QLatin1Char('0'))},
                                                  {"key", "/w/beta"},
                                                  {"input", 1000000},
                                                  {"output", 0},
                                                  {"cacheWrite", 0},
                                                  {"cacheRead", 0},
                                                  {"tokens", 1000000},
                                                  {"cost", 15.0},
                                                  {"sessions", 1}}));
        QCOMPARE(rows[1].toObject().value("key").toString(), QStringLiteral("/w/alpha"));
        QCOMPARE(rows[2].toObject().value("key").toString(), QStringLiteral("/w/idle"));
        QCOMPARE(rows[2].toObject().value("tokens").toInt(), 0);

        const auto csv = parseUsageArgs({"--scope", "/w/alpha", "--format", "csv"}, &error);
        const QByteArray text = usageDocument(store, *csv);
        const QList<QByteArray> lines = text.split('\n');
        // With no period given the table covers 30 days, one row each even where nothing was
        // recorded.
        QCOMPARE(lines.size(), 32); // the header, 30 days, and the empty piece after the last
        // Splitting at the line feed leaves the carriage return of each CRLF on the piece before
        // it.
        QCOMPARE(lines[0], QByteArray("bucket,key,input,output,cacheWrite,cacheRead,tokens,cost,"
                                      "sessions\r"));
        // Index 30 is the last day, today, since the header takes index 0. Without a group the key
        // is empty, hence the two commas, and the cost has six decimals.
        QCOMPARE(lines[30],
                 today.toString(Qt::ISODate).toUtf8() + ",,1000000,0,0,0,1000000,3.000000,1\r");
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a source file and
// not in a header.
COBALTROW_TEST_MAIN(UsageInspectTest)
#include "UsageInspectTest.moc"
