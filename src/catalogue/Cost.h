#pragma once

#include "catalogue/PriceRow.h"
#include "transcripts/Session.h"

#include <QList>

#include <limits>

// The row that prices a model name: the first row other than "default" whose
// key occurs in the name (both lower-cased; an empty key matches nothing),
// else the table's first "default" row, else the built-in default row.
struct PriceMatch {
    const PriceRow* row = nullptr; // never null; points into the table or the built-in one
    bool fallback = false;         // no row other than "default" named the model
};
PriceMatch priceMatch(const QString& model, const PriceTable& prices);

// A sum of token counts that stops at the 64-bit limits instead of overflowing.
inline qint64 addSaturating(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

// The prompt of a request: its input, cache-write and cache-read tokens
// (stopping at the 64-bit limits).
inline qint64 recordPrompt(const UsageRecord& r)
{
    return addSaturating(addSaturating(r.input, r.cacheWrite), r.cacheRead);
}

// Whether `row`'s long-context tier prices the record.
inline bool usesLongTier(const PriceRow& row, const UsageRecord& r)
{
    return row.hasLongTier() && recordPrompt(r) > row.longAbove;
}

// The cost of a record at one set of prices.
inline double costAt(const PriceRates& p, const UsageRecord& r)
{
    // The 5-minute writes are the writes that are not 1-hour writes.
    qint64 shortWrites;
    const double fiveMinutes = __builtin_sub_overflow(r.cacheWrite, r.cacheWrite1h, &shortWrites)
                                   ? double(r.cacheWrite) - double(r.cacheWrite1h)
                                   : double(shortWrites);
    return (p.input * double(r.input) + p.output * double(r.output) + p.cacheWrite * fiveMinutes +
            p.cacheWrite1h * double(r.cacheWrite1h) + p.cacheRead * double(r.cacheRead)) /
           1000000.0;
}

// The cost of a record under one given row: at the tier's prices when the
// tier applies, else at the row's.
inline double costUnder(const PriceRow& row, const UsageRecord& r)
{
    return usesLongTier(row, r) ? costAt(row.longContext, r) : costAt(row.rates(), r);
}

// Estimated US-dollar cost of one record under a price table:
// costUnder(*priceMatch(r.model, prices).row, r).
double recordCost(const UsageRecord& r, const PriceTable& prices);

// Whether any of the record's counts is not 0.
inline bool hasTokens(const UsageRecord& r)
{
    return r.input != 0 || r.output != 0 || r.cacheWrite != 0 || r.cacheRead != 0 ||
           r.cacheWrite1h != 0;
}

// A record that only the fallback prices: no row other than "default" named
// its model, and it has tokens.
inline bool isUnpriced(const UsageRecord& r, const PriceMatch& match)
{
    return match.fallback && hasTokens(r);
}

// The derived totals of one session.
struct SessionTotals {
    qint64 input = 0;
    qint64 output = 0;
    qint64 cache = 0;        // cache writes plus cache reads
    qint64 cacheWrite1h = 0; // the one-hour part of the cache writes
    double cost = 0;
    double unpricedCost = 0; // the part of `cost` from unpriced records
    bool unpriced = false;   // some record is unpriced
};

SessionTotals sessionTotals(const Session& s, const PriceTable& prices);

// What one model of a session cost.
struct ModelCost {
    QString model;
    QString row;              // the key of the row that priced it
    bool longContext = false; // the row's long-context tier priced some of its records
    bool unpriced = false;    // some of its records are unpriced
    qint64 records = 0;
    qint64 input = 0;
    qint64 output = 0;
    qint64 cacheWrite = 0; // all cache writes, the one-hour ones included
    qint64 cacheWrite1h = 0;
    qint64 cacheRead = 0;
    double cost = 0;

    friend bool operator==(const ModelCost&, const ModelCost&) = default;
};

// The session's cost per model name, in order of first appearance among its
// records.
QList<ModelCost> modelCosts(const Session& s, const PriceTable& prices);
