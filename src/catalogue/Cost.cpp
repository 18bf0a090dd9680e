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
    // Clearing frees the strings behind earlier results, so a returned reference holds only until
    // the next call.
    if (memo.size() > 1024)
        memo.clear();
    return *memo.insert(text, text.toLower());
}

// The name with each "." between two digits made "-": Copilot CLI writes
// claude-sonnet-4.5 where the keys say sonnet-4-5. Empty when it has none.
const QString& dashed(const QString& lowerModel)
{
    thread_local QHash<QString, QString> memo;
    auto it = memo.constFind(lowerModel);
    if (it != memo.constEnd())
        return *it;
    if (memo.size() > 1024)
        memo.clear();
    QString d = lowerModel;
    bool any = false;
    for (qsizetype i = 1; i + 1 < d.size(); ++i) {
        if (d.at(i) == u'.' && d.at(i - 1).isDigit() && d.at(i + 1).isDigit()) {
            d[i] = u'-';
            any = true;
        }
    }
    return *memo.insert(lowerModel, any ? d : QString());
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

} // namespace

PriceMatch priceMatch(const QString& model, const PriceTable& prices)
{
    // A copy: the memo may move or drop its entries as the keys are added.
    const QString lowerModel = lowered(model);
    // A key without dots also matches the dashed spelling of the name.
    const QString dashedModel = dashed(lowerModel);
    const PriceRow* fallback = nullptr;
    for (const PriceRow& row : prices) {
        const QString& key = lowered(row.key);
        if (isDefaultKey(key)) {
            if (!fallback)
                fallback = &row;
            continue;
        }
        if (!key.isEmpty() &&
            (lowerModel.contains(key) ||
             (!dashedModel.isEmpty() && !key.contains(u'.') && dashedModel.contains(key))))
            return {&row, false};
    }
    return {fallback ? fallback : &builtinDefault(), true};
}

double recordCost(const UsageRecord& r, const PriceTable& prices)
{
    return costUnder(*priceMatch(r.model, prices).row, r);
}

namespace {

// priceMatch for a run of records: a session names one or two models, so the
// match of the previous record usually serves the next.
class Matcher {
public:
    explicit Matcher(const PriceTable& prices) : m_prices(prices) {}
    const PriceMatch& operator()(const QString& model)
    {
        // Without m_has, an empty first model name would equal the initial m_model and get a match
        // with a null row.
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
        // Costs are added per record, not worked out from the totals, because the tier depends on
        // each prompt: two prompts of 150000 tokens under a limit of 200000 both stay at normal
        // prices.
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
        // The search runs only when the model differs from the previous record's. An index is kept
        // because append may move the entries.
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
