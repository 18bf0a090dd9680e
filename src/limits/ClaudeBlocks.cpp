/*
 * Groups token records from all Claude sessions into usage blocks and derives from them the week's
 * totals and a projection for the block still open. Each session yields one run of records in time
 * order, and a heap merges the runs into a single stream. A block opens at the first record that
 * no earlier block covers, and limit notices are fed in just ahead of each record, so that they
 * see the total before it. The gathered pointers refer to the sessions' own records, which must
 * stay in place until the computation ends.
 */
#include "limits/ClaudeBlocks.h"

#include "catalogue/Cost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// priceMatch by model name: the records of a reader share one text per model
// name, so the text's data tells the names apart in one comparison.
class RowCache {
public:
    explicit RowCache(const PriceTable& prices) : m_prices(prices) {}
    const PriceRow& operator()(const QString& model)
    {
        // Compares the address of the text, not its characters. An equal name stored elsewhere
        // merely misses and is matched again. Addresses stay meaningful only while the records
        // live, so a cache must not outlast one computation.
        for (const Entry& e : m_entries)
            if (e.data == model.constData() && e.size == model.size())
                return *e.row;
        const PriceRow* row = priceMatch(model, m_prices).row;
        // Bounds the scan above; names past the 64th are matched anew each time.
        if (m_entries.size() < 64)
            m_entries.push_back({model.constData(), model.size(), row});
        return *row;
    }

private:
    struct Entry {
        const QChar* data;
        qsizetype size;
        const PriceRow* row;
    };
    const PriceTable& m_prices;
    std::vector<Entry> m_entries;
};

qint64 recordTokens(const UsageRecord& r)
{
    return addSaturating(addSaturating(r.input, r.output),
                         addSaturating(r.cacheWrite, r.cacheRead));
}

// A session's records (those with tokens), oldest first; `order` is its place
// in the gathering, which breaks ties of time.
struct Run {
    // A run in the heap or the waiting list is never empty, since comparing two runs reads the
    // record at `next`.
    const UsageRecord* const* next;
    const UsageRecord* const* end;
    qsizetype order;
};

// Whether run a's next record comes after run b's.
bool later(const Run& a, const Run& b)
{
    // As the standard heap functions keep the greatest element in front, ordering by "later" puts
    // the earliest record there.
    const Instant da = (*a.next)->date, db = (*b.next)->date;
    return da > db || (da == db && a.order > b.order);
}

} // namespace

const UsageBlock* ClaudeUsage::largestPast() const
{
    const UsageBlock* best = nullptr;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (active && active->index == i)
            continue;
        // Among equal blocks the newest wins. Without a finished block the result is null.
        if (!best || blocks[i].tokens >= best->tokens)
            best = &blocks[i];
    }
    return best;
}

const BlockNotice* ClaudeUsage::lastNotice() const
{
    const BlockNotice* last = nullptr;
    auto consider = [&last](const BlockNotice& n) {
        if (!last || n.at >= last->at)
            last = &n;
    };
    for (const UsageBlock& b : blocks)
        for (const BlockNotice& n : b.notices)
            consider(n);
    for (const BlockNotice& n : strayNotices)
        consider(n);
    return last;
}

bool ClaudeUsage::activeHasNotice() const
{
    return active && !blocks[active->index].notices.isEmpty();
}

