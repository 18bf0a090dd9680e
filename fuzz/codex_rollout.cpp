// A whole Codex rollout. The first byte picks a small read size; the rollout
// must not depend on how the file is cut into reads, and what it yields must
// keep the reader's promises.
#include "FuzzSupport.h"

#include "transcripts/CodexRollout.h"
#include "transcripts/LineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const size_t maxLine = 1 + (data[0] >> 6) * 16;
    const QString file = fuzz::memoryFile(data + 1, size - 1);

    const std::optional<CodexRollout::Rollout> whole = CodexRollout::parse(file);
    const std::optional<CodexRollout::Rollout> pieces =
        CodexRollout::detail::parse(file, LineReader::maxLineBytes, chunk);
    if (whole != pieces)
        fuzz::fail("read size changed the rollout");
    if (whole != CodexRollout::detail::parse(file, LineReader::maxLineBytes, chunk, false))
        fuzz::fail("lines left unparsed changed the rollout");
    if (whole) {
        const Session& s = whole->session;
        if (s.start > s.end)
            fuzz::fail("start after end");
        if (s.id.isEmpty() || whole->cwd.isEmpty() || s.agent != QLatin1String("codex"))
            fuzz::fail("a rollout without id, folder or agent");
        if (s.firstPrompt.isEmpty() != (s.turns == 0))
            fuzz::fail("first prompt and turns disagree");
        for (qsizetype i = 0; i < s.records.size(); ++i) {
            const UsageRecord& r = s.records[i];
            if (r.input < 0 || r.output < 0 || r.cacheRead < 0 || r.cacheWrite < 0)
                fuzz::fail("a negative count");
            if (i > 0 && s.records[i - 1].date > r.date)
                fuzz::fail("records out of order");
        }
    }
    (void)CodexRollout::detail::parse(file, maxLine, chunk);
    return 0;
}
