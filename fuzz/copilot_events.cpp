// A whole Copilot CLI events file. The first byte picks a small read size;
// the session must not depend on it.
#include "FuzzSupport.h"

#include "transcripts/CopilotEvents.h"
#include "transcripts/LineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Gives 1 to 64, never a read size of zero: a first byte of 200 leaves 8, so reads are 9
    // bytes.
    const size_t chunk = 1 + data[0] % 64;
    const QString file = fuzz::memoryFile(data + 1, size - 1);
    // Both parses use the same line limit and the same unchanged file, so the read size is the one
    // thing that can make them differ.
    const auto whole =
        CopilotEvents::detail::parse(file, LineReader::maxLineBytes, LineReader::chunkBytes);
    const auto pieces = CopilotEvents::detail::parse(file, LineReader::maxLineBytes, chunk);
    if (whole != pieces)
        fuzz::fail("read size changed the session");
    if (!whole)
        return 0;
    const Session& s = whole->session;
    if (s.start > s.end)
        fuzz::fail("start after end");
    // Compares two yes-or-no answers: a prompt with no turns fails, and so do turns with no
    // prompt.
    if (s.firstPrompt.isEmpty() != (s.turns == 0))
        fuzz::fail("first prompt and turns disagree");
    for (qsizetype i = 0; i < s.records.size(); ++i) {
        const UsageRecord& r = s.records[i];
        if (r.input < 0)
            fuzz::fail("negative input");
        // Equal dates pass; only a step back in time fails.
        if (i > 0 && s.records[i - 1].date > r.date)
            fuzz::fail("records out of order");
    }
    (void)CopilotEvents::cumulativeShutdowns(fuzz::text(data, size));
    return 0;
}
