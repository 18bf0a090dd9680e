/*
 * Checks the way from a model name and its token counts to a cost. priceMatch picks a row of the
 * price table by name, usesLongTier decides from the prompt size whether the row's normal or
 * long-context rates apply, and recordCost multiplies and divides by a million. sessionTotals and
 * modelCosts then add up records, for a whole session or by model. The helpers build small rows
 * and records, and most tests run them against the built-in table, so a changed built-in price or
 * row order shows up here in several places.
 */
#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "support/TestEnv.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Prices left out are 0. The one-hour write price comes last here, after cache reads, unlike in
// the price lists of builtinTable_data.
PriceRow row(const QString& key, double input, double output = 0, double cacheWrite = 0,
             double cacheRead = 0, double cacheWrite1h = 0)
{
    PriceRow r{QUuid::createUuid(), key, input, output, cacheWrite, cacheRead};
    r.cacheWrite1h = cacheWrite1h;
    return r;
}

// A record of `n` tokens of one kind: input, output, 5-minute cache writes,
// 1-hour cache writes, cache reads.
UsageRecord tokens(const QString& model, int which, qint64 n)
{
    UsageRecord r;
    r.model = model;
    // The order is the same as in the price lists of builtinTable_data, so one index picks both
    // the count and its price. `which` must be 0 to 4.
    qint64* counts[] = {&r.input, &r.output, &r.cacheWrite, &r.cacheWrite1h, &r.cacheRead};
    *counts[which] = n;
    // cacheWrite is the total of both kinds of write. Without this line the five-minute share,
    // cacheWrite minus cacheWrite1h, would be -n and would be subtracted from the cost.
    if (which == 3)
        r.cacheWrite = n;
    return r;
}

// Prices are per million tokens, so below any long tier the cost of this record is the price
// itself.
UsageRecord million(const QString& model, int which)
{
    return tokens(model, which, 1000000);
}

// cacheWrite includes cacheWrite1h: with 500000 and 200000, the other 300000 are five-minute
// writes.
UsageRecord record(const QString& model, qint64 input, qint64 output, qint64 cacheWrite,
                   qint64 cacheRead, qint64 cacheWrite1h = 0)
{
    UsageRecord r;
    r.model = model;
    r.input = input;
    r.output = output;
    r.cacheWrite = cacheWrite;
    r.cacheRead = cacheRead;
    r.cacheWrite1h = cacheWrite1h;
    return r;
}

} // namespace

class CostTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The built-in table: the row each model name gets and its price per
    // million tokens of each kind (input, output, cache write 5 minutes, cache
    // write 1 hour, cache read), below the long-context threshold.
    void builtinTable_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<double>>("prices");
        // Five-minute writes cost 1.25 times the input price, one-hour writes 2 times and cache
        // reads a tenth: 5 gives 6.25, 10 and 0.5. The next three lists keep the same ratios.
        const QList<double> opus45{5, 25, 6.25, 10, 0.5};
        const QList<double> opus{15, 75, 18.75, 30, 1.5};
        const QList<double> sonnet{3, 15, 3.75, 6, 0.3};
        const QList<double> haiku{1, 5, 1.25, 2, 0.1};
        QTest::newRow("opus 4.5") << u"claude-opus-4-5-20251101"_s << u"opus-4-5"_s << opus45;
        QTest::newRow("opus 4.6") << u"claude-opus-4-6"_s << u"opus-4-6"_s << opus45;
        QTest::newRow("opus 4.7") << u"claude-opus-4-7"_s << u"opus-4-7"_s << opus45;
        QTest::newRow("opus 4.8") << u"claude-opus-4-8"_s << u"opus-4-8"_s << opus45;
        // The versioned Opus keys don't occur in this name, so it falls through to the plain opus
        // row, at three times the price of Opus 4.5.
        QTest::newRow("opus 4.1, any case") << u"Claude-OPUS-4-1-20250805"_s << u"opus"_s << opus;
        QTest::newRow("opus 4") << u"claude-opus-4-20250514"_s << u"opus"_s << opus;
        QTest::newRow("sonnet 4.5") << u"claude-sonnet-4-5-20250929"_s << u"sonnet-4-5"_s << sonnet;
        // The key's 20 is the start of the date in the name. It tells this model from Sonnet 4.6,
        // which has to reach the plain sonnet row.
        QTest::newRow("sonnet 4") << u"claude-sonnet-4-20250514"_s << u"sonnet-4-20"_s << sonnet;
        QTest::newRow("sonnet 4.6") << u"claude-sonnet-4-6"_s << u"sonnet"_s << sonnet;
        QTest::newRow("sonnet 3.7") << u"claude-3-7-sonnet-20250219"_s << u"sonnet"_s << sonnet;
        QTest::newRow("haiku 4.5") << u"claude-haiku-4-5-20251001"_s << u"haiku-4-5"_s << haiku;
        QTest::newRow("haiku 3.5") << u"claude-3-5-haiku-20241022"_s << u"3-5-haiku"_s
                                   << QList<double>{0.8, 4, 1, 1.6, 0.08};
        QTest::newRow("haiku 3") << u"claude-3-haiku-20240307"_s << u"3-haiku"_s
                                 << QList<double>{0.25, 1.25, 0.3, 0.5, 0.03};
        QTest::newRow("other haiku") << u"claude-haiku-5"_s << u"haiku"_s << haiku;
        // Copilot CLI's spellings of the same models, with dots.
        QTest::newRow("copilot opus 4.5") << u"claude-opus-4.5"_s << u"opus-4-5"_s << opus45;
        // Here a dotted name has to find a key written with dashes, while the GPT and Gemini keys
        // further down carry dots themselves.
        QTest::newRow("copilot opus 4.6") << u"claude-opus-4.6"_s << u"opus-4-6"_s << opus45;
        QTest::newRow("copilot sonnet 4.5") << u"claude-sonnet-4.5"_s << u"sonnet-4-5"_s << sonnet;
        // Without a date the name does not contain sonnet-4-20, so it gets the plain sonnet row.
        // The prices are the same, but that row has no long tier.
        QTest::newRow("copilot sonnet 4") << u"claude-sonnet-4"_s << u"sonnet"_s << sonnet;
        QTest::newRow("copilot haiku 4.5") << u"claude-haiku-4.5"_s << u"haiku-4-5"_s << haiku;
        QTest::newRow("copilot haiku 3.5") << u"claude-3.5-haiku"_s << u"3-5-haiku"_s
                                           << QList<double>{0.8, 4, 1, 1.6, 0.08};
        QTest::newRow("copilot gpt-5.1") << u"gpt-5.1"_s << u"gpt-5.1"_s
                                         << QList<double>{1.25, 10, 1.25, 1.25, 0.125};
        QTest::newRow("copilot gemini 2.5 pro") << u"gemini-2.5-pro"_s << u"gemini-2.5-pro"_s
                                                << QList<double>{1.25, 10, 1.25, 1.25, 0.125};
        // The GPT-5 family: every name Codex CLI writes picks its own row
        // (no cache-write surcharge: writes cost as much as input).
        auto gpt = [](double input, double output, double read) {
            return QList<double>{input, output, input, input, read};
        };
        // Many of these names contain shorter keys: gpt-5.1-codex-max also holds gpt-5.1-codex,
        // gpt-5.1 and gpt-5. The right row is found only while the longer keys stand first in the
        // table.
        const struct {
            const char* model;
            const char* key;
            QList<double> prices;
        } gpt5[] = {
            {"gpt-5", "gpt-5", gpt(1.25, 10, 0.125)},
            {"gpt-5-2025-08-07", "gpt-5", gpt(1.25, 10, 0.125)},
            {"gpt-5-codex", "gpt-5-codex", gpt(1.25, 10, 0.125)},
            {"gpt-5-mini", "gpt-5-mini", gpt(0.25, 2, 0.025)},
            {"gpt-5-mini-2025-08-07", "gpt-5-mini", gpt(0.25, 2, 0.025)},
            {"gpt-5-nano", "gpt-5-nano", gpt(0.05, 0.4, 0.005)},
            {"gpt-5.1", "gpt-5.1", gpt(1.25, 10, 0.125)},
            {"gpt-5.1-2025-11-13", "gpt-5.1", gpt(1.25, 10, 0.125)},
            {"gpt-5.1-codex", "gpt-5.1-codex", gpt(1.25, 10, 0.125)},
            {"gpt-5.1-codex-mini", "gpt-5.1-codex-mini", gpt(0.25, 2, 0.025)},
            {"gpt-5.1-codex-max", "gpt-5.1-codex-max", gpt(1.25, 10, 0.125)},
            {"gpt-5.2", "gpt-5.2", gpt(1.75, 14, 0.175)},
            {"gpt-5.2-codex", "gpt-5.2-codex", gpt(1.75, 14, 0.175)},
            {"gpt-5.3-codex", "gpt-5.3-codex", gpt(1.75, 14, 0.175)},
            {"gpt-5.4", "gpt-5.4", gpt(2.5, 15, 0.25)},
            {"gpt-5.4-mini", "gpt-5.4-mini", gpt(0.75, 4.5, 0.075)},
            {"gpt-5.4-nano", "gpt-5.4-nano", gpt(0.2, 1.25, 0.02)},
            {"gpt-5.5", "gpt-5.5", gpt(5, 30, 0.5)},
            {"openai/GPT-5.1-Codex-Max", "gpt-5.1-codex-max", gpt(1.25, 10, 0.125)},
        };
        // The model name doubles as the label of the data row, so names in the list should stay
        // distinct.
        for (const auto& g : gpt5)
            QTest::newRow(g.model)
                << QString::fromLatin1(g.model) << QString::fromLatin1(g.key) << g.prices;
        // An unrecognised name is still charged, at the Sonnet prices of the default row.
        QTest::newRow("unknown") << u"glm-4.6"_s << u"default"_s << sonnet;
        QTest::newRow("empty") << QString() << u"default"_s << sonnet;
    }
    void builtinTable()
    {
        QFETCH(QString, model);
        QFETCH(QString, key);
        QFETCH(QList<double>, prices);
        const PriceTable& table = PriceStore::defaults();
        QCOMPARE(priceMatch(model, table).row->key, key);
        // The fallback flag must be set for the default row and for no other. The loop below then
        // uses a tenth of a million tokens, so each cost is a tenth of the price: 5 for input
        // gives 0.5.
        QCOMPARE(priceMatch(model, table).fallback, key == u"default");
        // 100,000 tokens, below every long-context threshold.
        for (int kind = 0; kind < 5; ++kind)
            QCOMPARE(recordCost(tokens(model, kind, 100000), table), prices[kind] / 10);
    }

    // Qwen Code's own models, below their long-prompt tier (32,000 prompt
    // tokens) and above it; a name that holds the model's matches too.
    void qwenRows_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("input");
        QTest::addColumn<QList<double>>("prices"); // input, output, cache read
        // qwenRows() adds 500 cache reads to the input, so the prompt is 10,500 tokens here and
        // 40,500 in the long row. Only the second passes 32,000.
        QTest::newRow("coder plus") << u"qwen3-coder-plus"_s << qint64(10000)
                                    << QList<double>{1, 5, 0.1};
        QTest::newRow("coder plus, long") << u"qwen3-coder-plus"_s << qint64(40000)
                                          << QList<double>{1.8, 9, 0.18};
        QTest::newRow("coder flash") << u"dashscope/qwen3-coder-flash"_s << qint64(10000)
                                     << QList<double>{0.3, 1.5, 0.08};
        QTest::newRow("max") << u"qwen3-max-2026-01-23"_s << qint64(10000)
                             << QList<double>{1.2, 6, 1.2};
    }
    void qwenRows()
    {
        QFETCH(QString, model);
        QFETCH(qint64, input);
        QFETCH(QList<double>, prices);
        UsageRecord r;
        r.model = model;
        r.input = input;
        r.output = 1000;
        r.cacheRead = 500;
        // For the first row this is (10000 * 1 + 1000 * 5 + 500 * 0.1) / 1e6 = 0.01505. The record
        // has no cache writes, so three prices are enough.
        QCOMPARE(recordCost(r, PriceStore::defaults()),
                 (double(input) * prices[0] + 1000 * prices[1] + 500 * prices[2]) / 1e6);
    }

    // The first matching row wins, so the order is part of the behaviour. A general key such as
    // opus, haiku or gpt-5 placed before its special forms would take their models.
    void builtinRowsInOrder()
    {
        QStringList keys;
        for (const PriceRow& r : PriceStore::defaults())
            keys << r.key;
        // The pieces join into one string before the split. Each piece but the last therefore ends
        // in a space; without it two keys would run together.
        const QStringList expected =
            u"opus-4-5 opus-4-6 opus-4-7 opus-4-8 opus sonnet-4-5 sonnet-4-20 sonnet "
            "haiku-4-5 3-5-haiku 3-haiku haiku "
            "gpt-5.5 gpt-5.4-mini gpt-5.4-nano gpt-5.4 gpt-5.3-codex gpt-5.2-codex gpt-5.2 "
            "gpt-5.1-codex-max gpt-5.1-codex-mini gpt-5.1-codex gpt-5.1 "
            "gpt-5-codex gpt-5-mini gpt-5-nano gpt-5 "
            "gemini-2.5-flash-lite gemini-2.5-flash gemini-2.5-pro "
            "gemini-3.1-flash-lite gemini-3-flash gemini-3-pro gemini-3.1-pro "
            "qwen3-coder-plus qwen3-coder-flash qwen3-max default"_s.split(
                u' ');
        QCOMPARE(keys, expected);
        // The long tier belongs to sonnet-4-5 and sonnet-4-20, gpt-5.5, the three Qwen rows and
        // the Gemini pro rows. Plain sonnet does not start with sonnet-4- and must have none.
        for (const PriceRow& r : PriceStore::defaults())
            QCOMPARE(r.hasLongTier(),
                     r.key.startsWith(u"sonnet-4-") || r.key == u"gpt-5.5" ||
                         r.key.startsWith(u"qwen3-") ||
                         (r.key.startsWith(u"gemini-") && r.key.endsWith(u"-pro")));
    }

    // Many distinct model names: the lower-case forms are remembered in a
    // bounded memo that is emptied as it fills.
    void manyModelNames()
    {
        const PriceTable& d = PriceStore::defaults();
        for (int i = 0; i < 3000; ++i) {
            // Each name is new and has capitals, so each needs a lower-case form of its own, and
            // the answer must stay right while the memo fills and empties.
            const QString model = u"Vendor-%1-Sonnet-4-5"_s.arg(i);
            QCOMPARE(priceMatch(model, d).row->key, u"sonnet-4-5"_s);
        }
    }

    // The input price that applies to a model under a table.
    void rowChoice_data()
    {
        QTest::addColumn<PriceTable>("table");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("price");
        // sonnet-4 contains both son and sonnet. The earlier row gives 1 although the later key is
        // longer, and a name with neither gets 9.
        const PriceTable firstWins{row(u"son"_s, 1), row(u"sonnet"_s, 2), row(u"default"_s, 9)};
        QTest::newRow("first match, not longest") << firstWins << u"sonnet-4"_s << 1.0;
        QTest::newRow("fallback row") << firstWins << u"opus"_s << 9.0;
        const PriceTable defaults{row(u"Default"_s, 4), row(u"DEFAULT"_s, 5), row(u"x"_s, 6)};
        QTest::newRow("default never a substring") << defaults << u"my-default-model"_s << 4.0;
        // Neither x nor a default key occurs in y. The first default row gives 4, and the second,
        // at 5, is never reached.
        QTest::newRow("only first default") << defaults << u"y"_s << 4.0;
        QTest::newRow("key case folded") << PriceTable{row(u"OpUs"_s, 7)} << u"opus-4"_s << 7.0;
        // A table without a default row still yields a price: 3 per million, the same as the
        // built-in default row. The empty table below behaves alike.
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
        // With a million input tokens the cost equals the row's input price, so the number alone
        // tells which row was chosen.
        QCOMPARE(recordCost(million(model, 0), table), price);
    }

    // The five products, added in order, then divided by a million; the
    // 5-minute writes are the writes that are not 1-hour writes.
    void formula()
    {
        const PriceTable t{row(u"default"_s, 10, 20, 30, 40, 50)};
        const UsageRecord r = record(u"m"_s, 1, 2, 3, -4, 2);
        // Of the 3 writes, 2 are one-hour writes, which leaves 1 at the five-minute price. The sum
        // is 10 + 40 + 30 + 100 - 160 = 20, so the cost is 0.00002. The negative count is used as
        // it is, not clamped to zero.
        QCOMPARE(recordCost(r, t),
                 (10.0 * 1 + 20.0 * 2 + 30.0 * 1 + 50.0 * 2 + 40.0 * -4) / 1000000.0);
        QCOMPARE(recordCost(UsageRecord{}, t), 0.0);
        // Exactly, not within a tolerance: the Usage tab sums these.
        const UsageRecord s = record(u"claude-sonnet-4-5"_s, 7, 523, 41234, 98765, 40000);
        const double exact =
            (3.0 * 7 + 15.0 * 523 + 3.75 * 1234 + 6.0 * 40000 + 0.3 * 98765) / 1000000.0;
        // QCOMPARE would accept a small difference between doubles. Since rounding depends on the
        // order of additions, reordering the terms in recordCost can break this check.
        QVERIFY(recordCost(s, PriceStore::defaults()) == exact);
    }

    // Half a million one-hour writes on Sonnet cost twice the input price.
    void oneHourWrites()
    {
        const PriceTable& d = PriceStore::defaults();
        const UsageRecord fiveMinutes = record(u"claude-sonnet-4-6"_s, 0, 0, 500000, 0, 0);
        const UsageRecord oneHour = record(u"claude-sonnet-4-6"_s, 0, 0, 500000, 0, 500000);
        const UsageRecord mixed = record(u"claude-sonnet-4-6"_s, 0, 0, 500000, 0, 200000);
        // Half a million at 3.75 gives 1.875, and at the one-hour price of 6 gives 3. The mixed
        // record is charged in two parts, 1.125 + 1.2 = 2.325.
        QCOMPARE(recordCost(fiveMinutes, d), 1.875);
        QCOMPARE(recordCost(oneHour, d), 3.0);
        QCOMPARE(recordCost(mixed, d), (3.75 * 300000 + 6.0 * 200000) / 1000000.0);
    }

    // The tier prices every token of a request whose prompt passes the
    // threshold; the prompt is input, cache writes and cache reads.
    void longContext_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<UsageRecord>("r");
        QTest::addColumn<bool>("isLong");
        const QString s45 = u"claude-sonnet-4-5-20250929"_s;
        // The prompt is 100000 + 50000 + 50000 = 200,000. The limit itself still gets the normal
        // price; the next row, with one token more, does not.
        QTest::newRow("exactly 200,000") << s45 << record(s45, 100000, 9000, 50000, 50000) << false;
        QTest::newRow("one more") << s45 << record(s45, 100001, 9000, 50000, 50000) << true;
        QTest::newRow("cache reads alone") << s45 << record(s45, 0, 0, 0, 200001) << true;
        QTest::newRow("output does not count") << s45 << record(s45, 1, 400000, 0, 0) << false;
        const QString s4 = u"claude-sonnet-4-20250514"_s;
        // The 100,000 one-hour writes are already part of the 150,000, so the prompt is 210,003
        // tokens and they are not counted twice.
        QTest::newRow("sonnet 4") << s4 << record(s4, 3, 1000, 150000, 60000, 100000) << true;
        const QString s46 = u"claude-sonnet-4-6"_s;
        QTest::newRow("sonnet 4.6 has no tier") << s46 << record(s46, 300000, 10, 0, 0) << false;
        const QString g55 = u"gpt-5.5"_s;
        // This row's threshold is 272,000, not 200,000, and again reaching it exactly is not
        // enough.
        QTest::newRow("gpt-5.5 at 272,000") << g55 << record(g55, 200000, 10, 0, 72000) << false;
        QTest::newRow("gpt-5.5 past it") << g55 << record(g55, 200001, 10, 0, 72000) << true;
        const QString g54 = u"gpt-5.4"_s;
        QTest::newRow("gpt-5.4 has no tier") << g54 << record(g54, 300000, 10, 0, 0) << false;
    }
    void longContext()
    {
        QFETCH(QString, model);
        QFETCH(UsageRecord, r);
        QFETCH(bool, isLong);
        const PriceTable& d = PriceStore::defaults();
        const PriceRow& p = *priceMatch(model, d).row;
        QCOMPARE(usesLongTier(p, r), isLong);
        const PriceRates rates = isLong ? p.longContext : p.rates();
        // The terms stand in the same order as in formula(), because the result is compared with
        // == and must match to the last bit.
        const double want =
            (rates.input * double(r.input) + rates.output * double(r.output) +
             rates.cacheWrite * double(r.cacheWrite - r.cacheWrite1h) +
             rates.cacheWrite1h * double(r.cacheWrite1h) + rates.cacheRead * double(r.cacheRead)) /
            1000000.0;
        QVERIFY(recordCost(r, d) == want);
        // The expected cost is built from the row's own rates and would follow a wrong price. The
        // fixed numbers here and below pin the long input price at twice the normal one: 6 for 3,
        // and 10 for 5.
        if (isLong && model.contains(u"sonnet-4-5"))
            QCOMPARE(rates.input, 6.0);
        if (isLong && model == u"gpt-5.5")
            QCOMPARE(rates.input, 10.0);
    }

    // Counts beyond what a prompt can hold saturate instead of overflowing.
    void hugeCounts()
    {
        const qint64 big = std::numeric_limits<qint64>::max();
        UsageRecord r = record(u"claude-sonnet-4-5"_s, big, 0, big, big, big);
        // Input, cache writes and cache reads are each at the maximum, so a plain sum would
        // overflow, which is undefined for signed integers. The prompt has to stop at the maximum
        // and still count as long.
        QCOMPARE(recordPrompt(r), big);
        QVERIFY(usesLongTier(*priceMatch(r.model, PriceStore::defaults()).row, r));
        // The smallest value minus one one-hour write cannot be held in 64 bits, so the
        // five-minute share would overflow too. Only a finite result is asked for, not a certain
        // amount.
        r.cacheWrite = std::numeric_limits<qint64>::min();
        r.cacheWrite1h = 1;
        QVERIFY(std::isfinite(recordCost(r, PriceStore::defaults())));
    }

    // Only the fallback's records with tokens are unpriced, <synthetic>
    // placeholders with no tokens never.
    void unpriced_data()
    {
        QTest::addColumn<UsageRecord>("r");
        QTest::addColumn<bool>("unpriced");
        QTest::newRow("other provider") << record(u"MiniMax-M2.7"_s, 10, 0, 0, 0) << true;
        // A single output token is enough to make a record unpriced; it need not have a prompt.
        QTest::newRow("no model name") << record(QString(), 0, 1, 0, 0) << true;
        QTest::newRow("cache reads only") << record(u"glm-4.6"_s, 0, 0, 0, 5) << true;
        QTest::newRow("no tokens") << record(u"glm-4.6"_s, 0, 0, 0, 0) << false;
        QTest::newRow("synthetic placeholder") << record(u"<synthetic>"_s, 0, 0, 0, 0) << false;
        QTest::newRow("known model") << record(u"claude-opus-4-6"_s, 10, 0, 0, 0) << false;
    }
    void unpriced()
    {
        QFETCH(UsageRecord, r);
        QFETCH(bool, unpriced);
        const PriceTable& d = PriceStore::defaults();
        QCOMPARE(isUnpriced(r, priceMatch(r.model, d)), unpriced);
        Session s;
        // The Opus record has a row of its own, so unpricedCost must hold the cost of r alone, or
        // 0 when r is priced or has no tokens.
        s.records = {record(u"claude-opus-4-6"_s, 1000000, 0, 0, 0), r};
        const SessionTotals t = sessionTotals(s, d);
        QCOMPARE(t.unpriced, unpriced);
        QCOMPARE(t.unpricedCost, unpriced ? recordCost(r, d) : 0.0);
        // A table that names the model prices it.
        PriceTable named = d;
        // Works on a copy with the new row in front, where it wins over the built-in ones. An
        // empty model name can't be given a row of its own, so the check after this is skipped for
        // it.
        named.prepend(row(r.model.isEmpty() ? u"x"_s : r.model, 1));
        if (!r.model.isEmpty())
            QVERIFY(!isUnpriced(r, priceMatch(r.model, named)));
    }

    void totals()
    {
        QCOMPARE(sessionTotals(Session{}, PriceStore::defaults()).cost, 0.0);
        Session s;
        // One record for each of four cases: Opus input, Haiku five-minute writes, cache reads of
        // an unknown model and Sonnet one-hour writes. None of their rows has a long tier, so a
        // million tokens stays at the normal price.
        s.records = {million(u"opus"_s, 0), million(u"haiku"_s, 2), million(u"x"_s, 4),
                     million(u"sonnet"_s, 3)};
        s.records[1].output = 5;
        const SessionTotals t = sessionTotals(s, PriceStore::defaults());
        QCOMPARE(t.input, 1000000);
        QCOMPARE(t.output, 5);
        // One million each from the Haiku writes, the unknown model's reads and the Sonnet writes.
        // The one-hour count is reported beside this total, not added to it again.
        QCOMPARE(t.cache, 3000000);
        QCOMPARE(t.cacheWrite1h, 1000000);
        // Opus adds 15, Haiku 1.250025 with its 5 output tokens, the default row 0.3 and Sonnet 6,
        // together 22.550025. Only the 0.3 is unpriced.
        QCOMPARE(t.cost, 15.0 + (5.0 * 5 + 1.25 * 1000000) / 1000000.0 + 0.3 + 6.0);
        QVERIFY(t.unpriced);
        QCOMPARE(t.unpricedCost, 0.3);
    }

    // Session totals stop at the 64-bit limits.
    void totalsSaturate()
    {
        const qint64 big = std::numeric_limits<qint64>::max();
        Session s;
        // The first record fills every total, and its writes and reads already pass the limit when
        // added together. The second must then change nothing instead of wrapping round to a
        // negative number.
        s.records = {record(u"m"_s, big, big, big, big, big), record(u"m"_s, 5, 5, 5, 5, 5)};
        SessionTotals t = sessionTotals(s, PriceStore::defaults());
        QCOMPARE(t.input, big);
        QCOMPARE(t.output, big);
        QCOMPARE(t.cache, big);
        QCOMPARE(t.cacheWrite1h, big);
        // -big is one above the smallest 64-bit value, so taking off 5 more would pass the lower
        // limit and must stop there.
        s.records = {record(u"m"_s, -big, 0, -big, -big), record(u"m"_s, -5, 0, -5, -5)};
        t = sessionTotals(s, PriceStore::defaults());
        QCOMPARE(t.input, std::numeric_limits<qint64>::min());
        QCOMPARE(t.cache, std::numeric_limits<qint64>::min());
    }

    // Per model, in order of first appearance, with the row, the tier and the
    // tokens by kind.
    void perModel()
    {
        const QString opus = u"claude-opus-4-5-20251101"_s;
        const QString sonnet = u"claude-sonnet-4-5-20250929"_s;
        const QString other = u"glm-4.6"_s;
        Session s;
        // Five records but four models: the two Sonnet records share an entry although another
        // model stands between them.
        s.records = {record(sonnet, 10, 20, 30, 40, 5), record(opus, 1, 2, 3, 4, 3),
                     record(sonnet, 250000, 100, 0, 0), record(other, 7, 0, 0, 0),
                     record(u"<synthetic>"_s, 0, 0, 0, 0)};
        const PriceTable& d = PriceStore::defaults();
        const QList<ModelCost> m = modelCosts(s, d);
        QCOMPARE(m.size(), 4);
        QCOMPARE(m[0].model, sonnet);
        QCOMPARE(m[0].row, u"sonnet-4-5"_s);
        // One record over the threshold is enough to set the flag. The first Sonnet record has a
        // prompt of only 80 tokens; the second has 250,000.
        QVERIFY(m[0].longContext);
        QVERIFY(!m[0].unpriced);
        QCOMPARE(m[0].records, 2);
        QCOMPARE(m[0].input, 250010);
        QCOMPARE(m[0].output, 120);
        QCOMPARE(m[0].cacheWrite, 30);
        QCOMPARE(m[0].cacheWrite1h, 5);
        QCOMPARE(m[0].cacheRead, 40);
        // Each record is priced on its own before adding. Pricing the merged counts would put the
        // small record at the long-context rates as well.
        QCOMPARE(m[0].cost, recordCost(s.records[0], d) + recordCost(s.records[2], d));
        QCOMPARE(m[1].model, opus);
        QCOMPARE(m[1].row, u"opus-4-5"_s);
        QVERIFY(!m[1].longContext);
        QCOMPARE(m[1].cost, recordCost(s.records[1], d));
        QCOMPARE(m[2].row, u"default"_s);
        QVERIFY(m[2].unpriced);
        QCOMPARE(m[3].model, u"<synthetic>"_s);
        QVERIFY(!m[3].unpriced);
        QCOMPARE(m[3].cost, 0.0);
        double sum = 0;
        for (const ModelCost& c : m)
            sum += c.cost;
        // The same costs are added in another order here, grouped by model, so the last digits may
        // differ. QCOMPARE allows for that, where == might fail.
        QCOMPARE(sum, sessionTotals(s, d).cost);
    }
};

COBALTROW_TEST_MAIN(CostTest)
#include "CostTest.moc"
