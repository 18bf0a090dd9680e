/*
 * Checks the usage JSON that appendUsage adds to a document, for all projects and for single ones.
 * The transcripts are written once for the whole class; each data row then loads them into a fresh
 * Store and compares the day keys, the summed totals and the per-project list.
 */
#include "Inspect.h"
#include "Transcripts.h"
#include "support/TestEnv.h"

#include <QDate>
#include <QJsonArray>

#include <ctime>

// The usage part of the inspect document, over real transcripts.
class UsageInspectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The zone must be set before the first date is worked out, since days are cut at local
        // midnight; tzset makes the C library read it again.
        qputenv("TZ", "America/New_York");
        tzset();
        writeTranscript(QStringLiteral("/w/alpha"), {600000, 400000});
        writeTranscript(QStringLiteral("/w/beta"), {1000000}, QStringLiteral("claude-opus-4"));
        writeTranscript(QStringLiteral("/w/idle"), {0});
    }

    void document_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<double>("tokens");
        QTest::addColumn<double>("cost");
        // Alpha's million tokens cost 3.0 and beta's, on another model, 15.0, hence 18.0 together.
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
        // An empty scope in the data row stands for no project filter.
        appendUsage(doc, store, scope.isEmpty() ? std::nullopt : std::optional(scope));

        const QJsonArray days = doc.value(QStringLiteral("days")).toArray();
        QCOMPARE(days.size(), 30);
        const QDate today = QDate::currentDate();
        double tokenSum = 0;
        double costSum = 0;
        for (qsizetype i = 0; i < days.size(); ++i) {
            const QJsonObject d = days[i].toObject();
            // Index 0 is 29 days ago and index 29 is today, with no day left out.
            QCOMPARE(d.value(QStringLiteral("day")).toString(),
                     today.addDays(i - 29).toString(QStringLiteral("yyyy-MM-dd")));
            tokenSum += d.value(QStringLiteral("tokens")).toDouble();
            costSum += d.value(QStringLiteral("cost")).toDouble();
        }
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
};

COBALTROW_TEST_MAIN(UsageInspectTest)
#include "UsageInspectTest.moc"
