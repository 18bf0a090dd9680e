// The process listing: only positive pids, never our own, only agents, in
// the table's order.
#include "FuzzSupport.h"

#include "live/ProcessScanner.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qint64 own = 4242;
    const QList<AgentProcess> records = ProcessScanner::parsePs(fuzz::text(data, size), own);
    for (const AgentProcess& r : records) {
        if (r.pid <= 0 || r.pid == own)
            fuzz::fail("a pid that is no other process");
        if (!ProcessScanner::agentNames().contains(r.agent))
            fuzz::fail("not an agent");
        if (!std::isfinite(r.cpu))
            fuzz::fail("cpu not finite");
    }
    const QList<AgentProcess> sorted = ProcessScanner::withFolders(records, {});
    // Highest CPU first as shown (one decimal), then the lower pid.
    auto shown = [](double cpu) { return std::llround(cpu * 10); };
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const auto a = shown(sorted[i - 1].cpu), b = shown(sorted[i].cpu);
        if (a < b || (a == b && sorted[i - 1].pid > sorted[i].pid))
            fuzz::fail("not in the table's order");
    }
    return 0;
}
