#include "live/SessionTally.h"

#include "catalogue/Cost.h"

#include <algorithm>

namespace {

// priceMatch for a run of records: the match of the previous record usually
// serves the next, as in sessionTotals().
class Matcher {
public:
    explicit Matcher(const PriceTable& prices) : m_prices(prices) {}
    const PriceRow& operator()(const QString& model)
    {
        if (!m_row || model != m_model) {
            m_model = model;
            m_row = priceMatch(model, m_prices).row;
        }
        return *m_row;
    }

private:
    const PriceTable& m_prices;
    QString m_model;
    const PriceRow* m_row = nullptr;
};

constexpr qint64 standardWindow = 200000;

bool isLarge(const UsageRecord& r)
{
    return recordPrompt(r) > standardWindow;
}

// Where a record stands in the merged order: by date, then by source, then by
// its place in its source.
struct Key {
    Instant date;
    qint32 source;
    qsizetype pos;
    bool operator<(const Key& o) const
    {
        if (date != o.date)
            return date < o.date;
        if (source != o.source)
            return source < o.source;
        return pos < o.pos;
    }
};

} // namespace

std::shared_ptr<const SessionTally>
SessionTally::update(const std::shared_ptr<const SessionTally>& previous, const QStringList& names,
                     const QList<Source>& sources, const PriceTable& prices,
                     quint64 pricesGeneration)
{
    const qsizetype n = sources.size();
    auto sizeOf = [&](qsizetype s) { return sources[s].records ? sources[s].records->size() : 0; };
    const bool goesOn = previous && previous->m_names == names && previous->m_counts.size() == n &&
                        previous->m_generation == pricesGeneration;
    if (goesOn) {
        bool same = true;
        for (qsizetype s = 0; s < n && same; ++s)
            same = sources[s].kept >= previous->m_counts[s] && sizeOf(s) == previous->m_counts[s];
        if (same)
            return previous;
    }

    auto t = std::make_shared<SessionTally>();
    t->m_names = names;
    t->m_generation = pricesGeneration;
    t->m_counts = QList<qsizetype>(n, 0);
    QList<qsizetype> from(n, 0); // where the summing takes each source up again
    if (goesOn) {
        t->m_blocks = previous->m_blocks;
        t->m_size = previous->m_size;
        t->m_large = previous->m_large;
        // The records before each source's first change are as they were;
        // the least merged place of a changed or new record bounds the part
        // of the old order that stays.
        QList<qsizetype> kept(n);
        qsizetype changed = 0; // old records still to meet that are no longer as they were
        bool hasLeast = false;
        Key least{};
        for (qsizetype s = 0; s < n; ++s) {
            kept[s] = std::clamp<qsizetype>(sources[s].kept, 0,
                                            std::min(previous->m_counts[s], sizeOf(s)));
            changed += previous->m_counts[s] - kept[s];
            if (kept[s] < sizeOf(s)) {
                const Key k{sources[s].records->at(kept[s]).date, qint32(s), kept[s]};
                if (!hasLeast || k < least)
                    least = k;
                hasLeast = true;
            }
        }
        // Back from the end: everything from the first changed record, or
        // the first one a new record comes before, is summed again.
        qsizetype size = t->m_size;
        while (size > 0) {
            const Entry& e = t->at(size - 1);
            if (changed == 0 && !(hasLeast && !(Key{e.record.date, e.source, e.pos} < least)))
                break;
            if (e.pos >= kept[e.source])
                --changed;
            ++from[e.source];
            if (e.source == 0 && isLarge(e.record))
                --t->m_large;
            --size;
        }
        for (qsizetype s = 0; s < n; ++s)
            from[s] = previous->m_counts[s] - from[s];
        t->truncate(size);
    }

    Matcher match(prices);
    qint64 tokens = t->m_size > 0 ? t->at(t->m_size - 1).tokens : 0;
    double cost = t->m_size > 0 ? t->at(t->m_size - 1).cost : 0;
    const qsizetype before = t->m_size;
    for (;;) {
        qsizetype next = -1;
        for (qsizetype s = 0; s < n; ++s) {
            if (from[s] < sizeOf(s) && (next < 0 || sources[s].records->at(from[s]).date <
                                                        sources[next].records->at(from[next]).date))
                next = s;
        }
        if (next < 0)
            break;
        const UsageRecord& r = sources[next].records->at(from[next]);
        tokens = addSaturating(tokens, addSaturating(recordPrompt(r), r.output));
        cost += costUnder(match(r.model), r);
        if (next == 0 && isLarge(r))
            ++t->m_large;
        t->append(Entry{r, qint32(next), from[next], tokens, cost});
        ++from[next];
    }
    for (qsizetype s = 0; s < n; ++s)
        t->m_counts[s] = sizeOf(s);
    t->m_summed = t->m_size - before;
    return t;
}

qint64 SessionTally::tokens() const
{
    return m_size > 0 ? at(m_size - 1).tokens : 0;
}

double SessionTally::cost() const
{
    return m_size > 0 ? at(m_size - 1).cost : 0;
}

double SessionTally::repriced(const PriceTable& prices) const
{
    Matcher match(prices);
    double cost = 0;
    for (const std::shared_ptr<Block>& b : m_blocks)
        for (const Entry& e : *b)
            cost += costUnder(match(e.record.model), e.record);
    return cost;
}

qint64 SessionTally::window() const
{
    return m_large > 0 ? 1000000 : standardWindow;
}

QList<UsageRecord> SessionTally::records() const
{
    QList<UsageRecord> out;
    out.reserve(m_size);
    for (const std::shared_ptr<Block>& b : m_blocks)
        for (const Entry& e : *b)
            out.append(e.record);
    return out;
}

void SessionTally::truncate(qsizetype size)
{
    m_blocks.resize(size_t((size + blockSize - 1) / blockSize));
    m_size = size;
    const qsizetype inLast = size % blockSize;
    if (inLast == 0)
        return;
    std::shared_ptr<Block>& last = m_blocks.back();
    if (last.use_count() > 1) {
        auto own = std::make_shared<Block>(last->begin(), last->begin() + inLast);
        own->reserve(size_t(blockSize));
        last = std::move(own);
    } else {
        last->resize(size_t(inLast));
    }
}

void SessionTally::append(Entry e)
{
    if (m_size % blockSize == 0) {
        m_blocks.push_back(std::make_shared<Block>());
        m_blocks.back()->reserve(size_t(blockSize));
    } else if (m_blocks.back().use_count() > 1) {
        // Shared with the tally this one went on from: copied before it grows.
        auto own = std::make_shared<Block>(*m_blocks.back());
        own->reserve(size_t(blockSize));
        m_blocks.back() = std::move(own);
    }
    m_blocks.back()->push_back(std::move(e));
    ++m_size;
}
