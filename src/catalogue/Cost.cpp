#include "catalogue/Cost.h"

#include "catalogue/PriceStore.h"

#include <QHash>

#include <limits>

namespace {

// Model names and keys repeat on every record: remember their lower-case
// forms (per thread, a bounded memo).
const QString& lowered(const QString& text)
{
    thread_local QHash<QString, QString> memo;
    auto it = memo.constFind(text);
    if (it != memo.constEnd())
        return *it;
    if (memo.size() > 1024)
        memo.clear();
    return *memo.insert(text, text.toLower());
}

bool isDefaultKey(const QString& lowerKey)
{
    return lowerKey == QLatin1String("default");
}

// The built-in row that prices what no table row does.
const PriceRow& builtinDefault()
{
    static const PriceRow* const row = [] {
        for (const PriceRow& r : PriceStore::defaults())
            if (r.key == QLatin1String("default"))
                return &r;
        return &PriceStore::defaults().back();
    }();
    return *row;
}

// The prices that apply: the tier's when it prices the record, else the row's.
double costAt(const PriceRates& p, const UsageRecord& r)
{
    // The 5-minute writes are the writes that are not 1-hour writes.
    qint64 shortWrites;
    const double fiveMinutes = __builtin_sub_overflow(r.cacheWrite, r.cacheWrite1h, &shortWrites)
                                   ? double(r.cacheWrite) - double(r.cacheWrite1h)
                                   : double(shortWrites);
    return (p.input * double(r.input) + p.output * double(r.output) +
            p.cacheWrite * fiveMinutes + p.cacheWrite1h * double(r.cacheWrite1h) +
            p.cacheRead * double(r.cacheRead)) /
           1000000.0;
}

} // namespace

qint64 addSaturating(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

PriceMatch priceMatch(const QString& model, const PriceTable& prices)
{
    const QString& lowerModel = lowered(model);
    const PriceRow* fallback = nullptr;
    for (const PriceRow& row : prices) {
        const QString& key = lowered(row.key);
        if (isDefaultKey(key)) {
            if (!fallback)
                fallback = &row;
            continue;
        }
        if (!key.isEmpty() && lowerModel.contains(key))
            return {&row, false};
    }
    return {fallback ? fallback : &builtinDefault(), true};
}

qint64 recordPrompt(const UsageRecord& r)
{
    return addSaturating(addSaturating(r.input, r.cacheWrite), r.cacheRead);
}

bool usesLongTier(const PriceRow& row, const UsageRecord& r)
{
    return row.hasLongTier() && recordPrompt(r) > row.longAbove;
}

double costUnder(const PriceRow& row, const UsageRecord& r)
{
    return usesLongTier(row, r) ? costAt(row.longContext, r) : costAt(row.rates(), r);
}

double recordCost(const UsageRecord& r, const PriceTable& prices)
{
    return costUnder(*priceMatch(r.model, prices).row, r);
}

bool hasTokens(const UsageRecord& r)
{
    return r.input != 0 || r.output != 0 || r.cacheWrite != 0 || r.cacheRead != 0 ||
           r.cacheWrite1h != 0;
}

bool isUnpriced(const UsageRecord& r, const PriceMatch& match)
{
    return match.fallback && hasTokens(r);
}

namespace {

// priceMatch for a run of records: a session names one or two models, so the
// match of the previous record usually serves the next.
class Matcher {
public:
    explicit Matcher(const PriceTable& prices) : m_prices(prices) {}
    const PriceMatch& operator()(const QString& model)
    {
        if (!m_has || model != m_model) {
            m_model = model;
            m_match = priceMatch(model, m_prices);
            m_has = true;
        }
        return m_match;
    }

private:
    const PriceTable& m_prices;
    QString m_model;
    PriceMatch m_match;
    bool m_has = false;
};

} // namespace

SessionTotals sessionTotals(const Session& s, const PriceTable& prices)
{
    SessionTotals t;
    Matcher match(prices);
    for (const UsageRecord& r : s.records) {
        t.input = addSaturating(t.input, r.input);
        t.output = addSaturating(t.output, r.output);
        t.cache = addSaturating(addSaturating(t.cache, r.cacheWrite), r.cacheRead);
        t.cacheWrite1h = addSaturating(t.cacheWrite1h, r.cacheWrite1h);
        const PriceMatch& m = match(r.model);
        const double cost = costUnder(*m.row, r);
        t.cost += cost;
        if (isUnpriced(r, m)) {
            t.unpriced = true;
            t.unpricedCost += cost;
        }
    }
    return t;
}

QList<ModelCost> modelCosts(const Session& s, const PriceTable& prices)
{
    QList<ModelCost> out;
    Matcher match(prices);
    qsizetype last = -1;
    for (const UsageRecord& r : s.records) {
        if (last < 0 || out[last].model != r.model) {
            last = -1;
            for (qsizetype i = 0; i < out.size() && last < 0; ++i)
                if (out[i].model == r.model)
                    last = i;
            if (last < 0) {
                out.append(ModelCost{});
                last = out.size() - 1;
                out[last].model = r.model;
                out[last].row = match(r.model).row->key;
            }
        }
        ModelCost& m = out[last];
        const PriceMatch& pm = match(r.model);
        m.records += 1;
        m.input = addSaturating(m.input, r.input);
        m.output = addSaturating(m.output, r.output);
        m.cacheWrite = addSaturating(m.cacheWrite, r.cacheWrite);
        m.cacheWrite1h = addSaturating(m.cacheWrite1h, r.cacheWrite1h);
        m.cacheRead = addSaturating(m.cacheRead, r.cacheRead);
        m.cost += costUnder(*pm.row, r);
        m.longContext = m.longContext || usesLongTier(*pm.row, r);
        m.unpriced = m.unpriced || isUnpriced(r, pm);
    }
    return out;
}
