#pragma once

#include "usage/UsageAggregation.h"

// A deterministic synthetic history for timing the usage series: `records`
// usage records in sessions of 60 records each, spread over `projects`
// projects, with session starts spread over the `days` days before `now`
// (with the default 45 about two thirds of the records fall inside the
// 30-day window), priced by the built-in table.
struct UsageSample {
    QList<Project> projects;
    UsageSessions sessions;
    PriceTable prices;
    Instant now = 0;
};

UsageSample makeUsageSample(qsizetype records, int projects = 40,
                            Instant now = UsageAggregation::now(), quint32 seed = 1, int days = 45);
