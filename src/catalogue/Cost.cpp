#include "catalogue/Cost.h"

#include "catalogue/PriceStore.h"

#include <QHash>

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

// The row that prices a model: the first non-"default" row whose key occurs
// in the model name (both lower-cased), else the first "default" row, else
// the built-in default. A row with an empty key matches nothing.
const PriceRow& rowFor(const QString& model, const PriceTable& prices)
{
    const QString lowerModel = lowered(model);
    const PriceRow* fallback = nullptr;
    for (const PriceRow& row : prices) {
        const QString& key = lowered(row.key);
        if (key == QLatin1String("default")) {
            if (!fallback)
                fallback = &row;
            continue;
        }
        if (!key.isEmpty() && lowerModel.contains(key))
            return row;
    }
    return fallback ? *fallback : PriceStore::defaults().back();
}

} // namespace

double recordCost(const UsageRecord& r, const PriceTable& prices)
{
    const PriceRow& p = rowFor(r.model, prices);
    return (p.input * double(r.input) + p.output * double(r.output) +
            p.cacheWrite * double(r.cacheWrite) + p.cacheRead * double(r.cacheRead)) /
           1000000.0;
}

SessionTotals sessionTotals(const Session& s, const PriceTable& prices)
{
    SessionTotals t;
    for (const UsageRecord& r : s.records) {
        t.input += r.input;
        t.output += r.output;
        t.cache += r.cacheWrite + r.cacheRead;
        t.cost += recordCost(r, prices);
    }
    return t;
}
