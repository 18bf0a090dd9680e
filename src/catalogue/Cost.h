#pragma once

#include "catalogue/PriceRow.h"
#include "transcripts/Session.h"

// Estimated US-dollar cost of one record under a price table.
double recordCost(const UsageRecord& r, const PriceTable& prices);

// The derived totals of one session.
struct SessionTotals {
    qint64 input = 0;
    qint64 output = 0;
    qint64 cache = 0; // cache writes plus cache reads
    double cost = 0;
};

SessionTotals sessionTotals(const Session& s, const PriceTable& prices);
