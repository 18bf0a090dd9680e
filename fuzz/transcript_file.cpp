// A whole transcript. The first byte picks a small read size; the session must
// not depend on how the file is cut into reads. A second pass with a tiny line
// limit exercises the skipping of long lines.
#include "FuzzSupport.h"

#include "transcripts/ClaudeTranscript.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// Records dated "now" (an assistant line before any timestamp) differ between
// two parses by the time that passed, and so may sort differently: compare
// them as sets with those dates made equal.
QList<UsageRecord> normalised(QList<UsageRecord> records)
{
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    for (UsageRecord& r : records)
        if (std::abs(r.date - now) < 600)
            r.date = 0;
    std::sort(records.begin(), records.end(), [](const UsageRecord& a, const UsageRecord& b) {
        return std::tie(a.date, a.model, a.input, a.output, a.cacheWrite, a.cacheRead) <
               std::tie(b.date, b.model, b.input, b.output, b.cacheWrite, b.cacheRead);
    });
    return records;
}

bool sameRecords(const Session& a, const Session& b)
{
    return normalised(a.records) == normalised(b.records);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const size_t maxLine = 1 + (data[0] >> 6) * 16;
    const QString file = fuzz::memoryFile(data + 1, size - 1);

    const std::optional<Session> whole = ClaudeTranscript::parse(file);
    const std::optional<Session> pieces =
        ClaudeTranscript::detail::parse(file, ClaudeTranscript::maxLineBytes, chunk);
    if (whole.has_value() != pieces.has_value())
        fuzz::fail("read size changed whether a session was found");
    if (whole) {
        if (whole->start > whole->end)
            fuzz::fail("start after end");
        if (whole->id != pieces->id || whole->start != pieces->start || whole->end != pieces->end ||
            whole->firstPrompt != pieces->firstPrompt || whole->turns != pieces->turns ||
            !sameRecords(*whole, *pieces))
            fuzz::fail("read size changed the session");
        for (qsizetype i = 1; i < whole->records.size(); ++i)
            if (whole->records[i - 1].date > whole->records[i].date)
                fuzz::fail("records out of order");
    }
    (void)ClaudeTranscript::detail::parse(file, maxLine, chunk);
    return 0;
}
