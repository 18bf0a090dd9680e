/*
 * Both functions ignore their arguments and return zero or default-constructed totals.
 */
#include "sessions/Cost.h"

double recordCost(const UsageRecord&, const PriceTable&) { return 0; }

SessionTotals sessionTotals(const Session&, const PriceTable&) { return {}; }
