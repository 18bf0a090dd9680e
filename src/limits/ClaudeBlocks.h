#pragma once

#include "catalogue/CatalogueLoader.h"
#include "catalogue/PriceRow.h"
#include "transcripts/Session.h"

#include <QList>
#include <QString>

#include <optional>

// Claude Code's 5-hour windows as they can be told from the transcripts: the
// usage records of every Claude Code session, cut into blocks of five hours.

// A limit notice, and the block's tokens from the records before it.
struct BlockNotice {
    Instant at = 0;
    QString text;
    std::optional<qint64> resetsAt;
    qint64 tokensBefore = 0;

    friend bool operator==(const BlockNotice&, const BlockNotice&) = default;
};

// Five hours of usage: from its first record's time cut down to the whole
// hour (UTC) to five hours later.
struct UsageBlock {
    Instant start = 0;
    Instant end = 0;
    Instant first = 0; // the first record's time
    Instant last = 0;  // the last record's time
    qint64 records = 0;
    qint64 tokens = 0; // input, output, cache writes and cache reads
    double cost = 0;   // under the price table, summed in time order
    QList<BlockNotice> notices;

    friend bool operator==(const UsageBlock&, const UsageBlock&) = default;
};

// The block that is still open at the time the blocks were computed for.
struct ActiveBlock {
    qsizetype index = -1; // in ClaudeUsage::blocks
    // Its tokens and cost per minute from its first record to now (at least
    // one minute), the cost given per hour.
    double tokensPerMinute = 0;
    double costPerHour = 0;
    // Tokens and cost at the block's end if that rate goes on.
    qint64 projectedTokens = 0;
    double projectedCost = 0;
    // The running token total after each record time of the block, for its
    // chart.
    struct Point {
        Instant at = 0;
        qint64 tokens = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    QList<Point> cumulative;

    friend bool operator==(const ActiveBlock&, const ActiveBlock&) = default;
};

struct ClaudeUsage {
    QList<UsageBlock> blocks;        // oldest first
    QList<BlockNotice> strayNotices; // the notices outside every block
    std::optional<ActiveBlock> active;
    // The records of the 7 × 24 hours before now.
    qint64 weekTokens = 0;
    double weekCost = 0;

    // The block other than the active one with the most tokens (the later
    // of equals), or null.
    const UsageBlock* largestPast() const;
    // The latest notice, in a block or not, or null.
    const BlockNotice* lastNotice() const;
    // Whether the active block holds a notice.
    bool activeHasNotice() const;

    friend bool operator==(const ClaudeUsage&, const ClaudeUsage&) = default;
};

namespace ClaudeBlocks {

inline constexpr double blockSeconds = 5 * 3600;
inline constexpr double weekSeconds = 7 * 24 * 3600;

// The blocks of every usage record with a count other than 0 of every
// "claude" session in `sessions` (the sub-agents' records are in them), in
// time order; records of one time keep the order of their sessions'
// projects by path and of the sessions' lists. `now` decides the active
// block and the week.
ClaudeUsage compute(const SessionMap& sessions, const PriceTable& prices, Instant now);

} // namespace ClaudeBlocks
