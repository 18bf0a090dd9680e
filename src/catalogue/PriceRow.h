#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// The five prices of a row or of its long-context tier, in US dollars per
// million tokens.
struct PriceRates {
    double input = 0;
    double output = 0;
    double cacheWrite = 0;   // cache writes with the 5-minute lifetime
    double cacheWrite1h = 0; // cache writes with the 1-hour lifetime
    double cacheRead = 0;

    friend bool operator==(const PriceRates&, const PriceRates&) = default;
};

// One row of the price table, in US dollars per million tokens.
struct PriceRow {
    QUuid id;
    QString key;
    double input = 0;
    double output = 0;
    double cacheWrite = 0;
    double cacheRead = 0;
    double cacheWrite1h = 0;
    // The long-context tier: a request whose prompt (input, cache writes and
    // cache reads together) passes `longAbove` tokens is priced, all of its
    // tokens, at `longContext`. 0 means the row has no tier.
    qint64 longAbove = 0;
    PriceRates longContext = {};

    bool hasLongTier() const { return longAbove > 0; }
    // The row's own five prices.
    PriceRates rates() const { return {input, output, cacheWrite, cacheWrite1h, cacheRead}; }

    friend bool operator==(const PriceRow&, const PriceRow&) = default;
};

using PriceTable = QList<PriceRow>;