namespace ClaudeBlocks {

ClaudeUsage compute(const SessionMap& sessions, const PriceTable& prices, Instant now)
{
    QStringList paths = sessions.keys();
    // A run's place in this order settles ties of time, so sorting the paths keeps the result
    // independent of the map's own order.
    std::sort(paths.begin(), paths.end());

    // Every record with tokens, session by session; each session's records
    // are one run in time order, and the runs are merged.
    std::vector<const UsageRecord*> flat;
    // Indexes into `flat` rather than pointers, because it may reallocate while it grows; they
    // become pointers once it is complete.
    std::vector<std::pair<size_t, size_t>> bounds;
    std::vector<const LimitNotice*> notices;
    for (const QString& path : paths) {
        for (const Session& s : sessions.value(path)) {
            if (s.agent != QLatin1String("claude"))
                continue;
            // Notices count even from a session whose records hold no tokens.
            for (const LimitNotice& n : s.notices)
                notices.push_back(&n);
            const size_t from = flat.size();
            for (const UsageRecord& r : s.records)
                if (hasTokens(r))
                    flat.push_back(&r);
            if (flat.size() == from)
                continue;
            auto byDate = [](const UsageRecord* a, const UsageRecord* b) {
                return a->date < b->date;
            };
            if (!std::is_sorted(flat.begin() + qsizetype(from), flat.end(), byDate))
                std::stable_sort(flat.begin() + qsizetype(from), flat.end(), byDate);
            bounds.emplace_back(from, flat.size());
        }
    }
    std::stable_sort(notices.begin(), notices.end(),
                     [](const LimitNotice* a, const LimitNotice* b) { return a->at < b->at; });

    // Runs not yet begun, by their first record; the begun ones in a heap.
    std::vector<Run> waiting;
    waiting.reserve(bounds.size());
    for (size_t i = 0; i < bounds.size(); ++i)
        waiting.push_back(
            {flat.data() + bounds[i].first, flat.data() + bounds[i].second, qsizetype(i)});
    // The arguments are swapped to sort the earliest run first.
    std::sort(waiting.begin(), waiting.end(),
              [](const Run& a, const Run& b) { return later(b, a); });
    std::vector<Run> heap;
    size_t nextWaiting = 0;

    ClaudeUsage out;
    RowCache rowOf(prices);
    const Instant weekFrom = now - weekSeconds;
    UsageBlock* block = nullptr;
    QList<ActiveBlock::Point> points; // of the current block
    size_t nextNotice = 0;
    std::vector<const LimitNotice*> pending; // after the current block, before the next record

    auto toBlock = [](const LimitNotice& n, qint64 tokensBefore) {
        return BlockNotice{n.at, n.text, n.resetsAt, tokensBefore};
    };
    // Notices up to `until` (inclusive): in the open block when they fall
    // in it, else waiting to see whether the next block holds them.
    auto takeNotices = [&](Instant until) {
        while (nextNotice < notices.size() && notices[nextNotice]->at <= until) {
            const LimitNotice& n = *notices[nextNotice++];
            // A notice at the very end of a block is no longer in it.
            if (block && n.at < block->end)
                block->notices.append(toBlock(n, block->tokens));
            else
                pending.push_back(&n);
        }
    };
    auto openBlock = [&](Instant at) {
        UsageBlock b;
        // Blocks begin on the full hour: a first record at 10:47 opens one from 10:00 to 15:00,
        // and a record at exactly 15:00 opens the next.
        b.start = std::floor(at / 3600.0) * 3600.0;
        b.end = b.start + blockSeconds;
        b.first = at;
        out.blocks.append(b);
        // Appending may move the list's elements, so the pointer has to be taken afresh for each
        // block.
        block = &out.blocks.last();
        points.clear();
        for (const LimitNotice* n : pending) {
            // With that record at 10:47, a notice at 10:20 belongs to the new block with 0 tokens
            // before it, while one at 9:50 is in no block.
            if (n->at >= block->start)
                block->notices.append(toBlock(*n, 0));
            else
                out.strayNotices.append(toBlock(*n, 0));
        }
        pending.clear();
    };

    while (nextWaiting < waiting.size() || !heap.empty()) {
        // Lets in each run that begins no later than the heap's earliest record, so the front is
        // the earliest of all. Runs that begin later stay out, which keeps the heap as small as
        // the overlap between sessions.
        while (nextWaiting < waiting.size() &&
               (heap.empty() || !later(waiting[nextWaiting], heap.front()))) {
            heap.push_back(waiting[nextWaiting++]);
            std::push_heap(heap.begin(), heap.end(), later);
        }
        std::pop_heap(heap.begin(), heap.end(), later);
        Run& run = heap.back();
        const UsageRecord& r = **run.next;
        // `run` is unusable after this step, but `r` refers to the record itself and stays valid.
        if (++run.next == run.end)
            heap.pop_back();
        else
            std::push_heap(heap.begin(), heap.end(), later);

        // Must come before the record is added, and before a new block replaces the one these
        // notices may fall in.
        takeNotices(r.date);
        if (!block || r.date >= block->end)
            openBlock(r.date);
        const qint64 tokens = recordTokens(r);
        const double cost = costUnder(rowOf(r.model), r);
        ++block->records;
        block->tokens = addSaturating(block->tokens, tokens);
        block->cost += cost;
        block->last = r.date;
        // Records of the same instant share one point, holding the total after the last of them.
        if (!points.isEmpty() && points.last().at == r.date)
            points.last().tokens = block->tokens;
        else
            points.append({r.date, block->tokens});
        if (r.date >= weekFrom && r.date <= now) {
            out.weekTokens = addSaturating(out.weekTokens, tokens);
            out.weekCost += cost;
        }
    }
    // Takes the notices after the last record: those before the last block's end go into it, the
    // rest are stray.
    takeNotices(std::numeric_limits<Instant>::infinity());
    for (const LimitNotice* n : pending)
        out.strayNotices.append(toBlock(*n, 0));

    if (block && block->end > now) {
        ActiveBlock a;
        a.index = out.blocks.size() - 1;
        // The rate runs from the first record, not the block's start, and over at least one
        // minute, so a block just begun cannot divide by zero. For 10:00 to 15:00 with a first
        // record at 10:10 and 6 M tokens by 11:10, that is 100,000 a minute; the 230 minutes left
        // add 23 M, projecting 29 M.
        const double minutes = std::max(1.0, (now - block->first) / 60.0);
        const double left = std::max(0.0, (block->end - now) / 60.0);
        a.tokensPerMinute = double(block->tokens) / minutes;
        const double costPerMinute = block->cost / minutes;
        a.costPerHour = costPerMinute * 60.0;
        a.projectedTokens = qint64(std::llround(double(block->tokens) + a.tokensPerMinute * left));
        a.projectedCost = block->cost + costPerMinute * left;
        // These are the last block's points, as opening a block clears the earlier ones.
        a.cumulative = std::move(points);
        out.active = std::move(a);
    }
    return out;
}

} // namespace ClaudeBlocks
