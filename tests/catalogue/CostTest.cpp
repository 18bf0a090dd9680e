#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "support/TestEnv.h"

using namespace Qt::StringLiterals;

namespace {

PriceRow row(const QString& key, double input, double output = 0, double cacheWrite = 0,
             double cacheRead = 0)
{
    return {QUuid::createUuid(), key, input, output, cacheWrite, cacheRead};
}

UsageRecord million(const QString& model, int which)
{
    UsageRecord r;
    r.model = model;
    qint64* counts[] = {&r.input, &r.output, &r.cacheWrite, &r.cacheRead};
    *counts[which] = 1000000;
    return r;
}

} // namespace

class CostTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The price per million tokens of each kind that the built-in table gives.
    void builtinTable_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QList<double>>("prices");
        QTest::newRow("opus any case") << u"Claude-OPUS-4"_s << QList<double>{15, 75, 18.75, 1.5};
        QTest::newRow("sonnet") << u"claude-sonnet-4-5"_s << QList<double>{3, 15, 3.75, 0.3};
        QTest::newRow("haiku") << u"claude-3-5-haiku"_s << QList<double>{1, 5, 1.25, 0.1};
        QTest::newRow("unknown") << u"gpt-x"_s << QList<double>{3, 15, 3.75, 0.3};
        QTest::newRow("empty") << QString() << QList<double>{3, 15, 3.75, 0.3};
    }
    void builtinTable()
    {
        QFETCH(QString, model);
        QFETCH(QList<double>, prices);
        for (int kind = 0; kind < 4; ++kind)
            QCOMPARE(recordCost(million(model, kind), PriceStore::defaults()), prices[kind]);
    }

    // The input price that applies to a model under a table.
    void rowChoice_data()
    {
        QTest::addColumn<PriceTable>("table");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("price");
        const PriceTable firstWins{row(u"son"_s, 1), row(u"sonnet"_s, 2), row(u"default"_s, 9)};
        QTest::newRow("first match, not longest") << firstWins << u"sonnet-4"_s << 1.0;
        QTest::newRow("fallback row") << firstWins << u"opus"_s << 9.0;
        const PriceTable defaults{row(u"Default"_s, 4), row(u"DEFAULT"_s, 5), row(u"x"_s, 6)};
        QTest::newRow("default never a substring") << defaults << u"my-default-model"_s << 4.0;
        QTest::newRow("only first default") << defaults << u"y"_s << 4.0;
        QTest::newRow("key case folded") << PriceTable{row(u"OpUs"_s, 7)} << u"opus-4"_s << 7.0;
        QTest::newRow("no default row") << PriceTable{row(u"opus"_s, 7)} << u"haiku"_s << 3.0;
        QTest::newRow("empty table") << PriceTable{} << u"opus"_s << 3.0;
        QTest::newRow("empty key matches nothing")
            << PriceTable{row(QString(), 8), row(u"default"_s, 2)} << u"opus"_s << 2.0;
    }
    void rowChoice()
    {
        QFETCH(PriceTable, table);
        QFETCH(QString, model);
        QFETCH(double, price);
        QCOMPARE(recordCost(million(model, 0), table), price);
    }

    void formula()
    {
        UsageRecord r;
        r.model = u"m"_s;
        r.input = 1;
        r.output = 2;
        r.cacheWrite = 3;
        r.cacheRead = -4;
        const PriceTable t{row(u"default"_s, 10, 20, 30, 40)};
        QCOMPARE(recordCost(r, t), (10.0 * 1 + 20.0 * 2 + 30.0 * 3 + 40.0 * -4) / 1000000.0);
        QCOMPARE(recordCost(UsageRecord{}, t), 0.0);
    }

    void totals()
    {
        QCOMPARE(sessionTotals(Session{}, PriceStore::defaults()).cost, 0.0);
        Session s;
        s.records = {million(u"opus"_s, 0), million(u"haiku"_s, 2), million(u"x"_s, 3)};
        s.records[1].output = 5;
        const SessionTotals t = sessionTotals(s, PriceStore::defaults());
        QCOMPARE(t.input, 1000000);
        QCOMPARE(t.output, 5);
        QCOMPARE(t.cache, 2000000);
        QCOMPARE(t.cost, 15.0 + (5.0 * 5 + 1.25 * 1000000) / 1000000.0 + 0.3);
    }
};

COBALTROW_TEST_MAIN(CostTest)
#include "CostTest.moc"
